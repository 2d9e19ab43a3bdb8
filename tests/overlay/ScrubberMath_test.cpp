/*
 * Checks the pure arithmetic of the scrubber strips by calling its functions with plain numbers,
 * so no view, run loop or movie is involved. The cases run from planning thumbnail times, through
 * turning times into points and back, to clamping trim ranges and printing them. Plans pass
 * through one helper that turns their times into seconds, while ranges are compared as start and
 * end pairs. The tests share no state and can run in any order.
 */
#include "overlay/ScrubberMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Checks the timescale of each time as it converts it, so a test that reads a plan this way also
// proves its times are in whole seconds or in kThumbnailTimescale.
std::vector<double> seconds(const ThumbnailPlan& plan) {
  std::vector<double> out;
  for (CMTime t : plan.times) {
    EXPECT_EQ(t.timescale == 1 || t.timescale == kThumbnailTimescale, true);
    out.push_back(CMTimeGetSeconds(t));
  }
  return out;
}

}  // namespace

// The count is the whole seconds of the clip up to a cap, 200 for the timeline and 100 for the
// trim strip, and the step is the duration over that count. So 10.5 s gives 10 thumbnails 1.05 s
// apart, the last at 9 * 1.05 = 9.45.
TEST(ScrubberMath, ThumbnailPlansFollowTheWholeSecondsOfTheClip) {
  struct Case {
    const char* strip;
    ThumbnailPlan plan;
    std::size_t count;
    float step;
    double second, last;  // the second and last thumbnail times
  } cases[] = {
      {"timeline 10.0 s", timelineThumbnailPlan(10.0f), 10, 1.0f, 1, 9},
      {"timeline 10.5 s", timelineThumbnailPlan(10.5f), 10, 1.05f, 1.05, 9.45},
      {"timeline 250 s", timelineThumbnailPlan(250.0f), 200, 1.25f, 1.25, 248.75},
      {"trim strip 37 s", trimStripThumbnailPlan(37.0f), 37, 1.0f, 1, 36},
      {"trim strip 250 s", trimStripThumbnailPlan(250.0f), 100, 2.5f, 2.5, 247.5},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = seconds(c.plan);
    // Must stop the test on a mismatch, because the lines below index t[0], t[1] and t.back().
    ASSERT_EQ(t.size(), c.count) << c.strip;
    EXPECT_FLOAT_EQ(c.plan.step, c.step) << c.strip;
    EXPECT_EQ(t[0], 0) << c.strip;
    EXPECT_NEAR(t[1], c.second, 1e-5) << c.strip;
    EXPECT_NEAR(t.back(), c.last, 1e-4) << c.strip;
  }
  // Under a second, or no duration at all: no strip.
  for (float d : {0.8f, 0.0f, -3.0f, NAN, INFINITY}) {
    EXPECT_TRUE(timelineThumbnailPlan(d).times.empty()) << d;
    EXPECT_TRUE(trimStripThumbnailPlan(d).times.empty()) << d;
  }
}

TEST(ScrubberMath, StripOffsetsAndTimesAreEachOthersInverse) {
  // Ten 44-point thumbnails over 10 s: 2.5 s sits 110 points in.
  EXPECT_DOUBLE_EQ(stripOffsetForTime(2.5f, 10, 44, 10), 110);
  EXPECT_FLOAT_EQ(stripTimeAtOffset(110, 10, 44, 10), 2.5f);
  // An empty strip or a zero duration divides by nothing.
  EXPECT_DOUBLE_EQ(stripOffsetForTime(3, 0, 44, 10), 0.3);
  // A zero duration counts as 1 here: 3 / 1 * 440 points = 1320. In the same way an empty strip
  // counts as 1 point wide, which gives 0.3 above and 50 / 1 * 10 = 500 below.
  EXPECT_DOUBLE_EQ(stripOffsetForTime(3, 10, 44, 0), 1320);
  EXPECT_FLOAT_EQ(stripTimeAtOffset(50, 10, 44, 0), 0);
  EXPECT_FLOAT_EQ(stripTimeAtOffset(50, 0, 0, 10), 500);
  EXPECT_DOUBLE_EQ(stripOffsetForTime(NAN, 10, 44, 10), 0);
}

TEST(ScrubberMath, TheSimpleBarFitsItsSlotsBetweenMargins) {
  SimpleBarLayout bar = simpleBarLayout(375, 44, 90);
  EXPECT_EQ(bar.count, 9);
  EXPECT_EQ(bar.slotWidth, 39);
  EXPECT_EQ(seconds(bar.plan), (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
  // Ten points of margin on each side leave 375 - 20 = 355 for the clip, so 0 s sits at 10, 90 s
  // at 365, and 35.5 points are a tenth of 90 s.
  EXPECT_FLOAT_EQ(simpleBarPosition(0, 375, 90), 10);
  EXPECT_FLOAT_EQ(simpleBarPosition(90, 375, 90), 365);
  EXPECT_FLOAT_EQ(simpleBarSecondsForPoints(35.5f, 375, 90), 9);
  // No room, no height, no second of video: no slots and no division by zero.
  for (SimpleBarLayout empty :
       {simpleBarLayout(20, 44, 90), simpleBarLayout(375, 0, 90), simpleBarLayout(375, 0.5f, 90),
        simpleBarLayout(375, 44, 0.9f), simpleBarLayout(NAN, 44, 90)}) {
    EXPECT_EQ(empty.count, 0);
    EXPECT_TRUE(empty.plan.times.empty());
  }
  // At width 20 the margins use up everything and each time sits on the left margin; at 15 the
  // usable width would be negative, and a drag is worth 0 s.
  EXPECT_FLOAT_EQ(simpleBarPosition(5, 20, 90), 10);
  EXPECT_FLOAT_EQ(simpleBarSecondsForPoints(100, 15, 90), 0);
}

// A handle dragged past the other one stops on it and does not push it along. Moving the middle
// clamps each end separately, so the range shrinks at the edge of the clip: {2, 5} moved by 7
// would be 9 to 12 and becomes 9 to 10.
TEST(ScrubberMath, TrimRangesStayInsideTheClip) {
  struct Case {
    const char* what;
    TrimRange got;
    float start, end;
  } cases[] = {
      {"both inside", trimRangeWithTimes(2, 5, 10), 2, 5},
      {"end past the clip", trimRangeWithTimes(2, 50, 10), 2, 10},
      {"start past the clip", trimRangeWithTimes(12, 50, 10), 10, 10},
      {"start before 0", trimRangeWithTimes(-1, 4, 10), 0, 4},
      {"end before 0", trimRangeWithTimes(3, -4, 10), 0, 0},
      {"no numbers", trimRangeWithTimes(NAN, NAN, 10), 0, 10},
      {"start beyond the end", trimRangeWithStart({2, 5}, 7), 5, 5},
      {"start below 0", trimRangeWithStart({2, 5}, -2), 0, 5},
      {"end below the start", trimRangeWithEnd({2, 5}, 1, 10), 2, 2},
      {"end past the clip", trimRangeWithEnd({2, 5}, 11, 10), 2, 10},
      {"middle dragged right", trimRangeMovedBy({2, 5}, 3, 10), 5, 8},
      {"middle against the end", trimRangeMovedBy({2, 5}, 7, 10), 9, 10},
      {"middle past the end", trimRangeMovedBy({2, 5}, 20, 10), 10, 10},
      {"middle against the start", trimRangeMovedBy({2, 5}, -3, 10), 0, 2},
      {"middle past the start", trimRangeMovedBy({2, 5}, -9, 10), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.got.start, c.start) << c.what;
    EXPECT_FLOAT_EQ(c.got.end, c.end) << c.what;
    EXPECT_LE(0, c.got.start) << c.what;
    EXPECT_LE(c.got.start, c.got.end) << c.what;
  }
}

TEST(ScrubberMath, TheTrimScreensNumbers) {
  struct Entry {
    float start, end, duration;
    float wantStart, wantEnd;
  } entries[] = {
      {0, 0, 10, 0, 10},   // both 0: the whole clip
      {12, 5, 10, 0, 5},   // a start past the clip starts at 0
      {2, 15, 10, 2, 10},  // an end past the clip ends at its end
      {-1, 4, 10, 0, 4},  {6, 4, 10, 4, 4},
  };
  for (const Entry& e : entries) {
    // Differs from trimRangeWithTimes for a start past the clip: there 12 becomes the clip's end,
    // here it becomes 0.
    TrimRange r = trimEntryRange(e.start, e.end, e.duration);
    EXPECT_FLOAT_EQ(r.start, e.wantStart) << e.start << "-" << e.end;
    EXPECT_FLOAT_EQ(r.end, e.wantEnd) << e.start << "-" << e.end;
  }
  // The minimum is 0.1 s, gained by moving the start back from a fixed end. Only when that would
  // fall below 0, as 0.05 - 0.1 does in the next case, does the end move instead.
  TrimRange late = trimRangeWithMinimumLength({5.00f, 5.05f});
  EXPECT_NEAR(late.start, 4.95f, 1e-5);
  EXPECT_NEAR(late.end, 5.05f, 1e-5);
  TrimRange early = trimRangeWithMinimumLength({0.02f, 0.05f});
  EXPECT_NEAR(early.start, 0.02f, 1e-6);
  EXPECT_NEAR(early.end, 0.12f, 1e-6);
  TrimRange longEnough = trimRangeWithMinimumLength({2, 5});
  EXPECT_FLOAT_EQ(longEnough.end, 5);
  // A cut leaves a tenth of a second of the clip.
  const struct {
    // The end of the cut gives way, and only by what is lacking: {0.05, 10} leaves 0.05 s in
    // front, so ending at 9.95 adds the other 0.05.
    TrimRange cut;
    float duration;
    TrimRange want;
  } cuts[] = {
      {{0, 10}, 10, {0, 9.9f}},           // all of it
      {{0.05f, 10}, 10, {0.05f, 9.95f}},  // all but 0.05 s
      {{2, 5}, 10, {2, 5}},               // plenty left
      {{0, 0.05f}, 0.05f, {0, 0}},        // a clip too short to leave anything: no cut
  };
  for (const auto& c : cuts) {
    const TrimRange r = trimCutLeavingMinimum(c.cut, c.duration);
    EXPECT_NEAR(r.start, c.want.start, 1e-5) << c.cut.start << "-" << c.cut.end;
    EXPECT_NEAR(r.end, c.want.end, 1e-5) << c.cut.start << "-" << c.cut.end;
  }

  // With true the text is what remains after cutting the range out, 10 - 3 = 7; with false it is
  // the range itself.
  EXPECT_EQ(trimLengthText({2, 5}, 10, true), "< 7.0 s >");
  EXPECT_EQ(trimLengthText({2, 5}, 10, false), "< 3.0 s >");
  EXPECT_EQ(trimTimeText(75.35f), "01:15.3");
  // 3725.5 s is 1 h 2 min 5.5 s; the hour is not shown.
  EXPECT_EQ(trimTimeText(3725.5f), "02:05.5");
  EXPECT_EQ(trimTimeText(0), "00:00.0");
  EXPECT_EQ(trimTimeText(-3), "00:00.0");
  EXPECT_EQ(trimTimeText(NAN), "00:00.0");
}
