#pragma once
// An immutable bitmap image. Whatever the source format, pixels are held as 8-bit R, G, B, A
// bytes with premultiplied alpha, rows top to bottom; the alpha info remembers whether the
// source carried alpha at all (an opaque source keeps alpha 255 and reports "skip last").

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/graphics/CGGeometry.h"

enum CGImageAlphaInfo : std::uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
  kCGImageAlphaNoneSkipLast = 5,
  kCGImageAlphaNoneSkipFirst = 6,
  kCGImageAlphaOnly = 7,
};

using CGBitmapInfo = std::uint32_t;
inline constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
inline constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
inline constexpr CGBitmapInfo kCGBitmapByteOrderDefault = 0;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Little = 0x1000;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 0x2000;
inline constexpr CGBitmapInfo kCGBitmapByteOrder16Big = 0x3000;
inline constexpr CGBitmapInfo kCGBitmapByteOrder32Big = 0x4000;

enum class CGColorSpaceModel { kCGColorSpaceModelMonochrome, kCGColorSpaceModelRGB };

// The largest image any decoder or context will make: a side of at most kCGImageMaxSide
// pixels and at most kCGImageMaxPixels pixels in all, so a lying header cannot make us
// allocate without bound.
inline constexpr std::int64_t kCGImageMaxSide = 32767;
inline constexpr std::int64_t kCGImageMaxPixels = std::int64_t{1} << 27;  // 512 MiB of RGBA

class CGImage {
 public:
  // Wraps RGBA premultiplied pixels without copying; `owner` keeps them alive (it may be
  // null when the caller guarantees the pixels outlive the image).
  CGImage(std::size_t width, std::size_t height, std::size_t bytesPerRow,
          std::shared_ptr<const void> owner, const std::uint8_t* pixels, CGImageAlphaInfo alphaInfo,
          CGColorSpaceModel model = CGColorSpaceModel::kCGColorSpaceModelRGB);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  const std::uint8_t* pixels() const { return pixels_; }
  const std::uint8_t* row(std::size_t y) const { return pixels_ + y * bytesPerRow_; }
  CGImageAlphaInfo alphaInfo() const { return alphaInfo_; }
  CGColorSpaceModel colorSpaceModel() const { return model_; }
  // True when the alpha bytes may be below 255.
  bool isOpaque() const;

 private:
  std::size_t width_, height_, bytesPerRow_;
  std::shared_ptr<const void> owner_;
  const std::uint8_t* pixels_;
  CGImageAlphaInfo alphaInfo_;
  CGColorSpaceModel model_;
};

using CGImageRef = std::shared_ptr<const CGImage>;

// A new image holding a copy of RGBA premultiplied pixels (bytesPerRow 0 means packed);
// null when the size is zero or beyond the limits above.
CGImageRef CGImageCreateWithRGBA(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                 std::size_t bytesPerRow, CGImageAlphaInfo alphaInfo);
// A new zeroed image whose pixels the caller fills through `outPixels` before sharing it.
CGImageRef CGImageCreateBlank(std::size_t width, std::size_t height, CGImageAlphaInfo alphaInfo,
                              std::uint8_t** outPixels,
                              CGColorSpaceModel model = CGColorSpaceModel::kCGColorSpaceModelRGB);

std::size_t CGImageGetWidth(const CGImageRef& image);
std::size_t CGImageGetHeight(const CGImageRef& image);
std::size_t CGImageGetBitsPerComponent(const CGImageRef& image);
std::size_t CGImageGetBitsPerPixel(const CGImageRef& image);
std::size_t CGImageGetBytesPerRow(const CGImageRef& image);
CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef& image);
// Always the byte order of the stored pixels (32-bit big-endian, i.e. R, G, B, A in memory).
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& image);

// The part of the image inside `rect` (pixels, y down, made integral and clipped to the
// image), sharing the pixels; null when nothing is left.
CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, CGRect rect);
// The image with each pixel's coverage multiplied by the grey level of the mask stretched over
// it (white keeps, black removes); the result has alpha.
CGImageRef CGImageCreateWithMask(const CGImageRef& image, const CGImageRef& mask);
