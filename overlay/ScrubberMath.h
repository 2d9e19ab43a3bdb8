#pragma once
// The arithmetic of the three time strips of the crop and trim screens: which thumbnails a
// video gets, where a time lies on a strip and which time a position stands for, and how the
// trim range follows the user's handles. Plain functions with no view, so the screens stay
// glue and every edge (a clip under a second, a zero-sized strip, a drag past the end) is
// tested here. Times are seconds in single precision, as the screens keep them; thumbnail times
// go out as media times at a billion ticks a second.

#include <string>
#include <vector>

#include "platform/media/CMTime.h"

inline constexpr std::int32_t kThumbnailTimescale = 1000000000;

// The thumbnails of one strip: `times.size()` of them, `step` seconds apart.
struct ThumbnailPlan {
  std::vector<CMTime> times;
  float step = 1;  // seconds a thumbnail
};

// The crop screen's scrolling timeline: one thumbnail a whole second, at most 200. A video of a
// whole number of seconds gets them on the seconds; a longer one spreads them evenly (10.5 s:
// 10 of them 1.05 s apart). Under a second (or a duration that is not finite): none.
inline constexpr int kTimelineMaxThumbnails = 200;
ThumbnailPlan timelineThumbnailPlan(float duration);

// The trim screen's scrolling strip: one slot a whole second, at most 100, spread evenly over
// the duration (250 s: 100 slots 2.5 s apart). Under a second (or not finite): none.
inline constexpr int kTrimStripMaxThumbnails = 100;
ThumbnailPlan trimStripThumbnailPlan(float duration);

// A scrolling strip of `count` thumbnails `thumbnailSize` points square, its content offset for
// a time and the time at an offset: the strip's length stands for the duration. A strip or a
// duration of 0 counts as 1 for the offset and gives time 0 back, never a division by zero.
double stripOffsetForTime(float t, int count, int thumbnailSize, float duration);
float stripTimeAtOffset(double x, int count, int thumbnailSize, float duration);

// The trim screen's fixed bar `width` points wide: the duration maps between 10-point margins.
struct SimpleBarLayout {
  int count = 0;       // thumbnail slots: as many as fit, plus one
  int slotWidth = 0;   // points a slot
  ThumbnailPlan plan;  // `count` times spread evenly over the duration
};
// No slots for a bar of 20 points or less, a height below one point, or a clip under a second.
SimpleBarLayout simpleBarLayout(float width, float height, float duration);
// x of time t on the bar and the seconds a finger movement of `points` stands for; a bar of 20
// points or less has no room: t maps onto the left margin and movements change nothing.
float simpleBarPosition(float t, float width, float duration);
float simpleBarSecondsForPoints(float points, float width, float duration);

// A trim range, always 0 <= start <= end <= duration after any of the changes below.
struct TrimRange {
  float start = 0;
  float end = 0;
};
// Both at once: the end limited to the duration, the start to [0, end].
TrimRange trimRangeWithTimes(float start, float end, float duration);
// The start alone, between 0 and the current end; the end alone, between the start and the
// duration.
TrimRange trimRangeWithStart(TrimRange range, float start);
TrimRange trimRangeWithEnd(TrimRange range, float end, float duration);
// The middle of the range dragged by `seconds` from where the drag began: both ends move
// together, the range shrinking against either end of the clip.
TrimRange trimRangeMovedBy(TrimRange began, float seconds, float duration);

// The trim screen's numbers.
// The range a trim screen opens with: both 0 selects the whole clip; a start outside the clip
// starts at 0 and an end past it ends at the end.
TrimRange trimEntryRange(float start, float end, float duration);
// A range handed back is at least 0.1 s long: the start moves back when there is room before
// it, else the end moves on (5.00-5.05 gives 4.95-5.05; 0.02-0.05 gives 0.02-0.12).
TrimRange trimRangeWithMinimumLength(TrimRange range);
// A cut handed back leaves at least 0.1 s of the clip: the end moves back (a cut of all of a
// 10 s clip gives 0-9.9); a clip too short for that is not cut at all (the end comes to the
// start).
TrimRange trimCutLeavingMinimum(TrimRange range, float duration);
// What is left of the clip: the range itself when keeping it, the rest when cutting it out.
float trimResultLength(TrimRange range, float duration, bool cut);
// "< 3.0 s >" for trimResultLength.
std::string trimLengthText(TrimRange range, float duration, bool cut);
// "mm:ss.t" with the hours dropped (75.35 s: "01:15.3"; 3725.5 s: "02:05.5"); a time that is
// negative or no number reads as 0.
std::string trimTimeText(float seconds);
