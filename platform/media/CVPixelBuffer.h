#pragma once
// Video frames as the compositor, the frame driver and the encoder pass them: bi-planar 4:2:0
// Y'CbCr in video range ('420v', NV12 byte order), BT.601, plane 0 luma, plane 1 interleaved
// Cb, Cr at half width and half height. Buffers are shared (`CVPixelBufferRef`); a buffer
// taken from a pool returns to it when its last holder lets go, so a steady stream of frames
// allocates nothing after the first few.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/CGImage.h"

using OSType = std::uint32_t;
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076;  // '420v'

// Frames larger than this on either side are refused before anything is allocated: a file
// that claims such a size is far more likely hostile than a real phone video.
inline constexpr int kCVPixelBufferMaxSide = 8192;

class CVPixelBuffer {
 public:
  // Even sides only: the chroma plane halves them. Use CVPixelBufferCreate.
  CVPixelBuffer(int width, int height, std::vector<std::uint8_t> storage);

  int width() const { return width_; }
  int height() const { return height_; }
  OSType pixelFormatType() const { return kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange; }
  std::size_t planeCount() const { return 2; }
  int widthOfPlane(std::size_t plane) const { return plane == 0 ? width_ : width_ / 2; }
  int heightOfPlane(std::size_t plane) const { return plane == 0 ? height_ : height_ / 2; }
  // Bytes per row of either plane (the chroma plane holds two bytes per chroma sample).
  std::size_t bytesPerRowOfPlane(std::size_t) const { return static_cast<std::size_t>(width_); }
  std::uint8_t* baseAddressOfPlane(std::size_t plane);
  const std::uint8_t* baseAddressOfPlane(std::size_t plane) const;

 private:
  int width_, height_;
  std::vector<std::uint8_t> storage_;
};

using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;

// A new '420v' buffer, or null with the reason in `error` when a side is not positive and
// even, larger than kCVPixelBufferMaxSide, or the memory cannot be had.
CVPixelBufferRef CVPixelBufferCreate(int width, int height, OSType format, std::string* error);

// Fills the buffer with black (Y 16, Cb = Cr = 128).
void CVPixelBufferFillBlack(CVPixelBuffer& buffer);

// Buffers of one size, recycled. Thread-safe: the render context hands buffers out on the
// compositor's queue while the encoder releases them on its own thread.
class CVPixelBufferPool {
 public:
  CVPixelBufferPool(int width, int height);
  ~CVPixelBufferPool();
  CVPixelBufferPool(const CVPixelBufferPool&) = delete;
  CVPixelBufferPool& operator=(const CVPixelBufferPool&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // A buffer with undefined contents; null with the reason in `error` when none can be made.
  CVPixelBufferRef createPixelBuffer(std::string* error = nullptr);

 private:
  struct Shelf;
  int width_, height_;
  std::shared_ptr<Shelf> shelf_;
};

// The frame as RGBA (opaque), converted with BT.601 video-range coefficients; null when the
// memory cannot be had.
CGImageRef VTCreateCGImageFromCVPixelBuffer(const CVPixelBuffer& buffer);
// An RGBA picture into a new '420v' buffer (odd sides are rounded down to even); for tests
// and for still pictures laid over video.
CVPixelBufferRef CVPixelBufferCreateFromCGImage(const CGImageRef& image, std::string* error);
