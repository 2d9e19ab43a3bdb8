#pragma once
// 32-bit RGBA pixel buffers: the common ground between platform images and the pixel code.
// Each pixel is the bytes R, G, B, A in memory order (a little-endian word with R in bits
// 0..7 and A in bits 24..31), colour premultiplied by alpha; rows top to bottom, packed.
// The bytes come from the C allocator and go back with freeRGBAData (std::free).

#include <cstdint>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIImage.h"

struct RGBABuffer {
  std::uint32_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A zeroed buffer of the image's raw size and a context drawing into it (0x4001 layout);
// null context (and no bytes) on failure.
CGContextRef createRGBABitmapContext(const CGImageRef& image, std::uint8_t** outBytes);
// The image's raw grid (scale and orientation not applied) into a new buffer; with flip set,
// the buffer's first row is the image's bottom row. 0, or -1 when no context could be made.
int imageToRGBA(const UIImagePtr& image, RGBABuffer* out, int flip);
void freeRGBAData(void* info, const void* data);
// An image over the buffer's bytes (no copy; scale 1, upright). With flipRows set the rows
// are first reversed in place. With owned set the image frees the bytes when destroyed;
// otherwise the caller keeps them alive and unchanged for the image's life. Null when the
// buffer has no bytes or a bad size.
UIImagePtr imageFromRGBA(const RGBABuffer& buffer, int flipRows, int owned);
// width x height zeroed pixels; on a bad size or failed allocation, pixels stay null and the
// sizes 0.
void allocImageBuffer(RGBABuffer* out, std::int32_t width, std::int32_t height);
// A context over the buffer's bytes (0x4001 layout); the bytes stay with the buffer.
CGContextRef bitmapContextForBuffer(const RGBABuffer& buffer);
