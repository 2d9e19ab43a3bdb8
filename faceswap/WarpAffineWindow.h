#pragma once
// A window of an affine warp, drawn on its own: the transfer needs the aligned face only near its
// mask, and must get there the very bytes OpenCV's whole-picture warp would give.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "faceswap/TransferRegion.h"

// The pixels that cv::warpAffine (src, dst, inverseMap, dst size, INTER_LINEAR |
// WARP_INVERSE_MAP, BORDER_CONSTANT, 0) writes into the part of dst that `window` stands for,
// its top-left pixel at `origin` of dst, byte for byte, without drawing the rest. window is
// 8-bit, of src's type.
void warpAffineWindow(const cv::Mat& src, cv::Mat& window, cv::Point origin,
                      const cv::Matx23d& inverseMap);

// The same pixels, drawn only in the columns `columns[r]` of each window row r (one span a
// row, a row beyond the list having none); the rest of the window is transparent (0).
void warpAffineWindow(const cv::Mat& src, cv::Mat& window, cv::Point origin,
                      const cv::Matx23d& inverseMap, const std::vector<ColumnSpan>& columns);

namespace faceswap_detail {

// One row of four-channel pixels sampled as OpenCV's fixed-point bilinear remap does. Pixel i
// lies at X = (rowX + columnX[i]) >> 5, Y = (rowY + columnY[i]) >> 5 in 1/32 of a source
// pixel; source pixels beyond the edges count as 0, and a pixel whose four neighbours all lie
// beyond them is 0. `stride` counts 32-bit words from one source row to the next. `vectorised`
// picks the AVX2 form where the machine has it; both give the same bytes.
void sampleAffineRow(const std::uint32_t* src, std::size_t stride, int width, int height,
                     const int* columnX, const int* columnY, int rowX, int rowY, int count,
                     std::uint32_t* out, bool vectorised = true);

}  // namespace faceswap_detail
