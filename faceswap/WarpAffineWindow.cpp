#include "faceswap/WarpAffineWindow.h"

#include <immintrin.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "parallel/ParallelFor.h"

// OpenCV's bilinear affine warp places a target pixel (x, y) at
// ((round(M0 * x * 1024) + round((M1 * y + M2) * 1024) + 16) >> 5) / 32 in the source, and
// likewise for the other axis, then reads the source with its fixed-point remap; the same sums
// for the window's pixels, in absolute target coordinates, give the same positions.
//
// The remap weighs the four neighbours by (32 - fx)(32 - fy), fx (32 - fy), (32 - fx) fy and
// fx fy (fx, fy the position's 32nds), each times 32 out of 2^15, and rounds the sum once.
// Divided through by 32 that is the horizontal pairs first, (32 - fx) a + fx b, both at most
// 8160, then the vertical pair and one rounding shift by 10: the same integers, small enough
// for 16-bit lanes until the last step. Its one weight that does not fit a short (2^15 itself,
// at fx = fy = 0) is stored one less, which rounds to the same byte.

namespace {

constexpr int kBits = 10, kScale = 1 << kBits, kInterBits = 5, kTable = 1 << kInterBits;
constexpr int kRound = kScale / kTable / 2;

// Positions are summed in 32-bit integers that wrap, as OpenCV's (and the vector lanes') do.
int wrappingSum(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

// The remap keeps whole positions as shorts.
int wholePart(int position) { return std::clamp(position >> kInterBits, -32768, 32767); }

std::uint32_t samplePixel(const std::uint32_t* src, std::size_t stride, int width, int height,
                          int X, int Y) {
  const int sx = wholePart(X), sy = wholePart(Y);
  if (sx >= width || sx < -1 || sy >= height || sy < -1) return 0;
  const int fx = X & (kTable - 1), fy = Y & (kTable - 1);
  auto at = [&](int x, int y) -> std::uint32_t {
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(width) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(height))
      return 0;
    return src[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
  };
  const std::uint32_t p00 = at(sx, sy), p01 = at(sx + 1, sy);
  const std::uint32_t p10 = at(sx, sy + 1), p11 = at(sx + 1, sy + 1);
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto channel = [shift](std::uint32_t p) { return static_cast<int>((p >> shift) & 0xFF); };
    const int top = (kTable - fx) * channel(p00) + fx * channel(p01);
    const int bottom = (kTable - fx) * channel(p10) + fx * channel(p11);
    const int value = ((kTable - fy) * top + fy * bottom + kScale / 2) >> kBits;
    out |= static_cast<std::uint32_t>(value) << shift;
  }
  return out;
}

void sampleRowPlain(const std::uint32_t* src, std::size_t stride, int width, int height,
                    const int* columnX, const int* columnY, int rowX, int rowY, int from, int to,
                    std::uint32_t* out) {
  for (int i = from; i < to; ++i)
    out[i] = samplePixel(src, stride, width, height,
                         wrappingSum(rowX, columnX[i]) >> (kBits - kInterBits),
                         wrappingSum(rowY, columnY[i]) >> (kBits - kInterBits));
}

// Pixels k and k + 4 of a step, each as its upper neighbour pair then its lower one.
__attribute__((target("avx2"))) inline __m256i loadQuads(const std::uint32_t* src,
                                                         std::size_t stride, const int* offsets,
                                                         int k) {
  auto quad = [src, stride](int at) {
    const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at));
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(upper), reinterpret_cast<const double*>(src + stride + at)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(quad(offsets[k])), quad(offsets[k + 4]), 1);
}

// Eight pixels a step. A step whose pixels all have their four neighbours inside reads them
// directly; one wholly beyond the source is transparent; the rest, along the source's edges,
// go pixel by pixel.
__attribute__((target("avx2"))) void sampleRowAvx2(const std::uint32_t* src, std::size_t stride,
                                                   int width, int height, const int* columnX,
                                                   const int* columnY, int rowX, int rowY,
                                                   int count, std::uint32_t* out) {
  // The four neighbours' bytes channel by channel (upper left, upper right, lower left, lower
  // right): the byte-pair sums give the upper and lower horizontal sums side by side, the
  // short-pair sums then the vertical one.
  const __m256i channelOrder =
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                       13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i pick[4] = {
      _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4), _mm256_setr_epi32(1, 1, 1, 1, 5, 5, 5, 5),
      _mm256_setr_epi32(2, 2, 2, 2, 6, 6, 6, 6), _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7)};
  const __m256i fraction = _mm256_set1_epi32(kTable - 1), whole = _mm256_set1_epi32(kTable);
  const __m256i twice = _mm256_set1_epi32(0x10001);
  const __m256i half = _mm256_set1_epi32(kScale / 2);
  const __m256i shortMin = _mm256_set1_epi32(-32768), shortMax = _mm256_set1_epi32(32767);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256i lastX = _mm256_set1_epi32(width - 1), lastY = _mm256_set1_epi32(height - 1);
  const __m256i rowStride = _mm256_set1_epi32(static_cast<int>(stride));
  const __m256i startX = _mm256_set1_epi32(rowX), startY = _mm256_set1_epi32(rowY);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i X = _mm256_srai_epi32(
        _mm256_add_epi32(startX, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnX + i))),
        kBits - kInterBits);
    const __m256i Y = _mm256_srai_epi32(
        _mm256_add_epi32(startY, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columnY + i))),
        kBits - kInterBits);
    const __m256i sx =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(X, kInterBits), shortMin), shortMax);
    const __m256i sy =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(Y, kInterBits), shortMin), shortMax);
    const __m256i inside = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(sx, minusOne), _mm256_cmpgt_epi32(lastX, sx)),
        _mm256_and_si256(_mm256_cmpgt_epi32(sy, minusOne), _mm256_cmpgt_epi32(lastY, sy)));
    if (_mm256_movemask_epi8(inside) != -1) {
      const __m256i beyond = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(sx, lastX), _mm256_cmpgt_epi32(minusOne, sx)),
          _mm256_or_si256(_mm256_cmpgt_epi32(sy, lastY), _mm256_cmpgt_epi32(minusOne, sy)));
      if (_mm256_movemask_epi8(beyond) == -1)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_setzero_si256());
      else
        sampleRowPlain(src, stride, width, height, columnX, columnY, rowX, rowY, i, i + 8, out);
      continue;
    }
    const __m256i fx = _mm256_and_si256(X, fraction), fy = _mm256_and_si256(Y, fraction);
    // Bytes (32 - fx, fx) twice and shorts (32 - fy, fy), low first.
    const __m256i wx = _mm256_mullo_epi32(
        _mm256_or_si256(_mm256_slli_epi32(fx, 8), _mm256_sub_epi32(whole, fx)), twice);
    const __m256i wy = _mm256_or_si256(_mm256_slli_epi32(fy, 16), _mm256_sub_epi32(whole, fy));
    alignas(32) int offsets[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets),
                       _mm256_add_epi32(_mm256_mullo_epi32(sy, rowStride), sx));
    __m256i sums[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i horizontal = _mm256_maddubs_epi16(
          _mm256_shuffle_epi8(loadQuads(src, stride, offsets, k), channelOrder),
          _mm256_permutevar8x32_epi32(wx, pick[k]));
      const __m256i vertical =
          _mm256_madd_epi16(horizontal, _mm256_permutevar8x32_epi32(wy, pick[k]));
      sums[k] = _mm256_srai_epi32(_mm256_add_epi32(vertical, half), kBits);
    }
    // Lanes hold pixels 0 1 2 3 | 4 5 6 7.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(sums[0], sums[1]),
                                              _mm256_packs_epi32(sums[2], sums[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  sampleRowPlain(src, stride, width, height, columnX, columnY, rowX, rowY, i, count, out);
}

// Other pixel types go through OpenCV's remap, a band of rows at a time.
void remapWindow(const cv::Mat& src, cv::Mat& window, cv::Point origin, const double* M,
                 const std::vector<int>& aDelta, const std::vector<int>& bDelta) {
  constexpr int kBand = 16;
  const int width = window.cols;
  const long bands = (window.rows + kBand - 1) / kBand;
  parallel::parallelFor(bands, 2, [&](long begin, long end) {
    cv::Mat xy(kBand, width, CV_16SC2), fractions(kBand, width, CV_16UC1);
    for (long band = begin; band < end; ++band) {
      const int first = static_cast<int>(band) * kBand;
      const int rows = std::min(kBand, window.rows - first);
      for (int r = 0; r < rows; ++r) {
        const int y = origin.y + first + r;
        const int X0 = cv::saturate_cast<int>((M[1] * y + M[2]) * kScale) + kRound;
        const int Y0 = cv::saturate_cast<int>((M[4] * y + M[5]) * kScale) + kRound;
        auto* position = xy.ptr<short>(r);
        auto* fraction = fractions.ptr<unsigned short>(r);
        for (int i = 0; i < width; ++i) {
          const int X = (X0 + aDelta[static_cast<std::size_t>(i)]) >> (kBits - kInterBits);
          const int Y = (Y0 + bDelta[static_cast<std::size_t>(i)]) >> (kBits - kInterBits);
          position[2 * i] = cv::saturate_cast<short>(X >> kInterBits);
          position[2 * i + 1] = cv::saturate_cast<short>(Y >> kInterBits);
          fraction[i] =
              static_cast<unsigned short>((Y & (kTable - 1)) * kTable + (X & (kTable - 1)));
        }
      }
      cv::Mat part = window.rowRange(first, first + rows);
      cv::remap(src, part, xy.rowRange(0, rows), fractions.rowRange(0, rows), cv::INTER_LINEAR,
                cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }
  });
}

bool wordAddressed(const cv::Mat& m) {
  return m.type() == CV_8UC4 && m.step[0] % 4 == 0 &&
         reinterpret_cast<std::uintptr_t>(m.data) % alignof(std::uint32_t) == 0 &&
         m.step[0] / 4 <= static_cast<std::size_t>(INT32_MAX) / std::max(1, m.rows);
}

}  // namespace

namespace faceswap_detail {

void sampleAffineRow(const std::uint32_t* src, std::size_t stride, int width, int height,
                     const int* columnX, const int* columnY, int rowX, int rowY, int count,
                     std::uint32_t* out, bool vectorised) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (vectorised && avx2)
    sampleRowAvx2(src, stride, width, height, columnX, columnY, rowX, rowY, count, out);
  else
    sampleRowPlain(src, stride, width, height, columnX, columnY, rowX, rowY, 0, count, out);
}

}  // namespace faceswap_detail

namespace {

void drawWindow(const cv::Mat& src, cv::Mat& window, cv::Point origin,
                const cv::Matx23d& inverseMap, const std::vector<ColumnSpan>* columns) {
  const double* M = inverseMap.val;
  const int width = window.cols;
  std::vector<int> aDelta(static_cast<std::size_t>(width)), bDelta(aDelta.size());
  for (int i = 0; i < width; ++i) {
    const int x = origin.x + i;
    aDelta[static_cast<std::size_t>(i)] = cv::saturate_cast<int>(M[0] * x * kScale);
    bDelta[static_cast<std::size_t>(i)] = cv::saturate_cast<int>(M[3] * x * kScale);
  }
  auto span = [&](int r) {
    if (!columns) return ColumnSpan{0, width};
    if (static_cast<std::size_t>(r) >= columns->size()) return ColumnSpan{};
    const ColumnSpan c = (*columns)[static_cast<std::size_t>(r)];
    return ColumnSpan{std::max(0, c.begin), std::min(width, c.end)};
  };
  if (src.type() != window.type() || !wordAddressed(src) || !wordAddressed(window)) {
    remapWindow(src, window, origin, M, aDelta, bDelta);
    if (columns)
      for (int r = 0; r < window.rows; ++r) {
        const ColumnSpan c = span(r);
        cv::Mat row = window.row(r);
        if (c.begin >= c.end) {
          row.setTo(cv::Scalar::all(0));
          continue;
        }
        row.colRange(0, c.begin).setTo(cv::Scalar::all(0));
        row.colRange(c.end, width).setTo(cv::Scalar::all(0));
      }
    return;
  }
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(src.data);
  const std::size_t stride = src.step[0] / 4;
  // Tiles of a few rows and columns: a turned face walks across many source rows along one
  // target row, and a whole row at a time would take them through more pages than the
  // address cache holds.
  constexpr int kTileRows = 32, kTileColumns = 128;
  const long bands = (window.rows + kTileRows - 1) / kTileRows;
  parallel::parallelFor(bands, 1, [&](long begin, long end) {
    int rowX[kTileRows], rowY[kTileRows];
    ColumnSpan rowSpan[kTileRows];
    for (long band = begin; band < end; ++band) {
      const int first = static_cast<int>(band) * kTileRows;
      const int rows = std::min(kTileRows, window.rows - first);
      for (int r = 0; r < rows; ++r) {
        const int y = origin.y + first + r;
        rowX[r] = cv::saturate_cast<int>((M[1] * y + M[2]) * kScale) + kRound;
        rowY[r] = cv::saturate_cast<int>((M[4] * y + M[5]) * kScale) + kRound;
        rowSpan[r] = span(first + r);
      }
      for (int x = 0; x < width; x += kTileColumns) {
        const int stop = std::min(width, x + kTileColumns);
        for (int r = 0; r < rows; ++r) {
          auto* out = window.ptr<std::uint32_t>(first + r);
          const int from = std::clamp(rowSpan[r].begin, x, stop);
          const int to = std::clamp(rowSpan[r].end, from, stop);
          std::fill(out + x, out + from, 0u);
          faceswap_detail::sampleAffineRow(pixels, stride, src.cols, src.rows, aDelta.data() + from,
                                           bDelta.data() + from, rowX[r], rowY[r], to - from,
                                           out + from);
          std::fill(out + to, out + stop, 0u);
        }
      }
    }
  });
}

}  // namespace

void warpAffineWindow(const cv::Mat& src, cv::Mat& window, cv::Point origin,
                      const cv::Matx23d& inverseMap) {
  drawWindow(src, window, origin, inverseMap, nullptr);
}

void warpAffineWindow(const cv::Mat& src, cv::Mat& window, cv::Point origin,
                      const cv::Matx23d& inverseMap, const std::vector<ColumnSpan>& columns) {
  drawWindow(src, window, origin, inverseMap, &columns);
}
