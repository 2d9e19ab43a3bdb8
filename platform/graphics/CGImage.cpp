/*
 * Creates, crops and masks bitmaps of four bytes per pixel, and answers queries about them. New
 * pixel memory comes from CGImageCreateBlank, which enforces the size limits; copying and masking
 * call it, then write through the pointer it hands back. A crop allocates no pixels: it points
 * into its parent's rows, keeps the parent's stride and holds the parent as owner.
 */
#include "platform/graphics/CGImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool sizeWithinLimits(std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return false;
  // Bounding each side first keeps the product below from overflowing. The pixel limit still
  // matters: 32767 by 4096 passes with 134213632 pixels, while 32767 by 4097 is refused.
  if (width > static_cast<std::size_t>(kCGImageMaxSide) ||
      height > static_cast<std::size_t>(kCGImageMaxSide))
    return false;
  return static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) <= kCGImageMaxPixels;
}

}  // namespace

CGImage::CGImage(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                 std::shared_ptr<const void> owner, const std::uint8_t* pixels,
                 CGImageAlphaInfo alphaInfo, CGColorSpaceModel model)
    : width_(width),
      height_(height),
      bytesPerRow_(bytesPerRow),
      owner_(std::move(owner)),
      pixels_(pixels),
      alphaInfo_(alphaInfo),
      model_(model) {}

bool CGImage::isOpaque() const {
  return alphaInfo_ == kCGImageAlphaNone || alphaInfo_ == kCGImageAlphaNoneSkipLast ||
         alphaInfo_ == kCGImageAlphaNoneSkipFirst;
}

CGImageRef CGImageCreateBlank(std::size_t width, std::size_t height, CGImageAlphaInfo alphaInfo,
                              std::uint8_t** outPixels, CGColorSpaceModel model) {
  // Cleared before any check, so a caller never sees a stale pointer when creation fails.
  if (outPixels) *outPixels = nullptr;
  if (!sizeWithinLimits(width, height)) return nullptr;
  const std::size_t bytes = width * height * 4;
  auto* memory = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
  if (!memory) return nullptr;
  // Memory from calloc must go back through free. The raw pointer handed out below is borrowed and
  // does not keep the pixels alive.
  std::shared_ptr<const void> owner(memory, [](const void* p) { std::free(const_cast<void*>(p)); });
  if (outPixels) *outPixels = memory;
  return std::make_shared<const CGImage>(width, height, width * 4, std::move(owner), memory,
                                         alphaInfo, model);
}

CGImageRef CGImageCreateWithRGBA(const std::uint8_t* pixels, std::size_t width, std::size_t height,
                                 std::size_t bytesPerRow, CGImageAlphaInfo alphaInfo) {
  if (!pixels) return nullptr;
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4) return nullptr;
  std::uint8_t* out = nullptr;
  CGImageRef image = CGImageCreateBlank(width, height, alphaInfo, &out);
  if (!image) return nullptr;
  // Copied row by row because source rows may carry padding while the new image is packed. With
  // width 3 and bytesPerRow 16, each step reads 12 bytes and skips 4.
  for (std::size_t y = 0; y < height; ++y)
    std::memcpy(out + y * width * 4, pixels + y * bytesPerRow, width * 4);
  return image;
}

std::size_t CGImageGetWidth(const CGImageRef& image) { return image ? image->width() : 0; }
std::size_t CGImageGetHeight(const CGImageRef& image) { return image ? image->height() : 0; }
std::size_t CGImageGetBitsPerComponent(const CGImageRef& image) { return image ? 8 : 0; }
std::size_t CGImageGetBitsPerPixel(const CGImageRef& image) { return image ? 32 : 0; }
std::size_t CGImageGetBytesPerRow(const CGImageRef& image) {
  return image ? image->bytesPerRow() : 0;
}
CGImageAlphaInfo CGImageGetAlphaInfo(const CGImageRef& image) {
  return image ? image->alphaInfo() : kCGImageAlphaNone;
}
CGBitmapInfo CGImageGetBitmapInfo(const CGImageRef& image) {
  return image ? (kCGBitmapByteOrder32Big | image->alphaInfo()) : 0;
}

CGImageRef CGImageCreateWithImageInRect(const CGImageRef& image, CGRect rect) {
  if (!image || CGRectIsNull(rect)) return nullptr;
  if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) ||
      !std::isfinite(rect.size.width) || !std::isfinite(rect.size.height))
    return nullptr;
  // Rounding outwards comes before clipping, so a partly covered pixel is kept: x from 1.5 to 3.5
  // becomes 1 to 4, three pixels wide.
  rect = CGRectIntegral(rect);
  const CGRect bounds =
      CGRectMake(0, 0, static_cast<CGFloat>(image->width()), static_cast<CGFloat>(image->height()));
  rect = CGRectIntersection(rect, bounds);
  if (CGRectIsEmpty(rect)) return nullptr;
  const auto x = static_cast<std::size_t>(rect.origin.x);
  const auto y = static_cast<std::size_t>(rect.origin.y);
  const auto w = static_cast<std::size_t>(rect.size.width);
  const auto h = static_cast<std::size_t>(rect.size.height);
  // The crop shares the parent's pixels and keeps the parent alive through its owner.
  std::shared_ptr<const void> owner = image;
  return std::make_shared<const CGImage>(w, h, image->bytesPerRow(), std::move(owner),
                                         image->row(y) + x * 4, image->alphaInfo(),
                                         image->colorSpaceModel());
}

CGImageRef CGImageCreateWithMask(const CGImageRef& image, const CGImageRef& mask) {
  if (!image || !mask) return nullptr;
  const std::size_t w = image->width(), h = image->height();
  std::uint8_t* out = nullptr;
  CGImageRef result = CGImageCreateBlank(w, h, kCGImageAlphaPremultipliedLast, &out);
  if (!result) return nullptr;
  for (std::size_t y = 0; y < h; ++y) {
    // Picks one mask row without interpolation: with 4 image rows and 2 mask rows, rows 0 and 1
    // read mask row 0, rows 2 and 3 read mask row 1.
    const std::size_t my = std::min(mask->height() - 1, y * mask->height() / h);
    const std::uint8_t* src = image->row(y);
    const std::uint8_t* mrow = mask->row(my);
    std::uint8_t* dst = out + y * w * 4;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t mx = std::min(mask->width() - 1, x * mask->width() / w);
      // Grey masks hold the level in every colour byte; for colour masks take the luminance.
      const std::uint8_t* m = mrow + mx * 4;
      // The weights add up to 256, so a grey pixel keeps its exact level: 255 gives (65280 + 128)
      // >> 8 = 255.
      const unsigned level = (m[0] * 77u + m[1] * 150u + m[2] * 29u + 128u) >> 8;
      // Alpha and colour are scaled together to keep the result premultiplied. Adding 127 rounds
      // to nearest: 200 at level 128 gives 25727 / 255 = 100.
      for (int k = 0; k < 4; ++k)
        dst[x * 4 + k] = static_cast<std::uint8_t>((src[x * 4 + k] * level + 127u) / 255u);
    }
  }
  return result;
}
