/*
 * Checks the alignment (scale, rotation and shift) that carries a face's point pair onto a base's
 * pair. Each test fills a FaceAlign with computeFaceAlign, base pair first and face pair second,
 * then reads it through the point mapping, the drawing transform or the usability check.
 */
#include "faceswap/FaceAlign.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(FaceAlign, IdentityScaleAndRotation) {
  const struct {
    const char* name;
    float base[4], face[4];
    // Scale is base length over face length, 100 / 200 = 0.5 in the second case. Rotation is the
    // base pair's angle minus the face pair's, so (0, 100) against (100, 0) gives a positive
    // quarter turn.
    float scale, rotation;
  } cases[] = {
      {"identical pairs", {10, 20, 110, 20}, {10, 20, 110, 20}, 1, 0},
      {"face twice as long", {10, 20, 110, 20}, {0, 0, 200, 0}, 0.5f, 0},
      {"face half as long", {0, 0, 100, 0}, {40, 40, 90, 40}, 2, 0},
      {"face turned a quarter", {0, 0, 0, 100}, {0, 0, 100, 0}, 1, static_cast<float>(M_PI / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceAlign f;
    computeFaceAlign(f, c.base[0], c.base[1], c.base[2], c.base[3], c.face[0], c.face[1], c.face[2],
                     c.face[3]);
    EXPECT_TRUE(faceAlignIsUsable(f));
    EXPECT_FLOAT_EQ(f.scale, c.scale);
    EXPECT_NEAR(f.rotation, c.rotation, 1e-6);
    // The face pair lands on the base pair.
    float x, y;
    faceAlignMapPoint(f, c.face[0], c.face[1], x, y);
    EXPECT_NEAR(x, c.base[0], 1e-3);
    EXPECT_NEAR(y, c.base[1], 1e-3);
    faceAlignMapPoint(f, c.face[2], c.face[3], x, y);
    EXPECT_NEAR(x, c.base[2], 1e-3);
    EXPECT_NEAR(y, c.base[3], 1e-3);
  }
}

TEST(FaceAlign, IdentityMapsEveryPointToItself) {
  FaceAlign f;
  computeFaceAlign(f, 5, 7, 50, 9, 5, 7, 50, 9);
  for (float p : {0.0f, 3.5f, 100.0f, -20.0f}) {
    float x, y;
    faceAlignMapPoint(f, p, 2 * p, x, y);
    EXPECT_NEAR(x, p, 1e-4);
    EXPECT_NEAR(y, 2 * p, 1e-4);
  }
}

TEST(FaceAlign, DrawingTransformMatchesPointMappingWithYUp) {
  FaceAlign f;
  computeFaceAlign(f, 100, 300, 260, 330, 40, 90, 140, 60);
  const float h1 = 480, h2 = 200;
  const CGAffineTransform t = faceAlignTransform(f, h1, h2);
  for (float px : {0.0f, 40.0f, 77.0f, 140.0f}) {
    for (float py : {0.0f, 60.0f, 150.0f}) {
      float x, y;
      faceAlignMapPoint(f, px, py, x, y);
      // The transform works with y up, so rows are flipped on both sides: py = 60 in a face 200
      // high goes in as 139, and the result is compared with 479 - y.
      const CGPoint q = CGPointApplyAffineTransform({px, h2 - 1 - py}, t);
      EXPECT_NEAR(q.x, x, 1e-3);
      EXPECT_NEAR(q.y, h1 - 1 - y, 1e-3);
    }
  }
}

TEST(FaceAlign, ZeroWidthFaceIsNotUsable) {
  FaceAlign f;
  computeFaceAlign(f, 0, 0, 100, 0, 30, 30, 30, 30);
  EXPECT_FALSE(faceAlignIsUsable(f));
  computeFaceAlign(f, 0, 0, 100, 0, NAN, 30, 60, 30);
  EXPECT_FALSE(faceAlignIsUsable(f));
}

}  // namespace
