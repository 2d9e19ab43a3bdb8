#include "faceswap/MLSWarp.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "faceswap/ParallelFor.h"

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
void solveNode(float x, float y, const float* px, const float* py, const float* qx,
               const float* qy, int m, float* weights, float& fx, float& fy) {
  if (m <= 0) {
    fx = x;
    fy = y;
    return;
  }
  float sumW = 0, sumPx = 0, sumPy = 0, sumQx = 0, sumQy = 0;
  for (int i = 0; i < m; ++i) {
    if (qx[i] == x && qy[i] == y) {
      fx = px[i];
      fy = py[i];
      return;
    }
    const float ddx = x - qx[i];
    const float ddy = y - qy[i];
    const float w = 1.0f / (ddx * ddx + ddy * ddy);
    if (std::isinf(w)) {  // closer than float can tell apart: treat as a hit
      fx = px[i];
      fy = py[i];
      return;
    }
    weights[i] = w;
    sumW += w;
    sumPx += w * px[i];
    sumPy += w * py[i];
    sumQx += w * qx[i];
    sumQy += w * qy[i];
  }
  const float inv = 1.0f / sumW;
  const float pStarX = sumPx * inv, pStarY = sumPy * inv;
  const float qStarX = sumQx * inv, qStarY = sumQy * inv;
  float mu = 0;
  for (int i = 0; i < m; ++i) {
    const float hx = qx[i] - qStarX, hy = qy[i] - qStarY;
    mu += weights[i] * (hx * hx + hy * hy);
  }
  const float dX = x - qStarX, dY = y - qStarY;
  if (mu == 0.0f) {
    // All targets coincide: only a shift is determined.
    fx = pStarX + dX;
    fy = pStarY + dY;
    return;
  }
  float outX = pStarX, outY = pStarY;
  for (int i = 0; i < m; ++i) {
    const float hx = qx[i] - qStarX, hy = qy[i] - qStarY;
    const float dot = dX * hx + dY * hy;
    const float cross = dX * hy - dY * hx;
    const float k = weights[i] / mu;
    outX += k * (px[i] * dot + py[i] * cross);
    outY += k * (py[i] * dot - px[i] * cross);
  }
  fx = outX;
  fy = outY;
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
    std::vector<float> weights(static_cast<std::size_t>(m > 0 ? m : 1));
    for (long ci = begin; ci < end; ++ci) {
      const float x = static_cast<float>(columns[ci]);
      for (long ri = 0; ri < nRows; ++ri) {
        const float y = static_cast<float>(rows[ri]);
        float fx, fy;
        solveNode(x, y, px, py, qx, qy, m, weights.data(), fx, fy);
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
            const int x1 = static_cast<int>(std::ceil(X)), y1 = static_cast<int>(std::ceil(Y));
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
