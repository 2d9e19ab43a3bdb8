#include "faceswap/MLSWarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "faceswap/RGBABuffer.h"
#include "parallel/ParallelFor.h"

namespace {

using parallel::parallelFor;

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
// Coordinates relative to the node keep the sums small; they run in double. Built for AVX-512,
// AVX2 and the baseline, the best one chosen when the program loads; the builds add the
// controls in different groupings, which can move a sum by its last bits but, short of a
// rounding step falling exactly there, not the single-precision position made from it.
__attribute__((target_clones("avx512f", "avx2", "default"))) void solveNode(
    double x, double y, const Controls& controls, float& fx, float& fy) {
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

// The displacement along one grid row, interpolated across every column block:
// out[x] = (1 - D) * g(lo) + D * g(hi). A pixel row inside a row block then needs only
// (1 - B) * upper[x] + B * lower[x], the same products in the same order as the full formula
// evaluated pixel by pixel.
struct ColumnStep {
  int lo, hi;
  float D;
};

void interpolateGridRow(const float* grid, const std::vector<ColumnStep>& steps, float* out) {
  const std::size_t W = steps.size();
  for (std::size_t x = 0; x < W; ++x) {
    const ColumnStep& s = steps[x];
    out[x] = (1 - s.D) * grid[s.lo] + s.D * grid[s.hi];
  }
}

// The displacements of one pixel row, between its block's two interpolated grid rows.
struct RowDisplacement {
  const float *upperX, *lowerX, *upperY, *lowerY;
  float B;
};

// One pixel: the source sampled bilinearly at (x + dx, y + dy), clamped to the picture, each
// channel truncated; alpha 255.
inline std::uint32_t samplePixel(const std::uint32_t* src, std::ptrdiff_t stride, int W, int H,
                                 int x, int y, float dx, float dy) {
  const double maxX = W - 1, maxY = H - 1;
  double X = static_cast<double>(x) + dx;
  X = X > maxX ? maxX : X;
  X = X >= 0 ? X : 0;  // NaN goes to 0 so that it can never index out of range
  double Y = static_cast<double>(y) + dy;
  Y = Y > maxY ? maxY : Y;
  Y = Y >= 0 ? Y : 0;
  const int x0 = static_cast<int>(X), y0 = static_cast<int>(Y);
  // Rounded up; X and Y are never negative here, so no library call is needed.
  const int x1 = X > x0 ? x0 + 1 : x0, y1 = Y > y0 ? y0 + 1 : y0;
  const float fx = static_cast<float>(X - x0), fy = static_cast<float>(Y - y0);
  const std::uint32_t s00 = src[y0 * stride + x0];
  const std::uint32_t s10 = src[y0 * stride + x1];
  const std::uint32_t s01 = src[y1 * stride + x0];
  const std::uint32_t s11 = src[y1 * stride + x1];
  auto channel = [&](int shift) -> std::uint32_t {
    const float c00 = static_cast<float>((s00 >> shift) & 0xFFu);
    const float c10 = static_cast<float>((s10 >> shift) & 0xFFu);
    const float c01 = static_cast<float>((s01 >> shift) & 0xFFu);
    const float c11 = static_cast<float>((s11 >> shift) & 0xFFu);
    const float v = ((1 - fx) * c00 + fx * c10) * (1 - fy) + ((1 - fx) * c01 + fx * c11) * fy;
    return (static_cast<std::uint32_t>(static_cast<int>(v)) & 0xFFu) << shift;
  };
  return 0xFF000000u | channel(0) | channel(8) | channel(16);
}

void sampleRowPlain(const std::uint32_t* src, std::ptrdiff_t stride, int W, int H, int y,
                    const RowDisplacement& d, int from, std::uint32_t* out) {
  const float B = d.B;
  for (int x = from; x < W; ++x) {
    const float dx = (1 - B) * d.upperX[x] + B * d.lowerX[x];
    const float dy = (1 - B) * d.upperY[x] + B * d.lowerY[x];
    out[x] = samplePixel(src, stride, W, H, x, y, dx, dy);
  }
}

#if defined(__x86_64__)
#define FACESWAP_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Eight source coordinates along one axis, base + d, clamped to 0 .. last as the plain path
// clamps them, split into the whole pixel and the fraction. The plain path adds in double,
// where base + d is exact, and rounds (base + d) - floor(base + d) to single precision; that
// is d - floor(d) for a whole base, which a single-precision subtraction rounds alike, being
// one correctly rounded operation on the same exact value. Beyond 2^24 (and for infinities and
// NaN) the floor is not taken: those lanes clamp, NaN to 0 as in the plain path.
struct Axis8 {
  __m256i whole;
  __m256 fraction;
};
FACESWAP_AVX2 Axis8 axis8(__m256 d, __m256i base, int last) {
  const __m256 big = _mm256_set1_ps(16777216.0f);
  const __m256 huge = _mm256_cmp_ps(d, big, _CMP_GE_OQ);
  const __m256 tiny =
      _mm256_or_ps(_mm256_cmp_ps(d, _mm256_sub_ps(_mm256_setzero_ps(), big), _CMP_LE_OQ),
                   _mm256_cmp_ps(d, d, _CMP_UNORD_Q));
  const __m256 safe = _mm256_andnot_ps(_mm256_or_ps(huge, tiny), d);
  const __m256 floor = _mm256_round_ps(safe, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m256 fraction = _mm256_sub_ps(safe, floor);
  const __m256i sum = _mm256_add_epi32(base, _mm256_cvttps_epi32(floor));
  const __m256i lastV = _mm256_set1_epi32(last);
  const __m256 beyond = _mm256_castsi256_ps(_mm256_or_si256(
      _mm256_cmpgt_epi32(sum, lastV),
      _mm256_and_si256(
          _mm256_cmpeq_epi32(sum, lastV),
          _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_setzero_ps(), _CMP_GT_OQ)))));
  const __m256 over = _mm256_or_ps(_mm256_andnot_ps(tiny, beyond), huge);
  const __m256 under = _mm256_andnot_ps(
      over,
      _mm256_or_ps(tiny, _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_setzero_si256(), sum))));
  __m256i whole = _mm256_andnot_si256(_mm256_castps_si256(under), sum);
  whole = _mm256_blendv_epi8(whole, lastV, _mm256_castps_si256(over));
  return Axis8{whole, _mm256_andnot_ps(_mm256_or_ps(over, under), fraction)};
}

// One channel of eight bilinear samples, truncated and put in its place.
template <int Shift>
FACESWAP_AVX2 __m256i channel8(__m256i s00, __m256i s10, __m256i s01, __m256i s11, __m256 fx,
                               __m256 fy, __m256 gx, __m256 gy) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  auto value = [byte](__m256i s) __attribute__((target("avx2"), always_inline)) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(s, Shift), byte));
  };
  const __m256 top = _mm256_mul_ps(
      _mm256_add_ps(_mm256_mul_ps(gx, value(s00)), _mm256_mul_ps(fx, value(s10))), gy);
  const __m256 bottom = _mm256_mul_ps(
      _mm256_add_ps(_mm256_mul_ps(gx, value(s01)), _mm256_mul_ps(fx, value(s11))), fy);
  return _mm256_slli_epi32(_mm256_and_si256(_mm256_cvttps_epi32(_mm256_add_ps(top, bottom)), byte),
                           Shift);
}

// Eight pixels at a time with AVX2: every lane performs the plain path's operations in the same
// order and precision (no fused multiply-add), so the pixels are the same bit for bit. Offsets
// into the source are 32-bit: the caller checks that the picture is small enough.
__attribute__((target("avx2"))) void sampleRowAvx2(const std::uint32_t* src, std::ptrdiff_t stride,
                                                   int W, int H, int y, const RowDisplacement& d,
                                                   std::uint32_t* out) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 B = _mm256_set1_ps(d.B);
  const __m256 oneMinusB = _mm256_sub_ps(one, B);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i rowY = _mm256_set1_epi32(y);
  const __m256i strideV = _mm256_set1_epi32(static_cast<int>(stride));
  const __m256i lastColumn = _mm256_set1_epi32(W - 1);
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    const __m256 dx = _mm256_add_ps(_mm256_mul_ps(oneMinusB, _mm256_loadu_ps(d.upperX + x)),
                                    _mm256_mul_ps(B, _mm256_loadu_ps(d.lowerX + x)));
    const __m256 dy = _mm256_add_ps(_mm256_mul_ps(oneMinusB, _mm256_loadu_ps(d.upperY + x)),
                                    _mm256_mul_ps(B, _mm256_loadu_ps(d.lowerY + x)));
    const Axis8 xa = axis8(dx, _mm256_add_epi32(_mm256_set1_epi32(x), lanes), W - 1);
    const Axis8 ya = axis8(dy, rowY, H - 1);
    const __m256i x0 = xa.whole;
    const __m256 fx = xa.fraction, fy = ya.fraction;
    const __m256i y0 = _mm256_mullo_epi32(ya.whole, strideV);
    // The next row down unless the fraction is zero.
    const __m256i y1 = _mm256_mullo_epi32(
        _mm256_sub_epi32(ya.whole,
                         _mm256_castps_si256(_mm256_cmp_ps(fy, _mm256_setzero_ps(), _CMP_GT_OQ))),
        strideV);
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    // Each lane reads its two horizontal neighbours as one 64-bit word. A lane on the last
    // column (x0 = W - 1, where X was clamped and fx is 0) reads the pair ending there instead
    // and takes its upper half for both: the second neighbour's weight is zero.
    const __m256i last = _mm256_cmpeq_epi32(x0, lastColumn);
    const __m256i start = _mm256_add_epi32(x0, last);  // last is -1 where true
    alignas(32) int top[8], bottom[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(top), _mm256_add_epi32(y0, start));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), _mm256_add_epi32(y1, start));
    auto pair = [src](int at) {
      long long word;  // two pixels, aligned to one only
      std::memcpy(&word, src + at, sizeof word);
      return word;
    };
    auto pairs = [&](const int* at, int i) __attribute__((target("avx2"), always_inline)) {
      return _mm256_set_epi64x(pair(at[i + 3]), pair(at[i + 2]), pair(at[i + 1]), pair(at[i]));
    };
    const __m256i evenOdd = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i t0 = _mm256_permutevar8x32_epi32(pairs(top, 0), evenOdd);
    const __m256i t1 = _mm256_permutevar8x32_epi32(pairs(top, 4), evenOdd);
    const __m256i b0 = _mm256_permutevar8x32_epi32(pairs(bottom, 0), evenOdd);
    const __m256i b1 = _mm256_permutevar8x32_epi32(pairs(bottom, 4), evenOdd);
    const __m256i s10 = _mm256_permute2x128_si256(t0, t1, 0x31);
    const __m256i s11 = _mm256_permute2x128_si256(b0, b1, 0x31);
    const __m256i s00 = _mm256_blendv_epi8(_mm256_permute2x128_si256(t0, t1, 0x20), s10, last);
    const __m256i s01 = _mm256_blendv_epi8(_mm256_permute2x128_si256(b0, b1, 0x20), s11, last);
    __m256i pixel = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    pixel = _mm256_or_si256(pixel, channel8<0>(s00, s10, s01, s11, fx, fy, gx, gy));
    pixel = _mm256_or_si256(pixel, channel8<8>(s00, s10, s01, s11, fx, fy, gx, gy));
    pixel = _mm256_or_si256(pixel, channel8<16>(s00, s10, s01, s11, fx, fy, gx, gy));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), pixel);
  }
  sampleRowPlain(src, stride, W, H, y, d, x, out);
}
#undef FACESWAP_AVX2

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

void sampleRow(const std::uint32_t* src, std::ptrdiff_t stride, int W, int H, int y,
               const RowDisplacement& d, std::uint32_t* out) {
#if defined(__x86_64__)
  // Offsets of the gathers are 32-bit.
  if (haveAvx2() && stride * static_cast<std::ptrdiff_t>(H) < (std::ptrdiff_t{1} << 31)) {
    sampleRowAvx2(src, stride, W, H, y, d, out);
    return;
  }
#endif
  sampleRowPlain(src, stride, W, H, y, d, 0, out);
}

}  // namespace

void mlsWarpPixels(const std::uint32_t* src, std::uint32_t* dst, std::int32_t width,
                   std::int32_t height, const float* px, const float* py, const float* qx,
                   const float* qy, std::int32_t m) {
  if (width <= 0 || height <= 0) return;
  const int W = width, H = height;
  const std::size_t pixels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  // Every output pixel reads source pixels anywhere in the picture, so a warp in place reads
  // from a copy.
  std::unique_ptr<std::uint32_t[]> copy;
  const auto srcAt = reinterpret_cast<std::uintptr_t>(src);
  const auto dstAt = reinterpret_cast<std::uintptr_t>(dst);
  if (srcAt < dstAt + pixels * 4 && dstAt < srcAt + pixels * 4) {
    copy.reset(new (std::nothrow) std::uint32_t[pixels]);
    if (!copy) return;
    parallelFor(H, 64, [&](long begin, long end) {
      const std::size_t from = static_cast<std::size_t>(begin) * W;
      std::memcpy(copy.get() + from, src + from, static_cast<std::size_t>(end - begin) * W * 4);
    });
    src = copy.get();
  }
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

  // Blocks of 5 pixels (fewer in the last) between two grid lines; a pixel l of a block of
  // `count` lies l / count of the way from the block's first line to its second.
  auto fraction = [](int l, int count) {
    return static_cast<float>(static_cast<double>(l) / count);
  };
  struct RowStep {
    int lo, hi;
    float B;
  };
  auto steps = [&](int size, long lastIndex, auto make) {
    std::vector<decltype(make(0, 0, 0.0f))> out;
    out.reserve(static_cast<std::size_t>(size));
    for (int v = 0, index = 0; v < size; v += 5, ++index) {
      const bool full = v + 5 < size;
      const int count = full ? 5 : size - v;
      const int hi = full ? index + 1 : static_cast<int>(lastIndex);
      for (int l = 0; l < count; ++l) out.push_back(make(index, hi, fraction(l, count)));
    }
    return out;
  };
  const std::vector<ColumnStep> columnSteps = steps(W, nCols - 1, [](int lo, int hi, float D) {
    return ColumnStep{lo, hi, D};
  });
  const std::vector<RowStep> rowSteps = steps(H, nRows - 1, [](int lo, int hi, float B) {
    return RowStep{lo, hi, B};
  });

  const std::ptrdiff_t stride = W;
  parallelFor(H, 16, [&](long begin, long end) {
    // The two grid rows around the current pixel row, interpolated along x; kept while the
    // rows stay inside one block.
    std::vector<float> upperX(static_cast<std::size_t>(W)), lowerX(upperX.size()),
        upperY(upperX.size()), lowerY(upperX.size());
    int upper = -1, lower = -1;
    for (long y = begin; y < end; ++y) {
      const RowStep& r = rowSteps[static_cast<std::size_t>(y)];
      if (r.lo != upper) {
        if (r.lo == lower) {
          upperX.swap(lowerX);
          upperY.swap(lowerY);
        } else {
          interpolateGridRow(dispX.data() + r.lo * nCols, columnSteps, upperX.data());
          interpolateGridRow(dispY.data() + r.lo * nCols, columnSteps, upperY.data());
        }
        upper = r.lo;
        lower = -1;
      }
      if (r.hi != lower) {
        interpolateGridRow(dispX.data() + r.hi * nCols, columnSteps, lowerX.data());
        interpolateGridRow(dispY.data() + r.hi * nCols, columnSteps, lowerY.data());
        lower = r.hi;
      }
      const RowDisplacement d{upperX.data(), lowerX.data(), upperY.data(), lowerY.data(), r.B};
      sampleRow(src, stride, W, H, static_cast<int>(y), d, dst + y * stride);
    }
  });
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
