/*
 * Reads a photo into a grey matrix and lists the photos in a directory that have a .pts file
 * beside them.
 */
#include "tools/ImageFiles.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"
#include "tools/PhotoFile.h"

namespace tools {

cv::Mat_<uchar> ReadGreyImage(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!readFileContents(path, bytes, kMaxPhotoFileBytes, error)) return {};
  const UIImagePtr image = UIImage::imageWithData(bytes);
  if (!image || !image->CGImage()) return {};
  const CGImage& bitmap = *image->CGImage();
  // Premultiplied R, G, B, A: a photo is opaque, so its colours are as stored.
  const cv::Mat rgba(static_cast<int>(bitmap.height()), static_cast<int>(bitmap.width()), CV_8UC4,
                     const_cast<std::uint8_t*>(bitmap.pixels()), bitmap.bytesPerRow());
  cv::Mat_<uchar> grey;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  return grey;
}

std::vector<std::filesystem::path> LabelledImages(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> images;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::filesystem::path& path = entry.path();
    const std::string extension = path.extension().string();
    // The comparison is case-sensitive, so "A.JPG" is passed over.
    if (extension != ".jpg" && extension != ".png") continue;
    std::filesystem::path points = path;
    points.replace_extension(".pts");
    if (std::filesystem::exists(points)) images.push_back(path);
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(images.begin(), images.end());
  return images;
}

}  // namespace tools
