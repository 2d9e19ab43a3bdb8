#include "faceswap/AreaResize.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "parallel/ParallelFor.h"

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

// Where each output index's entries start in a share table, one past the end last.
std::vector<int> startsOf(const std::vector<Share>& tab, int outSize) {
  std::vector<int> start(static_cast<std::size_t>(outSize) + 1);
  for (std::size_t k = 0, d = 0; k < tab.size(); ++k)
    if (k == 0 || tab[k].out != tab[k - 1].out) start[d++] = static_cast<int>(k);
  start[static_cast<std::size_t>(outSize)] = static_cast<int>(tab.size());
  return start;
}

// The horizontal shares of two neighbouring output columns side by side, so that one register
// sums both: the column with fewer shares gets extra ones weighing 0 on its last source pixel.
// Adding +0 to a sum of non-negative finite products leaves it as it was, so each column's sum
// is still OpenCV's additions in OpenCV's order. A pair has as many shares as its longer column
// (a shrink by 1.155 gives two for most pairs, not the three of the longest column anywhere).
// An odd last column is paired with itself.
struct PairShares {
  std::vector<int> start;     // [p]: the pair's first entry; [pairs]: the number of entries
  std::vector<int> offset;    // [2 e], [2 e + 1]: float offset of the two source pixels
  std::vector<float> weight;  // [8 e .. 8 e + 8): the first column's weight four times, then
                              // the second's
};

PairShares pairShares(const std::vector<Share>& xtab, const std::vector<int>& column, int width) {
  PairShares ps;
  const int pairs = (width + 1) / 2;
  ps.start.resize(static_cast<std::size_t>(pairs) + 1);
  int entries = 0;
  for (int p = 0; p < pairs; ++p) {
    ps.start[static_cast<std::size_t>(p)] = entries;
    const int c0 = 2 * p, c1 = std::min(2 * p + 1, width - 1);
    entries += std::max(column[c0 + 1] - column[c0], column[c1 + 1] - column[c1]);
  }
  ps.start[static_cast<std::size_t>(pairs)] = entries;
  ps.offset.resize(static_cast<std::size_t>(entries) * 2);
  ps.weight.resize(static_cast<std::size_t>(entries) * 8);
  for (int p = 0; p < pairs; ++p) {
    const int n = ps.start[static_cast<std::size_t>(p) + 1] - ps.start[static_cast<std::size_t>(p)];
    for (int half = 0; half < 2; ++half) {
      const int c = std::min(2 * p + half, width - 1);
      for (int s = 0; s < n; ++s) {
        const int k = std::min(column[c] + s, column[c + 1] - 1);
        const std::size_t e = static_cast<std::size_t>(ps.start[static_cast<std::size_t>(p)] + s);
        ps.offset[2 * e + half] = 4 * xtab[static_cast<std::size_t>(k)].in;
        const float w =
            column[c] + s < column[c + 1] ? xtab[static_cast<std::size_t>(k)].weight : 0.f;
        std::fill_n(ps.weight.begin() + static_cast<std::ptrdiff_t>(8 * e + 4 * half), 4, w);
      }
    }
  }
  return ps;
}

// For shrinks by less than two, where each output column takes two or three neighbouring source
// pixels (one, now and then, for a shrink by barely more than one): a column's first two
// products come from one load of its two pixels, and a pair of columns adds its halves across
// in one register, (p0 * w0) + (p1 * w1) as OpenCV's 0 + p0 * w0 + p1 * w1. The columns with a
// third pixel add it afterwards, pairs listed apart so that the common case has no branch. A
// missing second or third share weighs 0 on the next pixel (zero past the row's end), which
// leaves the sum as it was.
struct NearShares {
  bool usable = false;
  std::vector<int> offset;     // [2 p], [2 p + 1]: each column's first pixel, 4 x its index
  std::vector<float> weight;   // [16 p ..): first column w0 x4, w1 x4, second column w0 x4, w1 x4
  std::vector<int> third;      // the pairs with a third share
  std::vector<float> weight3;  // [8 t ..): the third weights, first column x4, second x4
  // The pairs before safePairs read all their pixels (and the one past each column's second)
  // inside the source row, straight from its bytes; the rest are read from a copy of the row's
  // end, from byte tailStart on, as floats with zeros after it.
  int safePairs = 0, tailStart = 0;
};

NearShares nearShares(const std::vector<Share>& xtab, const std::vector<int>& column, int width,
                      int sourceWidth) {
  NearShares ns;
  for (int c = 0; c < width; ++c)
    if (column[c + 1] - column[c] > 3) return ns;
  const int pairs = (width + 1) / 2;
  ns.offset.resize(static_cast<std::size_t>(pairs) * 2);
  ns.weight.resize(static_cast<std::size_t>(pairs) * 16);
  for (int p = 0; p < pairs; ++p) {
    bool hasThird = false;
    for (int half = 0; half < 2; ++half) {
      const int c = std::min(2 * p + half, width - 1);
      const int k0 = column[c], n = column[c + 1] - column[c];
      ns.offset[static_cast<std::size_t>(2 * p + half)] = 4 * xtab[static_cast<std::size_t>(k0)].in;
      for (int s = 0; s < 2; ++s)
        std::fill_n(ns.weight.begin() + 16 * p + 8 * half + 4 * s, 4,
                    s < n ? xtab[static_cast<std::size_t>(k0 + s)].weight : 0.f);
      hasThird = hasThird || n == 3;
    }
    if (!hasThird) continue;
    ns.third.push_back(p);
    for (int half = 0; half < 2; ++half) {
      const int c = std::min(2 * p + half, width - 1);
      const int k0 = column[c], n = column[c + 1] - column[c];
      const float w = n == 3 ? xtab[static_cast<std::size_t>(k0 + 2)].weight : 0.f;
      ns.weight3.insert(ns.weight3.end(), 4, w);
    }
  }
  // A pair reads 12 bytes from each column's first pixel.
  const int rowBytes = 4 * sourceWidth;
  while (ns.safePairs < pairs &&
         ns.offset[static_cast<std::size_t>(2 * ns.safePairs + 1)] + 12 <= rowBytes)
    ++ns.safePairs;
  ns.tailStart =
      ns.safePairs < pairs ? ns.offset[static_cast<std::size_t>(2 * ns.safePairs)] : rowBytes;
  ns.usable = true;
  return ns;
}

// A shrink's tables, shared by every picture of one size shrunk to one size.
struct Plan {
  cv::Size source, size;
  std::vector<Share> ytab;
  std::vector<int> first;  // ytab's entries for output row d start at first[d]
  PairShares columns;
  NearShares near;
};

Plan planFor(cv::Size source, cv::Size size) {
  // OpenCV's factors: the inverse of the size ratio, as cv::resize forms them.
  const double scaleX = 1. / (static_cast<double>(size.width) / source.width);
  const double scaleY = 1. / (static_cast<double>(size.height) / source.height);
  Plan plan;
  plan.source = source;
  plan.size = size;
  plan.ytab = shares(source.height, size.height, scaleY);
  plan.first = startsOf(plan.ytab, size.height);
  const std::vector<Share> xtab = shares(source.width, size.width, scaleX);
  const std::vector<int> column = startsOf(xtab, size.width);
  plan.near = nearShares(xtab, column, size.width, source.width);
  if (!plan.near.usable) plan.columns = pairShares(xtab, column, size.width);
  return plan;
}

// Whether the shrink takes our path rather than cv::resize's.
bool takesFastPath(const cv::Mat& src, const cv::Mat& dst, cv::Size size) {
  const double scaleX = 1. / (static_cast<double>(size.width) / src.cols);
  const double scaleY = 1. / (static_cast<double>(size.height) / src.rows);
  const bool integral = std::abs(scaleX - cv::saturate_cast<int>(scaleX)) < DBL_EPSILON &&
                        std::abs(scaleY - cv::saturate_cast<int>(scaleY)) < DBL_EPSILON;
  return src.type() == CV_8UC4 && size.width > 0 && size.height > 0 && scaleX >= 1 && scaleY >= 1 &&
         !integral && src.data != dst.data;
}

// The source row as floats, read once instead of once for every share of it.
__attribute__((target("avx2"))) void widenRowAvx2(const std::uint8_t* S, int count, float* row) {
  int i = 0;
  for (; i + 8 <= count; i += 8)
    _mm256_storeu_ps(row + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(S + i)))));
  for (; i < count; ++i) row[i] = S[i];
}

void widenRow(const std::uint8_t* S, int count, float* row) {
  for (int i = 0; i < count; ++i) row[i] = S[i];
}

// One source row's horizontal sums, a pair of output pixels a register. The first product
// starts the sum: OpenCV's 0 + p * w is the same float.
__attribute__((target("avx2"))) void sumRowAvx2(const float* row, const PairShares& ps,
                                                float* buf) {
  const int pairs = static_cast<int>(ps.start.size()) - 1;
  const int* o = ps.offset.data();
  const float* w = ps.weight.data();
  for (int p = 0; p < pairs; ++p) {
    const int end = ps.start[static_cast<std::size_t>(p) + 1];
    int e = ps.start[static_cast<std::size_t>(p)];
    __m256 acc = _mm256_mul_ps(_mm256_loadu2_m128(row + o[2 * e + 1], row + o[2 * e]),
                               _mm256_loadu_ps(w + 8 * e));
    for (++e; e < end; ++e)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu2_m128(row + o[2 * e + 1], row + o[2 * e]),
                                             _mm256_loadu_ps(w + 8 * e)));
    _mm256_storeu_ps(buf + 8 * p, acc);
  }
}

// Two source pixels' channels as floats, the first in the low half.
__attribute__((target("avx2"))) inline __m256 pixelPair(const std::uint8_t* first,
                                                        const std::uint8_t* second) {
  int a, b;
  std::memcpy(&a, first, 4);
  std::memcpy(&b, second, 4);
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b))));
}

// Two neighbouring source pixels' channels as floats.
__attribute__((target("avx2"))) inline __m256 twoPixels(const std::uint8_t* S) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(S))));
}

// Each column's two products added across: the first column's sum in the low half.
__attribute__((target("avx2"))) inline void storePair(float* out, __m256 a, __m256 b) {
  _mm256_storeu_ps(
      out, _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31)));
}

// The row's pixels are read as bytes where that stays inside the row, converted on the way:
// no float copy of the row is made but for its last few pixels (tail, see NearShares).
__attribute__((target("avx2"))) void sumRowNearAvx2(const std::uint8_t* S, int rowBytes,
                                                    const NearShares& ns, float* tail, float* buf) {
  const int pairs = static_cast<int>(ns.offset.size() / 2);
  const int* o = ns.offset.data();
  const float* w = ns.weight.data();
  for (int p = 0; p < ns.safePairs; ++p)
    storePair(buf + 8 * p, _mm256_mul_ps(twoPixels(S + o[2 * p]), _mm256_loadu_ps(w + 16 * p)),
              _mm256_mul_ps(twoPixels(S + o[2 * p + 1]), _mm256_loadu_ps(w + 16 * p + 8)));
  const int t0 = ns.tailStart;
  if (ns.safePairs < pairs) {
    int i = 0;
    for (; t0 + i < rowBytes; ++i) tail[i] = S[t0 + i];
    for (int j = 0; j < 12; ++j) tail[i + j] = 0.f;
  }
  for (int p = ns.safePairs; p < pairs; ++p)
    storePair(
        buf + 8 * p,
        _mm256_mul_ps(_mm256_loadu_ps(tail + o[2 * p] - t0), _mm256_loadu_ps(w + 16 * p)),
        _mm256_mul_ps(_mm256_loadu_ps(tail + o[2 * p + 1] - t0), _mm256_loadu_ps(w + 16 * p + 8)));
  const float* w3 = ns.weight3.data();
  const int* third = ns.third.data();
  const int thirds = static_cast<int>(ns.third.size());
  for (int t = 0; t < thirds; ++t) {
    const int p = third[t];
    const __m256 pixels = p < ns.safePairs ? pixelPair(S + o[2 * p] + 8, S + o[2 * p + 1] + 8)
                                           : _mm256_loadu2_m128(tail + o[2 * p + 1] + 8 - t0,
                                                                tail + o[2 * p] + 8 - t0);
    _mm256_storeu_ps(buf + 8 * p,
                     _mm256_add_ps(_mm256_loadu_ps(buf + 8 * p),
                                   _mm256_mul_ps(pixels, _mm256_loadu_ps(w3 + 8 * t))));
  }
}

void sumRowNear(const float* row, const NearShares& ns, float* buf) {
  const int pairs = static_cast<int>(ns.offset.size() / 2);
  for (int p = 0; p < pairs; ++p)
    for (int half = 0; half < 2; ++half) {
      const float* P = row + ns.offset[static_cast<std::size_t>(2 * p + half)];
      const float* w = ns.weight.data() + 16 * p + 8 * half;
      _mm_storeu_ps(buf + 8 * p + 4 * half,
                    _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(P), _mm_loadu_ps(w)),
                               _mm_mul_ps(_mm_loadu_ps(P + 4), _mm_loadu_ps(w + 4))));
    }
  for (std::size_t t = 0; t < ns.third.size(); ++t)
    for (int half = 0; half < 2; ++half) {
      const int p = ns.third[t];
      const float* P = row + ns.offset[static_cast<std::size_t>(2 * p + half)] + 8;
      float* b = buf + 8 * p + 4 * half;
      _mm_storeu_ps(
          b, _mm_add_ps(_mm_loadu_ps(b),
                        _mm_mul_ps(_mm_loadu_ps(P), _mm_loadu_ps(&ns.weight3[8 * t + 4 * half]))));
    }
}

void sumRow(const float* row, const PairShares& ps, float* buf) {
  const int pairs = static_cast<int>(ps.start.size()) - 1;
  for (int p = 0; p < pairs; ++p) {
    const int end = ps.start[static_cast<std::size_t>(p) + 1];
    int e = ps.start[static_cast<std::size_t>(p)];
    __m128 acc0 = _mm_mul_ps(_mm_loadu_ps(row + ps.offset[2 * e]), _mm_loadu_ps(&ps.weight[8 * e]));
    __m128 acc1 =
        _mm_mul_ps(_mm_loadu_ps(row + ps.offset[2 * e + 1]), _mm_loadu_ps(&ps.weight[8 * e + 4]));
    for (++e; e < end; ++e) {
      acc0 = _mm_add_ps(
          acc0, _mm_mul_ps(_mm_loadu_ps(row + ps.offset[2 * e]), _mm_loadu_ps(&ps.weight[8 * e])));
      acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(row + ps.offset[2 * e + 1]),
                                         _mm_loadu_ps(&ps.weight[8 * e + 4])));
    }
    _mm_storeu_ps(buf + 8 * p, acc0);
    _mm_storeu_ps(buf + 8 * p + 4, acc1);
  }
}

// The vertical pass over n floats (a multiple of 4), as OpenCV's: an output row's first share
// sets its sum to beta * buf, the others add beta * buf in turn, and the last one's sum is
// rounded to nearest (ties to even) and saturated into the output bytes.
enum class Step { First, Middle, Last, Only };

__attribute__((target("avx2"))) void verticalAvx2(Step step, float* sum, const float* buf,
                                                  float beta, int n, std::uint8_t* out) {
  const __m256 b8 = _mm256_set1_ps(beta);
  int i = 0;
  if (step == Step::First) {
    for (; i + 8 <= n; i += 8)
      _mm256_storeu_ps(sum + i, _mm256_mul_ps(b8, _mm256_loadu_ps(buf + i)));
  } else if (step == Step::Middle) {
    for (; i + 8 <= n; i += 8)
      _mm256_storeu_ps(sum + i, _mm256_add_ps(_mm256_loadu_ps(sum + i),
                                              _mm256_mul_ps(b8, _mm256_loadu_ps(buf + i))));
  } else {
    const bool only = step == Step::Only;
    for (; i + 16 <= n; i += 16) {
      __m256 r0 = _mm256_mul_ps(b8, _mm256_loadu_ps(buf + i));
      __m256 r1 = _mm256_mul_ps(b8, _mm256_loadu_ps(buf + i + 8));
      if (!only) {
        r0 = _mm256_add_ps(_mm256_loadu_ps(sum + i), r0);
        r1 = _mm256_add_ps(_mm256_loadu_ps(sum + i + 8), r1);
      }
      // packs works within 128-bit lanes: the quarters come out as r0 lo, r1 lo, r0 hi, r1 hi.
      const __m256i words = _mm256_permute4x64_epi64(
          _mm256_packs_epi32(_mm256_cvtps_epi32(r0), _mm256_cvtps_epi32(r1)), 0xD8);
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(out + i),
          _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    }
  }
  // The rest four at a time, the same operations.
  const __m128 b4 = _mm_set1_ps(beta);
  for (; i < n; i += 4) {
    __m128 r = _mm_mul_ps(b4, _mm_loadu_ps(buf + i));
    if (step == Step::Middle || step == Step::Last) r = _mm_add_ps(_mm_loadu_ps(sum + i), r);
    _mm_storeu_ps(sum + i, r);
    if (step == Step::Last || step == Step::Only)
      for (int j = i; j < i + 4; ++j) out[j] = cv::saturate_cast<std::uint8_t>(sum[j]);
  }
}

void vertical(Step step, float* sum, const float* buf, float beta, int n, std::uint8_t* out) {
  const __m128 b4 = _mm_set1_ps(beta);
  for (int i = 0; i < n; i += 4) {
    __m128 r = _mm_mul_ps(b4, _mm_loadu_ps(buf + i));
    if (step == Step::Middle || step == Step::Last) r = _mm_add_ps(_mm_loadu_ps(sum + i), r);
    _mm_storeu_ps(sum + i, r);
    if (step == Step::Last || step == Step::Only)
      for (int j = i; j < i + 4; ++j) out[j] = cv::saturate_cast<std::uint8_t>(sum[j]);
  }
}

// Output rows [begin, end) of one picture. Each output row sums its own source rows from the
// start, so the rows can be split among threads in any way.
void shrinkRows(const Plan& plan, const cv::Mat& src, cv::Mat& dst, long begin, long end) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const int floats = plan.size.width * 4;
  // buf holds a pair's 8 floats for the odd last column too; row has a zero pixel past its end
  // for the neighbour a column without a second share reads.
  std::vector<float> row(static_cast<std::size_t>(plan.source.width) * 4 + 16),
      buf(static_cast<std::size_t>(floats) + 4), sum(buf.size());
  int bufRow = -1;  // the source row buf holds: a row shared by two output rows is summed once
  for (long d = begin; d < end; ++d) {
    const int k0 = plan.first[static_cast<std::size_t>(d)];
    const int k1 = plan.first[static_cast<std::size_t>(d) + 1];
    std::uint8_t* out = dst.ptr<std::uint8_t>(static_cast<int>(d));
    for (int k = k0; k < k1; ++k) {
      const Share& share = plan.ytab[static_cast<std::size_t>(k)];
      if (share.in != bufRow) {
        const std::uint8_t* S = src.ptr<std::uint8_t>(share.in);
        if (avx2 && plan.near.usable) {
          sumRowNearAvx2(S, plan.source.width * 4, plan.near, row.data(), buf.data());
        } else if (avx2) {
          widenRowAvx2(S, plan.source.width * 4, row.data());
          sumRowAvx2(row.data(), plan.columns, buf.data());
        } else {
          widenRow(S, plan.source.width * 4, row.data());
          if (plan.near.usable)
            sumRowNear(row.data(), plan.near, buf.data());
          else
            sumRow(row.data(), plan.columns, buf.data());
        }
        bufRow = share.in;
      }
      const Step step = k1 - k0 == 1  ? Step::Only
                        : k == k0     ? Step::First
                        : k == k1 - 1 ? Step::Last
                                      : Step::Middle;
      if (avx2)
        verticalAvx2(step, sum.data(), buf.data(), share.weight, floats, out);
      else
        vertical(step, sum.data(), buf.data(), share.weight, floats, out);
    }
  }
}

}  // namespace

void resizeAreaDown(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
  if (!takesFastPath(src, dst, size)) {
    cv::resize(src, dst, size, 0, 0, cv::INTER_AREA);
    return;
  }
  dst.create(size, CV_8UC4);
  const Plan plan = planFor(src.size(), size);
  parallel::parallelFor(size.height, 8,
                        [&](long begin, long end) { shrinkRows(plan, src, dst, begin, end); });
}

void resizeAreaDown(const cv::Mat& src1, cv::Mat& dst1, const cv::Mat& src2, cv::Mat& dst2,
                    cv::Size size) {
  if (src1.size() != src2.size() || !takesFastPath(src1, dst1, size) ||
      !takesFastPath(src2, dst2, size) || src1.data == dst2.data || src2.data == dst1.data) {
    resizeAreaDown(src1, dst1, size);
    resizeAreaDown(src2, dst2, size);
    return;
  }
  dst1.create(size, CV_8UC4);
  dst2.create(size, CV_8UC4);
  const Plan plan = planFor(src1.size(), size);
  // Both pictures' rows in one loop: the threads wait for each other once, not twice.
  const long rows = size.height;
  parallel::parallelFor(2 * rows, 8, [&](long begin, long end) {
    if (begin < rows) shrinkRows(plan, src1, dst1, begin, std::min(end, rows));
    if (end > rows) shrinkRows(plan, src2, dst2, std::max(begin, rows) - rows, end - rows);
  });
}
