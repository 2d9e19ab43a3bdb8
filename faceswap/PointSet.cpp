/*
 * Judges whether landmark points are usable, shifts them in place, and adds a colour offset to an
 * image. The face test builds on the near-image test, while the range test stands alone and needs
 * no image size. The colour path unpacks the image into an RGBA buffer, changes its bytes and
 * wraps them as a new image.
 */
#include "faceswap/PointSet.h"

#include <algorithm>
#include <cmath>

#include "faceswap/RGBABuffer.h"

bool pointsInRange(const mm& points, int count) {
  // A negative count checks no points and returns true, so callers must judge the count
  // themselves.
  const int n = std::clamp(count, 0, 256);
  // Written so that NaN fails too.
  for (int i = 0; i < n; ++i)
    if (!(std::fabs(points.x[i]) <= kMaxPointCoordinate) ||
        !(std::fabs(points.y[i]) <= kMaxPointCoordinate))
      return false;
  return true;
}

bool pointsNearImage(const mm& points, int count, double width, double height) {
  if (!(width > 0) || !(height > 0)) return false;
  const int n = std::clamp(count, 0, 256);
  for (int i = 0; i < n; ++i) {
    const double x = points.x[i], y = points.y[i];
    // On a width of 100, x may run from -100 to 200; NaN fails both comparisons and is refused.
    if (!(x >= -width && x <= 2 * width) || !(y >= -height && y <= 2 * height)) return false;
  }
  return true;
}

bool pointsHoldFace(const mm& points, double width, double height) {
  if (points.np != kFacePointCount) return false;
  // This also rules out NaN, which would upset the ordering minmax_element relies on.
  if (!pointsNearImage(points, kFacePointCount, width, height)) return false;
  const auto [left, right] = std::minmax_element(points.x, points.x + kFacePointCount);
  const auto [top, bottom] = std::minmax_element(points.y, points.y + kFacePointCount);
  return *right - *left >= 1 && *bottom - *top >= 1;
}

void offsetPoints(mm* points, float dx, float dy) {
  if (!points) return;
  // np comes from point files too; never walk past the arrays whatever it says.
  const int n = std::min(points->np, std::int32_t{256});
  for (int i = 0; i < n; ++i) {
    points->x[i] += dx;
    points->y[i] += dy;
  }
}

UIImagePtr offsetImageColor(const UIImagePtr& image, std::int32_t r, std::int32_t g,
                            std::int32_t b) {
  RGBABuffer buffer;
  if (imageToRGBA(image, &buffer, 0) != 0) return nullptr;
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.pixels);
  const std::size_t count =
      static_cast<std::size_t>(buffer.width) * static_cast<std::size_t>(buffer.height);
  // 64-bit sums: an offset near INT32_MAX must clamp, not wrap.
  auto add = [](std::uint8_t value, std::int32_t offset) {
    // For example, 250 + 10 gives 255 and 5 - 10 gives 0.
    return static_cast<std::uint8_t>(
        std::clamp<std::int64_t>(std::int64_t{value} + offset, 0, 255));
  };
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = bytes + 4 * i;
    p[0] = add(p[0], r);
    p[1] = add(p[1], g);
    p[2] = add(p[2], b);
  }
  UIImagePtr result = imageFromRGBA(buffer, 0, 1);
  // The pixels are released here only when no image was made from them.
  if (!result) freeRGBAData(nullptr, buffer.pixels);
  return result;
}

UIImagePtr applyColorFix(const UIImagePtr& image, const rgbfix& fix) {
  return offsetImageColor(image, fix.r, fix.g, fix.b);
}
