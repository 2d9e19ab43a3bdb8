/*
 * Computes the numbers and pixel edits around a face transfer on plain arrays of 32-bit pixels.
 * Jaw points become pixels through one shared rule, so the columns marked for drawing include the
 * very pixels the colour sums read later. Those sums need the drawn face as it was before
 * cutOutWithMask clears it; the box which that call returns then feeds cloneRegion. Buffers belong
 * to the caller and are addressed row after row without gaps.
 */
#include "faceswap/TransferRegion.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "parallel/ParallelFor.h"

namespace {

// size must be at least 1. The limits are compared as floats, before the cast, because converting
// a float beyond the range of int is undefined: with size 100, 1e20 gives 99 and -3.2 gives 0.
int clampIndex(float v, int size) {
  if (!std::isfinite(v)) v = 0;
  // Truncation toward zero first, then the clamp: -0.5 and 0.7 both sample column 0.
  const float truncated = std::trunc(v);
  if (truncated < 0) return 0;
  if (truncated > static_cast<float>(size - 1)) return size - 1;
  return static_cast<int>(truncated);
}

// The first and last set mask pixels of a row; first is -1 when none is set.
struct RowSpan {
  int first = -1, last = -1;
};

// One pass over the row: the face cleared where the mask is not set, the span noted on the way.
RowSpan cutOutRow(std::uint32_t* face, const std::uint32_t* mask, int from, int to) {
  RowSpan span;
  for (int x = from; x < to; ++x) {
    if (mask[x] == 0) {
      face[x] = 0;
      continue;
    }
    if (span.first < 0) span.first = x;
    span.last = x;
  }
  return span;
}

// Does the work of cutOutRow eight pixels at a time and must give the same pixels and span, since
// the processor alone decides which of the two runs.
__attribute__((target("avx2"))) RowSpan cutOutRowAvx2(std::uint32_t* face,
                                                      const std::uint32_t* mask, int width) {
  RowSpan span;
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i unset =
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + x)), zero);
    auto* at = reinterpret_cast<__m256i*>(face + x);
    // unset is all ones where the mask is zero, so and-not clears those pixels and keeps the
    // others.
    _mm256_storeu_si256(at, _mm256_andnot_si256(unset, _mm256_loadu_si256(at)));
    // One bit per pixel, lowest for the leftmost. With mask pixels 2 and 5 set, set is 36: ctz
    // gives 2 and 31 - clz gives 31 - 26 = 5, so the span runs from x + 2 to x + 5.
    const unsigned set =
        ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unset))) & 0xFFu;
    // ctz and clz are undefined for 0.
    if (set == 0) continue;
    if (span.first < 0) span.first = x + __builtin_ctz(set);
    span.last = x + 31 - __builtin_clz(set);
  }
  // The last width % 8 pixels. They lie right of all the steps before, so a set pixel here always
  // moves last, but first only if none was found yet.
  const RowSpan tail = cutOutRow(face, mask, x, width);
  if (tail.first >= 0) {
    if (span.first < 0) span.first = tail.first;
    span.last = tail.last;
  }
  return span;
}

}  // namespace

// The picture must not be empty, as clampIndex needs a last column and row; the callers here check
// that first.
PixelPoint jawPixel(const mm& jaw, int k, std::int32_t width, std::int32_t height) {
  return {clampIndex(jaw.x[k], width), clampIndex(jaw.y[k], height)};
}

JawPixels jawFacePixels(const PixelWindow& drawnFace, std::int32_t width, std::int32_t height,
                        const mm& jaw) {
  JawPixels face{};
  if (width <= 0 || height <= 0 || !drawnFace.pixels) return face;
  const PixelRect& r = drawnFace.rect;
  for (int k = 0; k < kJawPointCount; ++k) {
    const auto [x, y] = jawPixel(jaw, k, width, height);
    // Window rows are rect.width apart, not the picture's width. A point outside the window keeps
    // the initial 0, whose zero alpha makes jawColorSums skip it.
    if (x >= r.x && x - r.x < r.width && y >= r.y && y - r.y < r.height)
      face[static_cast<std::size_t>(k)] =
          drawnFace.pixels[static_cast<std::size_t>(y - r.y) * r.width + (x - r.x)];
  }
  return face;
}

ChannelSums jawColorSums(const std::uint32_t* warpedBase, std::int32_t width, std::int32_t height,
                         const JawPixels& face, const mm& jaw) {
  ChannelSums sums;
  // The default count is the full 17, so it has to start from zero here.
  sums.count = 0;
  if (width <= 0 || height <= 0) return sums;
  for (int k = 0; k < kJawPointCount; ++k) {
    const auto [x, y] = jawPixel(jaw, k, width, height);
    const auto* base =
        reinterpret_cast<const std::uint8_t*>(warpedBase + static_cast<std::size_t>(y) * width + x);
    const auto* f = reinterpret_cast<const std::uint8_t*>(&face[static_cast<std::size_t>(k)]);
    // Counted as black, a point beyond the face's photo would darken the offset of every face
    // cut by its picture's edge.
    if (f[3] == 0) continue;
    ++sums.count;
    // Bytes widen to int before subtracting, so a difference can be negative; 17 points sum to at
    // most 4335 either way.
    sums.r += base[0] - f[0];
    sums.g += base[1] - f[1];
    sums.b += base[2] - f[2];
  }
  return sums;
}

ChannelSums jawColorSums(const std::uint32_t* warpedBase, std::int32_t width, std::int32_t height,
                         const PixelWindow& drawnFace, const mm& jaw) {
  return jawColorSums(warpedBase, width, height, jawFacePixels(drawnFace, width, height, jaw), jaw);
}

ChannelSums jawColorSums(const std::uint32_t* warpedBase, const std::uint32_t* drawnFace,
                         std::int32_t width, std::int32_t height, const mm& jaw) {
  return jawColorSums(warpedBase, width, height, PixelWindow{drawnFace, {0, 0, width, height}},
                      jaw);
}

std::vector<ColumnSpan> faceColumns(const PixelWindow& mask, std::int32_t width,
                                    std::int32_t height, const mm& jaw) {
  const PixelRect& r = mask.rect;
  std::vector<ColumnSpan> columns(static_cast<std::size_t>(std::max(0, r.height)));
  if (!mask.pixels || r.width <= 0) return columns;
  for (int y = 0; y < r.height; ++y) {
    const std::uint32_t* row = mask.pixels + static_cast<std::size_t>(y) * r.width;
    int first = 0;
    while (first < r.width && row[first] == 0) ++first;
    // A row without set pixels keeps the empty span {0, 0}. Past this check the backward scan
    // needs no bound, as it stops at first at the latest.
    if (first == r.width) continue;
    int last = r.width - 1;
    while (row[last] == 0) --last;
    columns[static_cast<std::size_t>(y)] = {first, last + 1};
  }
  if (width <= 0 || height <= 0) return columns;
  for (int k = 0; k < kJawPointCount; ++k) {
    const PixelPoint p = jawPixel(jaw, k, width, height);
    const int x = p.x - r.x, y = p.y - r.y;
    if (x < 0 || x >= r.width || y < 0 || y >= r.height) continue;
    ColumnSpan& c = columns[static_cast<std::size_t>(y)];
    // A jaw point at column 24 widens {10, 20} to {10, 25}. An empty row takes {24, 25} outright,
    // since a minimum with its begin of 0 would stretch the span to the window's left edge.
    c = c.begin < c.end ? ColumnSpan{std::min(c.begin, x), std::max(c.end, x + 1)}
                        : ColumnSpan{x, x + 1};
  }
  return columns;
}

rgbfix colorOffsetFromSums(const ChannelSums& sums) {
  if (sums.count <= 0) return {0, 0, 0};
  // The sums are base minus face; the negated count turns them round. With r = -50 over 16 points,
  // -50 / -16 gives 3: the face is redder, by 3 after rounding toward zero.
  return {sums.r / -sums.count, sums.g / -sums.count, sums.b / -sums.count};
}

MaskBox cutOutWithMask(std::uint32_t* face, const std::uint32_t* mask, std::int32_t width,
                       std::int32_t height) {
  MaskBox box;
  // The box starts inside out, so the first set pixel replaces all four limits through min and
  // max.
  box.minX = width - 1;
  box.minY = height - 1;
  box.maxX = 0;
  box.maxY = 0;
  if (width <= 0 || height <= 0) return box;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Bands of rows on all cores, each with its own box, merged after: the box and the cut-out
  // do not depend on the order of the visit.
  std::mutex merge;
  parallel::parallelFor(height, 64, [&](long begin, long end) {
    MaskBox part = box;
    for (int y = static_cast<int>(begin); y < end; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      const RowSpan span = avx2 ? cutOutRowAvx2(face + row, mask + row, width)
                                : cutOutRow(face + row, mask + row, 0, width);
      // The -1 of a row without set pixels would otherwise pull minX outside the picture.
      if (span.first < 0) continue;
      part.minX = std::min(part.minX, span.first);
      part.maxX = std::max(part.maxX, span.last);
      part.minY = std::min(part.minY, y);
      part.maxY = std::max(part.maxY, y);
      part.empty = false;
    }
    if (part.empty) return;
    const std::lock_guard<std::mutex> hold(merge);
    box.minX = std::min(box.minX, part.minX);
    box.maxX = std::max(box.maxX, part.maxX);
    box.minY = std::min(box.minY, part.minY);
    box.maxY = std::max(box.maxY, part.maxY);
    box.empty = false;
  });
  return box;
}

// A margin stops one pixel short of the image edge. At width 100, minX 3 moves to 1 but 2 stays;
// maxX 96 moves to 98 but 97 stays. Both ends are inclusive, hence the + 1 in the size.
PixelRect cloneRegion(const MaskBox& box, std::int32_t width, std::int32_t height) {
  if (box.empty) return {};
  const int left = box.minX > 2 ? box.minX - 2 : box.minX;
  const int top = box.minY > 2 ? box.minY - 2 : box.minY;
  const int right = box.maxX < width - 3 ? box.maxX + 2 : box.maxX;
  const int bottom = box.maxY < height - 3 ? box.maxY + 2 : box.maxY;
  return {left, top, right - left + 1, bottom - top + 1};
}

// For 1000 x 333 and limit 500, 333 * 500 / 1000 gives 166, less its remainder of 2 gives 164. The
// product is taken in 64 bits so that large sides do not overflow. An oversized square goes
// through the first case: 600 x 600 with limit 510 becomes 510 x 508.
PixelSize limitedRegionSize(std::int32_t width, std::int32_t height, std::int32_t limit) {
  auto other = [limit](std::int64_t shorter, std::int64_t longer) {
    std::int64_t m = shorter * limit / longer;
    m -= m % 4;
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, m));
  };
  if (width > limit && width >= height) return {limit, other(height, width)};
  if (height > width && height > limit) return {other(width, height), limit};
  return {width, height};
}
