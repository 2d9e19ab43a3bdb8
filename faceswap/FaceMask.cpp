#include "faceswap/FaceMask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/graphics/CGContext.h"

namespace {

void fillPath(const CGContextRef& context, const BezierPath& path) {
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  CGContextSetRGBFillColor(context, 1, 0, 0, 1);
  CGContextBeginPath(context);
  for (const BezierPathElement& e : path.elements) {
    switch (e.kind) {
      case BezierPathElement::Kind::MoveTo:
        CGContextMoveToPoint(context, e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::CurveTo:
        CGContextAddCurveToPoint(context, e.control1.x, e.control1.y, e.control2.x, e.control2.y,
                                 e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::Close:
        CGContextClosePath(context);
        break;
    }
  }
  CGContextFillPath(context);
}

// True when a context over `rect` with its origin moved by (-rect.x, -rect.y) pixels places
// every point of the path at the same fixed-point device position as a context over the whole
// picture, less exactly that shift. Each context forms its device coordinates by one sum from
// the point (x, H - y against x - rect.x, (H - rect.y) - y) and rounds them to 1/256 of a
// pixel; from there the rasteriser works in whole fixed-point steps relative to the points, so
// the filled pixels are then the same, only shifted. The sums round differently in rare cases
// (a point very close to a rounding step); those are drawn over the whole picture.
bool shiftIsExact(const BezierPath& path, int H, const PixelRect& rect) {
  auto fixedPoint = [](double v) { return std::nearbyint(v * 256); };
  auto exact = [&](CGPoint p) {
    const volatile double wholeX = p.x;
    const volatile double partX = p.x + static_cast<double>(-rect.x);
    const volatile double wholeY = -p.y + static_cast<double>(H);
    const volatile double partY = -p.y + static_cast<double>(H - rect.y);
    return fixedPoint(wholeX) - 256.0 * rect.x == fixedPoint(partX) &&
           fixedPoint(wholeY) - 256.0 * rect.y == fixedPoint(partY);
  };
  for (const BezierPathElement& e : path.elements) {
    if (e.kind == BezierPathElement::Kind::Close) continue;
    if (!exact(e.point)) return false;
    if (e.kind == BezierPathElement::Kind::CurveTo && (!exact(e.control1) || !exact(e.control2)))
      return false;
  }
  return true;
}

// Only which mask pixels are set is read. Drawn in cairo's own word order (the same
// premultiplied values as RGBA, the bytes swapped) the fill goes straight into the buffer,
// without a shadow picture to clear, fill from the buffer and copy back.
CGContextRef maskContextForBuffer(const RGBABuffer& buffer) {
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (!space || !buffer.pixels || buffer.width <= 0 || buffer.height <= 0) return nullptr;
  const auto width = static_cast<std::size_t>(buffer.width);
  return CGBitmapContextCreate(buffer.pixels, width, static_cast<std::size_t>(buffer.height), 8,
                               width * 4, space,
                               kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
}

struct FreePixels {
  void operator()(std::uint32_t* pixels) const { std::free(pixels); }
};

}  // namespace

std::optional<BezierPath> maskPath(const mm& outline, int height) {
  std::vector<CGPoint> points;
  points.reserve(27);
  const float top = static_cast<float>(height - 1);
  for (int i = 0; i < 27; ++i) points.push_back({outline.x[i], top - outline.y[i]});
  return interpolateCGPointsWithCatmullRom(points, true, 1.0f);
}

PixelRect pathPixels(const BezierPath& path, int width, int height, int margin) {
  const CGRect box = path.controlBounds();
  if (CGRectIsNull(box)) return {};
  const double minX = box.origin.x, maxX = box.origin.x + box.size.width;
  const double minY = box.origin.y, maxY = box.origin.y + box.size.height;
  // Rows counted from the top: y up becomes height - y.
  auto clampTo = [](double v, int hi) {
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi)));
  };
  const int x0 = clampTo(std::floor(minX) - margin, width);
  const int x1 = clampTo(std::ceil(maxX) + margin, width);
  const int y0 = clampTo(std::floor(height - maxY) - margin, height);
  const int y1 = clampTo(std::ceil(height - minY) + margin, height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::string drawMask(const RGBABuffer& window, const PixelRect& rect, int width, int height,
                     const BezierPath& path) {
  if (shiftIsExact(path, height, rect)) {
    CGContextRef context = maskContextForBuffer(window);
    if (!context) return "no drawing context for the face mask";
    // The picture's y-up space seen from the window: its bottom edge lies
    // height - rect.height - rect.y rows below the window's.
    CGContextTranslateCTM(context, -rect.x, -(height - rect.height - rect.y));
    fillPath(context, path);
    return {};
  }
  // When a point would land differently through the shifted origin, the whole picture is drawn
  // and the window copied out of it.
  RGBABuffer whole;
  allocImageBuffer(&whole, width, height);
  const std::unique_ptr<std::uint32_t, FreePixels> owned(whole.pixels);
  if (!whole.pixels) return "out of memory for the face mask";
  CGContextRef context = maskContextForBuffer(whole);
  if (!context) return "no drawing context for the face mask";
  fillPath(context, path);
  context.reset();
  for (int y = 0; y < rect.height; ++y)
    std::memcpy(window.pixels + static_cast<std::size_t>(y) * rect.width,
                whole.pixels + static_cast<std::size_t>(rect.y + y) * width + rect.x,
                static_cast<std::size_t>(rect.width) * 4);
  return {};
}
