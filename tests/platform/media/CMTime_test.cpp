/*
 * Pins down rational time arithmetic: a time is a whole number of ticks over a timescale, and
 * results are exact wherever a common timescale fits. The tests go from conversion of seconds,
 * through sums and comparisons, to ranges and mapping between ranges, which build on them.
 * Throughout, results that don't fit become infinities or are rounded, and input without meaning
 * gives an invalid time, so callers check the result and no error is raised.
 */
#include "platform/media/CMTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

TEST(CMTime, SecondsRoundToTheNearestTick) {
  // The value is seconds times timescale, rounded with halves away from zero: 0.0015 s at 1000 is
  // 1.5 ticks and gives 2, and the negative gives -2. At 600, 1e-9 s is far below half a tick and
  // gives 0, still a numeric time.
  struct Case {
    double seconds;
    std::int32_t timescale;
    std::int64_t value;
  } cases[] = {
      {1.0 / 3.0, 600, 200}, {0.0015, 1000, 2}, {-0.0015, 1000, -2},
      {2.5, 30, 75},         {1e-9, 600, 0},    {12345.678, 1000000000, 12345678000000},
  };
  for (const Case& c : cases) {
    CMTime t = CMTimeMakeWithSeconds(c.seconds, c.timescale);
    EXPECT_TRUE(t.isNumeric()) << c.seconds;
    EXPECT_EQ(t.value, c.value) << c.seconds;
    EXPECT_EQ(t.timescale, c.timescale) << c.seconds;
  }
  // Numbers that are no time at all.
  EXPECT_FALSE(CMTimeMakeWithSeconds(NAN, 600).isValid());
  EXPECT_TRUE(CMTimeMakeWithSeconds(INFINITY, 600).isPositiveInfinity());
  EXPECT_TRUE(CMTimeMakeWithSeconds(-INFINITY, 600).isNegativeInfinity());
  // 6e32 ticks are far beyond 64 bits (about 9.2e18), so the result becomes infinity.
  EXPECT_TRUE(CMTimeMakeWithSeconds(1e30, 600).isPositiveInfinity());
  // A timescale must be positive; zero or less makes the time invalid.
  EXPECT_FALSE(CMTimeMakeWithSeconds(1, 0).isValid());
  EXPECT_FALSE(CMTimeMake(1, -5).isValid());
}

TEST(CMTime, OneSecondAtRateThreeIsTwoHundredSixHundredths) {
  CMTime second = CMTimeMake(600, 600);
  CMTime scaled = CMTimeMakeWithSeconds(CMTimeGetSeconds(second) / 3, 600);
  EXPECT_EQ(scaled.value, 200);
  EXPECT_EQ(scaled.timescale, 600);
  EXPECT_EQ(CMTimeMultiplyByRatio(second, 1, 3), scaled);
}

TEST(CMTime, ArithmeticAcrossTimescalesIsExact) {
  // One frame at 30 fps plus one at 24 fps: 1/30 + 1/24 = 9/120.
  CMTime sum = CMTimeAdd(CMTimeMake(1, 30), CMTimeMake(1, 24));
  // 120 is the least common multiple of 30 and 24, so the sum is 4/120 + 5/120 with nothing
  // rounded.
  EXPECT_EQ(sum.timescale, 120);
  EXPECT_EQ(sum.value, 9);
  // Thirty frames of 1/30 add to exactly one second, which doubles would not promise.
  CMTime t = kCMTimeZero;
  for (int i = 0; i < 30; ++i) t = CMTimeAdd(t, CMTimeMake(1, 30));
  EXPECT_EQ(t, CMTimeMake(1, 1));
  EXPECT_EQ(CMTimeSubtract(CMTimeMake(3, 2), CMTimeMake(900, 600)), kCMTimeZero);
  // 1/30 is 1000/30000, one tick less than 1001/30000.
  EXPECT_EQ(CMTimeCompare(CMTimeMake(1001, 30000), CMTimeMake(1, 30)), 1);
  EXPECT_EQ(CMTimeConvertScale(CMTimeMake(1, 3), 1000).value, 333);
  EXPECT_EQ(CMTimeConvertScale(CMTimeMake(-1, 2), 1).value, -1);  // halves away from zero
}

TEST(CMTime, LargeValuesSaturateInsteadOfWrapping) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max() - 10;
  // Compared through 128-bit products: no overflow at a billion ticks a second.
  EXPECT_EQ(CMTimeCompare(CMTimeMake(big, 1000000000), CMTimeMake(big / 1000, 1000000)), 1);
  EXPECT_TRUE(CMTimeAdd(CMTimeMake(big, 1), CMTimeMake(big, 1)).isPositiveInfinity());
  EXPECT_TRUE(CMTimeSubtract(CMTimeMake(-big, 1), CMTimeMake(big, 1)).isNegativeInfinity());
  EXPECT_TRUE(CMTimeMultiplyByFloat64(CMTimeMake(big, 1), 4.0).isPositiveInfinity());
  // Co-prime timescales whose product passes 32 bits keep the larger one, rounded.
  CMTime mixed = CMTimeAdd(CMTimeMake(1, 1000000007), CMTimeMake(1, 999999937));
  EXPECT_EQ(mixed.timescale, 1000000007);
  // The second term is about 1.00000007 ticks of the larger timescale and rounds to 1, which makes
  // 1 + 1.
  EXPECT_EQ(mixed.value, 2);
}

TEST(CMTime, NonNumericTimesOrderAndPropagate) {
  // Every kind of time has a place in one order: negative infinity, numbers, positive infinity,
  // indefinite, invalid. Comparison thus always has an answer, even for times that can't be added.
  EXPECT_LT(kCMTimeNegativeInfinity, CMTimeMake(-1000, 1));
  EXPECT_LT(CMTimeMake(1000000, 1), kCMTimePositiveInfinity);
  EXPECT_LT(kCMTimePositiveInfinity, kCMTimeIndefinite);
  EXPECT_LT(kCMTimeIndefinite, kCMTimeInvalid);
  EXPECT_FALSE(CMTimeAdd(kCMTimeInvalid, kCMTimeZero).isValid());
  EXPECT_TRUE(CMTimeAdd(kCMTimePositiveInfinity, CMTimeMake(5, 1)).isPositiveInfinity());
  // Opposite infinities have no meaningful sum, so the result is invalid, whereas an infinity plus
  // a number stays infinite.
  EXPECT_FALSE(CMTimeAdd(kCMTimePositiveInfinity, kCMTimeNegativeInfinity).isValid());
  EXPECT_TRUE(CMTimeSubtract(CMTimeMake(5, 1), kCMTimePositiveInfinity).isNegativeInfinity());
  EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
  EXPECT_TRUE(std::isinf(CMTimeGetSeconds(kCMTimePositiveInfinity)));
  // The text shows the stored ticks, not the reduced fraction 1/3.
  EXPECT_EQ(CMTimeDescription(CMTimeMake(200, 600)), "200/600");
  EXPECT_EQ(CMTimeDescription(kCMTimeInvalid), "invalid");
}

TEST(CMTimeRange, HalfOpenContainmentIntersectionAndClamp) {
  CMTimeRange a = CMTimeRangeMake(CMTimeMake(2, 1), CMTimeMake(18, 1));  // [2, 20)
  EXPECT_TRUE(CMTimeRangeContainsTime(a, CMTimeMake(2, 1)));
  EXPECT_FALSE(CMTimeRangeContainsTime(a, CMTimeMake(20, 1)));
  EXPECT_EQ(CMTimeRangeGetEnd(a), CMTimeMake(20, 1));
  CMTimeRange b = CMTimeRangeFromTimeToTime(CMTimeMake(15, 1), CMTimeMake(25, 1));
  // [2, 20) and [15, 25) share [15, 20), which is 5 s long.
  CMTimeRange both = CMTimeRangeGetIntersection(a, b);
  EXPECT_EQ(both.start, CMTimeMake(15, 1));
  EXPECT_EQ(both.duration, CMTimeMake(5, 1));
  CMTimeRange apart =
      CMTimeRangeGetIntersection(a, CMTimeRangeMake(CMTimeMake(30, 1), CMTimeMake(1, 1)));
  // Ranges that don't meet give an empty range, not an invalid one, so validity alone doesn't
  // prove an overlap.
  EXPECT_TRUE(apart.isValid());
  EXPECT_TRUE(apart.isEmpty());
  // Clamping can return the end itself, although the half-open range doesn't contain it.
  EXPECT_EQ(CMTimeClampToRange(CMTimeMake(40, 1), a), CMTimeMake(20, 1));
  EXPECT_EQ(CMTimeClampToRange(CMTimeMake(-1, 1), a), CMTimeMake(2, 1));
  EXPECT_FALSE(CMTimeRangeMake(kCMTimeZero, CMTimeMake(-1, 1)).isValid());
  EXPECT_FALSE(kCMTimeRangeInvalid.isValid());
}

TEST(CMTime, MappingBetweenRangesIsExactAndScales) {
  const CMTimeRange source = CMTimeRangeMake(CMTimeMake(1, 1), CMTimeMake(2, 1));       // [1, 3) s
  const CMTimeRange slow = CMTimeRangeMake(CMTimeMake(0, 600), CMTimeMake(2400, 600));  // [0, 4) s
  // Halfway through the source is halfway through the target.
  EXPECT_EQ(CMTimeMapTimeFromRangeToRange(CMTimeMake(2, 1), source, slow), CMTimeMake(2, 1));
  EXPECT_EQ(CMTimeMapTimeFromRangeToRange(CMTimeMake(1, 1), source, slow), kCMTimeZero);
  EXPECT_EQ(CMTimeMapTimeFromRangeToRange(CMTimeMake(3, 1), source, slow), CMTimeMake(4, 1));
  // Back again, across timescales (a 1/30 s frame of a 90 kHz source).
  EXPECT_EQ(CMTimeMapTimeFromRangeToRange(CMTimeMake(1, 1), slow, source), CMTimeMake(3, 2));
  const CMTimeRange ticks = CMTimeRangeMake(CMTimeMake(90000, 90000), CMTimeMake(180000, 90000));
  // 3000 of 180000 ticks is 1/60 of the source, and 1/60 of 2400 is 40.
  EXPECT_EQ(CMTimeMapTimeFromRangeToRange(CMTimeMake(93000, 90000), ticks, slow),
            CMTimeMake(40, 600));
  // Durations scale by the ratio; an empty source range maps to the target's start.
  EXPECT_EQ(CMTimeMapDurationFromRangeToRange(CMTimeMake(1, 2), source, slow),
            CMTimeMake(600, 600));
  // An empty source has no duration to divide by, so the given time, 5 s here, has no effect.
  EXPECT_EQ(CMTimeMapTimeFromRangeToRange(CMTimeMake(5, 1),
                                          CMTimeRangeMake(kCMTimeZero, kCMTimeZero), slow),
            kCMTimeZero);
  EXPECT_FALSE(CMTimeMapTimeFromRangeToRange(kCMTimeInvalid, source, slow).isValid());
  // Values too large for 128-bit products still give a nearby time, not a wrapped one.
  const CMTimeRange huge = CMTimeRangeMake(kCMTimeZero, CMTimeMake(std::int64_t{1} << 62, 7));
  const CMTime mapped = CMTimeMapTimeFromRangeToRange(
      CMTimeMake(std::int64_t{1} << 61, 7), huge,
      CMTimeRangeMake(kCMTimeZero, CMTimeMake(std::int64_t{1} << 60, 1000000007)));
  // The input is half of the source, so the answer is half of 2^60 ticks, about 576 million
  // seconds. It is compared with a tolerance since this path need not be exact.
  EXPECT_NEAR(CMTimeGetSeconds(mapped), std::ldexp(1.0, 59) / 1000000007.0, 1e-3);
}
