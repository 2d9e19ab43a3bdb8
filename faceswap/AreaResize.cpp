#include "faceswap/AreaResize.h"

#include <emmintrin.h>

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
          const Share* x = xtab.data();
          for (int c = 0; c < size.width; ++c) {
            __m128 acc = _mm_setzero_ps();
            for (const Share* last = xtab.data() + column[static_cast<std::size_t>(c) + 1];
                 x < last; ++x)
              acc =
                  _mm_add_ps(acc, _mm_mul_ps(pixelAsFloats(S + 4 * x->in), _mm_set1_ps(x->weight)));
            _mm_storeu_ps(buf.data() + 4 * c, acc);
          }
          bufRow = row.in;
        }
        // The first share of an output row starts its sum, as OpenCV's sum = beta * buf; 0 +
        // beta * buf is the same float.
        const __m128 beta = _mm_set1_ps(row.weight);
        for (int i = 0; i < floats; i += 4)
          _mm_storeu_ps(sum.data() + i, _mm_add_ps(_mm_loadu_ps(sum.data() + i),
                                                   _mm_mul_ps(beta, _mm_loadu_ps(buf.data() + i))));
      }
      storeRow(sum.data(), dst.ptr<std::uint8_t>(static_cast<int>(d)), floats);
    }
  });
}
