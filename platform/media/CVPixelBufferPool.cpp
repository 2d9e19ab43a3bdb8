/*
 * Lends out NV12 frames and takes them back through the deleter of the reference it hands out, and
 * converts between such frames and RGBA pictures. The idle buffers sit in a separately shared
 * shelf, which returning buffers reach through a weak reference, so a return needs no living pool.
 * The converters work row by row with each side's own stride, in 16.16 fixed point, and chroma is
 * read or written once per 2x2 block.
 */
#include "platform/media/CVPixelBufferPool.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Buffers kept for reuse beyond those in flight; more than the deepest queue needs.
constexpr std::size_t kMaxIdleBuffers = 8;

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

// Shared apart from the pool: a return in progress holds its own reference, so the mutex outlives
// the call even if the pool is destroyed meanwhile.
struct CVPixelBufferPool::Shelf {
  std::mutex lock;  // guards idle
  std::vector<CVPixelBufferRef> idle;

  // When the shelf is full the buffer is not stored, and its memory goes with the parameter, after
  // the lock has been released.
  void giveBack(CVPixelBufferRef buffer) {
    std::lock_guard<std::mutex> hold(lock);
    if (idle.size() < kMaxIdleBuffers) idle.push_back(std::move(buffer));
  }
};

// 641 becomes 640; 1 and negative sides become 0. A zero side does not fail here but in
// createPixelBuffer, where the buffer's own size check refuses it with a reason.
CVPixelBufferPool::CVPixelBufferPool(int width, int height)
    : width_(std::max(0, width) / 2 * 2),
      height_(std::max(0, height) / 2 * 2),
      shelf_(std::make_shared<Shelf>()) {}

CVPixelBufferPool::~CVPixelBufferPool() = default;

CVPixelBufferRef CVPixelBufferPool::createPixelBuffer(std::string* why) {
  CVPixelBufferRef inner;
  {
    // The lock covers only the shelf access, so other threads do not wait while a new frame is
    // allocated and zeroed below.
    std::lock_guard<std::mutex> hold(shelf_->lock);
    if (!shelf_->idle.empty()) {
      inner = std::move(shelf_->idle.back());
      shelf_->idle.pop_back();
    }
  }
  if (!inner) {
    inner = CVPixelBuffer::create(width_, height_, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                  why);
    if (!inner) return nullptr;
  }
  // The handed-out reference returns the buffer to the shelf; the shelf is held weakly so
  // buffers still in flight when the pool goes are simply freed.
  std::weak_ptr<Shelf> shelf = shelf_;
  // The returned reference has a count of its own, separate from that of inner. When it reaches
  // zero, the deleter moves inner to the shelf, or leaves it to be freed with the deleter if the
  // shelf is gone. The shelf stores the plain buffer, so each loan gets one fresh wrapper and
  // deleters never nest.
  CVPixelBuffer* raw = inner.get();
  return CVPixelBufferRef(raw, [shelf, inner](CVPixelBuffer*) mutable {
    if (auto alive = shelf.lock()) alive->giveBack(std::move(inner));
  });
}

// Writes only the visible bytes of each row, leaving the padding as it was. A buffer in another
// format is left untouched.
void CVPixelBufferFillBlack(CVPixelBuffer& buffer) {
  if (buffer.pixelFormat() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return;
  for (int y = 0; y < buffer.heightOfPlane(0); ++y) {
    std::memset(buffer.baseAddressOfPlane(0) + y * buffer.bytesPerRowOfPlane(0), 16,
                static_cast<std::size_t>(buffer.widthOfPlane(0)));
  }
  for (int y = 0; y < buffer.heightOfPlane(1); ++y) {
    std::memset(buffer.baseAddressOfPlane(1) + y * buffer.bytesPerRowOfPlane(1), 128,
                static_cast<std::size_t>(buffer.widthOfPlane(1)) * 2);
  }
}

CGImageRef VTCreateCGImageFromCVPixelBuffer(const CVPixelBuffer& buffer) {
  if (buffer.pixelFormat() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return nullptr;
  const int width = buffer.width(), height = buffer.height();
  std::uint8_t* out = nullptr;
  CGImageRef image =
      CGImageCreateBlank(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                         kCGImageAlphaNoneSkipLast, &out);
  if (!image) return nullptr;
  const std::uint8_t* lumaPlane = buffer.baseAddressOfPlane(0);
  const std::uint8_t* chromaPlane = buffer.baseAddressOfPlane(1);
  const std::size_t lumaStride = buffer.bytesPerRowOfPlane(0);
  const std::size_t chromaStride = buffer.bytesPerRowOfPlane(1);
  const std::size_t outStride = image->bytesPerRow();
  // BT.601 video range in 16.16 fixed point: R = 1.164 (Y-16) + 1.596 Cr', and so on.
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* luma = lumaPlane + y * lumaStride;
    const std::uint8_t* chroma = chromaPlane + (y / 2) * chromaStride;
    std::uint8_t* row = out + y * outStride;
    for (int x = 0; x < width; ++x) {
      // The 32768 added below is one half, to round before the shift. With neutral chroma, Y 16
      // gives 0 and Y 235 gives 76309 x 219 + 32768, which shifts to 255. Y 255 would give 278, so
      // the clamp is needed.
      const int c = 76309 * (luma[x] - 16);
      // Two neighbouring pixels share a pair: x = 4 and x = 5 both read Cb at byte 4 and Cr at
      // byte 5.
      const int cb = chroma[(x / 2) * 2] - 128;
      const int cr = chroma[(x / 2) * 2 + 1] - 128;
      row[4 * x + 0] = clampByte((c + 104597 * cr + 32768) >> 16);
      row[4 * x + 1] = clampByte((c - 25675 * cb - 53279 * cr + 32768) >> 16);
      row[4 * x + 2] = clampByte((c + 132201 * cb + 32768) >> 16);
      row[4 * x + 3] = 255;
    }
  }
  return image;
}

CVPixelBufferRef CVPixelBufferCreateFromCGImage(const CGImageRef& image, std::string* why) {
  if (!image) {
    if (why) *why = "no picture";
    return nullptr;
  }
  // Drops the last column or row of an odd picture, so the chroma loop below finds a full 2x2
  // block everywhere. A side of 1 becomes 0 and is refused by create.
  const int width = static_cast<int>(image->width()) / 2 * 2;
  const int height = static_cast<int>(image->height()) / 2 * 2;
  CVPixelBufferRef buffer =
      CVPixelBuffer::create(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, why);
  if (!buffer) return nullptr;
  // Premultiplied pixels: an opaque picture is unchanged, a transparent one comes out darker,
  // as it would drawn over black.
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = image->row(static_cast<std::size_t>(y));
    std::uint8_t* luma = buffer->baseAddressOfPlane(0) + y * buffer->bytesPerRowOfPlane(0);
    for (int x = 0; x < width; ++x) {
      const int r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2];
      // White gives 219 + 16 = 235 and black 16, the ends of the video range.
      luma[x] = clampByte((16829 * r + 33039 * g + 6416 * b + 32768) / 65536 + 16);
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* chroma = buffer->baseAddressOfPlane(1) + y * buffer->bytesPerRowOfPlane(1);
    for (int x = 0; x < width / 2; ++x) {
      int r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy) {
        // Two RGBA pixels are 8 bytes, so offsets 0 to 2 are the left pixel's colours and 4 to 6
        // the right one's.
        const std::uint8_t* src = image->row(static_cast<std::size_t>(2 * y + dy)) + 8 * x;
        r += src[0] + src[4];
        g += src[1] + src[5];
        b += src[2] + src[6];
      }
      // The sums cover four pixels, hence the divisor and rounding term four times as large. Each
      // row of coefficients adds up to zero, so any grey gives exactly 128; pure blue gives Cb 112
      // + 128 = 240.
      chroma[2 * x] =
          clampByte((-9714 * r - 19070 * g + 28784 * b + 4 * 32768) / (4 * 65536) + 128);
      chroma[2 * x + 1] =
          clampByte((28784 * r - 24103 * g - 4681 * b + 4 * 32768) / (4 * 65536) + 128);
    }
  }
  return buffer;
}
