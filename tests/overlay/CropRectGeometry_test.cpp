/*
 * Checks the crop rectangle arithmetic on plain numbers, without any view. A corner drag takes two
 * steps: cropRectFromHandle proposes a rectangle from the initial one and the translation, then
 * cropResizeClamped holds it to the minimum side and the limit. Moves, dimming strips, handle
 * frames and grid lines are checked by direct calls. Aspect ratios in the rules are height over
 * width, and 0 means a free shape. The tests share only constants and helpers, so they can run in
 * any order.
 */
#include "overlay/CropRectGeometry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wide enough for expected values written to two decimals, such as 71.11 for 40 / 0.5625 = 71.111.
constexpr double kTolerance = 0.01;

void expectRect(CGRect actual, CGRect expected, const std::string& where) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, kTolerance) << where;
  EXPECT_NEAR(actual.origin.y, expected.origin.y, kTolerance) << where;
  EXPECT_NEAR(actual.size.width, expected.size.width, kTolerance) << where;
  EXPECT_NEAR(actual.size.height, expected.size.height, kTolerance) << where;
}

// A ratio of 0 also turns keepingAspectRatio off. Tests that need another combination, or no
// limit, change the fields afterwards.
CropRectRules rulesFor(float minimumSide, double fixedAspectRatio, CGRect limit) {
  CropRectRules rules;
  rules.minimumSide = minimumSide;
  rules.fixedAspectRatio = fixedAspectRatio;
  rules.keepingAspectRatio = fixedAspectRatio != 0;
  rules.hasLimit = true;
  rules.limit = limit;
  return rules;
}

// One resize step as the views run it.
CGRect resize(int tag, CGRect initial, CGPoint translation, const CropRectRules& rules) {
  // The fourth argument is the current rectangle, which comes back unchanged for a tag that is not
  // a corner. With the corner tags used here it has no effect on the result.
  const CGRect proposed = cropRectFromHandle(tag, initial, translation, initial, rules);
  return cropResizeClamped(proposed, tag, initial, rules);
}

struct Corner {
  int tag;
  CGPoint towardsOpposite;  // a drag far past the opposite corner
  CGPoint fixedCorner;      // the opposite corner of the initial rectangle (100,100,200,200)
  const char* name;
};
// The fixed corners hold only for an initial rectangle of (100,100,200,200); a test that compares
// against them must start from that one.
constexpr Corner kCorners[] = {
    {kCropCornerTopLeft, {500, 500}, {300, 300}, "top-left"},
    {kCropCornerTopRight, {-500, 500}, {100, 300}, "top-right"},
    {kCropCornerBottomLeft, {500, -500}, {300, 100}, "bottom-left"},
    {kCropCornerBottomRight, {-500, -500}, {100, 100}, "bottom-right"},
};

TEST(CropRectGeometry, EveryCornerStopsAtTheMinimumAgainstTheFixedCorner) {
  struct Variant {
    float minimumSide;
    double ratio;
    // The shorter side takes the minimum and the other follows the ratio. At 0.5625 the height is
    // 40 and the width 40 / 0.5625 = 71.11; a width of 40 would leave a height of only 22.5.
    CGSize smallest;
  };
  // The crop tools' 40 points and the overlay rectangle's 20, free and at 16:9.
  const Variant variants[] = {
      {40, 0, {40, 40}},
      {40, 0.5625, {71.11, 40}},
      {20, 0, {20, 20}},
      {20, 0.5625, {35.56, 20}},
  };
  const CGRect initial = CGRectMake(100, 100, 200, 200);
  const CGRect limit = CGRectMake(0, 0, 400, 400);
  for (const Variant& v : variants) {
    for (const Corner& corner : kCorners) {
      const std::string where = std::string(corner.name) + " min " + std::to_string(v.minimumSide) +
                                " ratio " + std::to_string(v.ratio);
      const CGRect r = resize(corner.tag, initial, corner.towardsOpposite,
                              rulesFor(v.minimumSide, v.ratio, limit));
      EXPECT_NEAR(r.size.width, v.smallest.width, kTolerance) << where;
      EXPECT_NEAR(r.size.height, v.smallest.height, kTolerance) << where;
      // The corner opposite the handle has not moved.
      const bool left = corner.fixedCorner.x == 100;
      // A fixed coordinate of 100 lies on the rectangle's minimum edge and 300 on its maximum
      // edge. For the top-left handle both maximum edges must therefore stay at 300, as in
      // (260,260,40,40) for the free 40-point case.
      const bool top = corner.fixedCorner.y == 100;
      EXPECT_NEAR(left ? CGRectGetMinX(r) : CGRectGetMaxX(r), corner.fixedCorner.x, kTolerance)
          << where;
      EXPECT_NEAR(top ? CGRectGetMinY(r) : CGRectGetMaxY(r), corner.fixedCorner.y, kTolerance)
          << where;
    }
  }
}

TEST(CropRectGeometry, EveryCornerStaysInsideTheLimitWithAndWithoutARatio) {
  const CGRect initial = CGRectMake(100, 100, 200, 200);
  // From each fixed corner there are 250 points across and 240 down to the limit. At ratio 0.5625
  // the width runs out first, at 1.5 the height, so both ways of cutting are reached.
  const CGRect limit = CGRectMake(50, 60, 300, 280);
  for (double ratio : {0.0, 1.0, 0.5625, 1.5}) {
    for (const Corner& corner : kCorners) {
      // Away from the opposite corner, far past the limit.
      const CGPoint outwards{-corner.towardsOpposite.x, -corner.towardsOpposite.y};
      const CGRect r = resize(corner.tag, initial, outwards, rulesFor(40, ratio, limit));
      const std::string where = std::string(corner.name) + " ratio " + std::to_string(ratio);
      EXPECT_GE(CGRectGetMinX(r), CGRectGetMinX(limit) - kTolerance) << where;
      EXPECT_GE(CGRectGetMinY(r), CGRectGetMinY(limit) - kTolerance) << where;
      EXPECT_LE(CGRectGetMaxX(r), CGRectGetMaxX(limit) + kTolerance) << where;
      EXPECT_LE(CGRectGetMaxY(r), CGRectGetMaxY(limit) + kTolerance) << where;
      if (ratio != 0) EXPECT_NEAR(r.size.height / r.size.width, ratio, 1e-3) << where;
    }
  }
}

TEST(CropRectGeometry, TheLimitBeatsTheMinimum) {
  // 1:1, the fixed bottom edge 30 points below the limit's top: a top handle dragged up past
  // the limit ends at 30 x 30, below the 40-point minimum.
  const CGRect limit = CGRectMake(0, 0, 400, 400);
  const CGRect initial = CGRectMake(100, 0, 30, 30);
  expectRect(resize(kCropCornerTopLeft, initial, {-100, -100}, rulesFor(40, 1, limit)),
             CGRectMake(100, 0, 30, 30), "top-left");
  expectRect(resize(kCropCornerTopRight, initial, {100, -100}, rulesFor(40, 1, limit)),
             CGRectMake(100, 0, 30, 30), "top-right");
  // With a ratio the top is cut at the limit and the width follows, the bottom-right corner
  // unmoved.
  const CGRect wide = CGRectMake(200, 100, 100, 100);
  // The drag asks for 400 x 400, but the bottom edge at 200 leaves only 200 above it. The width
  // shrinks to 200 as well, and the right edge at 300 puts x at 100.
  expectRect(resize(kCropCornerTopLeft, wide, {-300, -300}, rulesFor(20, 1, limit)),
             CGRectMake(100, 0, 200, 200), "top-left cut at the top");
}

TEST(CropRectGeometry, ProposedRectanglePerCornerFollowsTheDrag) {
  CropRectRules free = rulesFor(40, 0, CGRectMake(0, 0, 1000, 1000));
  const CGRect initial = CGRectMake(100, 100, 200, 100);
  // Unlike any result of a drag here, so the edge tag case shows that this very rectangle came
  // back.
  const CGRect current = CGRectMake(1, 2, 3, 4);
  expectRect(cropRectFromHandle(kCropCornerTopLeft, initial, {10, 20}, current, free),
             CGRectMake(110, 120, 190, 80), "top-left");
  expectRect(cropRectFromHandle(kCropCornerTopRight, initial, {10, 20}, current, free),
             CGRectMake(100, 120, 210, 80), "top-right");
  expectRect(cropRectFromHandle(kCropCornerBottomLeft, initial, {10, 20}, current, free),
             CGRectMake(110, 100, 190, 120), "bottom-left");
  expectRect(cropRectFromHandle(kCropCornerBottomRight, initial, {10, 20}, current, free),
             CGRectMake(100, 100, 210, 120), "bottom-right");
  expectRect(cropRectFromHandle(104, initial, {10, 20}, current, free), current, "an edge tag");
  // With a 2:1 (height/width 0.5) ratio the dimension that moved more decides; the top-left
  // result keeps its bottom-right corner where it was.
  CropRectRules ratio = rulesFor(40, 0.5, CGRectMake(0, 0, 1000, 1000));
  // The width moved 40 and the height 10, so the width decides: 240 wide, 240 * 0.5 = 120 high.
  // Keeping the corner (300,200) gives the origin (60,80).
  expectRect(cropRectFromHandle(kCropCornerTopLeft, initial, {-40, 10}, current, ratio),
             CGRectMake(60, 80, 240, 120), "top-left by width");
  // Here the height decides: 130 high, 130 / 0.5 = 260 wide, although the pointer moved 5 points
  // to the right.
  expectRect(cropRectFromHandle(kCropCornerTopLeft, initial, {5, -30}, current, ratio),
             CGRectMake(40, 70, 260, 130), "top-left by height");
  expectRect(cropRectFromHandle(kCropCornerBottomRight, initial, {20, 0}, current, ratio),
             CGRectMake(100, 100, 220, 110), "bottom-right by width");
  // A kept ratio of 0 cannot be applied: the drag is free, never a zero or infinite side.
  CropRectRules zero = free;
  zero.keepingAspectRatio = true;
  expectRect(cropRectFromHandle(kCropCornerBottomRight, initial, {20, 5}, current, zero),
             CGRectMake(100, 100, 220, 105), "kept ratio 0");
  // Without a limit the resize is not clamped.
  CropRectRules unlimited = free;
  // The 10 x 10 proposal is also below the 40-point minimum, so without a limit the minimum is not
  // applied either.
  unlimited.hasLimit = false;
  const CGRect proposed = CGRectMake(-50, -50, 10, 10);
  expectRect(cropResizeClamped(proposed, kCropCornerTopLeft, initial, unlimited), proposed,
             "no limit");
}

TEST(CropRectGeometry, MovesStayInsideTheLimit) {
  const CGRect limit = CGRectMake(0, 64, 375, 400);
  const CGRect start = CGRectMake(100, 100, 100, 100);
  expectRect(cropMoveClamped(start, {20, 30}, limit), CGRectMake(120, 130, 100, 100), "inside");
  // A move keeps the size and shifts only the origin: 375 - 100 = 275.
  expectRect(cropMoveClamped(start, {500, 0}, limit), CGRectMake(275, 100, 100, 100),
             "flush right");
  expectRect(cropMoveClamped(start, {-500, -500}, limit), CGRectMake(0, 64, 100, 100), "top-left");
  expectRect(cropMoveClamped(start, {0, 900}, limit), CGRectMake(100, 364, 100, 100), "bottom");
  // Wider than the limit: the right edge lies on the limit's right edge.
  expectRect(cropMoveClamped(CGRectMake(0, 100, 400, 100), {-30, 0}, limit),
             CGRectMake(-25, 100, 400, 100), "wider than the limit");
}

TEST(CropRectGeometry, AspectRatiosAndMinimumSizes) {
  // The argument is width over height and the result height over width, so 16:9 gives 9 / 16.
  // Unusable input gives 0, the value for no ratio.
  EXPECT_NEAR(cropFixedAspectRatio(true, 16.0f / 9.0f), 0.5625, 1e-6);
  EXPECT_EQ(cropFixedAspectRatio(false, 2), 0);
  EXPECT_EQ(cropFixedAspectRatio(true, 0), 0);
  EXPECT_EQ(cropFixedAspectRatio(true, std::nan("")), 0);
  expectRect(cropConstrainedByWidth(CGRectMake(1, 2, 100, 7), 0.5), CGRectMake(1, 2, 100, 50),
             "by width");
  expectRect(cropConstrainedByHeight(CGRectMake(1, 2, 7, 100), 0.5), CGRectMake(1, 2, 200, 100),
             "by height");
  expectRect(cropConstrainedByHeight(CGRectMake(1, 2, 7, 100), 0), CGRectMake(1, 2, 7, 100),
             "no ratio");
  CropRectRules rules;
  rules.minimumSide = 40;
  rules.fixedAspectRatio = 2;
  // With a ratio above 1 the width is the shorter side and takes the minimum; the height is 40 *
  // 2.
  EXPECT_NEAR(cropMinimumSize(rules).width, 40, 1e-6);
  EXPECT_NEAR(cropMinimumSize(rules).height, 80, 1e-6);
}

TEST(CropRectGeometry, DimmingStripsSurroundTheRoundedFrame) {
  // The frame rounds to (50,101,200,100), origin and size each on their own: the right strip
  // starts at 50 + 200 = 250, although the unrounded edge is at 250.6. The side strips run the
  // full height and the other two fill only the space between them, so no area is dimmed twice.
  const auto strips =
      cropDimmingStrips(CGRectMake(50.4, 100.6, 200.2, 99.6), CGRectMake(0, 64, 375, 500));
  expectRect(strips[0], CGRectMake(0, 64, 50, 500), "left");
  expectRect(strips[1], CGRectMake(250, 64, 125, 500), "right");
  expectRect(strips[2], CGRectMake(50, 64, 200, 37), "top");
  expectRect(strips[3], CGRectMake(50, 201, 200, 363), "bottom");
  // A frame reaching past the whole rectangle leaves empty strips, never negative ones.
  const auto past = cropDimmingStrips(CGRectMake(-10, 0, 400, 600), CGRectMake(0, 64, 375, 500));
  // Plain subtraction would give a left width of -10 and a top height of 0 - 64 = -64.
  for (const CGRect& strip : past) {
    EXPECT_GE(strip.size.width, 0);
    EXPECT_GE(strip.size.height, 0);
  }
}

TEST(CropRectGeometry, HandlesSitOnTheirCorners) {
  expectRect(cropHandleFrame(kCropCornerTopLeft, {200, 100}, {44, 44}),
             CGRectMake(-22, -22, 44, 44), "top-left");
  // The handle is centred on its corner, so x is 200 - 44 / 2 = 178 and half of it lies outside
  // the frame.
  expectRect(cropHandleFrame(kCropCornerTopRight, {200, 100}, {44, 44}),
             CGRectMake(178, -22, 44, 44), "top-right");
  expectRect(cropHandleFrame(kCropCornerBottomLeft, {200, 100}, {20, 20}),
             CGRectMake(-10, 90, 20, 20), "bottom-left");
  expectRect(cropHandleFrame(kCropCornerBottomRight, {200, 100}, {20, 20}),
             CGRectMake(190, 90, 20, 20), "bottom-right");
}

TEST(CropRectGeometry, GridLines) {
  const CGSize size{100.6, 90.4};
  const auto major = cropGridLines(size, true, false, false, CropGridRounding::kNearest);
  ASSERT_EQ(major.size(), 4u);
  // Lines sit at rounded thirds, 100.6 / 3 = 33.5 giving 34, and stop 2 points short of each end:
  // 90 - 4 = 86 long. Vertical and horizontal lines alternate in the result.
  expectRect(major[0].rect, CGRectMake(34, 2, 1, 86), "first vertical");
  expectRect(major[1].rect, CGRectMake(2, 30, 97, 1), "first horizontal");
  expectRect(major[2].rect, CGRectMake(67, 2, 1, 86), "second vertical");
  for (const auto& line : major) EXPECT_EQ(line.colour, CropGridColour::kMajor);
  // The crop tools' view takes the sides down to whole points for the lengths.
  const auto truncated = cropGridLines(size, true, false, false, CropGridRounding::kTruncate);
  EXPECT_EQ(truncated[1].rect.size.width, 96);
  // On a key frame the major lines are red; the minor lines add two per third each way.
  const auto all = cropGridLines(size, true, true, true, CropGridRounding::kNearest);
  // Four major lines plus two minor ones in each of three thirds, both ways: 4 + 2 * 3 * 2 = 16.
  ASSERT_EQ(all.size(), 16u);
  int minor = 0, red = 0;
  for (const auto& line : all) {
    minor += line.colour == CropGridColour::kMinor;
    red += line.colour == CropGridColour::kKeyFrame;
  }
  EXPECT_EQ(minor, 12);
  EXPECT_EQ(red, 4);
  EXPECT_TRUE(cropGridLines(size, false, false, false, CropGridRounding::kNearest).empty());
}

}  // namespace
