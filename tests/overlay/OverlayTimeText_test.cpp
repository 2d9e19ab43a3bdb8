/*
 * Checks the conversions between playback seconds, the time label and the slider position, with
 * negative, NaN, infinite and oversized input.
 */
#include "overlay/OverlayTimeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(OverlayTimeText, LabelsCountWholeTenthsAndNeverShowANumberThatIsNot) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut, not rounded, so 59.96 reads 00:59. Minutes run past 59: 3725.5 seconds are
  // 62 minutes and 5 seconds. Negative, NaN and infinite times count as zero.
  struct Case {
    double current, total;
    const char* label;
  } cases[] = {
      {0, 0, "00:00/00:00"},         {0.99, 5, "00:00/00:05"}, {59.96, 61.25, "00:59/01:01"},
      {3600, 3725.5, "60:00/62:05"}, {-1, nan, "00:00/00:00"}, {inf, 2, "00:00/00:02"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlayTimeLabel(c.current, c.total), c.label) << c.current << " " << c.total;
  }
}

TEST(OverlayTimeText, SliderValueStaysInRangeForEveryLength) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FLOAT_EQ(overlaySliderValue(2, 4), 0.5f);
  EXPECT_FLOAT_EQ(overlaySliderValue(9, 4), 1.0f);
  // A composition without length keeps the slider at the start, never NaN.
  EXPECT_EQ(overlaySliderValue(2, 0), 0.0f);
  EXPECT_EQ(overlaySliderValue(nan, 4), 0.0f);
  EXPECT_EQ(overlaySliderValue(2, nan), 0.0f);
  // The way back is position times length, 0.25 * 8 = 2, with the position held to at most 1, so 3
  // gives 8.
  EXPECT_FLOAT_EQ(overlayTimeForSlider(0.25f, 8), 2.0f);
  EXPECT_EQ(overlayTimeForSlider(0.5f, 0), 0.0f);
  EXPECT_EQ(overlayTimeForSlider(std::nanf(""), 8), 0.0f);
  EXPECT_FLOAT_EQ(overlayTimeForSlider(3, 8), 8.0f);
}
