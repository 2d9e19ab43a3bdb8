/*
 * Checks the crop tools' pure arithmetic, with no screen or video. An aspect tag and a source size
 * become a ratio, the ratio becomes a single centred key, slider positions convert to speeds and
 * back, and a key list is cut down to its first entry. Rectangles are compared exactly, so a
 * change in rounding fails here.
 */
#include "overlay/CropToolModel.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(CropAspect, OneCentredKeyOfTheLargestRatioRectangleInBlocksOfFour) {
  struct Case {
    const char* what;
    CGSize source;
    int tag;
    CGRect key;
  } cases[] = {
      {"16:9 on 1920x1080", {1920, 1080}, 5, {{0, 0}, {1920, 1080}}},
      {"1:1 on 1920x1080", {1920, 1080}, 2, {{420, 0}, {1080, 1080}}},
      {"4:3 on 1080x1920", {1080, 1920}, 3, {{0, 556}, {1080, 808}}},
      {"Original on 1278x720", {1278, 720}, 1, {{1, 0}, {1276, 720}}},
      {"9:16 on 1920x1080", {1920, 1080}, 6, {{658, 0}, {604, 1080}}},
      {"a tag past the table is 1:1", {640, 480}, 42, {{80, 0}, {480, 480}}},
      {"Original of no size", {0, 0}, 1, {{0, 0}, {0, 0}}},
  };
  // For 4:3 on 1080x1920 the full width gives a height of 810, which drops to 808, the next
  // multiple of four; centring leaves (1920 - 808) / 2 = 556 above it.
  for (const Case& c : cases) {
    const CGSize ratio = cropAspectRatio(c.tag, c.source);
    const CropItem key =
        cropAspectKey(c.source, static_cast<float>(ratio.width), static_cast<float>(ratio.height));
    EXPECT_EQ(key.tm, 0) << c.what;
    EXPECT_TRUE(CGRectEqualToRect(key.rc, c.key))
        << c.what << ": " << key.rc.origin.x << "," << key.rc.origin.y << " " << key.rc.size.width
        << "x" << key.rc.size.height;
  }
  EXPECT_TRUE(CGSizeEqualToSize(cropAspectRatio(0, {1920, 1080}), CGSizeMake(0, 0)));  // free
  // A ratio that is no number leaves the whole source, never a NaN key.
  const CropItem odd = cropAspectKey({1922, 1081}, NAN, 1);
  // The spare 2 by 1 pixels are split in half: x becomes 1, while y's half pixel is dropped to 0.
  EXPECT_TRUE(CGRectEqualToRect(odd.rc, CGRectMake(1, 0, 1920, 1080)));
}

TEST(CropSlow, TheSliderIsTheSpeedsLogarithmAndNeverSetReadsAsOne) {
  EXPECT_FLOAT_EQ(slowSpeedForSliderValue(kSlowSliderMinimum), 0.25f);
  EXPECT_FLOAT_EQ(slowSpeedForSliderValue(kSlowSliderMaximum), 4);
  EXPECT_FLOAT_EQ(slowSpeedForSliderValue(0), 1);
  EXPECT_FLOAT_EQ(slowSpeedForSliderValue(NAN), 1);
  EXPECT_FLOAT_EQ(slowSliderValueForRate(0), 0);  // never set: the middle
  // Speed is 2 to the power of the slider value, so rate 2 sits at 1.
  EXPECT_FLOAT_EQ(slowSliderValueForRate(2), 1);
  // A negative rate has no logarithm and falls back to the middle, as 0 does.
  EXPECT_FLOAT_EQ(slowSliderValueForRate(-3), 0);
  EXPECT_FLOAT_EQ(slowShownRate(0), 1);
  EXPECT_EQ(slowSpeedText(slowShownRate(0)), "Speed: 1.0");
  EXPECT_EQ(slowSpeedText(0.25f), "Speed: 0.2");  // as printf rounds it
  EXPECT_EQ(slowSpeedText(4), "Speed: 4.0");
}

TEST(CropSlow, ATrimOrSpeedChangeKeepsOnlyTheFirstKey) {
  const std::vector<CropItem> keys = {
      {0.5f, {{10, 10}, {100, 100}}}, {2, {{50, 10}, {100, 100}}}, {4, {{90, 10}, {100, 100}}}};
  const auto reduced = keysReducedToFirst(keys);
  ASSERT_EQ(reduced.size(), 1u);
  // The surviving key keeps its own time and is not moved to 0.
  EXPECT_EQ(reduced[0].tm, 0.5f);
  EXPECT_TRUE(CGRectEqualToRect(reduced[0].rc, keys[0].rc));
  EXPECT_TRUE(keysReducedToFirst({}).empty());
}
