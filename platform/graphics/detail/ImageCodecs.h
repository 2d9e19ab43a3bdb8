#pragma once
// Private to the platform's sources: the decoders and encoders behind UIImage.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/CGImage.h"

namespace platform_detail {

struct DecodedImage {
  CGImageRef image;
  int exifOrientation = 1;  // 1..8; 1 when absent
  // No image only because the picture is larger than the image limits (or the memory given
  // to the decode): the file itself may be sound.
  bool tooLarge = false;
};

// Null image and a reason in `error` when the bytes cannot be decoded.
DecodedImage decodeJPEG(const std::uint8_t* bytes, std::size_t length, std::string& error);
// What libjpeg may hold for one decode beyond the output pixels, unless told otherwise.
inline constexpr std::int64_t kJPEGDefaultMemoryLimit = std::int64_t{1} << 30;
// Decodes at the smallest of the scales 1/8, 2/8 .. 8/8 whose size still covers
// minWidth x minHeight (the full size when none does, or when both are 0). A file whose
// whole-image buffers would pass `memoryLimit` bytes is refused as too large before they are
// allocated (0: kJPEGDefaultMemoryLimit).
DecodedImage decodeJPEGScaled(const std::uint8_t* bytes, std::size_t length, int minWidth,
                              int minHeight, std::string& error, std::int64_t memoryLimit = 0);

// What a decode at that scale costs, from the header alone: the output size and the
// whole-image coefficient buffers libjpeg keeps for a progressive or multi-scan file at any
// scale (0 for a file decoded in one pass). Nothing when the header cannot be read.
struct JPEGDecodeCost {
  std::int64_t width = 0, height = 0;
  std::int64_t bufferedBytes = 0;
};
std::optional<JPEGDecodeCost> jpegDecodeCost(const std::uint8_t* bytes, std::size_t length,
                                             int minWidth, int minHeight);
DecodedImage decodePNG(const std::uint8_t* bytes, std::size_t length, std::string& error);
DecodedImage decodeGIF(const std::uint8_t* bytes, std::size_t length, std::string& error);

// `rgba` holds premultiplied R,G,B,A pixels, packed rows.
bool encodeJPEG(const std::uint8_t* rgba, int width, int height, int quality,
                std::vector<std::uint8_t>& out);
bool encodePNG(const std::uint8_t* rgba, int width, int height, bool opaque,
               std::vector<std::uint8_t>& out);
// An animated GIF looping forever, each frame (packed R,G,B,A rows of width x height) shown for
// `delaySeconds` (whole hundredths, at least 0.02 s).
bool encodeAnimatedGIF(const std::vector<const std::uint8_t*>& frames, int width, int height,
                       float delaySeconds, std::vector<std::uint8_t>& out);

// Whether a decoder may allocate pixels for an image of this size.
bool imageSizeAcceptable(std::int64_t width, std::int64_t height);
// "Too large" when the size is zero or beyond the image limits; empty when acceptable.
std::string checkImageSize(std::int64_t width, std::int64_t height);

}  // namespace platform_detail
