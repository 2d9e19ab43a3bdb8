#include "faceswap/PoissonClone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "faceswap/ParallelFor.h"

namespace {

using faceswap_detail::parallelFor;
using Planes = std::array<cv::Mat, 3>;

// Replaces each row of the three planes by the imaginary part of the real DFT of its odd
// extension, that is -2 times the row's type-I sine transform. Real transforms of half the
// work OpenCV's clone does with complex ones; the rows are independent, so any split is exact.
void sineTransformRows(Planes& planes) {
  const int rows = planes[0].rows, n = planes[0].cols, m = 2 * (n + 1);
  parallelFor(3L * rows, 16, [&](long begin, long end) {
    constexpr long kBatch = 32;
    cv::Mat work, spectrum;
    for (long first = begin; first < end; first += kBatch) {
      const long last = std::min(end, first + kBatch);
      work.create(static_cast<int>(last - first), m, CV_32F);
      for (long i = first; i < last; ++i) {
        const float* in = planes[i / rows].ptr<float>(static_cast<int>(i % rows));
        float* w = work.ptr<float>(static_cast<int>(i - first));
        w[0] = 0.f;
        w[n + 1] = 0.f;
        for (int k = 0; k < n; ++k) {
          w[k + 1] = in[k];
          w[m - 1 - k] = -in[k];
        }
      }
      // Packed output of real rows: Re0, Re1, Im1, Re2, Im2, ...; Im_k sits at 2k.
      cv::dft(work, spectrum, cv::DFT_ROWS);
      for (long i = first; i < last; ++i) {
        float* out = planes[i / rows].ptr<float>(static_cast<int>(i % rows));
        const float* s = spectrum.ptr<float>(static_cast<int>(i - first));
        for (int k = 0; k < n; ++k) out[k] = s[2 * (k + 1)];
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
  parallelFor(ny, 16, [&](long begin, long end) {
    auto patch = [&](int x, int y, int c) -> int {
      return patchMask.at<std::uint8_t>(y, x) ? f.ptr<std::uint8_t>(y)[x * 4 + c] : 0;
    };
    auto baseAt = [&](int x, int y, int c) -> int { return b.ptr<std::uint8_t>(y)[x * 4 + c]; };
    auto gradX = [&](int x, int y, int c) -> int {
      return inside.at<std::uint8_t>(y, x) ? patch(x + 1, y, c) - patch(x, y, c)
                                           : baseAt(x + 1, y, c) - baseAt(x, y, c);
    };
    auto gradY = [&](int x, int y, int c) -> int {
      return inside.at<std::uint8_t>(y, x) ? patch(x, y + 1, c) - patch(x, y, c)
                                           : baseAt(x, y + 1, c) - baseAt(x, y, c);
    };
    for (long row = begin; row < end; ++row) {
      const int y = static_cast<int>(row) + 1;
      for (int c = 0; c < 3; ++c) {
        float* rhs = planes[c].ptr<float>(static_cast<int>(row));
        for (int x = 1; x <= nx; ++x) {
          int value = gradX(x, y, c) - gradX(x - 1, y, c) + gradY(x, y, c) - gradY(x, y - 1, c);
          if (x == 1) value -= baseAt(0, y, c);
          if (x == nx) value -= baseAt(W - 1, y, c);
          if (y == 1) value -= baseAt(x, 0, c);
          if (y == ny) value -= baseAt(x, H - 1, c);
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
