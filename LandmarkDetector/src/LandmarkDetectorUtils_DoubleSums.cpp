/*
 * Multiplies and sums rows of floats in double, with one template, dot, built for vectors of two
 * doubles and, on x86-64, also for vectors of four. The public functions ask WideDoubleVectors
 * which build to run, and RowProductsInDouble fills a matrix with dot over pairs of rows. Both
 * builds share the same eight partial sums and the same closing additions, so the choice affects
 * speed and not the bits of the result.
 */
#include "LandmarkDetector/src/LandmarkDetectorUtils_DoubleSums.h"

namespace LandmarkDetector {
namespace {

constexpr int kPartialSums = 8;

// Partial sum l takes the products k = l, l + 8, l + 16, ... below the last whole group of
// eight; they meet in a fixed tree and the remaining products follow one by one.
template <typename Vector>
[[gnu::always_inline]] inline double dot(const float* a, const float* b, int n) {
  // Four lanes give two vectors and two lanes give four; in both cases lane `lane` of vector v is
  // partial sum v * kLanes + lane.
  constexpr int kLanes = sizeof(Vector) / sizeof(double);
  constexpr int kVectors = kPartialSums / kLanes;
  Vector sums[kVectors];
#pragma GCC unroll 4
  for (int v = 0; v < kVectors; ++v) sums[v] = Vector{} + 0.0;
  // For n = 19, whole is 16: two groups of eight go through the vectors and products 16 to 18 are
  // added singly. Below n = 8 only the single additions run.
  const int whole = n - n % kPartialSums;
  for (int k = 0; k < whole; k += kPartialSums) {
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      Vector x, y;
#pragma GCC unroll 4
      for (int lane = 0; lane < kLanes; ++lane) {
        x[lane] = static_cast<double>(a[k + v * kLanes + lane]);
        y[lane] = static_cast<double>(b[k + v * kLanes + lane]);
      }
      // Two 24-bit significands multiply into at most 48 bits, which a double holds, so fusing
      // this multiply and add rounds no differently.
      sums[v] += x * y;
    }
  }
  double partial[kPartialSums];
  for (int v = 0; v < kVectors; ++v)
    for (int lane = 0; lane < kLanes; ++lane) partial[v * kLanes + lane] = sums[v][lane];
  // Floating-point addition is not associative, so regrouping these terms would change the
  // result's last bits.
  double total = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                 ((partial[4] + partial[5]) + (partial[6] + partial[7]));
  for (int k = whole; k < n; ++k) total += static_cast<double>(a[k]) * static_cast<double>(b[k]);
  return total;
}

template <typename Vector>
[[gnu::always_inline]] inline void rowProducts(const cv::Mat_<float>& a, const cv::Mat_<float>& b,
                                               bool symmetric, cv::Mat_<double>& out) {
  for (int i = 0; i < a.rows; ++i)
    for (int j = symmetric ? i : 0; j < b.rows; ++j) {
      const double value = dot<Vector>(a[i], b[j], a.cols);
      out(i, j) = value;
      if (symmetric) out(j, i) = value;
    }
}

using Double2 = double __attribute__((vector_size(16)));

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FACESWAP_WIDE_SUMS 1
using Double4 = double __attribute__((vector_size(32)));

// The compiler may use AVX2 and FMA instructions in here, so the call must stay behind
// WideDoubleVectors.
[[gnu::target("avx2,fma")]] double dotWide(const float* a, const float* b, int n) {
  return dot<Double4>(a, b, n);
}

[[gnu::target("avx2,fma")]] void rowProductsWide(const cv::Mat_<float>& a, const cv::Mat_<float>& b,
                                                 bool symmetric, cv::Mat_<double>& out) {
  rowProducts<Double4>(a, b, symmetric, out);
}
#endif

}  // namespace

bool WideDoubleVectors() {
#ifdef FACESWAP_WIDE_SUMS
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
#else
  return false;
#endif
}

double DotInDouble(const float* a, const float* b, int n) {
#ifdef FACESWAP_WIDE_SUMS
  if (WideDoubleVectors()) return dotWide(a, b, n);
#endif
  return dot<Double2>(a, b, n);
}

void RowProductsInDouble(const cv::Mat_<float>& a, const cv::Mat_<float>& b, bool symmetric,
                         cv::Mat_<double>& out) {
  out.create(a.rows, b.rows);
  // Rows of unequal length have no product; the output still gets its full size, filled with
  // zeros.
  if (a.cols != b.cols) {
    out.setTo(0.0);
    return;
  }
#ifdef FACESWAP_WIDE_SUMS
  if (WideDoubleVectors()) return rowProductsWide(a, b, symmetric, out);
#endif
  rowProducts<Double2>(a, b, symmetric, out);
}

}  // namespace LandmarkDetector
