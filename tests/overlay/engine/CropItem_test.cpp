#include "overlay/engine/CropItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

CropItem key(float tm, double x, double y, double w, double h) {
  return CropItem{tm, CGRectMake(x, y, w, h)};
}

const CGSize kPicture{1920, 1080};

}  // namespace

TEST(CropItemLookup, FollowsTheKeysByTime) {
  // Keys of different sizes show that only a key's own time ever gives another size.
  const std::vector<CropItem> keys = {key(1, 100, 50, 400, 300), key(3, 300, 250, 800, 600),
                                      key(5, 500, 450, 200, 100)};
  struct Case {
    float t;
    CGRect expected;
  } cases[] = {
      {1.0f, CGRectMake(100, 50, 400, 300)},     // on a key
      {2.995f, CGRectMake(300, 250, 800, 600)},  // within 0.01 s before a key: its own size
      {3.009f, CGRectMake(300, 250, 800, 600)},  // and after
      {0.5f, CGRectMake(100, 50, 400, 300)},     // before the first key: its place
      {2.0f, CGRectMake(200, 150, 400, 300)},    // halfway: the first key's size
      {3.5f, CGRectMake(350, 300, 400, 300)},    // between later keys: still the first's size
      {4.25f, CGRectMake(425, 375, 400, 300)},
      {9.0f, CGRectMake(500, 450, 200, 100)},  // after the last key: the last one as it is
  };
  for (const Case& c : cases) {
    CropItem got = cropItemAtTime(keys, c.t, kPicture);
    EXPECT_TRUE(CGRectEqualToRect(got.rc, c.expected))
        << "t=" << c.t << " got " << got.rc.origin.x << "," << got.rc.origin.y << " "
        << got.rc.size.width << "x" << got.rc.size.height;
  }
  // Interpolated keys carry the asked time; keys taken as they are keep their own.
  EXPECT_FLOAT_EQ(cropItemAtTime(keys, 2.0f, kPicture).tm, 2.0f);
  EXPECT_FLOAT_EQ(cropItemAtTime(keys, 2.995f, kPicture).tm, 3.0f);
  EXPECT_FLOAT_EQ(cropItemAtTime(keys, 9.0f, kPicture).tm, 9.0f);
}

TEST(CropItemLookup, InterpolatesAndTruncatesTowardZero) {
  const std::vector<CropItem> keys = {key(0, 100, 50, 64, 64), key(2, 200, 150, 64, 64)};
  CropItem quarter = cropItemAtTime(keys, 0.5f, kPicture);
  EXPECT_EQ(quarter.rc.origin.x, 125);
  EXPECT_EQ(quarter.rc.origin.y, 75);
  // 100 + 100 / 3 = 133.33 and a move to the left truncates toward zero, not down.
  EXPECT_EQ(cropItemAtTime(keys, 2.0f / 3, kPicture).rc.origin.x, 133);
  const std::vector<CropItem> leftward = {key(0, 10, 0, 64, 64), key(1, -20, 0, 64, 64)};
  EXPECT_EQ(cropItemAtTime(leftward, 0.5f, kPicture).rc.origin.x, -5);
  EXPECT_EQ(cropItemAtTime(leftward, 0.6f, kPicture).rc.origin.x, -8);  // -8.0 .. -7.99
  // Before the first key the origin is counted from time 0, so a key at 0 has nothing to
  // interpolate over at negative times: its place, not a NaN.
  CropItem early = cropItemAtTime(keys, -1.0f, kPicture);
  EXPECT_EQ(early.rc.origin.x, 100);
  EXPECT_EQ(early.rc.origin.y, 50);
}

TEST(CropItemLookup, AnEmptyListGivesTheWholePicture) {
  CropItem whole = cropItemAtTime({}, 1.5f, kPicture);
  EXPECT_TRUE(CGRectEqualToRect(whole.rc, CGRectMake(0, 0, 1920, 1080)));
  EXPECT_FLOAT_EQ(whole.tm, 1.5f);
}

TEST(CropItemLookup, UsableListsAreNotEmptyFiniteAndAtLeastFourPixels) {
  struct Case {
    std::vector<CropItem> keys;
    bool usable;
  } cases[] = {
      {{key(0, 0, 0, 4, 4)}, true},
      {{key(0, -10, -10, 1920, 1080), key(2, 5, 5, 1920, 1080)}, true},
      {{}, false},
      {{key(0, 0, 0, 3.9, 100)}, false},
      {{key(0, 0, 0, 100, 2)}, false},
      {{key(0, 0, 0, 100, 100), key(NAN, 0, 0, 100, 100)}, false},
      {{key(0, INFINITY, 0, 100, 100)}, false},
      {{key(0, 0, 0, 100, -100)}, false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(isUsableKeyList(c.keys, &why), c.usable) << why;
    EXPECT_EQ(why.empty(), c.usable);
  }
}

TEST(OrientationTransform, MakesEveryTurnAndMirrorUpright) {
  const CGSize natural{1920, 1080};
  struct Case {
    CGAffineTransform preferred;
    bool quarter;           // the upright picture is natural turned a quarter
    CGPoint topLeftGoesTo;  // where the natural picture's top-left pixel corner lands
  } cases[] = {
      {{0, 1, -1, 0, 1080, 0}, true, {1080, 0}},
      {{0, -1, 1, 0, 0, 1920}, true, {0, 1920}},
      {{1, 0, 0, 1, 0, 0}, false, {0, 0}},
      {{-1, 0, 0, -1, 1920, 1080}, false, {1920, 1080}},
      {{0, 1, 1, 0, 0, 0}, true, {0, 0}},
      {{0, -1, -1, 0, 1080, 1920}, true, {1080, 1920}},
      {{1, 0, 0, -1, 0, 1080}, false, {0, 1080}},
      {{-1, 0, 0, 1, 1920, 0}, false, {1920, 0}},
      // Numbers a little off a turn are rounded onto it first.
      {{0.0000001, 0.9999999, -1.0000002, 0, 0, 0}, true, {1080, 0}},
  };
  for (const Case& c : cases) {
    const CGSize upright = c.quarter ? CGSize{1080, 1920} : natural;
    CGAffineTransform p = orientationPixelTransform(c.preferred, upright);
    CGRect covered = CGRectApplyAffineTransform(CGRectMake(0, 0, 1920, 1080), p);
    EXPECT_TRUE(CGRectEqualToRect(covered, CGRectMake(0, 0, upright.width, upright.height)))
        << c.preferred.a << "," << c.preferred.b << "," << c.preferred.c << "," << c.preferred.d;
    CGPoint corner = CGPointApplyAffineTransform(CGPointMake(0, 0), p);
    EXPECT_EQ(corner.x, c.topLeftGoesTo.x);
    EXPECT_EQ(corner.y, c.topLeftGoesTo.y);
    // Whole numbers only.
    for (double v : {p.a, p.b, p.c, p.d, p.tx, p.ty}) EXPECT_EQ(v, std::round(v));

    bool turned = false;
    CGAffineTransform clip = orientationClipTransform(c.preferred, natural, upright, &turned);
    EXPECT_EQ(turned, !CGAffineTransformIsIdentity(p));
    CGRect clipCovered = CGRectApplyAffineTransform(CGRectMake(-1, -1, 2, 2), clip);
    EXPECT_NEAR(clipCovered.origin.x, -1, 1e-12);
    EXPECT_NEAR(clipCovered.origin.y, -1, 1e-12);
    EXPECT_NEAR(clipCovered.size.width, 2, 1e-12);
    EXPECT_NEAR(clipCovered.size.height, 2, 1e-12);
  }
  // Any other transform (a half-size scale, a shear) leaves the frame as it is.
  EXPECT_TRUE(CGAffineTransformIsIdentity(
      orientationPixelTransform(CGAffineTransformMake(2, 0, 1, 1, 0, 0), natural)));
  bool turned = true;
  orientationClipTransform(CGAffineTransformMake(0, 0, 0, 0, 0, 0), {128, 128}, {128, 128},
                           &turned);
  EXPECT_FALSE(turned);
}
