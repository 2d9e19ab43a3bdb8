/*
 * Supplies the value arithmetic under the drawing code: structs are passed and returned by value,
 * so calls share no state and change nothing of the caller's. Rectangle functions reduce a
 * rectangle to its low corner and positive size through CGRectStandardize, usually by way of the
 * Min/Max getters, then compute on edges. A null rectangle, marked by an infinite origin, stands
 * for "no area at all" and is tested first so that infinities stay out of the arithmetic.
 * Transforms are built from the Make functions and combined by CGAffineTransformConcat, where
 * argument order decides which step acts first.
 */
#pragma once
// Plane geometry with the platform's names: points, sizes, rectangles and affine transforms.
// Rectangles may have negative sizes, as on the platform; the Get/Min/Max helpers standardise.

#include <algorithm>
#include <cmath>
#include <limits>

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0;
  CGFloat y = 0;
};

struct CGSize {
  CGFloat width = 0;
  CGFloat height = 0;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
};

// [a b 0; c d 0; tx ty 1] acting on row vectors: x' = a x + c y + tx, y' = b x + d y + ty.
struct CGAffineTransform {
  // The defaults form the identity, so a default-constructed transform leaves points unmoved
  // instead of collapsing them to the origin.
  CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

inline constexpr CGPoint CGPointZero{0, 0};
inline constexpr CGSize CGSizeZero{0, 0};
inline constexpr CGRect CGRectZero{{0, 0}, {0, 0}};
// Differs from CGRectZero, which is empty but still has a position and therefore still counts in a
// union.
inline constexpr CGRect CGRectNull{
    {std::numeric_limits<CGFloat>::infinity(), std::numeric_limits<CGFloat>::infinity()}, {0, 0}};
inline constexpr CGAffineTransform CGAffineTransformIdentity{1, 0, 0, 1, 0, 0};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline constexpr CGSize CGSizeMake(CGFloat w, CGFloat h) { return {w, h}; }
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
  return {{x, y}, {w, h}};
}

inline bool CGPointEqualToPoint(CGPoint p, CGPoint q) { return p.x == q.x && p.y == q.y; }
inline bool CGSizeEqualToSize(CGSize s, CGSize t) {
  return s.width == t.width && s.height == t.height;
}
// One infinite origin coordinate of either sign is enough; the size is not looked at.
inline bool CGRectIsNull(CGRect r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

inline CGRect CGRectStandardize(CGRect r) {
  if (CGRectIsNull(r)) return r;
  if (r.size.width < 0) {
    // The origin must move before the sign is flipped: x 10 with width -4 becomes x 6 with width
    // 4, covering the same span.
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

inline CGFloat CGRectGetMinX(CGRect r) { return CGRectStandardize(r).origin.x; }
inline CGFloat CGRectGetMinY(CGRect r) { return CGRectStandardize(r).origin.y; }
inline CGFloat CGRectGetWidth(CGRect r) { return std::fabs(r.size.width); }
inline CGFloat CGRectGetHeight(CGRect r) { return std::fabs(r.size.height); }
inline CGFloat CGRectGetMaxX(CGRect r) { return CGRectGetMinX(r) + CGRectGetWidth(r); }
inline CGFloat CGRectGetMaxY(CGRect r) { return CGRectGetMinY(r) + CGRectGetHeight(r); }
inline CGFloat CGRectGetMidX(CGRect r) { return CGRectGetMinX(r) + CGRectGetWidth(r) / 2; }
inline CGFloat CGRectGetMidY(CGRect r) { return CGRectGetMinY(r) + CGRectGetHeight(r) / 2; }

inline bool CGRectIsEmpty(CGRect r) {
  // A negative size is not empty, since it still covers area once standardised.
  return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0;
}
inline bool CGRectEqualToRect(CGRect r, CGRect s) {
  // Two nulls are equal whatever their other fields hold. Otherwise both are standardised, so x
  // 10, width -10 equals x 0, width 10.
  if (CGRectIsNull(r) || CGRectIsNull(s)) return CGRectIsNull(r) && CGRectIsNull(s);
  r = CGRectStandardize(r);
  s = CGRectStandardize(s);
  return CGPointEqualToPoint(r.origin, s.origin) && CGSizeEqualToSize(r.size, s.size);
}
inline bool CGRectContainsPoint(CGRect r, CGPoint p) {
  if (CGRectIsNull(r)) return false;
  // The minimum edges are inside and the maximum edges outside, so of two rectangles sharing an
  // edge only one claims a point on it, and an empty rectangle contains no point.
  return p.x >= CGRectGetMinX(r) && p.x < CGRectGetMaxX(r) && p.y >= CGRectGetMinY(r) &&
         p.y < CGRectGetMaxY(r);
}
// Whether `s` lies wholly inside `r` (edges may touch), as the platform answers.
inline bool CGRectContainsRect(CGRect r, CGRect s) {
  if (CGRectIsNull(r) || CGRectIsNull(s)) return false;
  return CGRectGetMinX(s) >= CGRectGetMinX(r) && CGRectGetMaxX(s) <= CGRectGetMaxX(r) &&
         CGRectGetMinY(s) >= CGRectGetMinY(r) && CGRectGetMaxY(s) <= CGRectGetMaxY(r);
}
inline CGRect CGRectOffset(CGRect r, CGFloat dx, CGFloat dy) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  r.origin.x += dx;
  r.origin.y += dy;
  return r;
}
inline CGRect CGRectInset(CGRect r, CGFloat dx, CGFloat dy) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // Must be caught here, because later helpers would read a negative size as a flipped but valid
  // rectangle. Width 10 inset by 5 leaves an empty rectangle of width 0; inset by 6 gives -2 and
  // so null. Negative insets grow the rectangle.
  if (r.size.width < 0 || r.size.height < 0) return CGRectNull;
  return r;
}
inline CGRect CGRectIntersection(CGRect r, CGRect s) {
  if (CGRectIsNull(r) || CGRectIsNull(s)) return CGRectNull;
  const CGFloat x0 = std::max(CGRectGetMinX(r), CGRectGetMinX(s));
  const CGFloat y0 = std::max(CGRectGetMinY(r), CGRectGetMinY(s));
  const CGFloat x1 = std::min(CGRectGetMaxX(r), CGRectGetMaxX(s));
  const CGFloat y1 = std::min(CGRectGetMaxY(r), CGRectGetMaxY(s));
  // The strict comparison keeps touching edges: spans 0 to 10 and 10 to 20 give x 10, width 0,
  // which is empty but not null. CGRectIntersectsRect tests for empty, so it answers false there.
  if (x1 < x0 || y1 < y0) return CGRectNull;
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
inline bool CGRectIntersectsRect(CGRect r, CGRect s) {
  return !CGRectIsEmpty(CGRectIntersection(r, s));
}
inline CGRect CGRectUnion(CGRect r, CGRect s) {
  // A null operand is skipped, as its infinite origin would stretch the result without limit. An
  // empty operand is not skipped and still extends the union to its position.
  if (CGRectIsNull(r)) return CGRectStandardize(s);
  if (CGRectIsNull(s)) return CGRectStandardize(r);
  const CGFloat x0 = std::min(CGRectGetMinX(r), CGRectGetMinX(s));
  const CGFloat y0 = std::min(CGRectGetMinY(r), CGRectGetMinY(s));
  const CGFloat x1 = std::max(CGRectGetMaxX(r), CGRectGetMaxX(s));
  const CGFloat y1 = std::max(CGRectGetMaxY(r), CGRectGetMaxY(s));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
// The smallest rectangle with integer corners that contains r.
inline CGRect CGRectIntegral(CGRect r) {
  if (CGRectIsNull(r)) return r;
  // Edges are rounded outwards rather than origin and size separately: x 0.5 with width 1 spans
  // 0.5 to 1.5, giving x 0, width 2.
  const CGFloat x0 = std::floor(CGRectGetMinX(r)), y0 = std::floor(CGRectGetMinY(r));
  const CGFloat x1 = std::ceil(CGRectGetMaxX(r)), y1 = std::ceil(CGRectGetMaxY(r));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

inline constexpr CGAffineTransform CGAffineTransformMake(CGFloat a, CGFloat b, CGFloat c, CGFloat d,
                                                         CGFloat tx, CGFloat ty) {
  return {a, b, c, d, tx, ty};
}
inline constexpr CGAffineTransform CGAffineTransformMakeTranslation(CGFloat tx, CGFloat ty) {
  return {1, 0, 0, 1, tx, ty};
}
inline constexpr CGAffineTransform CGAffineTransformMakeScale(CGFloat sx, CGFloat sy) {
  return {sx, 0, 0, sy, 0, 0};
}
inline CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
  // The angle is in radians; a positive one turns the x axis towards the y axis, which is
  // anticlockwise when y grows upwards.
  const CGFloat c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}
inline bool CGAffineTransformIsIdentity(CGAffineTransform t) {
  // Comparison is exact, so a transform that returns to identity only within rounding error
  // answers false.
  return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.tx == 0 && t.ty == 0;
}
inline bool CGAffineTransformEqualToTransform(CGAffineTransform t, CGAffineTransform u) {
  return t.a == u.a && t.b == u.b && t.c == u.c && t.d == u.d && t.tx == u.tx && t.ty == u.ty;
}
// t1 then t2.
inline CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
  // The first translation passes through the second transform's matrix: moving by 10 then scaling
  // by 2 gives tx 20, while scaling first gives tx 10.
  return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
// The platform's Translate/Scale/Rotate prepend the new step: it acts first on points.
inline CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, CGFloat tx, CGFloat ty) {
  // With t scaling by 2, translating by 10 sends x 1 to 11 and then to 22, so the offset is
  // measured in t's input units.
  return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
inline CGAffineTransform CGAffineTransformScale(CGAffineTransform t, CGFloat sx, CGFloat sy) {
  return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
inline CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, CGFloat angle) {
  return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}
// A singular transform is returned unchanged, as the platform does.
inline CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) {
  const CGFloat det = t.a * t.d - t.b * t.c;
  // Callers cannot tell this case from the result, so test the determinant first where it matters.
  if (det == 0 || !std::isfinite(det)) return t;
  const CGFloat a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
  // The translation uses the inverted a to d computed above: scale 2 with tx 10 inverts to scale
  // 0.5 with tx -5, taking 16 back to 3.
  return {a, b, c, d, -(t.tx * a + t.ty * c), -(t.tx * b + t.ty * d)};
}
inline CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}
inline CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
  // Translation is left out because a size has no position. Components can come out negative, for
  // example under a flip.
  return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}
// The bounding box of the transformed corners.
inline CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  // All four corners are needed, since rotation or shear can make any of them the extreme. A
  // quarter turn takes origin 0,0 and size 4 by 2 to about x -2, y 0, size 2 by 4.
  const CGPoint corners[4] = {
      CGPointApplyAffineTransform(r.origin, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y}, t),
      CGPointApplyAffineTransform({r.origin.x, r.origin.y + r.size.height}, t),
      CGPointApplyAffineTransform({r.origin.x + r.size.width, r.origin.y + r.size.height}, t)};
  CGFloat x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const CGPoint& p : corners) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
