#include "faceswap/PoissonClone.h"

#include <fftw3.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "parallel/ParallelFor.h"

namespace {

using parallel::parallelFor;

// Memory from FFTW's allocator, aligned as every buffer its plans run on must be.
template <typename T>
class FftwBuffer {
 public:
  explicit FftwBuffer(std::size_t count)
      : data_(static_cast<T*>(fftwf_malloc(sizeof(T) * std::max<std::size_t>(1, count)))) {
    if (!data_) throw std::bad_alloc();
  }
  FftwBuffer(const FftwBuffer&) = delete;
  FftwBuffer& operator=(const FftwBuffer&) = delete;
  ~FftwBuffer() { fftwf_free(data_); }
  T* data() const { return data_; }

 private:
  T* data_;
};

// out = a * b over `count` interleaved complex values; out may be a.
__attribute__((target_clones("avx2", "default"))) void multiply(const float* a, const float* b,
                                                                float* out, int count) {
#pragma omp simd
  for (int j = 0; j < count; ++j) {
    const float ar = a[2 * j], ai = a[2 * j + 1], br = b[2 * j], bi = b[2 * j + 1];
    out[2 * j] = ar * br - ai * bi;
    out[2 * j + 1] = ar * bi + ai * br;
  }
}

// out[j] = a[j * stride] * b[j] over `count` interleaved complex values.
__attribute__((target_clones("avx2", "default"))) void multiplyStrided(const float* a, int stride,
                                                                       const float* b, float* out,
                                                                       int count) {
  for (int j = 0; j < count; ++j) {
    const float ar = a[2 * static_cast<std::size_t>(j) * stride],
                ai = a[2 * static_cast<std::size_t>(j) * stride + 1], br = b[2 * j],
                bi = b[2 * j + 1];
    out[2 * j] = ar * br - ai * bi;
    out[2 * j + 1] = ar * bi + ai * br;
  }
}

// The part of n made of the primes FFTW has fast code for (2 to 13): n itself when n has no
// other prime factor, 1 when it has none of them.
int smoothPart(int n) {
  int part = 1;
  for (int p : {2, 3, 5, 7, 11, 13})
    while (n % p == 0) {
      n /= p;
      part *= p;
    }
  return part;
}

// The smallest length at least `minimum` among 2^a and 5 * 2^a: the lengths FFTW's estimated
// plans transform fastest (3 * 2^a and 7 * 2^a measured no quicker than the next power of two).
int fastLengthAtLeast(int minimum) {
  int power = 1;
  while (power < minimum) power *= 2;
  int fives = 5;
  while (fives < minimum) fives *= 2;
  return std::min(power, fives);
}

// A rough cost of one complex DFT of a fast length m.
double fftCost(int m) { return m * std::log2(static_cast<double>(std::max(m, 2))); }

// The forward complex DFT of one length N, Z_m = sum_j z_j exp(-2 pi i j m / N), made once per
// length and kept: a face region's sizes come back on every swap of the same two photos.
//
// FFTW is quick on lengths whose prime factors are all 13 or less; on the others (most lengths)
// it is three to ten times slower, so those go through Bluestein's chirp: a DFT of length L
// becomes a cyclic convolution of length M >= 2L - 1 taken with two DFTs of a fast length M.
// When N = s p with s the factors up to 13 and p the rest, the chirp is usually cheaper on p
// alone: the s interleaved subsequences z_{s j + r} each take a DFT of length p (Bluestein),
// times the twiddles exp(-2 pi i r k / N), then FFTW takes the p DFTs of length s across them,
// Z_{k + p q} = sum_r W_r(k) exp(-2 pi i r q / s).
class ComplexDft {
 public:
  explicit ComplexDft(int N) : N_(N) {
    const int smooth = smoothPart(N);
    if (N <= 64 || smooth == N) {
      // Out of place: FFTW's in-place transforms copy through a buffer of their own.
      FftwBuffer<fftwf_complex> in(static_cast<std::size_t>(N)), out(static_cast<std::size_t>(N));
      direct_ = fftwf_plan_dft_1d(N, in.data(), out.data(), FFTW_FORWARD, FFTW_ESTIMATE);
      if (!direct_) throw std::runtime_error("no DFT plan for length " + std::to_string(N));
      return;
    }
    const int whole = fastLengthAtLeast(2 * N - 1);
    const int part = fastLengthAtLeast(2 * (N / smooth) - 1);
    const bool split =
        smooth > 1 && smooth * fftCost(part) + N * std::log2(smooth) / 2 < fftCost(whole);
    s_ = split ? smooth : 1;
    P_ = N / s_;
    M_ = split ? part : whole;
    FftwBuffer<fftwf_complex> scratch(static_cast<std::size_t>(scratchLength()));
    fftwf_complex *a = scratch.data(), *b = scratch.data() + M_;
    forward_ = fftwf_plan_dft_1d(M_, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
    backward_ = fftwf_plan_dft_1d(M_, b, a, FFTW_BACKWARD, FFTW_ESTIMATE);
    if (!forward_ || !backward_)
      throw std::runtime_error("no DFT plan for length " + std::to_string(M_));
    if (split) {
      // The p transforms of length s: element r of transform k at r p + k, both ways.
      across_ = fftwf_plan_many_dft(1, &s_, P_, scratch.data() + acrossIn(), nullptr, P_, 1,
                                    scratch.data() + acrossOut(), nullptr, P_, 1, FFTW_FORWARD,
                                    FFTW_ESTIMATE);
      if (!across_) throw std::runtime_error("no DFT plan for length " + std::to_string(s_));
    }
    // chirp_j = exp(-i pi j^2 / P), its angle reduced exactly (j^2 mod 2P) before the sine.
    const int P = P_;
    auto chirpAngle = [P](long j) { return -CV_PI * static_cast<double>((j * j) % (2L * P)) / P; };
    chirp_.resize(2 * static_cast<std::size_t>(P));
    for (long j = 0; j < P; ++j) {
      const double angle = chirpAngle(j);
      chirp_[2 * j] = static_cast<float>(std::cos(angle));
      chirp_[2 * j + 1] = static_cast<float>(std::sin(angle));
    }
    // The convolution's kernel conj(chirp_|j|), wrapped onto length M, transformed once and
    // carrying the inverse transform's 1 / M.
    fftwf_complex* k = a;
    for (int j = 0; j < M_; ++j) k[j][0] = k[j][1] = 0.f;
    for (int j = 0; j < P; ++j) {
      k[j][0] = chirp_[2 * j];
      k[j][1] = -chirp_[2 * j + 1];
      if (j > 0) {
        k[M_ - j][0] = k[j][0];
        k[M_ - j][1] = k[j][1];
      }
    }
    fftwf_execute_dft(forward_, a, b);
    kernel_.resize(2 * static_cast<std::size_t>(M_));
    for (int j = 0; j < M_; ++j) {
      kernel_[2 * j] = b[j][0] / static_cast<float>(M_);
      kernel_[2 * j + 1] = b[j][1] / static_cast<float>(M_);
    }
    if (!split) return;
    // The chirp's last factor and the twiddle in one: chirp_k exp(-2 pi i r k / N) for
    // subsequence r, its angle r k reduced exactly (mod N).
    post_.resize(2 * static_cast<std::size_t>(N));
    for (long r = 0; r < s_; ++r)
      for (long j = 0; j < P; ++j) {
        const double angle = chirpAngle(j) - 2 * CV_PI * static_cast<double>((r * j) % N) / N;
        post_[2 * (r * P + j)] = static_cast<float>(std::cos(angle));
        post_[2 * (r * P + j) + 1] = static_cast<float>(std::sin(angle));
      }
  }
  ComplexDft(const ComplexDft&) = delete;
  ComplexDft& operator=(const ComplexDft&) = delete;
  // Plans live as long as the process; destroying them at exit could race a late solve.

  // The length of the scratch buffer run() wants, zeroed before its first use.
  int scratchLength() const {
    if (direct_) return N_;
    return s_ > 1 ? acrossOut() + N_ : 3 * M_;
  }
  int length() const { return N_; }

  // The DFT of z (N values, from FFTW's allocator; z is overwritten), in z or in scratch:
  // the one returned. scratch holds scratchLength() values, zero before the first call and
  // left for the next call on the same length as it needs it.
  const fftwf_complex* run(fftwf_complex* z, fftwf_complex* scratch) const {
    if (direct_) {
      fftwf_execute_dft(direct_, z, scratch);
      return scratch;
    }
    // The chirped input's padding, in[P, M), is never written: it stays zero.
    fftwf_complex* in = scratch;
    const float* c = chirp_.data();
    if (s_ == 1) {
      multiply(&z[0][0], c, &in[0][0], N_);
      multiply(&convolve(scratch)[0][0], c, &z[0][0], N_);
      return z;
    }
    fftwf_complex *across = scratch + acrossIn(), *out = scratch + acrossOut();
    for (int r = 0; r < s_; ++r) {
      multiplyStrided(&z[r][0], s_, c, &in[0][0], P_);
      multiply(&convolve(scratch)[0][0], post_.data() + 2 * static_cast<std::size_t>(r) * P_,
               &across[static_cast<std::size_t>(r) * P_][0], P_);
    }
    fftwf_execute_dft(across_, across, out);
    return out;
  }

 private:
  // The chirped input in scratch[0, M) convolved with the kernel, in scratch[2M, 3M).
  const fftwf_complex* convolve(fftwf_complex* scratch) const {
    fftwf_complex *in = scratch, *spectrum = scratch + M_, *convolved = scratch + 2 * M_;
    fftwf_execute_dft(forward_, in, spectrum);
    multiply(&spectrum[0][0], kernel_.data(), &spectrum[0][0], M_);
    fftwf_execute_dft(backward_, spectrum, convolved);
    return convolved;
  }

  // Where the twiddled subsequence transforms and the result sit in scratch, on whole groups of
  // four values (32 bytes) as the plan's were.
  int acrossIn() const { return 3 * M_; }
  int acrossOut() const { return 3 * M_ + (N_ + 3) / 4 * 4; }

  int N_, M_ = 0, s_ = 1, P_ = 0;
  fftwf_plan direct_ = nullptr, forward_ = nullptr, backward_ = nullptr, across_ = nullptr;
  std::vector<float> chirp_, kernel_, post_;  // interleaved complex
};

// Everything a type-I sine transform of one length n needs: the DFT of length N = n + 1 and the
// weights sin(pi j / N).
struct SinePlan {
  explicit SinePlan(int n) : dft(n + 1), sines(static_cast<std::size_t>(n) + 1) {
    for (int j = 0; j <= n; ++j) sines[j] = static_cast<float>(std::sin(CV_PI * j / (n + 1)));
  }
  ComplexDft dft;
  std::vector<float> sines;
};

// FFTW's planner is not thread-safe (executing a plan is), so planning happens under one lock.
class SinePlans {
 public:
  static SinePlans& shared() {
    static SinePlans* plans = new SinePlans;  // never destroyed: plans may run at exit
    return *plans;
  }

  const SinePlan& forLength(int n) {
    std::lock_guard<std::mutex> lock(plannerMutex_);
    auto found = plans_.find(n);
    if (found != plans_.end()) return *found->second;
    return *plans_.emplace(n, std::make_unique<SinePlan>(n)).first->second;
  }

 private:
  std::mutex plannerMutex_;  // guards plans_ and every call into FFTW's planner
  std::map<int, std::unique_ptr<SinePlan>> plans_;
};

// The three colour planes of the solve, one float matrix: channel c's row y is row c * ny + y.
// Rows are padded to an odd number of cache lines: column blocks never share a line, and a
// column's lines spread over all of the cache's sets instead of piling into a few.
struct Grid {
  Grid(int nx, int ny) : nx(nx), ny(ny), stride(paddedStride(nx)), data(3 * ny, stride, CV_32F) {}
  static int paddedStride(int nx) {
    const int lines = (nx + 15) / 16;
    return 16 * (lines | 1);
  }
  float* row(long r) { return data.ptr<float>(static_cast<int>(r)); }
  int nx, ny, stride;
  cv::Mat data;
};

// One or two rows (second may be null) of length N - 1 replaced by their sine transforms; z and
// scratch are the DFT's buffers.
__attribute__((target_clones("avx2", "default"))) void sineTransformPair(float* first,
                                                                         float* second,
                                                                         const SinePlan& plan,
                                                                         fftwf_complex* zBuffer,
                                                                         fftwf_complex* scratch) {
  const int N = plan.dft.length();
  float* z = &zBuffer[0][0];
  const float* sines = plan.sines.data();
  // x_j sits at row[j - 1]; x_0 and x_N are 0.
  z[0] = z[1] = 0.f;
  if (second) {
#pragma omp simd
    for (int j = 1; j < N; ++j) {
      const float a = first[j - 1], b = first[N - j - 1];
      const float c = second[j - 1], d = second[N - j - 1];
      z[2 * j] = sines[j] * (a + b) + 0.5f * (a - b);
      z[2 * j + 1] = sines[j] * (c + d) + 0.5f * (c - d);
    }
  } else {
#pragma omp simd
    for (int j = 1; j < N; ++j) {
      const float a = first[j - 1], b = first[N - j - 1];
      z[2 * j] = sines[j] * (a + b) + 0.5f * (a - b);
      z[2 * j + 1] = 0.f;
    }
  }
  const float* y = &plan.dft.run(zBuffer, scratch)[0][0];
  // Each row's spectrum Y_m = (R_m, -I_m) separated from the shared one; the sine sums are
  // S_2m = I_m, S_1 = R_0 / 2 and S_2m+1 = S_2m-1 + R_m (the running sum kept in double).
  if (second) {
#pragma omp simd
    for (int m = 1; m < (N + 1) / 2; ++m) {
      const float zr = y[2 * m], zi = y[2 * m + 1], wr = y[2 * (N - m)], wi = y[2 * (N - m) + 1];
      first[2 * m - 1] = wi - zi;
      second[2 * m - 1] = zr - wr;
    }
  } else {
#pragma omp simd
    for (int m = 1; m < (N + 1) / 2; ++m) first[2 * m - 1] = y[2 * (N - m) + 1] - y[2 * m + 1];
  }
  // 2 R_m of each row: the spectrum's real parts for the first row, imaginary for the second;
  // both running sums in one loop, so that each waits on its own additions only.
  if (second) {
    double sum0 = y[0], sum1 = y[1];
    first[0] = static_cast<float>(sum0);
    second[0] = static_cast<float>(sum1);
    for (int m = 1; 2 * m + 1 < N; ++m) {
      sum0 += static_cast<double>(y[2 * m]) + y[2 * (N - m)];
      sum1 += static_cast<double>(y[2 * m + 1]) + y[2 * (N - m) + 1];
      first[2 * m] = static_cast<float>(sum0);
      second[2 * m] = static_cast<float>(sum1);
    }
  } else {
    double sum = y[0];
    first[0] = static_cast<float>(sum);
    for (int m = 1; 2 * m + 1 < N; ++m) {
      sum += static_cast<double>(y[2 * m]) + y[2 * (N - m)];
      first[2 * m] = static_cast<float>(sum);
    }
  }
}

// Replaces `count` of the grid's rows, row(rowOf(0)) .. row(rowOf(count - 1)), by their type-I
// sine transforms, out_k = 2 sum_j in_j sin(pi (j + 1) (k + 1) / N), N = n + 1.
//
// Computed from one complex DFT of length N per two rows rather than a real DFT of twice the
// length per row: the rows are folded (y_j = sin(pi j / N) (x_j + x_{N-j}) + (x_j - x_{N-j}) / 2)
// so that the sine sums at even k are the imaginary parts of y's DFT and those at odd k the
// running sum of its real parts; two real rows ride in one complex transform. Rows are
// independent, so any split over the cores gives the same result.
template <typename RowOf>
void sineTransformRows(Grid& grid, long count, const RowOf& rowOf) {
  const SinePlan& plan = SinePlans::shared().forLength(grid.nx);
  const long pairCount = (count + 1) / 2;
  parallelFor(pairCount, 4, [&](long begin, long end) {
    FftwBuffer<fftwf_complex> buffer(static_cast<std::size_t>(plan.dft.length()));
    FftwBuffer<fftwf_complex> scratch(static_cast<std::size_t>(plan.dft.scratchLength()));
    std::fill(&scratch.data()[0][0], &scratch.data()[0][0] + 2 * plan.dft.scratchLength(), 0.f);
    for (long pair = begin; pair < end; ++pair)
      sineTransformPair(grid.row(rowOf(2 * pair)),
                        2 * pair + 1 < count ? grid.row(rowOf(2 * pair + 1)) : nullptr, plan,
                        buffer.data(), scratch.data());
  });
}

void sineTransformRows(Grid& grid) {
  sineTransformRows(grid, 3L * grid.ny, [](long i) { return i; });
}

// The eigenvalues of the second difference along one axis of n unknowns between fixed ends,
// for its sine modes theta_k = pi (k + 1) / (n + 1): 2 cos(theta_k) - 2 exactly (as
// -4 sin^2(theta_k / 2), without cancellation), and 2 cos(theta_k) in float, as OpenCV's solve
// sums them.
struct AxisEigenvalues {
  explicit AxisEigenvalues(int n) : inFloat(n), exact(n) {
    for (int k = 0; k < n; ++k) {
      const double theta = CV_PI / (n + 1) * (k + 1);
      inFloat[k] = 2.0f * static_cast<float>(std::cos(theta));
      exact[k] = -4 * std::sin(theta / 2) * std::sin(theta / 2);
    }
  }
  std::vector<float> inFloat;
  std::vector<double> exact;
};

// 1 / D_float - 1 / D_exact for mode k along x and mode j along y, D the eigenvalue of the
// five-point Laplacian: what takes the exact solve of that mode onto OpenCV's float one.
double floatAdjustment(const AxisEigenvalues& x, int k, const AxisEigenvalues& y, int j) {
  const float inFloat = x.inFloat[k] + y.inFloat[j] - 4;
  return 1.0 / inFloat - 1.0 / (x.exact[k] + y.exact[j]);
}

// The orthonormal sine vectors of an axis of n unknowns, [k][x] for the first `count` modes:
// sqrt(2 / (n + 1)) sin(pi (k + 1) (x + 1) / (n + 1)), the angles reduced exactly.
std::vector<double> sineVectors(int n, int count) {
  const int period = 2 * (n + 1);
  std::vector<double> sine(period);
  for (int t = 0; t < period; ++t) sine[t] = std::sin(CV_PI * t / (n + 1));
  const double norm = std::sqrt(2.0 / (n + 1));
  std::vector<double> out(static_cast<std::size_t>(count) * n);
  for (int k = 0; k < count; ++k) {
    int at = 0;  // (k + 1) (x + 1) mod period
    for (int x = 0; x < n; ++x) {
      at += k + 1;
      if (at >= period) at -= period;
      out[static_cast<std::size_t>(k) * n + x] = norm * sine[static_cast<std::size_t>(at)];
    }
  }
  return out;
}

// What the solve along y needs for one grid size: with the rows in the sine basis, column k
// is the tridiagonal system u_{y-1} + u_{y+1} + (lambda_k - 4) u_y = F_y, solved exactly.
// OpenCV instead divides by the eigenvalues lambda_k + mu_j - 4 summed in float; for the lowest
// modes that sum has lost a good part of its digits, and its answer there differs from the exact
// one by up to a grey level. Those modes (where the sum is small) are moved onto OpenCV's
// values: the projections of F onto the sine vectors q_j of y, rescaled by
// 1 / D_float - 1 / D_exact, added back along q_j.
struct ColumnSolve {
  ColumnSolve(int nx, int ny) : nx(nx), ny(ny), diagonal(nx), modesAt(nx, 0) {
    const AxisEigenvalues alongX(nx), alongY(ny);
    for (int k = 0; k < nx; ++k) diagonal[k] = alongX.exact[k] - 2;
    // Past |D| = 0.01 OpenCV's float sum is off by at most 4e-5 of itself. On small grids,
    // where whole values are common and the float rounding decides their truncation, every
    // mode follows OpenCV's arithmetic.
    constexpr double kCorrectedBelow = 0.01;
    const bool small = nx <= 64 && ny <= 64;
    for (int k = 0; k < nx; ++k) {
      int j = 0;
      while (j < ny && (small || -(alongX.exact[k] + alongY.exact[j]) < kCorrectedBelow)) ++j;
      modesAt[k] = j;
      modes = std::max(modes, j);
    }
    if (modes == 0) return;
    adjust.assign(static_cast<std::size_t>(modes) * nx, 0.0);
    for (int k = 0; k < nx; ++k)
      for (int j = 0; j < modesAt[k]; ++j)
        adjust[static_cast<std::size_t>(j) * nx + k] = floatAdjustment(alongX, k, alongY, j);
    const std::vector<double> q = sineVectors(ny, modes);  // [j][y]
    basis.resize(static_cast<std::size_t>(modes) * ny);
    for (int y = 0; y < ny; ++y)
      for (int j = 0; j < modes; ++j)
        basis[static_cast<std::size_t>(y) * modes + j] = q[static_cast<std::size_t>(j) * ny + y];
  }

  int nx, ny;
  std::vector<double> diagonal;  // lambda_k - 4
  std::vector<int> modesAt;      // modes of column k moved onto OpenCV's eigenvalues
  int modes = 0;                 // the most of any column
  std::vector<double> adjust;    // [j][k]: 1 / D_float - 1 / D_exact
  std::vector<double> basis;     // [y][j]: q_j(y)
};

// Columns solved together: four cache lines of each grid row, so that the sweeps down a
// block visit each row's page once for 64 columns.
constexpr int kBlock = 64;
constexpr int kAhead = 8;  // rows fetched ahead of a sweep down a column block

// The block's columns of one grid row, widened to double; columns past the grid read as 0.
inline void loadBlock(const float* row, int width, double* out) {
  if (width == kBlock) {
#pragma omp simd
    for (int kk = 0; kk < kBlock; ++kk) out[kk] = row[kk];
    return;
  }
  for (int kk = 0; kk < kBlock; ++kk) out[kk] = kk < width ? row[kk] : 0.0;
}

// A column's rows are a page apart: too far for the hardware's prefetcher.
inline void prefetchBlock(const float* row, bool forWriting) {
  for (int line = 0; line < kBlock; line += 16) {
    if (forWriting)
      __builtin_prefetch(row + line, 1);
    else
      __builtin_prefetch(row + line);
  }
}

// The eliminated upper diagonal of the columns [k0, k0 + width), c'_y = 1 / (b - c'_{y-1}),
// into cp ([y][kk]). It depends on the column only, so the three channels share it.
__attribute__((target_clones("avx2", "default"))) void eliminateBlock(const ColumnSolve& s, int k0,
                                                                      int width, double* cp) {
  alignas(32) double diag[kBlock];
  for (int kk = 0; kk < kBlock; ++kk) diag[kk] = s.diagonal[k0 + std::min(kk, width - 1)];
#pragma omp simd
  for (int kk = 0; kk < kBlock; ++kk) cp[kk] = 1.0 / diag[kk];
  for (int y = 1; y < s.ny; ++y) {
    double* c = cp + static_cast<std::size_t>(y) * kBlock;
#pragma omp simd
    for (int kk = 0; kk < kBlock; ++kk) c[kk] = 1.0 / (diag[kk] - c[kk - kBlock]);
  }
}

// Solves the columns [k0, k0 + width) of channel ch, in double, and scales the result by
// `scale`.
__attribute__((target_clones("avx2", "default"))) void solveColumnBlock(
    Grid& grid, const ColumnSolve& s, int k0, int width, int ch, const double* cp, double scale,
    double* work) {
  const int ny = s.ny, J = s.modesAt[k0];
  // The block's first `moved` columns have modes to move (modesAt falls with k).
  int moved = 0;
  while (moved < width && s.modesAt[k0 + moved] > 0) ++moved;
  double* dp = work;                                          // [y][kk]: eliminated right side
  double* proj = dp + static_cast<std::size_t>(ny) * kBlock;  // [j][kk]: rescaled projections
  alignas(32) double f[kBlock];
  auto gridRow = [&](int y) { return grid.row(static_cast<long>(ch) * ny + y) + k0; };

  // Forward elimination, d'_y = (F_y - d'_{y-1}) c'_y, and the projections onto the moved
  // modes, in one sweep down the block.
  std::fill(proj, proj + static_cast<std::size_t>(J) * kBlock, 0.0);  // [j][kk < moved]
  for (int y = 0; y < ny; ++y) {
    double* d = dp + static_cast<std::size_t>(y) * kBlock;
    const double* c = cp + static_cast<std::size_t>(y) * kBlock;
    if (y + kAhead < ny) prefetchBlock(gridRow(y + kAhead), false);
    loadBlock(gridRow(y), width, f);
    if (y == 0) {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) d[kk] = f[kk] * c[kk];
    } else {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) d[kk] = (f[kk] - d[kk - kBlock]) * c[kk];
    }
    const double* q = s.basis.data() + static_cast<std::size_t>(y) * s.modes;
    for (int j = 0; j < J; ++j) {
      double* p = proj + static_cast<std::size_t>(j) * kBlock;
#pragma omp simd
      for (int kk = 0; kk < moved; ++kk) p[kk] += q[j] * f[kk];
    }
  }
  for (int j = 0; j < J; ++j) {
    double* p = proj + static_cast<std::size_t>(j) * kBlock;
    const double* adjust = s.adjust.data() + static_cast<std::size_t>(j) * s.nx + k0;
    for (int kk = 0; kk < moved; ++kk) p[kk] *= adjust[kk];
  }
  // Back substitution, u_y = d'_y - c'_y u_{y+1}, plus the moved modes.
  alignas(32) double u[kBlock] = {}, out[kBlock];
  for (int y = ny - 1; y >= 0; --y) {
    const double* c = cp + static_cast<std::size_t>(y) * kBlock;
    const double* d = dp + static_cast<std::size_t>(y) * kBlock;
#pragma omp simd
    for (int kk = 0; kk < kBlock; ++kk) {
      u[kk] = d[kk] - c[kk] * u[kk];
      out[kk] = u[kk];
    }
    const double* q = s.basis.data() + static_cast<std::size_t>(y) * s.modes;
    for (int j = 0; j < J; ++j) {
#pragma omp simd
      for (int kk = 0; kk < moved; ++kk) out[kk] += q[j] * proj[j * kBlock + kk];
    }
    if (y >= kAhead) prefetchBlock(gridRow(y - kAhead), true);
    float* F = gridRow(y);
    if (width == kBlock) {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) F[kk] = static_cast<float>(out[kk] * scale);
    } else {
      for (int kk = 0; kk < width; ++kk) F[kk] = static_cast<float>(out[kk] * scale);
    }
  }
}

void solveColumns(Grid& grid, double scale) {
  const ColumnSolve solve(grid.nx, grid.ny);
  const int blocks = (grid.nx + kBlock - 1) / kBlock;
  const std::size_t blockSize = static_cast<std::size_t>(grid.ny) * kBlock;
  // Every element is written before it is read: no need to clear 4 MB first.
  std::unique_ptr<double[]> eliminated(new double[blocks * blockSize]);
  parallelFor(blocks, 1, [&](long begin, long end) {
    for (long b = begin; b < end; ++b) {
      const int k0 = static_cast<int>(b) * kBlock;
      eliminateBlock(solve, k0, std::min(kBlock, grid.nx - k0), eliminated.get() + b * blockSize);
    }
  });
  // Blocks and channels are independent: 3 x blocks items share out the cores.
  parallelFor(3L * blocks, 1, [&](long begin, long end) {
    // Every element is written before it is read.
    std::unique_ptr<double[]> work(
        new double[static_cast<std::size_t>(grid.ny + solve.modes) * kBlock]);
    for (long item = begin; item < end; ++item) {
      const long b = item / 3;
      const int k0 = static_cast<int>(b) * kBlock;
      solveColumnBlock(grid, solve, k0, std::min(kBlock, grid.nx - k0), static_cast<int>(item % 3),
                       eliminated.get() + b * blockSize, scale, work.get());
    }
  });
}

// The solve with every other row eliminated first, for all but small grids.
//
// The system's rows, u_{y-1} + T u_y + u_{y+1} = f_y with T = tridiag(1, -4, 1) along x (rows
// -1 and ny are the fixed border, folded into f), combine for odd y as
// eq(y - 1) + eq(y + 1) - T eq(y) into a system over the odd rows alone,
//   u_{y-2} + (2 - T^2) u_y + u_{y+2} = f_{y-1} + f_{y+1} - T f_y,
// with 1 - T^2 on the last odd row when the row after it is the border (ny even). Each even
// row follows from T u_y = f_y - u_{y-1} - u_{y+1}, a tridiagonal solve along x. The odd rows'
// system has the same shape and is reduced the same way once more (rows y = 4i + 3 kept); its
// eliminated rows follow from A u = g - u_{m-1} - u_{m+1}, A = 2 - T^2 = -(T - sqrt 2)(T + sqrt 2)
// two tridiagonal solves. Only a quarter of the rows then go through the sine transforms and
// the column solve, which handles any diagonal per row and column: the last row's, where the
// border or a short row sits next to it, differs.
//
// OpenCV's float eigenvalues for the lowest modes (see ColumnSolve) are matched by a correction
// C = sum over those modes of (1 / D_float - 1 / D_exact) <f, p_k q_j> p_k q_j, p_k and q_j the
// orthonormal sine vectors along x and y. With G_k(y) = <C_y, p_k>, the odd rows take G in their
// spectra before the way back; the even rows, solved from odd rows that carry C already, come
// out as u + C when their right-hand side gains T C_y + C_{y-1} + C_{y+1}, that is
// H_k(y) = t_k G_k(y) + G_k(y-1) + G_k(y+1) along p_k (and the odd rows the second level
// eliminates, A_m C_m + C_{m-1} + C_{m+1}). The projections <f_y, p_k> are taken directly on the
// even rows only: on the odd ones they follow from <g_y, p_k> = F_k(y-1) + F_k(y+1) - t_k F_k(y),
// itself projected on the rows the second level eliminates and worked back from the transformed
// right-hand side on the others.
struct ReducedSolve {
  ReducedSolve(int nx, int ny) : nx(nx), ny(ny), kept(ny / 2), lastShort(ny % 2 == 0) {
    diagonal.resize(nx);
    rowEigen.resize(nx);
    const AxisEigenvalues alongX(nx), alongY(ny);
    for (int k = 0; k < nx; ++k) {
      rowEigen[k] = alongX.exact[k] - 2;  // T's eigenvalue, 2 cos(theta) - 4
      diagonal[k] = 2 - rowEigen[k] * rowEigen[k];
    }
    // Eliminations along x of T and of the factors of 2 - T^2 = -(T - sqrt 2)(T + sqrt 2) and
    // 1 - T^2 = -(T - 1)(T + 1): c'_0 = 1 / b, c'_x = 1 / (b - c'_{x-1}) for the diagonal b.
    auto pivots = [nx](double b) {
      std::vector<float> out(nx);
      double c = 0;
      for (int x = 0; x < nx; ++x) {
        c = 1.0 / (b - c);
        out[x] = static_cast<float>(c);
      }
      return out;
    };
    rowPivots = pivots(-4.0);
    // The odd rows' system is reduced once more when it has a few rows: of its rows m (y = 2m + 1,
    // operator A = 2 - T^2, or A' = 1 - T^2 on the last when lastShort) the odd ones are kept,
    // y = 4i + 3.
    levels = kept >= 4 ? 2 : 1;
    top = levels == 2 ? kept / 2 : kept;
    topDiag.resize(nx);
    topLastDiag.resize(nx);
    const int mLast = 2 * top - 1;  // the last kept odd row, at two levels
    for (int k = 0; k < nx; ++k) {
      const double a = diagonal[k], a1 = a - 1;
      if (levels == 1) {
        topDiag[k] = a;
        topLastDiag[k] = lastShort ? a1 : a;
      } else {
        topDiag[k] = 2 - a * a;
        if (mLast == kept - 1) {
          // The last odd row is kept; the border follows it: u_{m-2} + (1 - A A_m) u_m.
          topLastDiag[k] = 1 - a * (lastShort ? a1 : a);
        } else if (lastShort) {
          // The short row after it is eliminated: -A' u_{m-2} + (A A' A - A' - A) u_m, divided
          // by -A'.
          topLastDiag[k] = (a1 + a - a * a1 * a) / a1;
          topLastScale.push_back(-1 / a1);
        } else {
          topLastDiag[k] = 2 - a * a;
        }
      }
    }
    if (levels == 2) {
      sqrt2Pivots[0] = pivots(-4.0 - std::sqrt(2.0));
      sqrt2Pivots[1] = pivots(-4.0 + std::sqrt(2.0));
      onePivots[0] = pivots(-5.0);
      onePivots[1] = pivots(-3.0);
    }
    // The modes moved onto OpenCV's values (modesAt falls with k). Past |D| = 0.002 OpenCV's
    // float sum is off by at most 3e-4 of itself: on a face region that is far below a grey
    // level, and it keeps the correction to ten modes each way on the largest regions.
    constexpr double kCorrectedBelow = 0.002;
    for (int k = 0; k < nx; ++k) {
      int j = 0;
      while (j < ny && -(alongX.exact[k] + alongY.exact[j]) < kCorrectedBelow) ++j;
      if (j == 0) break;
      modesAt.push_back(j);
      J = std::max(J, j);
    }
    K = static_cast<int>(modesAt.size());
    if (K == 0) return;
    adjust.assign(static_cast<std::size_t>(K) * J, 0.0);
    for (int k = 0; k < K; ++k)
      for (int j = 0; j < modesAt[k]; ++j)
        adjust[static_cast<std::size_t>(k) * J + j] = floatAdjustment(alongX, k, alongY, j);
    // p_k(x) = sqrt(2 / (nx + 1)) sin(pi (k + 1) (x + 1) / (nx + 1)), angles reduced exactly;
    // q_j(y) likewise, kept as [y][j].
    const std::vector<double> P = sineVectors(nx, K);
    const std::vector<double> Q = sineVectors(ny, J);
    Qt.resize(Q.size());
    for (int j = 0; j < J; ++j)
      for (int y = 0; y < ny; ++y)
        Qt[static_cast<std::size_t>(y) * J + j] = Q[static_cast<std::size_t>(j) * ny + y];
    Pf.assign(P.begin(), P.end());
  }

  // Grid row of channel ch's kept row m (y = 2m + 1).
  long keptRow(int ch, int m) const { return static_cast<long>(ch) * ny + 2 * m + 1; }
  // Grid row of channel ch's row i of the system that is transformed.
  long topRow(int ch, int i) const {
    return static_cast<long>(ch) * ny + (levels == 2 ? 4 * i + 3 : 2 * i + 1);
  }

  int nx, ny;
  int kept;                          // odd rows: ny / 2
  bool lastShort;                    // ny even: the last odd row's diagonal is 1 - t_k^2
  std::vector<double> rowEigen;      // t_k
  std::vector<double> diagonal;      // 2 - t_k^2 over the odd rows
  std::vector<float> rowPivots;      // c'_x of T along x
  int levels = 1;                    // 2: the odd rows are reduced again
  int top = 0;                       // rows of the transformed system, a channel
  std::vector<double> topDiag;       // its diagonal, [k]
  std::vector<double> topLastDiag;   // on its last row
  std::vector<double> topLastScale;  // its last row's right-hand side scaled by, [k] (or none)
  std::vector<float> sqrt2Pivots[2], onePivots[2];  // T - sqrt 2, T + sqrt 2; T - 1, T + 1
  int K = 0, J = 0;                                 // modes k with a correction; the most j of any
  std::vector<int> modesAt;                         // [k]: the j corrected
  std::vector<float> Pf;                            // [k][x]: p_k(x)
  std::vector<double> Qt;                           // [y][j]: q_j(y)
  std::vector<double> adjust;                       // [k][j]: 1 / D_float - 1 / D_exact
};

// The reduced systems of the last few grid sizes, kept: a swap's Fix, eyebrows and repeats
// blend the same region again, while a new pair of photos brings a new size (the oldest goes).
std::shared_ptr<const ReducedSolve> reducedSolveFor(int nx, int ny) {
  constexpr std::size_t kKept = 8;
  static std::mutex lock;
  static auto* solves = new std::vector<std::shared_ptr<const ReducedSolve>>;  // newest last
  {
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& solve : *solves)
      if (solve->nx == nx && solve->ny == ny) return solve;
  }
  auto made = std::make_shared<const ReducedSolve>(nx, ny);
  const std::lock_guard<std::mutex> hold(lock);
  if (solves->size() == kKept) solves->erase(solves->begin());
  solves->push_back(made);
  return made;
}

// <row, p_k> for k < K, four k at a time (four sums in flight rather than one).
__attribute__((target_clones("avx2", "default"))) void projectRow(const float* row,
                                                                  const ReducedSolve& s,
                                                                  double* out) {
  const int nx = s.nx;
  int k = 0;
  for (; k + 4 <= s.K; k += 4) {
    const float* p0 = s.Pf.data() + static_cast<std::size_t>(k) * nx;
    const float *p1 = p0 + nx, *p2 = p1 + nx, *p3 = p2 + nx;
    float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
#pragma omp simd reduction(+ : s0, s1, s2, s3)
    for (int x = 0; x < nx; ++x) {
      s0 += p0[x] * row[x];
      s1 += p1[x] * row[x];
      s2 += p2[x] * row[x];
      s3 += p3[x] * row[x];
    }
    out[k] = s0;
    out[k + 1] = s1;
    out[k + 2] = s2;
    out[k + 3] = s3;
  }
  for (; k < s.K; ++k) {
    const float* p = s.Pf.data() + static_cast<std::size_t>(k) * nx;
    float sum = 0.f;
#pragma omp simd reduction(+ : sum)
    for (int x = 0; x < nx; ++x) sum += p[x] * row[x];
    out[k] = sum;
  }
}

// Kept row f (grid row `row`, y = 2m + 1) becomes f_{y-1} + f_{y+1} - T f_y, from the even rows
// above and below it (below null past the last row); the even row above (and with the last kept
// row the last even row) is projected first.
__attribute__((target_clones("avx2", "default"))) void reduceRow(const ReducedSolve& s, long row,
                                                                 float* f, const float* above,
                                                                 const float* below,
                                                                 double* projections,
                                                                 float* saved) {
  const int nx = s.nx;
  if (s.K > 0) {
    projectRow(above, s, projections + (row - 1) * s.K);
    if (static_cast<int>(row % s.ny) == s.ny - 2 && below)
      projectRow(below, s, projections + (row + 1) * s.K);
  }
  // saved[1 .. nx] is f_y, with zeros either side.
  saved[0] = saved[nx + 1] = 0.f;
  std::memcpy(saved + 1, f, sizeof(float) * nx);
  if (below) {
#pragma omp simd
    for (int x = 0; x < nx; ++x)
      f[x] = above[x] + below[x] - (saved[x] + saved[x + 2] - 4.f * saved[x + 1]);
  } else {
#pragma omp simd
    for (int x = 0; x < nx; ++x) f[x] = above[x] - (saved[x] + saved[x + 2] - 4.f * saved[x + 1]);
  }
}

// out = T in along x (zero past both ends); pad holds nx + 2 floats.
__attribute__((target_clones("avx2", "default"))) void applyT(const float* in, float* out,
                                                              float* pad, int nx) {
  pad[0] = pad[nx + 1] = 0.f;
  std::memcpy(pad + 1, in, sizeof(float) * nx);
#pragma omp simd
  for (int x = 0; x < nx; ++x) out[x] = pad[x] + pad[x + 2] - 4.f * pad[x + 1];
}

// out = A in = 2 in - T T in (or A' in = in - T T in with `shortRow`).
void applyA(const float* in, float* out, float* pad, float* tmp, int nx, bool shortRow) {
  applyT(in, tmp, pad, nx);
  applyT(tmp, out, pad, nx);
  const float twice = shortRow ? 1.f : 2.f;
  for (int x = 0; x < nx; ++x) out[x] = twice * in[x] - out[x];
}

// With two levels, row i of the transformed system (m = 2i + 1 of the odd rows, grid row
// y = 4i + 3) takes its right-hand side from the odd rows' g: g_{m-1} + g_{m+1} - A g_m, or on
// the last row g_{m-1} - A g_m (border after it) or A A' g_m - A' g_{m-1} - A g_{m+1} (the short
// row after it). The odd row before it (and with the last row the one after) is projected first.
void reduceTopRow(Grid& grid, const ReducedSolve& s, int ch, int i, double* projections,
                  float* scratch) {
  const int nx = s.nx, m = 2 * i + 1;
  const long base = static_cast<long>(ch) * s.ny, y = 4L * i + 3;
  float* g = grid.row(base + y);
  const float* before = grid.row(base + y - 2);
  const float* after = m + 1 < s.kept ? grid.row(base + y + 2) : nullptr;
  if (s.K > 0) {
    projectRow(before, s, projections + (base + y - 2) * s.K);
    if (m + 1 == s.kept - 1) projectRow(after, s, projections + (base + y + 2) * s.K);
  }
  float *pad = scratch, *tmp = pad + nx + 2, *ag = tmp + nx, *other = ag + nx;
  if (!after) {
    applyA(g, ag, pad, tmp, nx, false);
    for (int x = 0; x < nx; ++x) g[x] = before[x] - ag[x];
  } else if (m + 1 == s.kept - 1 && s.lastShort) {
    applyA(g, other, pad, tmp, nx, true);       // A' g
    applyA(other, ag, pad, tmp, nx, false);     // A A' g
    applyA(before, other, pad, tmp, nx, true);  // A' g_{m-1}
    for (int x = 0; x < nx; ++x) ag[x] -= other[x];
    applyA(after, other, pad, tmp, nx, false);  // A g_{m+1}
    for (int x = 0; x < nx; ++x) g[x] = ag[x] - other[x];
  } else {
    applyA(g, ag, pad, tmp, nx, false);
    for (int x = 0; x < nx; ++x) g[x] = before[x] + after[x] - ag[x];
  }
}

// The correction's weights, [row][k]: G_k(y) on the kept rows, H_k(y) on the even ones. On the
// way in, projections holds F_k(y) of the even rows; the kept rows' spectra are in the grid.
void correctionWeights(Grid& grid, const ReducedSolve& s, double* projections, double* weights) {
  const int ny = s.ny, K = s.K, J = s.J;
  const double toSpectrum = std::sqrt(2.0 * (s.nx + 1));  // unnormalised transform / <., p_k>
  // Every k is worked out on its own: a channel's modes in a few groups side by side.
  const int groups = std::min(K, 4);
  parallelFor(3L * groups, 1, [&](long begin, long end) {
    std::vector<double> A(static_cast<std::size_t>(K) * J), G(static_cast<std::size_t>(ny + 2) * K);
    for (long item = begin; item < end; ++item) {
      const long ch = item / groups;
      const int k0 = static_cast<int>(K * (item % groups) / groups);
      const int k1 = static_cast<int>(K * (item % groups + 1) / groups);
      const long rows = ch * ny;
      double* F = projections + rows * K;  // [y][k]
      if (s.levels == 1) {
        // F_k(y) of the kept rows from their spectra and the even rows around them.
        for (int y = 1; y < ny; y += 2) {
          const float* spectrum = grid.row(rows + y);
          double* f = F + static_cast<long>(y) * K;
          const double* next = y + 1 < ny ? f + K : nullptr;
          for (int k = k0; k < k1; ++k)
            f[k] = (f[k - K] + (next ? next[k] : 0.0) - spectrum[k] / toSpectrum) / s.rowEigen[k];
        }
      } else {
        // E_k(y) = <g_y, p_k> of the odd rows: projected on those the second level eliminates,
        // from the spectra (inverting reduceTopRow's sums) on the transformed ones.
        for (int i = 0; i < s.top; ++i) {
          const int m = 2 * i + 1, y = 4 * i + 3;
          const float* spectrum = grid.row(rows + y);
          double* e = F + static_cast<long>(y) * K;
          const double* before = e - 2 * K;
          const double* after = m + 1 < s.kept ? e + 2 * K : nullptr;
          const bool shortAfter = m + 1 == s.kept - 1 && s.lastShort;
          for (int k = k0; k < k1; ++k) {
            const double a = s.diagonal[k], S = spectrum[k] / toSpectrum;
            if (!after)
              e[k] = (before[k] - S) / a;
            else if (shortAfter)
              e[k] = (S + (a - 1) * before[k] + a * after[k]) / (a * (a - 1));
            else
              e[k] = (before[k] + after[k] - S) / a;
          }
        }
        // Then F_k(y) of every odd row: E_k(y) = F_k(y-1) + F_k(y+1) - t_k F_k(y).
        for (int y = 1; y < ny; y += 2) {
          double* f = F + static_cast<long>(y) * K;
          const double* next = y + 1 < ny ? f + K : nullptr;
          for (int k = k0; k < k1; ++k)
            f[k] = (f[k - K] + (next ? next[k] : 0.0) - f[k]) / s.rowEigen[k];
        }
      }
      // A[k][j] = <F_k, q_j>, rescaled.
      std::fill(A.begin() + static_cast<long>(k0) * J, A.begin() + static_cast<long>(k1) * J, 0.0);
      for (int y = 0; y < ny; ++y) {
        const double* f = F + static_cast<long>(y) * K;
        const double* q = s.Qt.data() + static_cast<std::size_t>(y) * J;
        for (int k = k0; k < k1; ++k) {
          double* a = A.data() + static_cast<std::size_t>(k) * J;
          const double v = f[k];
#pragma omp simd
          for (int j = 0; j < J; ++j) a[j] += q[j] * v;
        }
      }
      for (int k = k0; k < k1; ++k)
        for (int j = 0; j < J; ++j) {
          const std::size_t at = static_cast<std::size_t>(k) * J + j;
          A[at] = j < s.modesAt[k] ? A[at] * s.adjust[at] : 0.0;
        }
      // G[y + 1][k] = G_k(y), zero on the border rows.
      std::fill(G.begin(), G.begin() + K, 0.0);
      std::fill(G.end() - K, G.end(), 0.0);
      for (int y = 0; y < ny; ++y) {
        const double* q = s.Qt.data() + static_cast<std::size_t>(y) * J;
        double* g = G.data() + static_cast<std::size_t>(y + 1) * K;
        for (int k = k0; k < k1; ++k) {
          const double* a = A.data() + static_cast<std::size_t>(k) * J;
          double sum = 0;
          for (int j = 0; j < J; ++j) sum += a[j] * q[j];
          g[k] = sum;
        }
      }
      for (int y = 0; y < ny; ++y) {
        const double* g = G.data() + static_cast<std::size_t>(y + 1) * K;
        double* w = weights + (rows + y) * K;
        const int m = (y - 1) / 2;
        if (y % 2 == 0) {
          for (int k = k0; k < k1; ++k) w[k] = s.rowEigen[k] * g[k] + g[k - K] + g[k + K];
        } else if (s.levels == 1 || m % 2 == 1) {
          for (int k = k0; k < k1; ++k) w[k] = g[k];
        } else {
          // An odd row the second level eliminates: A_m C_m + C_{m-1} + C_{m+1} along p_k.
          const bool shortRow = s.lastShort && m == s.kept - 1;
          const double* before = m > 0 ? g - 2 * K : nullptr;
          const double* after = m + 1 < s.kept ? g + 2 * K : nullptr;
          for (int k = k0; k < k1; ++k)
            w[k] = (shortRow ? s.diagonal[k] - 1 : s.diagonal[k]) * g[k] +
                   (before ? before[k] : 0.0) + (after ? after[k] : 0.0);
        }
      }
    }
  });
}

// The eliminated upper diagonal of the odd rows' systems for columns [k0, k0 + width).
__attribute__((target_clones("avx2", "default"))) void eliminateReducedBlock(const ReducedSolve& s,
                                                                             int k0, int width,
                                                                             double* cp) {
  alignas(32) double diag[kBlock], last[kBlock];
  for (int kk = 0; kk < kBlock; ++kk) {
    diag[kk] = s.topDiag[k0 + std::min(kk, width - 1)];
    last[kk] = s.topLastDiag[k0 + std::min(kk, width - 1)];
  }
  for (int m = 0; m < s.top; ++m) {
    const double* d = m == s.top - 1 ? last : diag;
    double* c = cp + static_cast<std::size_t>(m) * kBlock;
    if (m == 0) {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) c[kk] = 1.0 / d[kk];
    } else {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) c[kk] = 1.0 / (d[kk] - c[kk - kBlock]);
    }
  }
}

// Solves the odd rows' systems of columns [k0, k0 + width) of channel ch in double, scaled by
// `scale`; the correction's G (weights, [row][k], k < K) joins the spectra of the first K
// columns, as coefficients of the unnormalised transform back.
__attribute__((target_clones("avx2", "default"))) void solveReducedBlock(
    Grid& grid, const ReducedSolve& s, int k0, int width, int ch, const double* cp, double scale,
    const double* weights, double* dp) {
  const int rows = s.top;
  const int corrected = std::max(0, std::min(width, s.K - k0));
  const double fromProjection = 1.0 / std::sqrt(2.0 * (s.nx + 1));
  alignas(32) double f[kBlock];
  auto gridRow = [&](int m) { return grid.row(s.topRow(ch, m)) + k0; };
  for (int m = 0; m < rows; ++m) {
    double* d = dp + static_cast<std::size_t>(m) * kBlock;
    const double* c = cp + static_cast<std::size_t>(m) * kBlock;
    if (m + kAhead < rows) prefetchBlock(gridRow(m + kAhead), false);
    loadBlock(gridRow(m), width, f);
    if (m == rows - 1 && !s.topLastScale.empty())
      for (int kk = 0; kk < width; ++kk) f[kk] *= s.topLastScale[k0 + kk];
    if (m == 0) {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) d[kk] = f[kk] * c[kk];
    } else {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) d[kk] = (f[kk] - d[kk - kBlock]) * c[kk];
    }
  }
  alignas(32) double u[kBlock] = {}, out[kBlock];
  for (int m = rows - 1; m >= 0; --m) {
    const double* c = cp + static_cast<std::size_t>(m) * kBlock;
    const double* d = dp + static_cast<std::size_t>(m) * kBlock;
#pragma omp simd
    for (int kk = 0; kk < kBlock; ++kk) {
      u[kk] = d[kk] - c[kk] * u[kk];
      out[kk] = u[kk] * scale;
    }
    if (corrected > 0) {
      const double* w = weights + s.topRow(ch, m) * s.K + k0;
      for (int kk = 0; kk < corrected; ++kk) out[kk] += w[kk] * fromProjection;
    }
    if (m >= kAhead) prefetchBlock(gridRow(m - kAhead), true);
    float* F = gridRow(m);
    if (width == kBlock) {
#pragma omp simd
      for (int kk = 0; kk < kBlock; ++kk) F[kk] = static_cast<float>(out[kk]);
    } else {
      for (int kk = 0; kk < width; ++kk) F[kk] = static_cast<float>(out[kk]);
    }
  }
}

void solveReducedColumns(Grid& grid, const ReducedSolve& s, double scale, const double* weights) {
  const int blocks = (grid.nx + kBlock - 1) / kBlock;
  const std::size_t blockSize = static_cast<std::size_t>(std::max(1, s.top)) * kBlock;
  std::unique_ptr<double[]> eliminated(new double[blocks * blockSize]);
  parallelFor(blocks, 1, [&](long begin, long end) {
    for (long b = begin; b < end; ++b) {
      const int k0 = static_cast<int>(b) * kBlock;
      eliminateReducedBlock(s, k0, std::min(kBlock, grid.nx - k0),
                            eliminated.get() + b * blockSize);
    }
  });
  parallelFor(3L * blocks, 1, [&](long begin, long end) {
    std::unique_ptr<double[]> work(new double[blockSize]);
    for (long item = begin; item < end; ++item) {
      const long b = item / 3;
      const int k0 = static_cast<int>(b) * kBlock;
      solveReducedBlock(grid, s, k0, std::min(kBlock, grid.nx - k0), static_cast<int>(item % 3),
                        eliminated.get() + b * blockSize, scale, weights, work.get());
    }
  });
}

// Even rows solved side by side, kLanes at a time.
constexpr int kLanes = 8;

// The right-hand side of a row solved from its neighbours `step` rows away (1: an even row,
// 2: an odd row the second level eliminates): rhs = f_y - u_{y-step} - u_{y+step} +
// sum_k H_k(y) p_k, its neighbours past the system's ends being the border; negated with
// `negate`.
__attribute__((target_clones("avx2", "default"))) void rowRhs(Grid& grid, const ReducedSolve& s,
                                                              const double* weights, long r,
                                                              int step, bool negate, float* rhs) {
  const int nx = s.nx, y = static_cast<int>(r % s.ny);
  const float* f = grid.row(r);
  const bool hasAbove = step == 1 ? y > 0 : y >= 3;
  const bool hasBelow = step == 1 ? y + 1 < s.ny : y + 2 <= 2 * s.kept - 1;
  const float* above = hasAbove ? grid.row(r - step) : nullptr;
  const float* below = hasBelow ? grid.row(r + step) : nullptr;
  if (above && below) {
#pragma omp simd
    for (int x = 0; x < nx; ++x) rhs[x] = f[x] - above[x] - below[x];
  } else if (above || below) {
    const float* other = above ? above : below;
#pragma omp simd
    for (int x = 0; x < nx; ++x) rhs[x] = f[x] - other[x];
  } else {
    std::memcpy(rhs, f, sizeof(float) * nx);
  }
  const double* h = weights + r * s.K;
  int k = 0;
  for (; k + 4 <= s.K; k += 4) {
    const float* p0 = s.Pf.data() + static_cast<std::size_t>(k) * nx;
    const float *p1 = p0 + nx, *p2 = p1 + nx, *p3 = p2 + nx;
    const float h0 = static_cast<float>(h[k]), h1 = static_cast<float>(h[k + 1]),
                h2 = static_cast<float>(h[k + 2]), h3 = static_cast<float>(h[k + 3]);
#pragma omp simd
    for (int x = 0; x < nx; ++x) rhs[x] += h0 * p0[x] + h1 * p1[x] + h2 * p2[x] + h3 * p3[x];
  }
  for (; k < s.K; ++k) {
    const float* p = s.Pf.data() + static_cast<std::size_t>(k) * nx;
    const float hk = static_cast<float>(h[k]);
#pragma omp simd
    for (int x = 0; x < nx; ++x) rhs[x] += hk * p[x];
  }
  if (negate) {
#pragma omp simd
    for (int x = 0; x < nx; ++x) rhs[x] = -rhs[x];
  }
}

// work[x][l] = rows[l][x] for x < nx, and back: the lanes' rows interleaved for the solve.
__attribute__((target("avx2"))) inline void transpose8(__m256& r0, __m256& r1, __m256& r2,
                                                       __m256& r3, __m256& r4, __m256& r5,
                                                       __m256& r6, __m256& r7) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r0 = _mm256_permute2f128_ps(u0, u4, 0x20);
  r1 = _mm256_permute2f128_ps(u1, u5, 0x20);
  r2 = _mm256_permute2f128_ps(u2, u6, 0x20);
  r3 = _mm256_permute2f128_ps(u3, u7, 0x20);
  r4 = _mm256_permute2f128_ps(u0, u4, 0x31);
  r5 = _mm256_permute2f128_ps(u1, u5, 0x31);
  r6 = _mm256_permute2f128_ps(u2, u6, 0x31);
  r7 = _mm256_permute2f128_ps(u3, u7, 0x31);
}

__attribute__((target("avx2"))) void interleaveAvx2(float* const* rows, int nx, float* work,
                                                    bool out) {
  int x = 0;
  for (; x + 8 <= nx; x += 8) {
    float* w = work + x * kLanes;
    __m256 r[8];
    for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(out ? w + l * kLanes : rows[l] + x);
    transpose8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    for (int l = 0; l < 8; ++l) _mm256_storeu_ps(out ? rows[l] + x : w + l * kLanes, r[l]);
  }
  for (; x < nx; ++x)
    for (int l = 0; l < kLanes; ++l) {
      if (out)
        rows[l][x] = work[x * kLanes + l];
      else
        work[x * kLanes + l] = rows[l][x];
    }
}

void interleave(float* const* rows, int nx, float* work, bool out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return interleaveAvx2(rows, nx, work, out);
  for (int x = 0; x < nx; ++x)
    for (int l = 0; l < kLanes; ++l) {
      if (out)
        rows[l][x] = work[x * kLanes + l];
      else
        work[x * kLanes + l] = rows[l][x];
    }
}

// B u = work for kLanes interleaved rows, B tridiagonal with ones off the diagonal and the
// elimination `pivots`: d'_x = (r_x - d'_{x-1}) c'_x, then u_x = d'_x - c'_x u_{x+1}.
__attribute__((target_clones("avx2", "default"))) void solveInterleaved(const float* c, int nx,
                                                                        float* work) {
#pragma omp simd
  for (int l = 0; l < kLanes; ++l) work[l] *= c[0];
  for (int x = 1; x < nx; ++x) {
    float* w = work + x * kLanes;
#pragma omp simd
    for (int l = 0; l < kLanes; ++l) w[l] = (w[l] - w[l - kLanes]) * c[x];
  }
  for (int x = nx - 2; x >= 0; --x) {
    float* w = work + x * kLanes;
#pragma omp simd
    for (int l = 0; l < kLanes; ++l) w[l] -= c[x] * w[l + kLanes];
  }
}

// The grid rows `rows` (`lanes` of them, at most kLanes) solved from their neighbours `step`
// rows away (see rowRhs) through the eliminations `factors` in turn (negating the right-hand
// side with `negate`). rhs holds kLanes rows of nx floats, work nx * kLanes.
void recoverRows(Grid& grid, const ReducedSolve& s, const double* weights, const long* rows,
                 int lanes, int step, std::initializer_list<const float*> factors, bool negate,
                 float* rhs, float* work) {
  const int nx = s.nx;
  float* lane[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    lane[l] = rhs + static_cast<std::size_t>(l) * nx;
    if (l < lanes)
      rowRhs(grid, s, weights, rows[l], step, negate, lane[l]);
    else
      std::fill(lane[l], lane[l] + nx, 0.f);
  }
  interleave(lane, nx, work, false);
  for (const float* pivots : factors) solveInterleaved(pivots, nx, work);
  // Straight into the grid's rows; lanes past `lanes` land in the scratch rows.
  for (int l = 0; l < lanes; ++l) lane[l] = grid.row(rows[l]);
  interleave(lane, nx, work, true);
}

// Solves the grid with the odd rows first; the right-hand sides come in reduced once already
// (guidanceDivergence with `s`), with the even rows' projections.
void solveReduced(Grid& grid, double scale, const ReducedSolve& s,
                  std::vector<double>& projections) {
  const int ny = grid.ny, nx = grid.nx;
  if (s.levels == 2) {
    parallelFor(3L * s.top, 4, [&](long begin, long end) {
      std::vector<float> scratch(4 * static_cast<std::size_t>(nx) + 2);
      for (long i = begin; i < end; ++i)
        reduceTopRow(grid, s, static_cast<int>(i / s.top), static_cast<int>(i % s.top),
                     projections.data(), scratch.data());
    });
  }
  auto topRow = [&](long i) {
    return s.topRow(static_cast<int>(i / s.top), static_cast<int>(i % s.top));
  };
  sineTransformRows(grid, 3L * s.top, topRow);
  std::vector<double> weights(projections.size());
  if (s.K > 0) correctionWeights(grid, s, projections.data(), weights.data());
  solveReducedColumns(grid, s, scale, weights.data());
  sineTransformRows(grid, 3L * s.top, topRow);

  // Rows solved from their neighbours, kLanes at a time: first the odd rows the second level
  // eliminated (m even; A = -(T - sqrt 2)(T + sqrt 2), A' = -(T - 1)(T + 1) on a short last
  // row), then the even rows (T).
  auto recover = [&](const std::vector<long>& rows, int step,
                     std::initializer_list<const float*> factors, bool negate) {
    const long count = static_cast<long>(rows.size());
    parallelFor((count + kLanes - 1) / kLanes, 4, [&](long begin, long end) {
      std::vector<float> work(static_cast<std::size_t>(nx) * kLanes), rhs(work.size());
      for (long group = begin; group < end; ++group) {
        const long first = group * kLanes;
        const int lanes = static_cast<int>(std::min<long>(kLanes, count - first));
        recoverRows(grid, s, weights.data(), rows.data() + first, lanes, step, factors, negate,
                    rhs.data(), work.data());
      }
    });
  };
  if (s.levels == 2) {
    std::vector<long> rows, shortRows;
    for (int ch = 0; ch < 3; ++ch)
      for (int m = 0; m < s.kept; m += 2)
        (s.lastShort && m == s.kept - 1 ? shortRows : rows).push_back(s.keptRow(ch, m));
    recover(rows, 2, {s.sqrt2Pivots[0].data(), s.sqrt2Pivots[1].data()}, true);
    if (!shortRows.empty())
      recover(shortRows, 2, {s.onePivots[0].data(), s.onePivots[1].data()}, true);
  }
  std::vector<long> evens;
  for (int ch = 0; ch < 3; ++ch)
    for (int y = 0; y < ny; y += 2) evens.push_back(static_cast<long>(ch) * ny + y);
  recover(evens, 1, {s.rowPivots.data()}, false);
}

// Each mask byte as a pixel's four: all ones where the mask is set (any non-zero value), else
// zeros. out holds whole pixels.
__attribute__((target_clones("avx2", "default"))) void widenMask(const std::uint8_t* m, int count,
                                                                 std::uint8_t* out) {
  auto* words = reinterpret_cast<std::uint32_t*>(out);
#pragma omp simd
  for (int x = 0; x < count; ++x) words[x] = m[x] ? 0xFFFFFFFFu : 0u;
}

__attribute__((target_clones("avx2", "default"))) void maskBytes(const std::uint8_t* in,
                                                                 const std::uint8_t* mask,
                                                                 int count, std::uint8_t* out) {
#pragma omp simd
  for (int i = 0; i < count; ++i) out[i] = in[i] & mask[i];
}

// g[i] = in[i] ? p(next)[i] - p[i] : b(next)[i] - b[i] over `count` bytes.
__attribute__((target_clones("avx2", "default"))) void guidanceDifferences(
    const std::uint8_t* in, const std::uint8_t* p, const std::uint8_t* pNext,
    const std::uint8_t* bs, const std::uint8_t* bNext, std::int16_t* g, int count) {
  // in[i] is 0 or 255: sign-extended it selects all bits or none.
#pragma omp simd
  for (int i = 0; i < count; ++i) {
    const auto select = static_cast<std::int16_t>(static_cast<std::int8_t>(in[i]));
    const auto fromPatch = static_cast<std::int16_t>(pNext[i] - p[i]);
    const auto fromBase = static_cast<std::int16_t>(bNext[i] - bs[i]);
    g[i] = static_cast<std::int16_t>((fromPatch & select) | (fromBase & ~select));
  }
}

// The mixed clone's guidance over `count` bytes (the row less its last pixel, which has no
// right neighbour): per byte, the patch's pair of differences where OpenCV's mixed clone takes
// them, |pgx - pgy| > |bgx - bgy| (its test, not the gradients' sizes), else the base's pair;
// the base's outside `in`.
__attribute__((target_clones("avx2", "default"))) void mixedGuidanceDifferences(
    const std::uint8_t* in, const std::uint8_t* p, const std::uint8_t* pBelow,
    const std::uint8_t* bs, const std::uint8_t* bBelow, std::int16_t* gx, std::int16_t* gy,
    int count) {
#pragma omp simd
  for (int i = 0; i < count; ++i) {
    const auto pgx = static_cast<std::int16_t>(p[i + 4] - p[i]);
    const auto pgy = static_cast<std::int16_t>(pBelow[i] - p[i]);
    const auto bgx = static_cast<std::int16_t>(bs[i + 4] - bs[i]);
    const auto bgy = static_cast<std::int16_t>(bBelow[i] - bs[i]);
    const int patchSpread = pgx > pgy ? pgx - pgy : pgy - pgx;
    const int baseSpread = bgx > bgy ? bgx - bgy : bgy - bgx;
    const bool usePatch = in[i] != 0 && patchSpread > baseSpread;
    gx[i] = usePatch ? pgx : bgx;
    gy[i] = usePatch ? pgy : bgy;
  }
}

// Both differences of one row by the clone's kind; the last pixel's downward difference is the
// base's (no divergence reads it).
void rowGuidance(bool mixed, const std::uint8_t* in, const std::uint8_t* p,
                 const std::uint8_t* pBelow, const std::uint8_t* bs, const std::uint8_t* bBelow,
                 std::int16_t* gx, std::int16_t* gy, int bytes) {
  if (!mixed) {
    guidanceDifferences(in, p, pBelow, bs, bBelow, gy, bytes);
    guidanceDifferences(in, p, p + 4, bs, bs + 4, gx, bytes - 4);
    return;
  }
  mixedGuidanceDifferences(in, p, pBelow, bs, bBelow, gx, gy, bytes - 4);
  for (int i = bytes - 4; i < bytes; ++i) gy[i] = static_cast<std::int16_t>(bBelow[i] - bs[i]);
}

// The three channels' divergence at x = 1 .. nx out of the per-byte differences.
__attribute__((target_clones("avx2", "default"))) void divergenceRow(const std::int16_t* gx,
                                                                     const std::int16_t* gy,
                                                                     const std::int16_t* gyAbove,
                                                                     int nx, float* r, float* g,
                                                                     float* b) {
#pragma omp simd
  for (int x = 1; x <= nx; ++x) {
    const int i = 4 * x;
    r[x - 1] = static_cast<float>(gx[i] - gx[i - 4] + gy[i] - gyAbove[i]);
    g[x - 1] = static_cast<float>(gx[i + 1] - gx[i - 3] + gy[i + 1] - gyAbove[i + 1]);
    b[x - 1] = static_cast<float>(gx[i + 2] - gx[i - 2] + gy[i + 2] - gyAbove[i + 2]);
  }
}

// Right-hand side at each inner pixel: the divergence of the guidance field less the base's
// values on the neighbouring ring pixels. All small integers, so exact in float.
//
// Guidance differences towards the next pixel are the face's inside the eroded mask, the
// base's elsewhere; the face counts only inside the (uneroded) mask. Each row works on the
// pixels' four bytes at once, masks widened to match.
//
// With `reduce`, each kept (odd) row is also turned into its reduced right-hand side as soon as
// the even rows around it exist (see ReducedSolve), while the rows are still in the cache: the
// rows go in pairs, and a chunk works out the even row after its last pair a second time, into a
// row of its own, rather than wait for the chunk below.
void guidanceDivergence(const cv::Mat& b, const cv::Mat& f, const cv::Mat& patchMask,
                        const cv::Mat& inside, Grid& grid, const ReducedSolve* reduce,
                        double* projections, bool mixed) {
  const int W = b.cols, nx = grid.nx, ny = grid.ny, bytes = 4 * W;
  const long unit = reduce ? 2 : 1, units = (ny + unit - 1) / unit;
  parallelFor(units, reduce ? 4 : 8, [&](long begin, long end) {
    // Whole pixels (the widened masks are written a pixel at a time), used as bytes.
    std::vector<std::uint32_t> pixels(6 * static_cast<std::size_t>(W));
    std::uint8_t* storage = reinterpret_cast<std::uint8_t*>(pixels.data());
    std::vector<std::int16_t> grads(4 * static_cast<std::size_t>(bytes));
    std::uint8_t* patchRows[3] = {storage, storage + bytes, storage + 2 * bytes};
    std::uint8_t *inWide = storage + 3 * bytes, *inWideAbove = storage + 4 * bytes,
                 *wideMask = storage + 5 * bytes;
    std::int16_t *gx = grads.data(), *gy = grads.data() + bytes, *gyAbove = gy + bytes;
    // The even row after the chunk (three channels), and a kept row's own values.
    std::vector<float> next(reduce ? 3 * static_cast<std::size_t>(nx) : 0), saved(nx + 2);

    auto widen = [W](const std::uint8_t* m, std::uint8_t* out) { widenMask(m, W, out); };
    auto patchRow = [&](int y, std::uint8_t* out) {
      widen(patchMask.ptr<std::uint8_t>(y), wideMask);
      maskBytes(f.ptr<std::uint8_t>(y), wideMask, bytes, out);
    };

    // Rows y (1-based: grid row y - 1) from first to last; past `own` they go to `next`.
    const int first = static_cast<int>(begin * unit) + 1;
    const int own = static_cast<int>(std::min<long>(end * unit, ny));
    const int last = reduce && own < ny ? own + 1 : own;
    patchRow(first - 1, patchRows[0]);
    patchRow(first, patchRows[1]);
    widen(inside.ptr<std::uint8_t>(first - 1), inWideAbove);
    // The row above's rightward differences only decide the mixed clone's pick there.
    std::int16_t* gxAbove = gyAbove + bytes;
    rowGuidance(mixed, inWideAbove, patchRows[0], patchRows[1], b.ptr<std::uint8_t>(first - 1),
                b.ptr<std::uint8_t>(first), gxAbove, gyAbove, bytes);
    for (int y = first; y <= last; ++y) {
      std::uint8_t *pAbove = patchRows[0], *p = patchRows[1], *pBelow = patchRows[2];
      patchRow(y + 1, pBelow);
      widen(inside.ptr<std::uint8_t>(y), inWide);
      const std::uint8_t *bs = b.ptr<std::uint8_t>(y), *bAbove = b.ptr<std::uint8_t>(y - 1),
                         *bBelow = b.ptr<std::uint8_t>(y + 1);
      rowGuidance(mixed, inWide, p, pBelow, bs, bBelow, gx, gy, bytes);
      float* rhs[3];
      for (int c = 0; c < 3; ++c)
        rhs[c] = y <= own ? grid.row(static_cast<long>(c) * ny + (y - 1))
                          : next.data() + static_cast<std::size_t>(c) * nx;
      divergenceRow(gx, gy, gyAbove, nx, rhs[0], rhs[1], rhs[2]);
      for (int c = 0; c < 3; ++c) {
        rhs[c][0] -= bs[c];
        rhs[c][nx - 1] -= bs[(W - 1) * 4 + c];
        if (y == 1)
          for (int x = 1; x <= nx; ++x) rhs[c][x - 1] -= bAbove[x * 4 + c];
        if (y == ny)
          for (int x = 1; x <= nx; ++x) rhs[c][x - 1] -= bBelow[x * 4 + c];
      }
      std::swap(gy, gyAbove);
      patchRows[0] = p;
      patchRows[1] = pBelow;
      patchRows[2] = pAbove;
    }
    if (!reduce) return;
    for (int c = 0; c < 3; ++c) {
      const long base = static_cast<long>(c) * ny;
      for (int kept = first; kept < own; kept += 2) {  // grid rows first, first + 2, ...
        const float* below = kept + 1 < own  ? grid.row(base + kept + 1)
                             : kept + 1 < ny ? next.data() + static_cast<std::size_t>(c) * nx
                                             : nullptr;
        reduceRow(*reduce, base + kept, grid.row(base + kept), grid.row(base + kept - 1), below,
                  projections, saved.data());
      }
    }
  });
}

// Row y of the result: base's colours with an opaque alpha, the solved values inside the
// domain, truncated (not rounded) as OpenCV's clone does.
__attribute__((target_clones("avx2", "default"))) void writeRow(const cv::Mat& base,
                                                                const cv::Rect& domain, Grid& grid,
                                                                int y, cv::Mat& out) {
  const auto* in = base.ptr<std::uint32_t>(y);
  auto* o = out.ptr<std::uint32_t>(y);
  const std::uint32_t opaque = 0xFFu << 24;
  const int cols = base.cols;
#pragma omp simd
  for (int x = 0; x < cols; ++x) o[x] = in[x] | opaque;
  const int local = y - domain.y - 1, ny = grid.ny;
  if (local < 0 || local >= ny) return;
  const float* r = grid.row(local);
  const float* g = grid.row(static_cast<long>(ny) + local);
  const float* b = grid.row(2L * ny + local);
  std::uint32_t* dst = o + domain.x + 1;
  auto byte = [](float v) {
    return static_cast<std::uint32_t>(static_cast<int>(std::min(std::max(v, 0.f), 255.f)));
  };
  const int nx = grid.nx;
#pragma omp simd
  for (int x = 0; x < nx; ++x) dst[x] = byte(r[x]) | byte(g[x]) << 8 | byte(b[x]) << 16 | opaque;
}

}  // namespace

void poissonNormalClone(const cv::Mat& base, const cv::Mat& face, const cv::Mat& mask,
                        const cv::Rect& domain, cv::Mat& out) {
  poissonClone(base, face, mask, domain, out, CloneGuidance::Normal);
}

void poissonClone(const cv::Mat& base, const cv::Mat& face, const cv::Mat& mask,
                  const cv::Rect& domain, cv::Mat& out, CloneGuidance guidance) {
  CV_Assert(base.type() == CV_8UC4 && face.type() == CV_8UC4 && mask.type() == CV_8UC1);
  CV_Assert(base.size() == face.size() && base.size() == mask.size());
  CV_Assert(domain.width >= 3 && domain.height >= 3);
  CV_Assert((domain & cv::Rect(0, 0, base.cols, base.rows)) == domain);

  // As OpenCV's clone: the mask loses its outermost ring, the face counts only inside the
  // mask, and the face's gradients are taken only where the mask survives a 7 x 7 erosion
  // (three 3 x 3 ones) of the domain, which sees the zeros around it.
  // A mask whose ring is clear already (the blend's own) is read as it is.
  bool ringClear = true;
  for (int y = 0; y < mask.rows && ringClear; ++y) {
    const std::uint8_t* row = mask.ptr<std::uint8_t>(y);
    if (y == 0 || y == mask.rows - 1)
      ringClear = std::all_of(row, row + mask.cols, [](std::uint8_t v) { return v == 0; });
    else
      ringClear = row[0] == 0 && row[mask.cols - 1] == 0;
  }
  cv::Mat fullMask = ringClear ? mask : mask.clone();
  if (!ringClear) {
    fullMask.row(0).setTo(0);
    fullMask.row(fullMask.rows - 1).setTo(0);
    fullMask.col(0).setTo(0);
    fullMask.col(fullMask.cols - 1).setTo(0);
  }
  // In bands of rows side by side: each band's erosion reads the rows around it in fullMask,
  // as the whole domain's would.
  // One band a worker: each reads three rows either side of its own again.
  cv::Mat inside(domain.size(), CV_8UC1);
  const int bands = parallel::workerCount(domain.height, 48);
  parallelFor(bands, 1, [&](long begin, long end) {
    for (long b = begin; b < end; ++b) {
      const int first = static_cast<int>(domain.height * b / bands);
      const int last = static_cast<int>(domain.height * (b + 1) / bands);
      const cv::Rect band(domain.x, domain.y + first, domain.width, last - first);
      cv::Mat into = inside.rowRange(first, last);
      cv::erode(fullMask(band), into, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 3);
    }
  });

  const int W = domain.width, H = domain.height;
  Grid grid(W - 2, H - 2);
  // Beyond small grids every other row is eliminated first (ReducedSolve): the same solution
  // for half the transforms.
  const bool reduced = !((grid.nx <= 64 && grid.ny <= 64) || grid.ny < 4);
  std::shared_ptr<const ReducedSolve> reduction;
  std::vector<double> projections;
  if (reduced) {
    reduction = reducedSolveFor(grid.nx, grid.ny);
    projections.resize(static_cast<std::size_t>(3) * grid.ny * reduction->K);
  }
  guidanceDivergence(base(domain), face(domain), fullMask(domain), inside, grid, reduction.get(),
                     projections.data(), guidance == CloneGuidance::Mixed);

  // The rows go into the sine basis; each column is then solved along y exactly; back out of
  // the sine basis. Two unnormalised transforms scale by 2 (W - 1), taken out in the solve.
  const double scale = 1.0 / (2.0 * (W - 1));
  if (reduced) {
    solveReduced(grid, scale, *reduction, projections);
  } else {
    sineTransformRows(grid);
    solveColumns(grid, scale);
    sineTransformRows(grid);
  }

  out.create(base.size(), CV_8UC4);
  parallelFor(base.rows, 16, [&](long begin, long end) {
    for (long row = begin; row < end; ++row)
      writeRow(base, domain, grid, static_cast<int>(row), out);
  });
}
