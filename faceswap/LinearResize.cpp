#include "faceswap/LinearResize.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "parallel/ParallelFor.h"

namespace {

// OpenCV's fixed-point weights: 11 fractional bits.
constexpr int kOne = 2048;

// Each output column's two source pixels (byte offsets) and weights, as OpenCV sets them: a
// column left of the first pixel centre or right of the last takes that pixel whole.
struct Columns {
  std::vector<int> first, second;
  std::vector<std::int16_t> weights;  // [8 d ..): w0, w1 four times, as the channels interleave
};

Columns columnsFor(int sourceWidth, int width) {
  const double scale = 1. / (static_cast<double>(width) / sourceWidth);
  Columns cols;
  cols.first.resize(static_cast<std::size_t>(width));
  cols.second.resize(cols.first.size());
  cols.weights.resize(cols.first.size() * 8);
  for (int d = 0; d < width; ++d) {
    float f = static_cast<float>((d + 0.5) * scale - 0.5);
    int s = cvFloor(f);
    f -= static_cast<float>(s);
    if (s < 0) f = 0, s = 0;
    if (s >= sourceWidth - 1) f = 0, s = sourceWidth - 1;
    const auto w0 = cv::saturate_cast<std::int16_t>((1.f - f) * kOne);
    const auto w1 = cv::saturate_cast<std::int16_t>(f * kOne);
    cols.first[static_cast<std::size_t>(d)] = 4 * s;
    // A pixel taken whole reads itself again with weight 0, never past the row.
    cols.second[static_cast<std::size_t>(d)] = 4 * std::min(s + 1, sourceWidth - 1);
    for (int k = 0; k < 4; ++k) {
      cols.weights[static_cast<std::size_t>(d) * 8 + 2 * k] = w0;
      cols.weights[static_cast<std::size_t>(d) * 8 + 2 * k + 1] = w1;
    }
  }
  return cols;
}

// One source row's horizontal sums, exact integers, kept shifted down by 4 as OpenCV's vector
// loop uses them (they then fit 16 bits).
void sumRow(const std::uint8_t* S, const Columns& cols, int begin, int end, std::int16_t* out) {
  for (int d = begin; d < end; ++d) {
    const std::uint8_t* a = S + cols.first[static_cast<std::size_t>(d)];
    const std::uint8_t* b = S + cols.second[static_cast<std::size_t>(d)];
    const std::int16_t* w = cols.weights.data() + static_cast<std::size_t>(d) * 8;
    for (int k = 0; k < 4; ++k)
      out[4 * d + k] = static_cast<std::int16_t>((a[k] * w[0] + b[k] * w[1]) >> 4);
  }
}

// Two output pixels' shifted sums as 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i twoColumns(const std::uint8_t* S, const int* first,
                                                          const std::int16_t* w, __m128i interleave,
                                                          int d) {
  const __m128i bytes =
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(S + first[d])),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(S + first[d + 1])));
  return _mm256_srai_epi32(
      _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(bytes, interleave)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * d))),
      4);
}

// Four output pixels an iteration, each from one load of its two neighbouring source pixels;
// the columns whose load would pass the row's end (safe onwards) are summed one by one.
__attribute__((target("avx2"))) void sumRowAvx2(const std::uint8_t* S, const Columns& cols,
                                                int width, int safe, std::int16_t* out) {
  const int* first = cols.first.data();
  const std::int16_t* w = cols.weights.data();
  // Each channel's two bytes side by side, as the weights are: w0 * a + w1 * b per lane.
  const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);

  int d = 0;
  for (; d + 4 <= safe; d += 4)
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + 4 * d),
        _mm256_permute4x64_epi64(_mm256_packs_epi32(twoColumns(S, first, w, interleave, d),
                                                    twoColumns(S, first, w, interleave, d + 2)),
                                 0xD8));
  sumRow(S, cols, d, width, out);
}

// The vertical step as OpenCV's vector loop takes it: each row's shifted sum times its weight
// keeping the high 16 bits, the two added and rounded off by 2 more bits.
inline std::uint8_t blendRows(std::int16_t r0, std::int16_t r1, int b0, int b1) {
  return cv::saturate_cast<std::uint8_t>((((r0 * b0) >> 16) + ((r1 * b1) >> 16) + 2) >> 2);
}

__attribute__((target("avx2"))) inline __m256i sixteenValues(const std::int16_t* r0,
                                                             const std::int16_t* r1, __m256i w0,
                                                             __m256i w1, int at) {
  const __m256i sum = _mm256_add_epi16(
      _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + at)), w0),
      _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + at)), w1));
  return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

__attribute__((target("avx2"))) void blendRowsAvx2(const std::int16_t* r0, const std::int16_t* r1,
                                                   std::int16_t b0, std::int16_t b1, int n,
                                                   std::uint8_t* out) {
  const __m256i w0 = _mm256_set1_epi16(b0), w1 = _mm256_set1_epi16(b1);

  int x = 0;
  for (; x + 32 <= n; x += 32)
    // packus works within 128-bit lanes: bytes 0-7 16-23 | 8-15 24-31, put in order after.
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + x),
        _mm256_permute4x64_epi64(_mm256_packus_epi16(sixteenValues(r0, r1, w0, w1, x),
                                                     sixteenValues(r0, r1, w0, w1, x + 16)),
                                 0xD8));
  for (; x < n; ++x) out[x] = blendRows(r0[x], r1[x], b0, b1);
}

}  // namespace

void resizeLinearUp(const cv::Mat& src, cv::Mat& dst) {
  if (src.type() != CV_8UC4 || dst.type() != CV_8UC4 || src.empty() || dst.cols < src.cols ||
      dst.rows < src.rows || src.data == dst.data) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    return;
  }
  if (dst.size() == src.size()) {
    // A plain copy, but on all cores: one core copies a face region at well under the
    // memory's speed.
    const std::size_t bytes = static_cast<std::size_t>(src.cols) * 4;
    parallel::parallelFor(src.rows, 32, [&](long begin, long end) {
      for (long y = begin; y < end; ++y)
        std::memcpy(dst.ptr(static_cast<int>(y)), src.ptr(static_cast<int>(y)), bytes);
    });
    return;
  }
  const int width = dst.cols, floats = width * 4;
  const Columns cols = columnsFor(src.cols, width);
  // Columns from safe on would read past the row's end in one 8-byte load (rows of a view are
  // followed by other memory, but the last row of a picture is not).
  int safe = width;
  while (safe > 0 && cols.first[static_cast<std::size_t>(safe) - 1] + 8 > 4 * src.cols) --safe;
  const double scaleY = 1. / (static_cast<double>(dst.rows) / src.rows);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  parallel::parallelFor(dst.rows, 16, [&](long begin, long end) {
    // The two source rows' sums, kept while the next output row reads the same rows.
    std::vector<std::int16_t> sums[2] = {
        std::vector<std::int16_t>(static_cast<std::size_t>(floats)),
        std::vector<std::int16_t>(static_cast<std::size_t>(floats))};
    int held[2] = {-1, -1};
    auto rowSums = [&](int y) -> const std::int16_t* {
      for (int i = 0; i < 2; ++i)
        if (held[i] == y) return sums[i].data();
      // Replace the row further from y: rows only move down.
      const int i = held[0] < held[1] ? 0 : 1;
      if (avx2)
        sumRowAvx2(src.ptr<std::uint8_t>(y), cols, width, safe, sums[i].data());
      else
        sumRow(src.ptr<std::uint8_t>(y), cols, 0, width, sums[i].data());
      held[i] = y;
      return sums[i].data();
    };
    for (long d = begin; d < end; ++d) {
      // As OpenCV: the weight is not clamped at the picture's edges, only the rows are.
      float f = static_cast<float>((d + 0.5) * scaleY - 0.5);
      const int s = cvFloor(f);
      f -= static_cast<float>(s);
      const auto b0 = cv::saturate_cast<std::int16_t>((1.f - f) * kOne);
      const auto b1 = cv::saturate_cast<std::int16_t>(f * kOne);
      const int y0 = std::clamp(s, 0, src.rows - 1), y1 = std::clamp(s + 1, 0, src.rows - 1);
      const std::int16_t* r0 = rowSums(y0);
      const std::int16_t* r1 = rowSums(y1);
      std::uint8_t* out = dst.ptr<std::uint8_t>(static_cast<int>(d));
      if (avx2) {
        blendRowsAvx2(r0, r1, b0, b1, floats, out);
      } else {
        for (int x = 0; x < floats; ++x) out[x] = blendRows(r0[x], r1[x], b0, b1);
      }
    }
  });
}
