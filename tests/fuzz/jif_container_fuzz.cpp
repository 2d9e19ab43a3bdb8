// Any bytes as an animated-image container: refused, or read into at most 55 frames with a
// playable duration, never a crash; the frame picked for any time is one of them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "faceswap/AnimatedImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteData bytes(data, data + size);
  // Other formats have fuzz targets of their own.
  if (size < 3 || data[0] != 'J' || data[1] != 'I' || data[2] != 'F') return 0;
  const UIImagePtr image = imageWithThumb(bytes, 1);
  if (image) {
    const auto& frames = image->images();
    if (frames.empty() || frames.size() > static_cast<std::size_t>(kJIFMaxReadFrames)) std::abort();
    if (!std::isfinite(image->duration())) std::abort();
    for (float t : {0.0f, 0.37f, -5.0f, 1e9f, NAN}) {
      const UIImagePtr frame = imageForTime(image, t);
      if (!frame) std::abort();
      if (frames.size() > 1 && image->duration() >= 0.01) {
        bool found = false;
        for (const UIImagePtr& f : frames) found = found || f == frame;
        if (!found) std::abort();
      }
    }
  }
  const ByteData middle = dataWithThumb(bytes);
  if (middle.size() >= size) std::abort();  // a frame is always shorter than its container
  if (!middle.empty() && !image && UIImage::imageWithData(middle)) std::abort();
  return 0;
}
