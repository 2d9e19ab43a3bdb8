#pragma once
// Recycled '420v' frames of one size, and conversions between frames and pictures. A buffer
// taken from a pool goes back to it when its last holder lets go, so a steady stream of
// frames (the compositor's output, the decoders' frames) allocates nothing after the first few.

#include <memory>
#include <string>

#include "platform/graphics/CGImage.h"
#include "platform/media/CVPixelBuffer.h"

// Thread-safe: the render context hands buffers out on the compositor's queue while the
// encoder releases them on its own thread. Buffers outlive the pool safely.
class CVPixelBufferPool {
 public:
  // Sides are rounded down to even (NV12 shares chroma between 2x2 pixels).
  CVPixelBufferPool(int width, int height);
  ~CVPixelBufferPool();
  CVPixelBufferPool(const CVPixelBufferPool&) = delete;
  CVPixelBufferPool& operator=(const CVPixelBufferPool&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // A buffer with undefined contents; null with the reason in `why` when none can be made.
  CVPixelBufferRef createPixelBuffer(std::string* why = nullptr);

 private:
  struct Shelf;
  int width_, height_;
  std::shared_ptr<Shelf> shelf_;
};

// Fills an NV12 buffer with black (Y 16, Cb = Cr = 128).
void CVPixelBufferFillBlack(CVPixelBuffer& buffer);
// The frame as an opaque RGBA picture, converted with BT.601 video-range coefficients; null
// for a format other than NV12 or when the memory cannot be had.
CGImageRef VTCreateCGImageFromCVPixelBuffer(const CVPixelBuffer& buffer);
// An RGBA picture into a new NV12 buffer (odd sides rounded down to even); for tests and for
// still pictures laid over video.
CVPixelBufferRef CVPixelBufferCreateFromCGImage(const CGImageRef& image, std::string* why);
