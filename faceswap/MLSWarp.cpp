#include "faceswap/MLSWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "faceswap/ParallelFor.h"
#include "faceswap/RGBABuffer.h"

namespace {

using faceswap_detail::parallelFor;

// Grid lines along one axis: every fifth pixel plus the last one.
std::vector<int> gridLines(int size) {
  std::vector<int> lines;
  for (int v = 0; v < size; v += 5) lines.push_back(v);
  if (lines.back() != size - 1) lines.push_back(size - 1);
  return lines;
}

// The controls as the node solve reads them: coordinates in double, one array each, so that
// the sums over the controls run several controls per instruction.
struct Controls {
  std::vector<double> px, py, qx, qy;
};

// The moving-least-squares position whose content lands on node (x, y), for a node on which no
// target sits.
//
// The similarity solution needs, besides the weighted centroids, only weighted sums of
// products of the control coordinates, so it is gathered in one pass: with a_i = q_i - v,
// b_i = p_i - v and the centred a^_i = a_i - a*,
//   A = sum w (b.x a^.x + b.y a^.y),  B = sum w (b.x a^.y - b.y a^.x),  mu = sum w |a^|^2,
//   f = v + b* + (d.x A + d.y B, d.y A - d.x B) / mu   with d = v - q* = -a*.
// Coordinates relative to the node keep the sums small; they run in double. Built twice, for
// AVX2 and for the baseline, the better one chosen when the program loads.
__attribute__((target_clones("avx2", "default"))) void solveNode(double x, double y,
                                                                 const Controls& controls,
                                                                 float& fx, float& fy) {
  fx = static_cast<float>(x);
  fy = static_cast<float>(y);
  const int m = static_cast<int>(controls.qx.size());
  if (m <= 0) return;
  const double* px = controls.px.data();
  const double* py = controls.py.data();
  const double* qx = controls.qx.data();
  const double* qy = controls.qy.data();
  double Sw = 0, Sax = 0, Say = 0, Sbx = 0, Sby = 0, Saa = 0, Sbxax = 0, Sbyay = 0, Sbxay = 0,
         Sbyax = 0;
#pragma omp simd reduction(+ : Sw, Sax, Say, Sbx, Sby, Saa, Sbxax, Sbyay, Sbxay, Sbyax)
  for (int k = 0; k < m; ++k) {
    const double ax = qx[k] - x, ay = qy[k] - y;
    const double d2 = ax * ax + ay * ay;
    const double w = 1.0 / d2;
    const double bx = px[k] - x, by = py[k] - y;
    Sw += w;
    Sax += w * ax;
    Say += w * ay;
    Sbx += w * bx;
    Sby += w * by;
    Saa += w * d2;
    Sbxax += w * bx * ax;
    Sbyay += w * by * ay;
    Sbxay += w * bx * ay;
    Sbyax += w * by * ax;
  }
  if (!(Sw > 0) || !std::isfinite(Sw)) return;
  const double aStarX = Sax / Sw, aStarY = Say / Sw;
  const double bStarX = Sbx / Sw, bStarY = Sby / Sw;
  const double mu = Saa - Sw * (aStarX * aStarX + aStarY * aStarY);
  const double dX = -aStarX, dY = -aStarY;
  // All targets coincide (or nearly): only a shift is determined.
  if (!(mu > 1e-12 * Saa)) {
    fx = static_cast<float>(x + bStarX + dX);
    fy = static_cast<float>(y + bStarY + dY);
    return;
  }
  const double A = (Sbxax + Sbyay) - aStarX * Sbx - aStarY * Sby;
  const double B = (Sbxay - Sbyax) - aStarY * Sbx + aStarX * Sby;
  fx = static_cast<float>(x + bStarX + (dX * A + dY * B) / mu);
  fy = static_cast<float>(y + bStarY + (dY * A - dX * B) / mu);
}

// Row y of the warped picture from its displacements: each pixel samples the source
// bilinearly at (x + dx, y + dy), clamped to the picture, each channel truncated; alpha 255.
void sampleRow(const std::uint32_t* src, int W, int H, int y, const float* dx, const float* dy,
               std::uint32_t* out) {
  const double maxX = W - 1, maxY = H - 1;
  for (int x = 0; x < W; ++x) {
    double X = static_cast<double>(x) + dx[x];
    X = X > maxX ? maxX : X;
    X = X >= 0 ? X : 0;  // NaN goes to 0 so that it can never index out of range
    double Y = static_cast<double>(y) + dy[x];
    Y = Y > maxY ? maxY : Y;
    Y = Y >= 0 ? Y : 0;
    const int x0 = static_cast<int>(X), y0 = static_cast<int>(Y);
    // Rounded up; X and Y are never negative here, so no library call is needed.
    const int x1 = X > x0 ? x0 + 1 : x0, y1 = Y > y0 ? y0 + 1 : y0;
    const float fx = static_cast<float>(X - x0), fy = static_cast<float>(Y - y0);
    const std::uint32_t s00 = src[static_cast<std::ptrdiff_t>(y0) * W + x0];
    const std::uint32_t s10 = src[static_cast<std::ptrdiff_t>(y0) * W + x1];
    const std::uint32_t s01 = src[static_cast<std::ptrdiff_t>(y1) * W + x0];
    const std::uint32_t s11 = src[static_cast<std::ptrdiff_t>(y1) * W + x1];
    auto channel = [&](int shift) -> std::uint32_t {
      const float c00 = static_cast<float>((s00 >> shift) & 0xFFu);
      const float c10 = static_cast<float>((s10 >> shift) & 0xFFu);
      const float c01 = static_cast<float>((s01 >> shift) & 0xFFu);
      const float c11 = static_cast<float>((s11 >> shift) & 0xFFu);
      const float v = ((1 - fx) * c00 + fx * c10) * (1 - fy) + ((1 - fx) * c01 + fx * c11) * fy;
      return (static_cast<std::uint32_t>(static_cast<int>(v)) & 0xFFu) << shift;
    };
    const std::uint32_t pixel = 0xFF000000u | channel(0) | channel(8) | channel(16);
    out[x] = pixel;
  }
}

}  // namespace

void mlsWarpPixels(const std::uint32_t* src, std::uint32_t* dst, std::int32_t width,
                   std::int32_t height, const float* px, const float* py, const float* qx,
                   const float* qy, std::int32_t m) {
  if (width <= 0 || height <= 0) return;
  const int W = width, H = height;
  const std::vector<int> columns = gridLines(W);
  const std::vector<int> rows = gridLines(H);
  const long nCols = static_cast<long>(columns.size());
  const long nRows = static_cast<long>(rows.size());
  std::vector<float> dispX(static_cast<std::size_t>(nCols * nRows));
  std::vector<float> dispY(dispX.size());

  // A target exactly on a grid node decides that node outright (the first such control);
  // a target that is not finite weighs nothing anywhere. Finding both once leaves the
  // per-node sums free of branches.
  std::vector<int> exactHit(static_cast<std::size_t>(nCols * nRows), -1);
  Controls controls;
  for (int k = 0; k < m; ++k) {
    if (!std::isfinite(qx[k]) || !std::isfinite(qy[k])) continue;
    controls.px.push_back(px[k]);
    controls.py.push_back(py[k]);
    controls.qx.push_back(qx[k]);
    controls.qy.push_back(qy[k]);
    const auto column = std::lower_bound(columns.begin(), columns.end(), qx[k],
                                         [](int line, float v) { return line < v; });
    const auto row = std::lower_bound(rows.begin(), rows.end(), qy[k],
                                      [](int line, float v) { return line < v; });
    if (column == columns.end() || row == rows.end()) continue;
    if (static_cast<float>(*column) != qx[k] || static_cast<float>(*row) != qy[k]) continue;
    int& hit = exactHit[(row - rows.begin()) * nCols + (column - columns.begin())];
    if (hit < 0) hit = k;
  }

  parallelFor(nCols, 4, [&](long begin, long end) {
    for (long ci = begin; ci < end; ++ci) {
      const float x = static_cast<float>(columns[ci]);
      for (long ri = 0; ri < nRows; ++ri) {
        const float y = static_cast<float>(rows[ri]);
        const long node = ri * nCols + ci;
        float fx, fy;
        if (exactHit[node] >= 0) {
          fx = px[exactHit[node]];
          fy = py[exactHit[node]];
        } else {
          solveNode(x, y, controls, fx, fy);
        }
        dispX[node] = fx - x;
        dispY[node] = fy - y;
      }
    }
  });

  // Block layout along an axis: start, length and the grid indices of its two edges.
  struct Block {
    int start, count, lo, hi;
  };
  auto blocks = [](int size, long lastIndex) {
    std::vector<Block> out;
    for (int v = 0, index = 0; v < size; v += 5, ++index) {
      const bool full = v + 5 < size;
      out.push_back(
          {v, full ? 5 : size - v, index, full ? index + 1 : static_cast<int>(lastIndex)});
    }
    return out;
  };
  const std::vector<Block> rowBlocks = blocks(H, nRows - 1);
  const std::vector<Block> colBlocks = blocks(W, nCols - 1);

  std::vector<std::uint32_t> scratch(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  // The interpolation weights l / count of a block of `count` (1..5) pixels, as floats.
  float fractions[6][5] = {};
  for (int count = 1; count <= 5; ++count)
    for (int l = 0; l < count; ++l)
      fractions[count][l] = static_cast<float>(static_cast<double>(l) / count);
  parallelFor(static_cast<long>(rowBlocks.size()), 2, [&](long begin, long end) {
    std::vector<float> rowDx(static_cast<std::size_t>(W)), rowDy(rowDx.size());
    for (long rb = begin; rb < end; ++rb) {
      const Block& R = rowBlocks[static_cast<std::size_t>(rb)];
      for (int k = 0; k < R.count; ++k) {
        const float B = fractions[R.count][k];
        const int y = R.start + k;
        for (const Block& C : colBlocks) {
          const float g00x = dispX[R.lo * nCols + C.lo], g01x = dispX[R.lo * nCols + C.hi];
          const float g10x = dispX[R.hi * nCols + C.lo], g11x = dispX[R.hi * nCols + C.hi];
          const float g00y = dispY[R.lo * nCols + C.lo], g01y = dispY[R.lo * nCols + C.hi];
          const float g10y = dispY[R.hi * nCols + C.lo], g11y = dispY[R.hi * nCols + C.hi];
          const float* columnFractions = fractions[C.count];
          for (int l = 0; l < C.count; ++l) {
            const float D = columnFractions[l];
            rowDx[C.start + l] =
                (1 - B) * ((1 - D) * g00x + D * g01x) + B * ((1 - D) * g10x + D * g11x);
            rowDy[C.start + l] =
                (1 - B) * ((1 - D) * g00y + D * g01y) + B * ((1 - D) * g10y + D * g11y);
          }
        }
        sampleRow(src, W, H, y, rowDx.data(), rowDy.data(),
                  scratch.data() + static_cast<std::size_t>(y) * W);
      }
    }
  });
  std::memcpy(dst, scratch.data(), scratch.size() * sizeof(std::uint32_t));
}

bool warpPixelsByPoints(const std::uint32_t* src, std::uint32_t* dst, std::int32_t width,
                        std::int32_t height, const float* fromX, const float* fromY,
                        const float* toX, const float* toY, std::int32_t n) {
  if (width <= 0 || height <= 0 || n < 0 || n > kWarpMaxPoints) return false;
  float px[255], py[255], qx[255], qy[255];
  const int mx = static_cast<int>(static_cast<float>(width - 1) * 0.5f);
  const int my = static_cast<int>(static_cast<float>(height - 1) * 0.5f);
  const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
  const float anchorsX[kWarpAnchorCount] = {
      0, w1, w1, 0, static_cast<float>(mx), w1, static_cast<float>(mx), 0};
  const float anchorsY[kWarpAnchorCount] = {
      0, 0, h1, h1, 0, static_cast<float>(my), h1, static_cast<float>(my)};
  for (int i = 0; i < kWarpAnchorCount; ++i) {
    px[i] = qx[i] = anchorsX[i];
    py[i] = qy[i] = anchorsY[i];
  }
  for (int i = 0; i < n; ++i) {
    px[kWarpAnchorCount + i] = fromX[i];
    py[kWarpAnchorCount + i] = fromY[i];
    qx[kWarpAnchorCount + i] = toX[i];
    qy[kWarpAnchorCount + i] = toY[i];
  }
  mlsWarpPixels(src, dst, width, height, px, py, qx, qy, n + kWarpAnchorCount);
  return true;
}

UIImagePtr warpImageByPoints(const UIImagePtr& image, const float* fromX, const float* fromY,
                             const float* toX, const float* toY, std::int32_t n) {
  if (n < 0 || n > kWarpMaxPoints) return nullptr;
  RGBABuffer input;
  if (imageToRGBA(image, &input, 0) != 0 || !input.pixels) return nullptr;
  RGBABuffer output;
  allocImageBuffer(&output, input.width, input.height);
  if (!output.pixels) {
    freeRGBAData(nullptr, input.pixels);
    return nullptr;
  }
  warpPixelsByPoints(input.pixels, output.pixels, input.width, input.height, fromX, fromY, toX, toY,
                     n);
  freeRGBAData(nullptr, input.pixels);
  UIImagePtr result = imageFromRGBA(output, 0, 1);
  if (!result) freeRGBAData(nullptr, output.pixels);
  return result;
}
