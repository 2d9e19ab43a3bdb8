// Any bytes handed to the image decoder: a null image or a sound one, never a crash. What
// decodes is also straightened and re-encoded, as the photo-picking path does.

#include <cstddef>
#include <cstdint>

#include "faceswap/ImageOperations.h"
#include "platform/graphics/UIImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const UIImagePtr image = UIImage::imageWithData(data, size);
  if (!image) return 0;
  const CGImage& raw = *image->CGImage();
  // Touch every pixel row so that short buffers show up under the sanitizers.
  volatile std::uint8_t sink = 0;
  for (std::size_t y = 0; y < raw.height(); ++y) sink = sink + raw.row(y)[raw.width() * 4 - 1];
  if (raw.width() * raw.height() <= 256 * 256) {
    const UIImagePtr upright = fixOrientation(image);
    if (upright) UIImagePNGRepresentation(upright);
  }
  return 0;
}
