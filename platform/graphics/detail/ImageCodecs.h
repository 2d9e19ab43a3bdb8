#pragma once
// Private to the platform's sources: the decoders and encoders behind UIImage.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/CGImage.h"

namespace platform_detail {

struct DecodedImage {
  CGImageRef image;
  int exifOrientation = 1;  // 1..8; 1 when absent
};

// Null image and a reason in `error` when the bytes cannot be decoded.
DecodedImage decodeJPEG(const std::uint8_t* bytes, std::size_t length, std::string& error);
// Decodes at the smallest of the scales 1/8, 2/8 .. 8/8 whose size still covers
// minWidth x minHeight (the full size when none does, or when both are 0).
DecodedImage decodeJPEGScaled(const std::uint8_t* bytes, std::size_t length, int minWidth,
                              int minHeight, std::string& error);
DecodedImage decodePNG(const std::uint8_t* bytes, std::size_t length, std::string& error);
DecodedImage decodeGIF(const std::uint8_t* bytes, std::size_t length, std::string& error);

// `rgba` holds premultiplied R,G,B,A pixels, packed rows.
bool encodeJPEG(const std::uint8_t* rgba, int width, int height, int quality,
                std::vector<std::uint8_t>& out);
bool encodePNG(const std::uint8_t* rgba, int width, int height, bool opaque,
               std::vector<std::uint8_t>& out);

// Whether a decoder may allocate pixels for an image of this size.
bool imageSizeAcceptable(std::int64_t width, std::int64_t height);
// "Too large" when the size is zero or beyond the image limits; empty when acceptable.
std::string checkImageSize(std::int64_t width, std::int64_t height);

}  // namespace platform_detail
