/*
 * Checks affine transforms and rectangle functions against values worked out by hand. Points are
 * compared with a small tolerance, because the cosine of a quarter turn is not exactly zero in
 * floating point.
 */
#include "platform/graphics/CGGeometry.h"

#include <gtest/gtest.h>

namespace {

void expectNear(CGPoint p, CGPoint q) {
  EXPECT_NEAR(p.x, q.x, 1e-9);
  EXPECT_NEAR(p.y, q.y, 1e-9);
}

TEST(CGGeometry, TransformsComposeInThePlatformsOrder) {
  // Translate then rotate as the platform builds it: the rotation acts first on points.
  CGAffineTransform t = CGAffineTransformTranslate(CGAffineTransformIdentity, 10, 0);
  t = CGAffineTransformRotate(t, M_PI_2);
  // (1, 0) turns to (0, 1) and then moves to (10, 1). The other order would give (0, 11).
  expectNear(CGPointApplyAffineTransform({1, 0}, t), {10, 1});
  const CGAffineTransform inverse = CGAffineTransformInvert(t);
  expectNear(CGPointApplyAffineTransform({10, 1}, inverse), {1, 0});
  const CGAffineTransform both = CGAffineTransformConcat(t, inverse);
  expectNear(CGPointApplyAffineTransform({3, 4}, both), {3, 4});
  // Singular transforms come back unchanged.
  const CGAffineTransform singular = CGAffineTransformMakeScale(0, 1);
  EXPECT_TRUE(CGAffineTransformEqualToTransform(CGAffineTransformInvert(singular), singular));
}

TEST(CGGeometry, RectangleHelpers) {
  const CGRect r = CGRectMake(4, 6, -2, 3);  // negative width standardises
  EXPECT_EQ(CGRectGetMinX(r), 2);
  EXPECT_EQ(CGRectGetMaxX(r), 4);
  // The rectangle spans 0.5 to 1.5 and 0.2 to 1.2; lower edges round down to 0 and upper edges up
  // to 2.
  EXPECT_TRUE(
      CGRectEqualToRect(CGRectIntegral(CGRectMake(0.5, 0.2, 1, 1)), CGRectMake(0, 0, 2, 2)));
  EXPECT_TRUE(CGRectIsNull(CGRectIntersection(CGRectMake(0, 0, 1, 1), CGRectMake(5, 5, 1, 1))));
  EXPECT_TRUE(CGRectEqualToRect(CGRectIntersection(CGRectMake(0, 0, 4, 4), CGRectMake(2, 1, 4, 4)),
                                CGRectMake(2, 1, 2, 3)));
  // The corners turn to (0, 0), (0, 2), (-1, 0) and (-1, 2), and the result is the box around
  // them.
  const CGRect turned =
      CGRectApplyAffineTransform(CGRectMake(0, 0, 2, 1), CGAffineTransformMakeRotation(M_PI_2));
  expectNear(turned.origin, {-1, 0});
  EXPECT_NEAR(turned.size.width, 1, 1e-9);
  EXPECT_NEAR(turned.size.height, 2, 1e-9);
  // The minimum edges belong to a rectangle, the maximum edges do not.
  EXPECT_TRUE(CGRectContainsPoint(CGRectMake(0, 0, 1, 1), {0, 0}));
  EXPECT_FALSE(CGRectContainsPoint(CGRectMake(0, 0, 1, 1), {1, 1}));
}

}  // namespace
