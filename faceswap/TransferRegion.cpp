#include "faceswap/TransferRegion.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "faceswap/ParallelFor.h"

namespace {

int clampIndex(float v, int size) {
  if (!std::isfinite(v)) v = 0;
  // Truncation toward zero first, then the clamp: -0.5 and 0.7 both sample column 0.
  const float truncated = std::trunc(v);
  if (truncated < 0) return 0;
  if (truncated > static_cast<float>(size - 1)) return size - 1;
  return static_cast<int>(truncated);
}

}  // namespace

ChannelSums jawColorSums(const std::uint32_t* warpedBase, std::int32_t width, std::int32_t height,
                         const PixelWindow& drawnFace, const mm& jaw) {
  ChannelSums sums;
  if (width <= 0 || height <= 0) return sums;
  const PixelRect& r = drawnFace.rect;
  static constexpr std::uint8_t transparent[4] = {};
  for (int k = 0; k <= 16; ++k) {
    const int x = clampIndex(jaw.x[k], width);
    const int y = clampIndex(jaw.y[k], height);
    const auto* base =
        reinterpret_cast<const std::uint8_t*>(warpedBase + static_cast<std::size_t>(y) * width + x);
    const std::uint8_t* face = transparent;
    if (drawnFace.pixels && x >= r.x && x - r.x < r.width && y >= r.y && y - r.y < r.height)
      face = reinterpret_cast<const std::uint8_t*>(
          drawnFace.pixels + static_cast<std::size_t>(y - r.y) * r.width + (x - r.x));
    sums.r += base[0] - face[0];
    sums.g += base[1] - face[1];
    sums.b += base[2] - face[2];
  }
  return sums;
}

ChannelSums jawColorSums(const std::uint32_t* warpedBase, const std::uint32_t* drawnFace,
                         std::int32_t width, std::int32_t height, const mm& jaw) {
  return jawColorSums(warpedBase, width, height, PixelWindow{drawnFace, {0, 0, width, height}},
                      jaw);
}

rgbfix colorOffsetFromSums(const ChannelSums& sums) {
  return {sums.r / -17, sums.g / -17, sums.b / -17};
}

MaskBox cutOutWithMask(std::uint32_t* face, const std::uint32_t* mask, std::int32_t width,
                       std::int32_t height) {
  MaskBox box;
  box.minX = width - 1;
  box.minY = height - 1;
  box.maxX = 0;
  box.maxY = 0;
  if (width <= 0 || height <= 0) return box;
  // Bands of rows on all cores, each with its own box, merged after: the box and the cut-out
  // do not depend on the order of the visit.
  std::mutex merge;
  faceswap_detail::parallelFor(height, 64, [&](long begin, long end) {
    MaskBox part = box;
    for (int y = static_cast<int>(begin); y < end; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      const std::uint32_t* m = mask + row;
      std::uint32_t* f = face + row;
      for (int x = 0; x < width; ++x) f[x] = m[x] != 0 ? f[x] : 0;
      int first = 0;
      while (first < width && m[first] == 0) ++first;
      if (first == width) continue;
      int last = width - 1;
      while (m[last] == 0) --last;
      part.minX = std::min(part.minX, first);
      part.maxX = std::max(part.maxX, last);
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

PixelRect cloneRegion(const MaskBox& box, std::int32_t width, std::int32_t height) {
  if (box.empty) return {};
  const int left = box.minX > 2 ? box.minX - 2 : box.minX;
  const int top = box.minY > 2 ? box.minY - 2 : box.minY;
  const int right = box.maxX < width - 3 ? box.maxX + 2 : box.maxX;
  const int bottom = box.maxY < height - 3 ? box.maxY + 2 : box.maxY;
  return {left, top, right - left + 1, bottom - top + 1};
}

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
