/*
 * Checks a requested frame size and format, then places the planes one after another in a single
 * zeroed block, recording each one's offset, size and row length. The accessors read only that
 * record, so they work for both formats without asking which one it is. A plane index past the end
 * gives 0 or null.
 */
#include "platform/media/CVPixelBuffer.h"

#include <new>

namespace {

constexpr std::size_t kRowAlignment = 64;

// Rounds up to the next multiple of 64: 1080 bytes become 1088, while 1920 stay 1920.
std::size_t alignedRow(std::size_t bytes) {
  return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

std::shared_ptr<CVPixelBuffer> refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return nullptr;
}

}  // namespace

std::shared_ptr<CVPixelBuffer> CVPixelBuffer::create(int width, int height, OSType pixelFormat,
                                                     std::string* why) {
  const bool nv12 = pixelFormat == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  if (!nv12 && pixelFormat != kCVPixelFormatType_32BGRA) {
    return refuse(why, "pixel format not supported");
  }
  // Comes before any size arithmetic: at the limit a BGRA frame takes 8192 x 4 x 8192 = 268435456
  // bytes, so the products below cannot overflow.
  if (width < 1 || height < 1 || width > kCVPixelBufferMaximumSide ||
      height > kCVPixelBufferMaximumSide) {
    return refuse(why, "frame of " + std::to_string(width) + "x" + std::to_string(height) +
                           " pixels is outside 1.." + std::to_string(kCVPixelBufferMaximumSide) +
                           " a side");
  }
  if (nv12 && (width % 2 != 0 || height % 2 != 0)) {
    return refuse(why, "an NV12 frame needs an even width and height, not " +
                           std::to_string(width) + "x" + std::to_string(height));
  }
  std::shared_ptr<CVPixelBuffer> buffer(new (std::nothrow) CVPixelBuffer());
  if (!buffer) return refuse(why, "out of memory for a frame");
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->pixelFormat_ = pixelFormat;
  std::size_t total = 0;
  // Call order sets the plane index, and the running total becomes the next plane's offset. For
  // NV12 at 1920x1080, luma takes 2073600 bytes from offset 0, and chroma (960x540 pairs, also
  // 1920 bytes a row) follows at 2073600, for a total of 3110400.
  auto addPlane = [&](int planeWidth, int planeHeight, std::size_t bytesPerPixel) {
    Plane plane;
    plane.offset = total;
    plane.width = planeWidth;
    plane.height = planeHeight;
    plane.bytesPerRow = alignedRow(static_cast<std::size_t>(planeWidth) * bytesPerPixel);
    total += plane.bytesPerRow * static_cast<std::size_t>(planeHeight);
    buffer->planes_.push_back(plane);
  };
  if (nv12) {
    addPlane(width, height, 1);
    addPlane(width / 2, height / 2, 2);
  } else {
    addPlane(width, height, 4);
  }
  // The trailing parentheses zero the block. In NV12 zeros are not black, which needs Y 16 and
  // chroma 128.
  buffer->storage_.reset(new (std::nothrow) std::uint8_t[total]());
  if (!buffer->storage_) {
    return refuse(why, "out of memory for a frame of " + std::to_string(width) + "x" +
                           std::to_string(height) + " pixels");
  }
  return buffer;
}

int CVPixelBuffer::widthOfPlane(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].width : 0;
}

int CVPixelBuffer::heightOfPlane(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].height : 0;
}

std::size_t CVPixelBuffer::bytesPerRowOfPlane(std::size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}

std::uint8_t* CVPixelBuffer::baseAddressOfPlane(std::size_t plane) {
  return plane < planes_.size() ? storage_.get() + planes_[plane].offset : nullptr;
}

const std::uint8_t* CVPixelBuffer::baseAddressOfPlane(std::size_t plane) const {
  return plane < planes_.size() ? storage_.get() + planes_[plane].offset : nullptr;
}
