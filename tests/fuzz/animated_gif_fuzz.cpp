// Any bytes as animated GIF data: every frame composed on the logical screen and timed, never
// a crash; decoded animations hold only real frames and a positive duration.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "faceswap/AnimatedImage.h"
#include "platform/graphics/CGImageSource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteData bytes(data, data + size);
  const CGImageSourceRef source = CGImageSourceCreateWithData(bytes);
  const std::size_t count = CGImageSourceGetCount(source);
  const auto first = CGImageSourceCopyPropertiesAtIndex(source, 0);
  // The decoder takes screens up to the image limits; short runs keep to small ones so that
  // time goes to the records rather than to copying pixels.
  if (first && static_cast<double>(first->pixelWidth) * static_cast<double>(first->pixelHeight) *
                       static_cast<double>(count) >
                   double{1 << 22})
    return 0;

  for (std::size_t i = 0; i < count; ++i) {
    const float delay = qv_frameDurationAtIndex(i, source);
    if (!(delay >= 0.011f)) std::abort();
    const CGImageRef frame = CGImageSourceCreateImageAtIndex(source, i);
    if (frame && (frame->width() != first->pixelWidth || frame->height() != first->pixelHeight))
      std::abort();
  }
  if (const UIImagePtr image = qv_animatedGIFWithData(bytes, 2)) {
    const auto& frames = image->images();
    if (!frames.empty()) {
      if (!(image->duration() > 0) || !std::isfinite(image->duration())) std::abort();
      for (const UIImagePtr& frame : frames)
        if (!frame || frame->CGImage()->width() < 1 || frame->CGImage()->height() < 1) std::abort();
    }
  }
  // Re-encoded as a container, the frames read back.
  const ByteData resized = resizeGIF(bytes, 16, nullptr, 1);
  if (resized.size() >= 3 && resized[0] == 'J' && !imageWithThumb(resized, 1)) std::abort();
  return 0;
}
