#pragma once
// Smooth paths through points: centripetal-style Catmull-Rom (the transfer's mask) and
// Hermite (the point editor's clip curve). A path is kept as plain elements so that any
// drawing surface can replay it and tests can read its control points.

#include <optional>
#include <vector>

#include "platform/graphics/CGGeometry.h"

struct BezierPathElement {
  enum class Kind { MoveTo, CurveTo, Close };
  Kind kind = Kind::MoveTo;
  CGPoint point;     // the end point (MoveTo, CurveTo)
  CGPoint control1;  // CurveTo only
  CGPoint control2;  // CurveTo only
};

struct BezierPath {
  std::vector<BezierPathElement> elements;
  int curveCount() const;
  bool isClosed() const;
  // The smallest box holding every end point and control point (the curves lie inside it);
  // CGRectNull for a path without points.
  CGRect controlBounds() const;
};

// Null with fewer than 4 points. Open paths run from points[1] to points[count - 2].
std::optional<BezierPath> interpolateCGPointsWithCatmullRom(const std::vector<CGPoint>& points,
                                                            bool closed, float alpha);
// Null with fewer than 2 points.
std::optional<BezierPath> interpolateCGPointsWithHermite(const std::vector<CGPoint>& points,
                                                         bool closed);
