/*
 * Turns a list of points into cubic Bezier curves that pass through them, and measures the
 * resulting paths. Both interpolators walk the points once, emit one MoveTo, then one CurveTo per
 * segment, and finish with Close when asked. They differ in the control points: Catmull-Rom weighs
 * the neighbours by segment length, Hermite uses plain half differences. Neighbour indices wrap
 * around the list, which matters only for closed paths.
 */
#include "faceswap/PathInterpolation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "faceswap/FaceOutline.h"

int BezierPath::curveCount() const {
  int n = 0;
  for (const BezierPathElement& e : elements)
    if (e.kind == BezierPathElement::Kind::CurveTo) ++n;
  return n;
}

bool BezierPath::isClosed() const {
  return !elements.empty() && elements.back().kind == BezierPathElement::Kind::Close;
}

CGRect BezierPath::controlBounds() const {
  // The box starts inside out, so the first point sets all four sides. If no point is taken, x0
  // stays above x1 and the final test returns the null rectangle.
  CGFloat x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  auto take = [&](CGPoint p) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  };
  for (const BezierPathElement& e : elements) {
    if (e.kind == BezierPathElement::Kind::Close) continue;  // carries no point
    take(e.point);
    if (e.kind == BezierPathElement::Kind::CurveTo) {
      take(e.control1);
      take(e.control2);
    }
  }
  if (!(x0 <= x1) || !(y0 <= y1)) return CGRectNull;
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

namespace {

void moveTo(BezierPath& path, CGPoint p) {
  path.elements.push_back({BezierPathElement::Kind::MoveTo, p, {}, {}});
}

void curveTo(BezierPath& path, CGPoint end, CGPoint c1, CGPoint c2) {
  path.elements.push_back({BezierPathElement::Kind::CurveTo, end, c1, c2});
}

void closePath(BezierPath& path) {
  path.elements.push_back({BezierPathElement::Kind::Close, {}, {}, {}});
}

// The control point next to `near` on the segment near -> toward, given the previous point
// `before` and the segment lengths (raised to alpha) on either side.
CGPoint catmullRomControl(CGPoint toward, CGPoint before, CGPoint near, double lenNear,
                          double lenMiddle, float alpha) {
  // Coinciding points would make the denominator zero, so the control point falls back onto the
  // curve's own end.
  if (std::fabs(lenNear) < 1e-5) return near;
  const float na = std::pow(static_cast<float>(lenNear), alpha);
  const float na2 = std::pow(static_cast<float>(lenNear), 2 * alpha);
  const float ma = std::pow(static_cast<float>(lenMiddle), alpha);
  const float ma2 = std::pow(static_cast<float>(lenMiddle), 2 * alpha);
  // The three factors add up to the denominator, so moving all points moves the control point
  // equally. Lengths 4 and 1 with alpha 0.5 give na 2 and ma 1: weight 15, denominator 18, and 4 -
  // 1 + 15 = 18.
  const float weight = 2 * na2 + 3 * na * ma + ma2;
  const float denominator = 3 * na * (na + ma);
  const double x = (toward.x * static_cast<double>(na2) - before.x * static_cast<double>(ma2) +
                    near.x * static_cast<double>(weight)) /
                   static_cast<double>(denominator);
  const double y = (toward.y * static_cast<double>(na2) - before.y * static_cast<double>(ma2) +
                    near.y * static_cast<double>(weight)) /
                   static_cast<double>(denominator);
  return {x, y};
}

}  // namespace

std::optional<BezierPath> interpolateCGPointsWithCatmullRom(const std::vector<CGPoint>& points,
                                                            bool closed, float alpha) {
  const std::size_t count = points.size();
  if (count < 4) return std::nullopt;
  const std::size_t start = closed ? 0 : 1;
  // An open path uses its first and last points only to shape the neighbouring curves. Five points
  // give two curves, from points[1] to points[2] and on to points[3].
  const std::size_t end = closed ? count : count - 2;
  BezierPath path;
  for (std::size_t ii = start; ii < end; ++ii) {
    const CGPoint p1 = points[ii];
    const CGPoint p0 = ii == 0 ? points[count - 1] : points[ii - 1];
    const CGPoint p2 = points[(ii + 1) % count];
    const CGPoint p3 = points[(ii + 2) % count];
    const double len1 = pointLength(p1.x - p0.x, p1.y - p0.y);
    const double len2 = pointLength(p2.x - p1.x, p2.y - p1.y);
    const double len3 = pointLength(p3.x - p2.x, p3.y - p2.y);
    const CGPoint b1 = catmullRomControl(p2, p0, p1, len1, len2, alpha);
    // The same formula seen from the other end: p2 is the near point, p3 lies behind it and the
    // handle reaches back toward p1.
    const CGPoint b2 = catmullRomControl(p1, p3, p2, len3, len2, alpha);
    if (ii == start) moveTo(path, p1);
    curveTo(path, p2, b1, b2);
  }
  if (closed) closePath(path);
  return path;
}

std::optional<BezierPath> interpolateCGPointsWithHermite(const std::vector<CGPoint>& points,
                                                         bool closed) {
  const std::size_t count = points.size();
  if (count < 2) return std::nullopt;
  const std::size_t curves = closed ? count : count - 1;
  BezierPath path;
  for (std::size_t ii = 0; ii < curves; ++ii) {
    const CGPoint cur = points[ii];
    if (ii == 0) moveTo(path, cur);
    const CGPoint prev = ii == 0 ? points[count - 1] : points[ii - 1];
    const CGPoint next = points[(ii + 1) % count];
    // Half the step ahead plus half the step behind makes (next - prev) / 2. For x values 0, 6, 18
    // the tangent at 6 is 6 + 3 = 9. The first point of an open path has no step behind and keeps
    // the first half alone.
    CGPoint t1{(next.x - cur.x) * 0.5, (next.y - cur.y) * 0.5};
    if (ii > 0 || closed) {
      t1.x += (cur.x - prev.x) * 0.5;
      t1.y += (cur.y - prev.y) * 0.5;
    }
    const CGPoint e = points[(ii + 1) % count];
    // On the last curve of an open path this wraps to points[0], but the condition below keeps it
    // out of the tangent.
    const CGPoint after = points[(ii + 2) % count];
    // This tangent at e equals the t1 of the next round, so neighbouring curves meet without a
    // kink.
    CGPoint t2{(e.x - points[ii].x) * 0.5, (e.y - points[ii].y) * 0.5};
    if (ii < curves - 1 || closed) {
      t2.x += (after.x - e.x) * 0.5;
      t2.y += (after.y - e.y) * 0.5;
    }
    // A cubic Bezier handle is a third of the tangent. It is subtracted at e because the tangent
    // there points onward, away from this curve.
    curveTo(path, e, {cur.x + t1.x / 3, cur.y + t1.y / 3}, {e.x - t2.x / 3, e.y - t2.y / 3});
  }
  if (closed) closePath(path);
  return path;
}
