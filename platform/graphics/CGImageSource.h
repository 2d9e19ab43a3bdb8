#pragma once
// An image source over encoded data: the frames of an animated GIF, each composed on the
// GIF's logical screen as a viewer shows it, and each frame's delay. Data of other formats
// (or no GIF at all) has no frames here; decode it with UIImage::imageWithData.
//
// A source decodes frames in order and keeps its place, so walking the frames from first to
// last decodes each once; asking for an earlier frame starts again from the first. A source
// is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/CGImage.h"

class CGImageSource;
using CGImageSourceRef = std::shared_ptr<CGImageSource>;

struct CGImageGIFProperties {
  // The frame's delay in seconds as the file stores it (hundredths of a second, no minimum
  // applied); absent when the frame has no graphic control block.
  std::optional<double> delayTime;
};

struct CGImageProperties {
  std::size_t pixelWidth = 0;  // the logical screen's size: every frame has it
  std::size_t pixelHeight = 0;
  std::optional<CGImageGIFProperties> gif;
};

// A copy of the bytes is kept. Null for empty data.
CGImageSourceRef CGImageSourceCreateWithData(const std::uint8_t* bytes, std::size_t length);
CGImageSourceRef CGImageSourceCreateWithData(const std::vector<std::uint8_t>& data);
// The number of frames whose data is complete; 0 for data that is not a GIF.
std::size_t CGImageSourceGetCount(const CGImageSourceRef& source);
// Null past the last frame, for damaged frame data, or when the logical screen is beyond
// the image limits (checked before any pixel memory is allocated).
CGImageRef CGImageSourceCreateImageAtIndex(const CGImageSourceRef& source, std::size_t index);
// Null past the last frame.
std::optional<CGImageProperties> CGImageSourceCopyPropertiesAtIndex(const CGImageSourceRef& source,
                                                                    std::size_t index);
