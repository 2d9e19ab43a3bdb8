#pragma once
// A frame in memory, as the video code hands it between stages: NV12 ('420v', video range
// BT.601: a luma plane and an interleaved Cb/Cr plane at half size) as decoders and the
// compositor's render context give it, or 32-bit BGRA as drawing code makes it. Rows are
// padded to 64 bytes so that the scalers' vector loads never read past a row's allocation.
//
// Buffers are shared (`CVPixelBufferRef`): a stage that keeps a frame keeps a reference, and
// the memory goes when the last holder lets go. A size above kCVPixelBufferMaximumSide or one
// that cannot be allocated gives no buffer and a reason, never an abort.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using OSType = std::uint32_t;

inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076;  // '420v'
inline constexpr OSType kCVPixelFormatType_32BGRA = 0x42475241;                        // 'BGRA'

// Larger frames than any phone or camera records; a header claiming more is damaged or hostile.
inline constexpr int kCVPixelBufferMaximumSide = 8192;

class CVPixelBuffer {
 public:
  // Null, with the reason in `why` (when given), for a format other than the two above, a side
  // not in 1..kCVPixelBufferMaximumSide, an odd side for NV12 (its chroma is shared by 2x2
  // pixels), or memory that cannot be had. The planes start zeroed.
  static std::shared_ptr<CVPixelBuffer> create(int width, int height, OSType pixelFormat,
                                               std::string* why = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  OSType pixelFormat() const { return pixelFormat_; }
  // NV12: 2 (luma, chroma); BGRA: 1.
  std::size_t planeCount() const { return planes_.size(); }
  // In pixels of the plane: the chroma plane of NV12 is half wide and half high, each of its
  // pixels a Cb, Cr pair.
  int widthOfPlane(std::size_t plane) const;
  int heightOfPlane(std::size_t plane) const;
  std::size_t bytesPerRowOfPlane(std::size_t plane) const;
  std::uint8_t* baseAddressOfPlane(std::size_t plane);
  const std::uint8_t* baseAddressOfPlane(std::size_t plane) const;

 private:
  struct Plane {
    std::size_t offset = 0;
    std::size_t bytesPerRow = 0;
    int width = 0;
    int height = 0;
  };
  CVPixelBuffer() = default;

  int width_ = 0;
  int height_ = 0;
  OSType pixelFormat_ = 0;
  std::vector<Plane> planes_;
  std::unique_ptr<std::uint8_t[]> storage_;
};

using CVPixelBufferRef = std::shared_ptr<CVPixelBuffer>;
