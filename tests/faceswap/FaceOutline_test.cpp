/*
 * Pins down how the 27-entry face outline is built from landmark points, smoothed into a curve and
 * shrunk at the jaw. buildFaceOutline puts the jaw in entries 0 to 16 and raised brow or eye
 * points in 17 to 26, running back over the top towards entry 0; shrinkFaceOutline then edits such
 * an outline in place. smoothOutline is tested apart from them, on plain coordinate arrays. y
 * grows downward, so a raised point has a smaller y.
 */
#include "faceswap/FaceOutline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/faceswap/SyntheticFace.h"

namespace {

// Presets every coordinate to a known value, so a test can tell entries the call wrote from those
// it left alone. np starts at 0, which means a later 27 can only come from the call.
mm filled(float value) {
  mm m;
  for (int i = 0; i < 256; ++i) m.x[i] = m.y[i] = value;
  m.np = 0;
  return m;
}

TEST(BuildFaceOutline, CopiesJawAndRunsBackOverTheTop) {
  const mm face = syntheticFace(200, 220, 100, 120);
  for (bool brows : {false, true}) {
    SCOPED_TRACE(brows ? "with brows" : "without brows");
    mm outline = filled(-7);
    buildFaceOutline(face, outline, brows);
    EXPECT_EQ(outline.np, 27);
    for (int i = 0; i <= 16; ++i) {
      EXPECT_EQ(outline.x[i], face.x[i]);
      EXPECT_EQ(outline.y[i], face.y[i]);
    }
    const int browPoints[10] = {26, 25, 24, 23, 22, 21, 20, 19, 18, 17};
    // Point 27 appears twice because the two eyes supply only four points each; the doubled middle
    // point brings the top to the ten entries that the brows fill by themselves.
    const int eyePoints[10] = {45, 44, 43, 42, 27, 27, 39, 38, 37, 36};
    for (int k = 0; k < 10; ++k) {
      const int source = brows ? browPoints[k] : eyePoints[k];
      EXPECT_EQ(outline.x[17 + k], face.x[source]) << "entry " << 17 + k;
      EXPECT_LT(outline.y[17 + k], face.y[source]) << "entry " << 17 + k << " is raised";
    }
    // Entries past the outline are the caller's.
    EXPECT_EQ(outline.x[27], -7);
    EXPECT_EQ(outline.y[200], -7);
  }
}

TEST(BuildFaceOutline, RaisesByTheDocumentedAmounts) {
  const mm face = syntheticFace(200, 220, 100, 120);
  auto dist = [&](int i, int j) {
    return std::hypot(face.x[i] - face.x[j], face.y[i] - face.y[j]);
  };
  mm outline = filled(0);
  buildFaceOutline(face, outline, false);
  // Each eye point rises by half its distance to a brow point, while the doubled point 27 borrows
  // a quarter of the distance from 39 to 21. The pairing is not a plain count down: brow points 24
  // and 19 are skipped.
  const struct {
    int entry, point;
    float lift;
  } cases[] = {
      {17, 45, dist(26, 45) / 2}, {18, 44, dist(25, 44) / 2}, {19, 43, dist(23, 43) / 2},
      {20, 42, dist(42, 22) / 2}, {21, 27, dist(39, 21) / 4}, {22, 27, dist(39, 21) / 4},
      {23, 39, dist(39, 21) / 2}, {24, 38, dist(38, 20) / 2}, {25, 37, dist(37, 18) / 2},
      {26, 36, dist(36, 17) / 2},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(outline.y[c.entry], face.y[c.point] - c.lift, 1e-3) << "entry " << c.entry;

  buildFaceOutline(face, outline, true);
  const float browLift = dist(17, 18) / 2;
  for (int k = 0; k < 10; ++k)
    EXPECT_NEAR(outline.y[17 + k], face.y[26 - k] - browLift, 1e-3) << "entry " << 17 + k;
}

TEST(BuildFaceOutline, ClampsTopEntriesToOnePixel) {
  // A face at the very top of its photo: eye points and brows at y = 0.
  mm face = syntheticFace(200, 220, 100, 120);
  // Any lift from y = 0 would give a negative row, so the exact 1 expected below can only come
  // from the clamp.
  for (int i = 17; i <= 47; ++i) face.y[i] = 0;
  for (bool brows : {false, true}) {
    mm outline = filled(0);
    buildFaceOutline(face, outline, brows);
    for (int k = 17; k <= 26; ++k) EXPECT_EQ(outline.y[k], 1.0f) << "entry " << k;
  }
  // Points well inside the picture are never pulled down to 1.
  face = syntheticFace(200, 400, 100, 120);
  mm outline = filled(0);
  buildFaceOutline(face, outline, true);
  for (int k = 17; k <= 26; ++k) EXPECT_GT(outline.y[k], 1.0f);
}

TEST(SmoothOutline, CountsAndClosure) {
  const float xs[27] = {0,  10, 20, 25, 20, 10, 0,  -5, -3, 2, 7, 9, 12, 15,
                        18, 21, 24, 22, 20, 18, 15, 12, 9,  6, 3, 1, 0};
  const float ys[27] = {0, 1, 4, 9,  16, 20, 22, 18, 12, 8,  5,  3,  2, 1,
                        0, 0, 1, -3, -5, -6, -7, -7, -6, -5, -4, -2, -1};
  const struct {
    int n;
    bool closed;
    // Each segment gives five samples and the curve adds one end point: 5 * 27 + 1 = 136 when
    // closed, 5 * 26 + 1 = 131 when open. Fewer than three points give 0 and leave the output
    // untouched.
    int expected;
  } cases[] = {{2, true, 0},   {2, false, 0},   {3, true, 16},   {3, false, 11},
               {4, false, 16}, {27, true, 136}, {27, false, 131}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " closed=" << c.closed);
    // The largest count is 136, so 137 slots leave one preset value behind it to show an overrun.
    std::vector<float> ox(5 * 27 + 2, -99), oy(5 * 27 + 2, -99);
    ASSERT_EQ(smoothOutline(xs, ys, c.n, c.closed, ox.data(), oy.data()), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(ox[0], -99);
      continue;
    }
    EXPECT_EQ(ox[c.expected], -99) << "nothing written past the count";
    // Segment starts are the input points, in order; the curve ends where it should.
    const int segments = c.closed ? c.n : c.n - 1;
    for (int k = 0; k < segments; ++k) {
      EXPECT_EQ(ox[5 * k], xs[k]);
      EXPECT_EQ(oy[5 * k], ys[k]);
    }
    const int last = c.closed ? 0 : c.n - 1;
    EXPECT_EQ(ox[c.expected - 1], xs[last]);
    EXPECT_EQ(oy[c.expected - 1], ys[last]);
  }
}

TEST(SmoothOutline, InBetweenPointsFollowTheSpline) {
  // On evenly spaced collinear points the uniform spline is the line itself, away from the
  // open ends (whose end points are doubled).
  const float xs[4] = {0, 10, 20, 30}, ys[4] = {5, 5, 5, 5};
  float ox[21], oy[21];
  ASSERT_EQ(smoothOutline(xs, ys, 4, false, ox, oy), 16);
  // Samples 5 to 10 cover the middle segment, from x = 10 to 20 in steps of 2, hence x = 2 * i.
  // The outer segments are left out because a doubled end point spaces their samples unevenly.
  for (int i = 5; i <= 10; ++i) {
    EXPECT_NEAR(ox[i], 2.0f * i, 1e-4) << i;
    EXPECT_EQ(oy[i], 5.0f);
  }
}

TEST(ShrinkFaceOutline, MovesJawPointsTowardTheCentre) {
  const mm face = syntheticFace(300, 300, 120, 150);
  mm outline = filled(0);
  buildFaceOutline(face, outline, false);
  // The shrink works in place, and its centre and distances come from the old positions, so they
  // have to be kept.
  const mm before = outline;
  shrinkFaceOutline(outline);
  const float cx = ((before.x[0] + before.x[16]) + 2 * before.x[8]) * 0.25f;
  const float cy = ((before.y[0] + before.y[16]) + 2 * before.y[8]) * 0.25f;
  const float a = std::hypot(before.x[0] - before.x[26], before.y[0] - before.y[26]) / 4;
  const float b = std::hypot(before.x[16] - before.x[17], before.y[16] - before.y[17]) / 4;
  for (int i = 0; i <= 16; ++i) {
    SCOPED_TRACE(i);
    // The left half of the jaw moves by a, the right half by b, and the chin, entry 8, by their
    // mean. This is a fixed distance in pixels, not a share of the radius.
    const float by = i < 8 ? a : i > 8 ? b : (a + b) / 2;
    const float r0 = std::hypot(before.x[i] - cx, before.y[i] - cy);
    const float r1 = std::hypot(outline.x[i] - cx, outline.y[i] - cy);
    EXPECT_NEAR(r1, r0 - by, 1e-3);
    // Still on the ray from the centre through the old position.
    const float cross =
        (before.x[i] - cx) * (outline.y[i] - cy) - (before.y[i] - cy) * (outline.x[i] - cx);
    EXPECT_NEAR(cross, 0, 1e-2);
  }
  for (int i = 17; i <= 26; ++i) {
    EXPECT_EQ(outline.x[i], before.x[i]);
    EXPECT_EQ(outline.y[i], before.y[i]);
  }
}

TEST(ShrinkFaceOutline, PointAtDistanceALandsOnCentreAndCentrePointStays) {
  mm o = filled(0);
  o.np = 27;
  // Jaw ends and chin put the centre at (0, 0); point 26 sits 8 above point 0, so a = 2.
  o.x[0] = -10;
  o.y[0] = 0;
  o.x[16] = 10;
  o.y[16] = 0;
  o.x[8] = 0;
  o.y[8] = 0;
  o.x[26] = -10;
  o.y[26] = -8;
  o.x[17] = 10;
  o.y[17] = -8;
  o.x[3] = 2;
  o.y[3] = 0;  // exactly a = 2 from the centre
  o.x[5] = 0;
  // Entries 5 and 8 have no direction to the centre; dividing by their zero radius would give NaN,
  // so they must stay where they are.
  o.y[5] = 0;  // on the centre itself
  shrinkFaceOutline(o);
  EXPECT_NEAR(o.x[3], 0, 1e-6);
  EXPECT_NEAR(o.y[3], 0, 1e-6);
  EXPECT_EQ(o.x[5], 0);
  EXPECT_EQ(o.y[5], 0);
  EXPECT_FALSE(std::isnan(o.x[8]));
}

TEST(PointLength, SinglePrecisionRoot) {
  EXPECT_EQ(pointLength(3, 4), 5.0);
  EXPECT_EQ(pointLength(0, 0), 0.0);
  // The exact comparison tells the two precisions apart: the float root of 2, widened to double,
  // differs from the double root from about the eighth digit on.
  EXPECT_EQ(pointLength(1, 1), static_cast<double>(std::sqrt(2.0f)));
}

}  // namespace
