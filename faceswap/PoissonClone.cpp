#include "faceswap/PoissonClone.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "faceswap/ParallelFor.h"

namespace {

using faceswap_detail::parallelFor;

using Planes = std::array<cv::Mat, 3>;  // one CV_32F plane per colour channel

// Everything a type-I sine transform of one length needs: the complex DFT plan of length
// N = n + 1 and the weights sin(pi j / N). Made once per length and kept: a face region's sizes
// come back on every swap of the same two photos.
struct SinePlan {
  fftwf_plan dft = nullptr;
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
    const int N = n + 1;
    auto plan = std::make_unique<SinePlan>();
    // Estimated, not measured: measuring costs far more than the solves it would speed up.
    // Planned on memory from FFTW's allocator, as every buffer it later runs on is.
    ComplexBuffer scratch(N);
    plan->dft = fftwf_plan_dft_1d(N, scratch.data(), scratch.data(), FFTW_FORWARD, FFTW_ESTIMATE);
    if (!plan->dft) throw std::runtime_error("no DFT plan for length " + std::to_string(N));
    plan->sines.resize(static_cast<std::size_t>(N));
    for (int j = 0; j < N; ++j) plan->sines[j] = static_cast<float>(std::sin(CV_PI * j / N));
    return *plans_.emplace(n, std::move(plan)).first->second;
  }

  class ComplexBuffer {
   public:
    explicit ComplexBuffer(int size)
        : data_(static_cast<fftwf_complex*>(
              fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(size)))) {
      if (!data_) throw std::bad_alloc();
    }
    ComplexBuffer(const ComplexBuffer&) = delete;
    ComplexBuffer& operator=(const ComplexBuffer&) = delete;
    ~ComplexBuffer() { fftwf_free(data_); }
    fftwf_complex* data() { return data_; }

   private:
    fftwf_complex* data_;
  };

 private:
  std::mutex plannerMutex_;  // guards plans_ and every call into FFTW's planner
  std::map<int, std::unique_ptr<SinePlan>> plans_;
};

// Replaces each row of the three planes by its type-I sine transform,
// out_k = 2 sum_j in_j sin(pi (j + 1) (k + 1) / N), N = n + 1.
//
// Computed from one complex DFT of length N per two rows rather than a real DFT of twice the
// length per row: the rows are folded (y_j = sin(pi j / N) (x_j + x_{N-j}) + (x_j - x_{N-j}) / 2)
// so that the sine sums at even k are the imaginary parts of y's DFT and those at odd k the
// running sum of its real parts; two real rows ride in one complex transform. Rows are
// independent, so any split over the cores gives the same result.
void sineTransformRows(Planes& planes) {
  const int rows = planes[0].rows, n = planes[0].cols, N = n + 1;
  const SinePlan& plan = SinePlans::shared().forLength(n);
  const long rowCount = 3L * rows, pairCount = (rowCount + 1) / 2;
  auto rowAt = [&](long i) { return planes[i / rows].ptr<float>(static_cast<int>(i % rows)); };
  parallelFor(pairCount, 8, [&](long begin, long end) {
    SinePlans::ComplexBuffer buffer(N);
    fftwf_complex* z = buffer.data();
    const float* sines = plan.sines.data();
    for (long pair = begin; pair < end; ++pair) {
      float* first = rowAt(2 * pair);
      float* second = 2 * pair + 1 < rowCount ? rowAt(2 * pair + 1) : nullptr;
      // x_j sits at row[j - 1]; x_0 and x_N are 0.
      z[0][0] = z[0][1] = 0.f;
      for (int j = 1; j < N; ++j) {
        const float a = first[j - 1], b = first[N - j - 1];
        z[j][0] = sines[j] * (a + b) + 0.5f * (a - b);
      }
      if (second) {
        for (int j = 1; j < N; ++j) {
          const float a = second[j - 1], b = second[N - j - 1];
          z[j][1] = sines[j] * (a + b) + 0.5f * (a - b);
        }
      } else {
        for (int j = 1; j < N; ++j) z[j][1] = 0.f;
      }
      fftwf_execute_dft(plan.dft, z, z);
      // Each row's spectrum Y_m = (R_m, -I_m) separated from the shared one; the sine sums are
      // S_2m = I_m, S_1 = R_0 / 2 and S_2m+1 = S_2m-1 + R_m (the running sum kept in double).
      double oddFirst = 0, oddSecond = 0;
      for (int m = 0; 2 * m <= N; ++m) {
        const int mirror = m == 0 ? 0 : N - m;
        const float zr = z[m][0], zi = z[m][1], wr = z[mirror][0], wi = z[mirror][1];
        const double realFirst = 0.5 * (static_cast<double>(zr) + wr);
        const double imagFirst = -0.5 * (static_cast<double>(zi) - wi);
        const double realSecond = 0.5 * (static_cast<double>(zi) + wi);
        const double imagSecond = 0.5 * (static_cast<double>(zr) - wr);
        if (m > 0 && 2 * m < N) {
          first[2 * m - 1] = static_cast<float>(2 * imagFirst);
          if (second) second[2 * m - 1] = static_cast<float>(2 * imagSecond);
        }
        if (2 * m + 1 < N) {
          oddFirst = m == 0 ? realFirst / 2 : oddFirst + realFirst;
          oddSecond = m == 0 ? realSecond / 2 : oddSecond + realSecond;
          first[2 * m] = static_cast<float>(2 * oddFirst);
          if (second) second[2 * m] = static_cast<float>(2 * oddSecond);
        }
      }
    }
  });
}

void transposePlanes(Planes& planes) {
  parallelFor(3, 1, [&](long begin, long end) {
    for (long c = begin; c < end; ++c) {
      cv::Mat t;
      cv::transpose(planes[c], t);
      planes[c] = t;
    }
  });
}

}  // namespace

void poissonNormalClone(const cv::Mat& base, const cv::Mat& face, const cv::Mat& mask,
                        const cv::Rect& domain, cv::Mat& out) {
  CV_Assert(base.type() == CV_8UC4 && face.type() == CV_8UC4 && mask.type() == CV_8UC1);
  CV_Assert(base.size() == face.size() && base.size() == mask.size());
  CV_Assert(domain.width >= 3 && domain.height >= 3);
  CV_Assert((domain & cv::Rect(0, 0, base.cols, base.rows)) == domain);

  // As OpenCV's clone: the mask loses its outermost ring, the face counts only inside the
  // mask, and the face's gradients are taken only where the mask survives a 7 x 7 erosion
  // (three 3 x 3 ones) of the domain, which sees the zeros around it.
  cv::Mat fullMask = mask.clone();
  fullMask.row(0).setTo(0);
  fullMask.row(fullMask.rows - 1).setTo(0);
  fullMask.col(0).setTo(0);
  fullMask.col(fullMask.cols - 1).setTo(0);
  cv::Mat inside;
  cv::erode(fullMask(domain), inside, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), 3);
  const cv::Mat patchMask = fullMask(domain);
  const cv::Mat b = base(domain), f = face(domain);

  const int W = domain.width, H = domain.height;
  const int nx = W - 2, ny = H - 2;
  Planes planes;
  for (cv::Mat& p : planes) p.create(ny, nx, CV_32F);

  // Right-hand side at each inner pixel: the divergence of the guidance field less the base's
  // values on the neighbouring ring pixels. All small integers, so exact in float.
  cv::Mat patch(domain.size(), CV_8UC4, cv::Scalar::all(0));
  f.copyTo(patch, patchMask);
  parallelFor(ny, 16, [&](long begin, long end) {
    // Guidance differences towards the next pixel: the face's inside the eroded mask, the
    // base's elsewhere.
    auto gradX = [&](const std::uint8_t* in, const std::uint8_t* p, const std::uint8_t* bs, int x,
                     int c) -> int {
      return in[x] ? p[(x + 1) * 4 + c] - p[x * 4 + c] : bs[(x + 1) * 4 + c] - bs[x * 4 + c];
    };
    auto gradY = [&](const std::uint8_t* in, const std::uint8_t* p, const std::uint8_t* pBelow,
                     const std::uint8_t* bs, const std::uint8_t* bsBelow, int x, int c) -> int {
      return in[x] ? pBelow[x * 4 + c] - p[x * 4 + c] : bsBelow[x * 4 + c] - bs[x * 4 + c];
    };
    for (long row = begin; row < end; ++row) {
      const int y = static_cast<int>(row) + 1;
      const std::uint8_t *inAbove = inside.ptr<std::uint8_t>(y - 1),
                         *in = inside.ptr<std::uint8_t>(y);
      const std::uint8_t *pAbove = patch.ptr<std::uint8_t>(y - 1), *p = patch.ptr<std::uint8_t>(y),
                         *pBelow = patch.ptr<std::uint8_t>(y + 1);
      const std::uint8_t *bAbove = b.ptr<std::uint8_t>(y - 1), *bs = b.ptr<std::uint8_t>(y),
                         *bBelow = b.ptr<std::uint8_t>(y + 1);
      for (int c = 0; c < 3; ++c) {
        float* rhs = planes[c].ptr<float>(static_cast<int>(row));
        for (int x = 1; x <= nx; ++x) {
          int value = gradX(in, p, bs, x, c) - gradX(in, p, bs, x - 1, c) +
                      gradY(in, p, pBelow, bs, bBelow, x, c) -
                      gradY(inAbove, pAbove, p, bAbove, bs, x, c);
          if (x == 1) value -= bs[c];
          if (x == nx) value -= bs[(W - 1) * 4 + c];
          if (y == 1) value -= bAbove[x * 4 + c];
          if (y == ny) value -= bBelow[x * 4 + c];
          rhs[x - 1] = static_cast<float>(value);
        }
      }
    }
  });

  sineTransformRows(planes);
  transposePlanes(planes);
  sineTransformRows(planes);

  // Eigenvalues of the five-point Laplacian in the sine basis, in OpenCV's float form; the
  // four unnormalised transforms scale by 4 (W - 1) (H - 1), taken out here.
  std::vector<float> eigenX(nx), eigenY(ny);
  for (int i = 0; i < nx; ++i)
    eigenX[i] = 2.0f * static_cast<float>(std::cos(CV_PI / (W - 1) * (i + 1)));
  for (int j = 0; j < ny; ++j)
    eigenY[j] = 2.0f * static_cast<float>(std::cos(CV_PI / (H - 1) * (j + 1)));
  const float scale = 1.0f / (4.0f * static_cast<float>(W - 1) * static_cast<float>(H - 1));
  parallelFor(3L * nx, 64, [&](long begin, long end) {
    for (long i = begin; i < end; ++i) {
      const int x = static_cast<int>(i % nx);
      float* row = planes[i / nx].ptr<float>(x);
      for (int y = 0; y < ny; ++y) row[y] = row[y] / (eigenX[x] + eigenY[y] - 4.0f) * scale;
    }
  });

  sineTransformRows(planes);
  transposePlanes(planes);
  sineTransformRows(planes);

  out.create(base.size(), CV_8UC4);
  parallelFor(base.rows, 64, [&](long begin, long end) {
    for (long row = begin; row < end; ++row) {
      const int y = static_cast<int>(row);
      const std::uint8_t* in = base.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < base.cols; ++x) {
        o[x * 4 + 0] = in[x * 4 + 0];
        o[x * 4 + 1] = in[x * 4 + 1];
        o[x * 4 + 2] = in[x * 4 + 2];
        o[x * 4 + 3] = 255;
      }
      const int local = y - domain.y - 1;
      if (local < 0 || local >= ny) continue;
      for (int c = 0; c < 3; ++c) {
        const float* solved = planes[c].ptr<float>(local);
        for (int x = 0; x < nx; ++x) {
          // Truncated, not rounded, as OpenCV's clone does.
          const float v = solved[x];
          o[(domain.x + 1 + x) * 4 + c] = v < 0.f     ? 0
                                          : v > 255.f ? 255
                                                      : static_cast<std::uint8_t>(v);
        }
      }
    }
  });
}
