#include "faceswap/PathInterpolation.h"

#include <gtest/gtest.h>

namespace {

using Kind = BezierPathElement::Kind;

TEST(CatmullRomPath, PointCountsAndShape) {
  const std::vector<CGPoint> three = {{0, 0}, {10, 0}, {10, 10}};
  EXPECT_FALSE(interpolateCGPointsWithCatmullRom(three, true, 1.0f));
  EXPECT_FALSE(interpolateCGPointsWithCatmullRom({}, false, 0.5f));

  const std::vector<CGPoint> four = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const auto open = interpolateCGPointsWithCatmullRom(four, false, 1.0f);
  ASSERT_TRUE(open);
  ASSERT_EQ(open->elements.size(), 2u);
  EXPECT_EQ(open->elements[0].kind, Kind::MoveTo);
  EXPECT_EQ(open->elements[0].point.x, 10);
  EXPECT_EQ(open->elements[0].point.y, 0);
  EXPECT_EQ(open->elements[1].kind, Kind::CurveTo);
  EXPECT_EQ(open->elements[1].point.x, 10);
  EXPECT_EQ(open->elements[1].point.y, 10);
  EXPECT_FALSE(open->isClosed());

  const auto closed = interpolateCGPointsWithCatmullRom(four, true, 1.0f);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->curveCount(), 4);
  EXPECT_TRUE(closed->isClosed());
  EXPECT_EQ(closed->elements[0].point.x, 0);
  EXPECT_EQ(closed->elements[4].point.x, 0);  // the fourth curve returns to the start
  EXPECT_EQ(closed->elements[4].point.y, 0);
}

TEST(CatmullRomPath, ControlPoints) {
  // A square traced with alpha 1: the control points of the first side follow the formula.
  const std::vector<CGPoint> pts = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const auto path = interpolateCGPointsWithCatmullRom(pts, true, 1.0f);
  ASSERT_TRUE(path);
  // Segment 0: p0 = (0,10), p1 = (0,0), p2 = (10,0), p3 = (10,10); all lengths 10.
  // b1 = (p2*100 - p0*100 + p1*(200+300+100)) / (3*10*20) = ((1000,0) - (0,1000)) / 600.
  const BezierPathElement& c = path->elements[1];
  EXPECT_NEAR(c.control1.x, 1000.0 / 600, 1e-9);
  EXPECT_NEAR(c.control1.y, -1000.0 / 600, 1e-9);
  EXPECT_NEAR(c.control2.x, 10 - 1000.0 / 600, 1e-9);
  EXPECT_NEAR(c.control2.y, -1000.0 / 600, 1e-9);
}

TEST(CatmullRomPath, RepeatedPointsNeverDivideByZero) {
  const std::vector<CGPoint> pts = {{5, 5}, {5, 5}, {20, 5}, {20, 5}, {30, 30}};
  const auto path = interpolateCGPointsWithCatmullRom(pts, true, 1.0f);
  ASSERT_TRUE(path);
  // Segment 1 starts at p1 = (5,5) whose predecessor is the same point: b1 is p1 itself.
  const BezierPathElement& second = path->elements[2];
  EXPECT_EQ(second.control1.x, 5);
  EXPECT_EQ(second.control1.y, 5);
  // Segment 1 ends at (20,5) followed by the same point: b2 is p2 itself.
  EXPECT_EQ(second.control2.x, 20);
  EXPECT_EQ(second.control2.y, 5);
  for (const BezierPathElement& e : path->elements) {
    EXPECT_TRUE(std::isfinite(e.control1.x) && std::isfinite(e.control1.y));
    EXPECT_TRUE(std::isfinite(e.control2.x) && std::isfinite(e.control2.y));
  }
  // Every point the same: still a path, all of it at that point.
  const std::vector<CGPoint> same(6, CGPoint{3, 4});
  const auto dot = interpolateCGPointsWithCatmullRom(same, true, 1.0f);
  ASSERT_TRUE(dot);
  for (const BezierPathElement& e : dot->elements)
    if (e.kind == Kind::CurveTo) {
      EXPECT_EQ(e.control1.x, 3);
    }
}

TEST(HermitePath, Shapes) {
  EXPECT_FALSE(interpolateCGPointsWithHermite({{1, 1}}, false));

  const auto segment = interpolateCGPointsWithHermite({{0, 0}, {60, 30}}, false);
  ASSERT_TRUE(segment);
  ASSERT_EQ(segment->elements.size(), 2u);
  const BezierPathElement& c = segment->elements[1];
  EXPECT_DOUBLE_EQ(c.control1.x, 10);
  EXPECT_DOUBLE_EQ(c.control1.y, 5);
  EXPECT_DOUBLE_EQ(c.control2.x, 50);
  EXPECT_DOUBLE_EQ(c.control2.y, 25);
  EXPECT_EQ(c.point.x, 60);

  const std::vector<CGPoint> tri = {{0, 0}, {30, 0}, {0, 30}};
  const auto open = interpolateCGPointsWithHermite(tri, false);
  const auto closed = interpolateCGPointsWithHermite(tri, true);
  ASSERT_TRUE(open && closed);
  EXPECT_EQ(open->curveCount(), 2);
  EXPECT_EQ(closed->curveCount(), 3);
  EXPECT_TRUE(closed->isClosed());
  // Open: the first tangent is only the outgoing half; the last only the incoming half.
  EXPECT_DOUBLE_EQ(open->elements[1].control1.x, 5);
  EXPECT_DOUBLE_EQ(open->elements[1].control1.y, 0);
  EXPECT_DOUBLE_EQ(open->elements[2].control2.x, 5);
  EXPECT_DOUBLE_EQ(open->elements[2].control2.y, 25);
  // Closed: the first tangent also takes the wrap-around neighbour, (30,0)-(0,0) + (0,0)-(0,30).
  EXPECT_DOUBLE_EQ(closed->elements[1].control1.x, 5);
  EXPECT_DOUBLE_EQ(closed->elements[1].control1.y, -5);
}

// The box holds the control points that overshoot the traced points, and a closing element
// (which has no point of its own) never drags it to the origin.
TEST(BezierPathBounds, HoldsControlPointsAndIgnoresTheClose) {
  const std::vector<CGPoint> square = {{20, 20}, {30, 20}, {30, 30}, {20, 30}};
  const auto path = interpolateCGPointsWithCatmullRom(square, true, 1.0f);
  ASSERT_TRUE(path);
  ASSERT_TRUE(path->isClosed());
  const CGRect box = path->controlBounds();
  EXPECT_NEAR(box.origin.x, 20 - 10.0 / 6, 1e-9);
  EXPECT_NEAR(box.origin.y, 20 - 10.0 / 6, 1e-9);
  EXPECT_NEAR(box.size.width, 10 + 2 * 10.0 / 6, 1e-9);
  EXPECT_NEAR(box.size.height, 10 + 2 * 10.0 / 6, 1e-9);
  EXPECT_TRUE(CGRectIsNull(BezierPath{}.controlBounds()));
}

}  // namespace
