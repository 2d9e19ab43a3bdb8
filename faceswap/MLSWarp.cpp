#include "faceswap/MLSWarp.h"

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

// The moving-least-squares position whose content lands on node (x, y).
//
// The similarity solution needs, besides the weighted centroids, only weighted sums of
// products of the control coordinates, so it is gathered in one pass: with a_i = q_i - v,
// b_i = p_i - v and the centred a^_i = a_i - a*,
//   A = sum w (b.x a^.x + b.y a^.y),  B = sum w (b.x a^.y - b.y a^.x),  mu = sum w |a^|^2,
//   f = v + b* + (d.x A + d.y B, d.y A - d.x B) / mu   with d = v - q* = -a*.
// Coordinates relative to the node keep the sums small; they run in double, four lanes wide.
void solveNode(float x, float y, const float* px, const float* py, const float* qx,
               const float* qy, int m, float& fx, float& fy) {
  fx = x;
  fy = y;
  if (m <= 0) return;
  constexpr int kLanes = 4;
  double sw[kLanes] = {}, sax[kLanes] = {}, say[kLanes] = {}, sbx[kLanes] = {}, sby[kLanes] = {};
  double saa[kLanes] = {}, sbxax[kLanes] = {}, sbyay[kLanes] = {}, sbxay[kLanes] = {},
         sbyax[kLanes] = {};
  int i = 0;
  auto add = [&](int lane, int k) {
    const double ax = static_cast<double>(qx[k]) - x, ay = static_cast<double>(qy[k]) - y;
    const double d2 = ax * ax + ay * ay;
    if (!(d2 > 0)) return;  // NaN controls carry no weight
    const double w = 1.0 / d2;
    const double bx = static_cast<double>(px[k]) - x, by = static_cast<double>(py[k]) - y;
    sw[lane] += w;
    sax[lane] += w * ax;
    say[lane] += w * ay;
    sbx[lane] += w * bx;
    sby[lane] += w * by;
    saa[lane] += w * d2;
    sbxax[lane] += w * bx * ax;
    sbyay[lane] += w * by * ay;
    sbxay[lane] += w * bx * ay;
    sbyax[lane] += w * by * ax;
  };
  // The first control sitting exactly on the node decides it outright.
  for (int k = 0; k < m; ++k)
    if (qx[k] == x && qy[k] == y) {
      fx = px[k];
      fy = py[k];
      return;
    }
  for (; i + kLanes <= m; i += kLanes)
    for (int lane = 0; lane < kLanes; ++lane) add(lane, i + lane);
  for (; i < m; ++i) add(0, i);
  double Sw = 0, Sax = 0, Say = 0, Sbx = 0, Sby = 0, Saa = 0, Sbxax = 0, Sbyay = 0, Sbxay = 0,
         Sbyax = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    Sw += sw[lane];
    Sax += sax[lane];
    Say += say[lane];
    Sbx += sbx[lane];
    Sby += sby[lane];
    Saa += saa[lane];
    Sbxax += sbxax[lane];
    Sbyay += sbyay[lane];
    Sbxay += sbxay[lane];
    Sbyax += sbyax[lane];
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

// Clamps to [0, limit]; NaN goes to 0 so that it can never index out of range.
double clampCoordinate(double v, double limit) {
  if (v > limit) v = limit;
  if (!(v >= 0)) v = 0;
  return v;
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

  parallelFor(nCols, 4, [&](long begin, long end) {
    for (long ci = begin; ci < end; ++ci) {
      const float x = static_cast<float>(columns[ci]);
      for (long ri = 0; ri < nRows; ++ri) {
        const float y = static_cast<float>(rows[ri]);
        float fx, fy;
        solveNode(x, y, px, py, qx, qy, m, fx, fy);
        dispX[ri * nCols + ci] = fx - x;
        dispY[ri * nCols + ci] = fy - y;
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
      out.push_back({v, full ? 5 : size - v, index, full ? index + 1 : static_cast<int>(lastIndex)});
    }
    return out;
  };
  const std::vector<Block> rowBlocks = blocks(H, nRows - 1);
  const std::vector<Block> colBlocks = blocks(W, nCols - 1);

  std::vector<std::uint32_t> scratch(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  const auto* srcBytes = reinterpret_cast<const std::uint8_t*>(src);
  parallelFor(static_cast<long>(rowBlocks.size()), 2, [&](long begin, long end) {
    for (long rb = begin; rb < end; ++rb) {
      const Block& R = rowBlocks[static_cast<std::size_t>(rb)];
      for (int k = 0; k < R.count; ++k) {
        const float B = static_cast<float>(static_cast<double>(k) / R.count);
        const int y = R.start + k;
        std::uint8_t* outRow = reinterpret_cast<std::uint8_t*>(scratch.data() + static_cast<std::size_t>(y) * W);
        for (const Block& C : colBlocks) {
          const float g00x = dispX[R.lo * nCols + C.lo], g01x = dispX[R.lo * nCols + C.hi];
          const float g10x = dispX[R.hi * nCols + C.lo], g11x = dispX[R.hi * nCols + C.hi];
          const float g00y = dispY[R.lo * nCols + C.lo], g01y = dispY[R.lo * nCols + C.hi];
          const float g10y = dispY[R.hi * nCols + C.lo], g11y = dispY[R.hi * nCols + C.hi];
          for (int l = 0; l < C.count; ++l) {
            const float D = static_cast<float>(static_cast<double>(l) / C.count);
            const float dx = (1 - B) * ((1 - D) * g00x + D * g01x) + B * ((1 - D) * g10x + D * g11x);
            const float dy = (1 - B) * ((1 - D) * g00y + D * g01y) + B * ((1 - D) * g10y + D * g11y);
            const int x = C.start + l;
            const double X = clampCoordinate(static_cast<double>(x) + dx, W - 1);
            const double Y = clampCoordinate(static_cast<double>(y) + dy, H - 1);
            const int x0 = static_cast<int>(X), y0 = static_cast<int>(Y);
            // Rounded up; X and Y are never negative here, so no library call is needed.
            const int x1 = X > x0 ? x0 + 1 : x0, y1 = Y > y0 ? y0 + 1 : y0;
            const float fx = static_cast<float>(X - x0), fy = static_cast<float>(Y - y0);
            const std::uint8_t* s00 = srcBytes + (static_cast<std::size_t>(y0) * W + x0) * 4;
            const std::uint8_t* s10 = srcBytes + (static_cast<std::size_t>(y0) * W + x1) * 4;
            const std::uint8_t* s01 = srcBytes + (static_cast<std::size_t>(y1) * W + x0) * 4;
            const std::uint8_t* s11 = srcBytes + (static_cast<std::size_t>(y1) * W + x1) * 4;
            std::uint8_t* out = outRow + static_cast<std::size_t>(x) * 4;
            for (int ch = 0; ch < 3; ++ch) {
              const float v = ((1 - fx) * s00[ch] + fx * s10[ch]) * (1 - fy) +
                              ((1 - fx) * s01[ch] + fx * s11[ch]) * fy;
              out[ch] = static_cast<std::uint8_t>(static_cast<int>(v));
            }
            out[3] = 255;
          }
        }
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
  const float anchorsX[kWarpAnchorCount] = {0, w1, w1, 0, static_cast<float>(mx), w1,
                                            static_cast<float>(mx), 0};
  const float anchorsY[kWarpAnchorCount] = {0, 0, h1, h1, 0, static_cast<float>(my), h1,
                                            static_cast<float>(my)};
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
  warpPixelsByPoints(input.pixels, output.pixels, input.width, input.height, fromX, fromY, toX,
                     toY, n);
  freeRGBAData(nullptr, input.pixels);
  UIImagePtr result = imageFromRGBA(output, 0, 1);
  if (!result) freeRGBAData(nullptr, output.pixels);
  return result;
}
