#include "faceswap/AreaResize.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "faceswap/ParallelFor.h"

namespace {

// One source pixel's (or row's) share of one output pixel (or row).
struct Share {
  int out, in;
  float weight;
};

// The shares along one axis, in OpenCV's order and with its weights: every step below must be
// the same float operation as OpenCV's for the bytes to match.
std::vector<Share> shares(int sourceSize, int outSize, double scale) {
  std::vector<Share> tab;
  tab.reserve(static_cast<std::size_t>(sourceSize) * 2);
  for (int d = 0; d < outSize; ++d) {
    const double f1 = d * scale, f2 = f1 + scale;
    const double cell = std::min(scale, sourceSize - f1);
    int s1 = static_cast<int>(std::ceil(f1)), s2 = static_cast<int>(std::floor(f2));
    s2 = std::min(s2, sourceSize - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) tab.push_back({d, s1 - 1, static_cast<float>((s1 - f1) / cell)});
    for (int s = s1; s < s2; ++s) tab.push_back({d, s, static_cast<float>(1.0 / cell)});
    if (f2 - s2 > 1e-3)
      tab.push_back({d, s2, static_cast<float>(std::min(std::min(f2 - s2, 1.), cell) / cell)});
  }
  return tab;
}

inline __m128 pixelAsFloats(const std::uint8_t* p) {
  int word;
  std::memcpy(&word, p, 4);
  const __m128i bytes = _mm_cvtsi32_si128(word);
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// Rounded to nearest, ties to even, and saturated, as OpenCV's float-to-byte conversion.
void storeRow(const float* sum, std::uint8_t* out, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_cvtps_epi32(_mm_loadu_ps(sum + i));
    const __m128i b = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 4));
    const __m128i c = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 8));
    const __m128i d = _mm_cvtps_epi32(_mm_loadu_ps(sum + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
  }
  for (; i < count; ++i) out[i] = cv::saturate_cast<std::uint8_t>(sum[i]);
}

// Each output column's shares as a fixed number of (source pixel, weight) pairs, the missing
// ones weighing 0 on the column's last source pixel: adding 0 * p at the end leaves a sum of
// finite values as it was, so every column is summed without a branch.
struct ColumnShares {
  int count = 0;              // shares a column
  std::vector<int> offset;    // [c * count + s]: byte offset of the source pixel
  std::vector<float> weight;  // [c * count + s]
};

ColumnShares columnShares(const std::vector<Share>& xtab, const std::vector<int>& column,
                          int width) {
  ColumnShares cs;
  for (int c = 0; c < width; ++c) cs.count = std::max(cs.count, column[c + 1] - column[c]);
  cs.offset.resize(static_cast<std::size_t>(width) * cs.count);
  cs.weight.resize(cs.offset.size());
  for (int c = 0; c < width; ++c)
    for (int s = 0; s < cs.count; ++s) {
      const int k = std::min(column[c] + s, column[c + 1] - 1);
      const std::size_t at = static_cast<std::size_t>(c) * cs.count + s;
      cs.offset[at] = 4 * xtab[static_cast<std::size_t>(k)].in;
      cs.weight[at] = column[c] + s < column[c + 1] ? xtab[static_cast<std::size_t>(k)].weight : 0.f;
    }
  return cs;
}

// One source row's horizontal sums, two output pixels a register.
__attribute__((target("avx2"))) void sumRowAvx2(const std::uint8_t* S, const ColumnShares& cs,
                                                int width, float* buf) {
  const int n = cs.count;
  int c = 0;
  for (; c + 2 <= width; c += 2) {
    const int* o0 = cs.offset.data() + static_cast<std::size_t>(c) * n;
    const float* w0 = cs.weight.data() + static_cast<std::size_t>(c) * n;
    const int* o1 = o0 + n;
    const float* w1 = w0 + n;
    __m256 acc = _mm256_setzero_ps();
    for (int s = 0; s < n; ++s) {
      int a, b;
      std::memcpy(&a, S + o0[s], 4);
      std::memcpy(&b, S + o1[s], 4);
      const __m256 pixels =
          _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a),
                                                                     _mm_cvtsi32_si128(b))));
      const __m256 weights = _mm256_set_m128(_mm_set1_ps(w1[s]), _mm_set1_ps(w0[s]));
      acc = _mm256_add_ps(acc, _mm256_mul_ps(pixels, weights));
    }
    _mm256_storeu_ps(buf + 4 * c, acc);
  }
  for (; c < width; ++c) {
    const int* o = cs.offset.data() + static_cast<std::size_t>(c) * n;
    const float* w = cs.weight.data() + static_cast<std::size_t>(c) * n;
    __m128 acc = _mm_setzero_ps();
    for (int s = 0; s < n; ++s) acc = _mm_add_ps(acc, _mm_mul_ps(pixelAsFloats(S + o[s]), _mm_set1_ps(w[s])));
    _mm_storeu_ps(buf + 4 * c, acc);
  }
}

// sum += beta * buf over n floats (n a multiple of 4), eight at a time.
__attribute__((target("avx2"))) void accumulateAvx2(float* sum, const float* buf, float beta,
                                                    int n) {
  const __m256 b8 = _mm256_set1_ps(beta);
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(sum + i,
                     _mm256_add_ps(_mm256_loadu_ps(sum + i), _mm256_mul_ps(b8, _mm256_loadu_ps(buf + i))));
  const __m128 b4 = _mm_set1_ps(beta);
  for (; i < n; i += 4)
    _mm_storeu_ps(sum + i, _mm_add_ps(_mm_loadu_ps(sum + i), _mm_mul_ps(b4, _mm_loadu_ps(buf + i))));
}

void accumulate(float* sum, const float* buf, float beta, int n) {
  const __m128 b4 = _mm_set1_ps(beta);
  for (int i = 0; i < n; i += 4)
    _mm_storeu_ps(sum + i, _mm_add_ps(_mm_loadu_ps(sum + i), _mm_mul_ps(b4, _mm_loadu_ps(buf + i))));
}

void sumRow(const std::uint8_t* S, const ColumnShares& cs, int width, float* buf) {
  const int n = cs.count;
  for (int c = 0; c < width; ++c) {
    const int* o = cs.offset.data() + static_cast<std::size_t>(c) * n;
    const float* w = cs.weight.data() + static_cast<std::size_t>(c) * n;
    __m128 acc = _mm_setzero_ps();
    for (int s = 0; s < n; ++s) acc = _mm_add_ps(acc, _mm_mul_ps(pixelAsFloats(S + o[s]), _mm_set1_ps(w[s])));
    _mm_storeu_ps(buf + 4 * c, acc);
  }
}

}  // namespace

void resizeAreaDown(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
  // OpenCV's factors: the inverse of the size ratio, as cv::resize forms them.
  const double scaleX = 1. / (static_cast<double>(size.width) / src.cols);
  const double scaleY = 1. / (static_cast<double>(size.height) / src.rows);
  const bool integral = std::abs(scaleX - cv::saturate_cast<int>(scaleX)) < DBL_EPSILON &&
                        std::abs(scaleY - cv::saturate_cast<int>(scaleY)) < DBL_EPSILON;
  if (src.type() != CV_8UC4 || size.width <= 0 || size.height <= 0 || !(scaleX >= 1) ||
      !(scaleY >= 1) || integral || src.data == dst.data) {
    cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
    return;
  }
  dst.create(size, CV_8UC4);
  const std::vector<Share> xtab = shares(src.cols, size.width, scaleX);
  const std::vector<Share> ytab = shares(src.rows, size.height, scaleY);
  // ytab's entries for output row d start at first[d].
  std::vector<int> first(static_cast<std::size_t>(size.height) + 1);
  for (std::size_t k = 0, d = 0; k < ytab.size(); ++k)
    if (k == 0 || ytab[k].out != ytab[k - 1].out) first[d++] = static_cast<int>(k);
  first[static_cast<std::size_t>(size.height)] = static_cast<int>(ytab.size());

  // xtab's entries for output column d start at column[d]: each output pixel is summed in a
  // register, the same additions in the same order as OpenCV's in memory.
  std::vector<int> column(static_cast<std::size_t>(size.width) + 1);
  for (std::size_t k = 0, d = 0; k < xtab.size(); ++k)
    if (k == 0 || xtab[k].out != xtab[k - 1].out) column[d++] = static_cast<int>(k);
  column[static_cast<std::size_t>(size.width)] = static_cast<int>(xtab.size());

  const ColumnShares cs = columnShares(xtab, column, size.width);
  static const bool avx2 = __builtin_cpu_supports("avx2");

  const int floats = size.width * 4;
  // Output rows are independent: each sums its own source rows from zero, whatever the split.
  faceswap_detail::parallelFor(size.height, 8, [&](long begin, long end) {
    std::vector<float> buf(static_cast<std::size_t>(floats)), sum(buf.size());
    int bufRow = -1;  // the source row buf holds: a row shared by two output rows is summed once
    for (long d = begin; d < end; ++d) {
      std::fill(sum.begin(), sum.end(), 0.f);
      for (int k = first[static_cast<std::size_t>(d)]; k < first[static_cast<std::size_t>(d) + 1];
           ++k) {
        const Share& row = ytab[static_cast<std::size_t>(k)];
        if (row.in != bufRow) {
          const std::uint8_t* S = src.ptr<std::uint8_t>(row.in);
          if (avx2)
            sumRowAvx2(S, cs, size.width, buf.data());
          else
            sumRow(S, cs, size.width, buf.data());
          bufRow = row.in;
        }
        // The first share of an output row starts its sum, as OpenCV's sum = beta * buf; 0 +
        // beta * buf is the same float.
        if (avx2)
          accumulateAvx2(sum.data(), buf.data(), row.weight, floats);
        else
          accumulate(sum.data(), buf.data(), row.weight, floats);
      }
      storeRow(sum.data(), dst.ptr<std::uint8_t>(static_cast<int>(d)), floats);
    }
  });
}
