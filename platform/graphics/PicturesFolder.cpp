#include "platform/graphics/PicturesFolder.h"

#include <cstdio>

#include "platform/foundation/FileSystem.h"

std::string saveImageToPictures(const UIImagePtr& image, CGFloat quality) {
  if (!image) return {};
  const std::vector<std::uint8_t> jpeg = UIImageJPEGRepresentation(image, quality);
  if (jpeg.empty()) {
    std::fprintf(stderr, "saveImageToPictures: the image could not be encoded\n");
    return {};
  }
  return saveJPEGDataToPictures(jpeg);
}
