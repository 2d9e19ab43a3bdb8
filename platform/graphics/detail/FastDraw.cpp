/*
 * Writes image pixels straight into a context's bytes, replacing what was there, by two routes: a
 * one-to-one copy for flips and quarter turns, and an area average for downscales. Both work
 * backwards, finding for each device pixel of the box the source pixels that belong to it. The
 * copy relies on its caller for the form of the mapping, while the downscale checks it and refuses
 * before writing anything. Neither compares the box with the target's size, so the caller must
 * pass a box that lies within it.
 */
#include "platform/graphics/detail/FastDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform_detail {
namespace {

inline void store(const DeviceTarget& target, std::uint8_t* p, const std::uint8_t rgba[4]) {
  const PixelLayout& l = target.layout;
  // The weights add up to 256, so the shift divides by their sum and 128 rounds: white gives
  // (65280 + 128) >> 8 = 255. Alpha is dropped.
  if (l.grey) {
    *p = static_cast<std::uint8_t>((rgba[0] * 77u + rgba[1] * 150u + rgba[2] * 29u + 128u) >> 8);
    return;
  }
  p[l.r] = rgba[0];
  p[l.g] = rgba[1];
  p[l.b] = rgba[2];
  if (l.a >= 0) {
    p[l.a] = rgba[3];
  } else {
    p[6 - l.r - l.g - l.b] = 255;  // the skipped byte is the one offset left
  }
}

inline int pixelBytes(const DeviceTarget& target) { return target.layout.grey ? 1 : 4; }

// The weighted source pixels of every output pixel in flat arrays. Output k, counted from the
// start of the box, owns entries first[k] up to but not including first[k + 1], so `first` needs
// one closing entry more than there are outputs.
struct Taps {
  std::vector<int> first;  // per output: index into `source`/`weight`
  std::vector<int> source;
  std::vector<float> weight;
};

// Output pixels [begin, end) of a device axis where image pixel i covers
// [origin + i * scale, origin + (i + 1) * scale).
Taps areaTaps(int begin, int end, double origin, double scale, int sourceSize) {
  Taps taps;
  for (int o = begin; o < end; ++o) {
    taps.first.push_back(static_cast<int>(taps.source.size()));
    // The output pixel's span in source pixels. With origin 0 and scale 0.4, output 1 spans 2.5 to
    // 5: half of pixel 2 and all of 3 and 4, giving weights 0.2, 0.4 and 0.4 after the division by
    // 2.5.
    const double lo = std::clamp((o - origin) / scale, 0.0, static_cast<double>(sourceSize));
    const double hi = std::clamp((o + 1 - origin) / scale, 0.0, static_cast<double>(sourceSize));
    const int i0 = static_cast<int>(std::floor(lo));
    const int i1 = std::min(sourceSize, static_cast<int>(std::ceil(hi)));
    double total = 0;
    const std::size_t start = taps.weight.size();
    for (int i = i0; i < i1; ++i) {
      const double overlap = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
      if (overlap <= 0) continue;
      taps.source.push_back(i);
      taps.weight.push_back(static_cast<float>(overlap));
      total += overlap;
    }
    if (taps.weight.size() == start) {  // at the very edge: take the nearest pixel
      taps.source.push_back(std::clamp(i0, 0, sourceSize - 1));
      taps.weight.push_back(1);
      total = 1;
    }
    // Weights that sum to 1 keep flat areas at their exact level, also where the span was cut off
    // at the image's edge.
    for (std::size_t k = start; k < taps.weight.size(); ++k)
      taps.weight[k] = static_cast<float>(taps.weight[k] / total);
  }
  taps.first.push_back(static_cast<int>(taps.source.size()));
  return taps;
}

}  // namespace

void copyAligned(const CGImage& image, const Affine& m, const DeviceTarget& target, Box box) {
  // Invert the mapping; its entries are 0 or +-1, so the inverse is its transpose-like swap.
  const double det = m.xx * m.yy - m.xy * m.yx;
  const double ixx = m.yy / det, ixy = -m.xy / det, iyx = -m.yx / det, iyy = m.xx / det;
  const double ix0 = -(ixx * m.x0 + ixy * m.y0), iy0 = -(iyx * m.x0 + iyy * m.y0);
  // Whole source steps per device step, rounded so that walking a row gathers no error. Flipping
  // an image 10 pixels wide (xx -1, x0 10) gives ax = -1 and cx = floor(9.5) = 9: device column 0
  // reads source column 9, column 1 reads 8.
  const int ax = static_cast<int>(std::lround(ixx)), bx = static_cast<int>(std::lround(ixy));
  const int ay = static_cast<int>(std::lround(iyx)), by = static_cast<int>(std::lround(iyy));
  // Pixel centres map onto pixel centres: floor of the mapped centre, integer parts apart.
  const int cx = static_cast<int>(std::floor(0.5 * ax + 0.5 * bx + ix0 + 1e-9));
  const int cy = static_cast<int>(std::floor(0.5 * ay + 0.5 * by + iy0 + 1e-9));
  const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
  const int step = pixelBytes(target);
  // Source and target rows then run the same way in the same byte order and can be copied whole. A
  // vertical flip qualifies too, since `by` may be -1.
  const bool plainRows = ax == 1 && ay == 0 && !target.layout.grey && target.layout.r == 0 &&
                         target.layout.g == 1 && target.layout.b == 2 && target.layout.a == 3;
  // Source words hold R, G, B, A from the low byte up; place each at its target offset.
  const PixelLayout& l = target.layout;
  // The four offsets add up to 6: with r 2, g 1, b 0 and no alpha, the skipped byte is 6 - 3 = 3.
  const int skipped = l.a >= 0 ? l.a : 6 - l.r - l.g - l.b;
  const std::uint32_t fill = l.a >= 0 ? 0u : (0xFFu << (8 * skipped));
  auto shuffle = [&, rs = 8 * l.r, gs = 8 * l.g, bs = 8 * l.b, as = 8 * skipped](std::uint32_t v) {
    const std::uint32_t alpha = l.a >= 0 ? ((v >> 24) << as) : fill;
    return ((v & 0xFF) << rs) | (((v >> 8) & 0xFF) << gs) | (((v >> 16) & 0xFF) << bs) | alpha;
  };
  // Quarter turns read the source down its columns; tiles keep both sides in cache.
  constexpr int kTile = 64;
  for (int ty = box.y0; ty < box.y1; ty += kTile) {
    const int tyEnd = std::min(box.y1, ty + kTile);
    // Plain rows have no columns to walk, so one tile takes the box's full width.
    for (int tx = box.x0; tx < box.x1; tx += (plainRows ? box.x1 - box.x0 : kTile)) {
      const int txEnd = plainRows ? box.x1 : std::min(box.x1, tx + kTile);
      for (int dy = ty; dy < tyEnd; ++dy) {
        std::uint8_t* out = target.data + static_cast<std::size_t>(dy) * target.bytesPerRow +
                            static_cast<std::size_t>(tx) * step;
        int sx = ax * tx + bx * dy + cx;
        int sy = ay * tx + by * dy + cy;
        // A run that would leave the image is not copied here; it falls through to the clamped
        // loop at the end.
        if (plainRows && sx >= 0 && sx + (txEnd - tx) <= w && sy >= 0 && sy < h) {
          std::copy_n(image.row(static_cast<std::size_t>(sy)) + static_cast<std::size_t>(sx) * 4,
                      static_cast<std::size_t>(txEnd - tx) * 4, out);
          continue;
        }
        const int n = txEnd - tx;
        // The source position moves in a straight line, so if both ends of the run are inside the
        // image, everything between them is.
        const int lastX = sx + ax * (n - 1), lastY = sy + ay * (n - 1);
        const bool inside = std::min(sx, lastX) >= 0 && std::max(sx, lastX) < w &&
                            std::min(sy, lastY) >= 0 && std::max(sy, lastY) < h;
        if (inside && !target.layout.grey) {
          // Whole words: one byte shuffle per pixel.
          const std::uint8_t* base = image.pixels();
          const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(image.bytesPerRow());
          const std::uint8_t* src = base + sy * stride + static_cast<std::ptrdiff_t>(sx) * 4;
          // Bytes from one source pixel to the next: 4 for upright rows, -4 for a mirrored row,
          // plus or minus a whole stride for a quarter turn.
          const std::ptrdiff_t advance = ay * stride + ax * 4;
          for (int i = 0; i < n; ++i, src += advance, out += 4) {
            std::uint32_t v;
            // memcpy, because neither side is known to be aligned to 4 bytes.
            std::memcpy(&v, src, 4);
            const std::uint32_t word = shuffle(v);
            std::memcpy(out, &word, 4);
          }
          continue;
        }
        for (int dx = tx; dx < txEnd; ++dx, out += step, sx += ax, sy += ay) {
          // Reached by grey targets and by runs that cross the image's edge; clamping repeats the
          // border pixel instead of reading outside the image.
          const int px = std::clamp(sx, 0, w - 1), py = std::clamp(sy, 0, h - 1);
          store(target, out,
                image.row(static_cast<std::size_t>(py)) + static_cast<std::size_t>(px) * 4);
        }
      }
    }
  }
}

bool scaleByArea(const CGImage& image, const Affine& m, const DeviceTarget& target, Box box) {
  auto near = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
  if (!near(m.xy, 0) || !near(m.yx, 0) || m.xx <= 0 || m.yy <= 0 || m.xx > 1 + 1e-9 ||
      m.yy > 1 + 1e-9)
    return false;
  const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
  const double right = m.x0 + w * m.xx, bottom = m.y0 + h * m.yy;
  // With an edge between device pixels, the border pixels would be partly covered and need
  // blending with what is beneath, which this route cannot do.
  if (!near(m.x0, std::round(m.x0)) || !near(m.y0, std::round(m.y0)) ||
      !near(right, std::round(right)) || !near(bottom, std::round(bottom)))
    return false;
  // The average is separable: each source row is first reduced across its columns, then the
  // reduced rows are summed with the row weights.
  const Taps columns = areaTaps(box.x0, box.x1, m.x0, m.xx, w);
  const Taps rows = areaTaps(box.y0, box.y1, m.y0, m.yy, h);
  const int outW = box.x1 - box.x0;
  std::vector<float> accumulated(static_cast<std::size_t>(outW) * 4);
  // Neighbouring output rows share a source row at their border; keep the last two source
  // rows' horizontal passes so each is computed once.
  struct CachedRow {
    int source = -1;
    std::vector<float> values;
  };
  CachedRow cache[2];
  for (CachedRow& c : cache) c.values.resize(static_cast<std::size_t>(outW) * 4);
  auto horizontalPass = [&](int sourceRow) -> const float* {
    for (CachedRow& c : cache)
      if (c.source == sourceRow) return c.values.data();
    // Source rows are requested in rising order, so the lower index is the older one, and -1 marks
    // an unused slot that goes first. The returned pointer holds only until its slot is refilled,
    // so the caller adds the row up before asking for another.
    CachedRow& slot = cache[0].source < cache[1].source ? cache[0] : cache[1];
    slot.source = sourceRow;
    const std::uint8_t* src = image.row(static_cast<std::size_t>(sourceRow));
    float* out = slot.values.data();
    for (int ox = 0; ox < outW; ++ox, out += 4) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int k = columns.first[ox]; k < columns.first[ox + 1]; ++k) {
        const std::uint8_t* p = src + static_cast<std::size_t>(columns.source[k]) * 4;
        const float wx = columns.weight[k];
        r += p[0] * wx;
        g += p[1] * wx;
        b += p[2] * wx;
        a += p[3] * wx;
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = a;
    }
    return slot.values.data();
  };
  const int step = pixelBytes(target);
  for (int oy = 0; oy < box.y1 - box.y0; ++oy) {
    std::fill(accumulated.begin(), accumulated.end(), 0.0f);
    for (int t = rows.first[oy]; t < rows.first[oy + 1]; ++t) {
      const float* h = horizontalPass(rows.source[t]);
      const float wy = rows.weight[t];
      for (std::size_t i = 0; i < accumulated.size(); ++i) accumulated[i] += h[i] * wy;
    }
    std::uint8_t* out = target.data + static_cast<std::size_t>(box.y0 + oy) * target.bytesPerRow +
                        static_cast<std::size_t>(box.x0) * step;
    for (int ox = 0; ox < outW; ++ox, out += step) {
      std::uint8_t rgba[4];
      // Adding 0.5 before the cast rounds to the nearest value; the clamp catches float sums that
      // stray slightly past 255.
      for (int k = 0; k < 4; ++k)
        rgba[k] = static_cast<std::uint8_t>(
            std::clamp(accumulated[static_cast<std::size_t>(ox) * 4 + k] + 0.5f, 0.0f, 255.0f));
      // Premultiplied colour can never exceed its alpha.
      for (int k = 0; k < 3; ++k) rgba[k] = std::min(rgba[k], rgba[3]);
      store(target, out, rgba);
    }
  }
  return true;
}

}  // namespace platform_detail
