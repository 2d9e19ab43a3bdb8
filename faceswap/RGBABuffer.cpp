/*
 * Moves pixels between platform images and packed RGBA buffers in the C heap. An image's raw grid
 * is copied out into a fresh buffer, and a buffer is wrapped back into an image without copying.
 * Bitmap contexts can be opened over new or existing buffers for drawing. Every path that
 * allocates or wraps pixels first passes the same size check, and rows are taken as exactly width
 * * 4 bytes apart.
 */
#include "faceswap/RGBABuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The order matters: the product is formed only once both sides are known to be positive and
// within the side limit.
bool validSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kCGImageMaxSide && height <= kCGImageMaxSide &&
         width * height <= kCGImageMaxPixels;
}

}  // namespace

CGContextRef createRGBABitmapContext(const CGImageRef& image, std::uint8_t** outBytes) {
  // Cleared before any check, so each early return leaves the caller with null rather than a stale
  // pointer.
  if (outBytes) *outBytes = nullptr;
  if (!image) return nullptr;
  const std::int64_t w = static_cast<std::int64_t>(image->width());
  const std::int64_t h = static_cast<std::int64_t>(image->height());
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (!space) {
    std::fprintf(stderr, "Error allocating color space\n");
    return nullptr;
  }
  if (!validSize(w, h)) {
    std::printf("Memory not allocated!\n");
    return nullptr;
  }
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(w * h * 4), 1));
  if (!bytes) {
    std::printf("Memory not allocated!\n");
    return nullptr;
  }
  // Big-endian word order with alpha last gives R, G, B, A in memory whatever the processor's byte
  // order.
  CGContextRef context =
      CGBitmapContextCreate(bytes, static_cast<std::size_t>(w), static_cast<std::size_t>(h), 8,
                            static_cast<std::size_t>(w * 4), space,
                            kCGBitmapByteOrder32Big | kCGImageAlphaPremultipliedLast);
  if (!context) {
    // The bytes have not been handed out yet, so this is the last chance to release them.
    std::free(bytes);
    std::fprintf(stderr, "Context not created!\n");
    return nullptr;
  }
  if (outBytes) *outBytes = bytes;
  return context;
}

int imageToRGBA(const UIImagePtr& image, RGBABuffer* out, int flip) {
  if (!image || !out || !image->CGImage()) return -1;
  const CGImage& raw = *image->CGImage();
  const std::int64_t w = static_cast<std::int64_t>(raw.width());
  const std::int64_t h = static_cast<std::int64_t>(raw.height());
  if (!validSize(w, h)) return -1;
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(w * h * 4)));
  if (!bytes) {
    std::printf("Memory not allocated!\n");
    return -1;
  }
  // The raw grid is already RGBA premultiplied, so drawing it at its own size is a copy.
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 4;
  for (std::int64_t y = 0; y < h; ++y) {
    // With flip set and h = 4, rows 0, 1, 2, 3 of the buffer are read from image rows 3, 2, 1, 0.
    const std::int64_t source = flip ? h - 1 - y : y;
    std::memcpy(bytes + static_cast<std::size_t>(y) * rowBytes,
                raw.row(static_cast<std::size_t>(source)), rowBytes);
  }
  // The output is written only after the copy, so a -1 return leaves it as it was.
  out->pixels = reinterpret_cast<std::uint32_t*>(bytes);
  out->width = static_cast<std::int32_t>(w);
  out->height = static_cast<std::int32_t>(h);
  return 0;
}

void freeRGBAData(void* /*info*/, const void* data) { std::free(const_cast<void*>(data)); }

UIImagePtr imageFromRGBA(const RGBABuffer& buffer, int flipRows, int owned) {
  // A null return here frees nothing, even with owned set; the bytes remain the caller's.
  if (!buffer.pixels || !validSize(buffer.width, buffer.height)) return nullptr;
  const std::size_t w = static_cast<std::size_t>(buffer.width);
  const std::size_t h = static_cast<std::size_t>(buffer.height);
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.pixels);
  if (flipRows && h > 1) {
    const std::size_t rowBytes = w * 4;
    std::vector<std::uint8_t> scratch(rowBytes);
    // Rows are swapped in pairs from the outside in. For h = 5, rows 0 and 4 then 1 and 3 trade
    // places, and row 2 stays put. The caller's own buffer is changed, owned or not.
    for (std::size_t k = 0; k < h / 2; ++k) {
      std::uint8_t* top = bytes + k * rowBytes;
      std::uint8_t* bottom = bytes + (h - 1 - k) * rowBytes;
      std::memcpy(scratch.data(), top, rowBytes);
      std::memcpy(top, bottom, rowBytes);
      std::memcpy(bottom, scratch.data(), rowBytes);
    }
  }
  // Left empty when the image does not own the bytes, so its destruction frees nothing.
  std::shared_ptr<const void> owner;
  if (owned)
    owner = std::shared_ptr<const void>(bytes, [](const void* p) { freeRGBAData(nullptr, p); });
  auto image = std::make_shared<const CGImage>(w, h, w * 4, std::move(owner), bytes,
                                               kCGImageAlphaPremultipliedLast);
  return UIImage::imageWithCGImage(std::move(image), 1, UIImageOrientationUp);
}

void allocImageBuffer(RGBABuffer* out, std::int32_t width, std::int32_t height) {
  if (!out) return;
  out->pixels = nullptr;
  out->width = 0;
  out->height = 0;
  if (!validSize(width, height)) return;
  // Widened to 64 bits before multiplying, since the product of two 32-bit sides and 4 can exceed
  // 32 bits.
  const auto bytes = static_cast<std::size_t>(std::int64_t{width} * std::int64_t{height} * 4);
  out->pixels = static_cast<std::uint32_t*>(std::calloc(bytes, 1));
  if (!out->pixels) return;
  // Sizes are set last, so non-zero sizes imply allocated pixels.
  out->width = width;
  out->height = height;
}

CGContextRef bitmapContextForBuffer(const RGBABuffer& buffer) {
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (!space) {
    std::fprintf(stderr, "Error allocating color space\n");
    return nullptr;
  }
  if (!buffer.pixels || !validSize(buffer.width, buffer.height)) return nullptr;
  return CGBitmapContextCreate(buffer.pixels, static_cast<std::size_t>(buffer.width),
                               static_cast<std::size_t>(buffer.height), 8,
                               static_cast<std::size_t>(buffer.width) * 4, space,
                               kCGBitmapByteOrder32Big | kCGImageAlphaPremultipliedLast);
}
