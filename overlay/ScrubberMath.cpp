/*
 * Turns durations, times and finger positions into thumbnail plans, strip offsets, trim ranges and
 * labels, keeping no state between calls. Spread-out thumbnail times come from evenPlan, whose
 * count is limited first by wholeSeconds or by the bar's width. The range functions take a range
 * by value and return the changed copy, so a caller has to store the result. The length that
 * trimLengthText shows and the one trimCutLeavingMinimum enforces both come from trimResultLength,
 * so they agree.
 */
#include "overlay/ScrubberMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Whole seconds of a duration, at most `limit`; 0 for a duration that is no number.
int wholeSeconds(float duration, int limit) {
  if (!std::isfinite(duration) || duration < 1) return 0;
  // The limit is applied while the value is still a float, because converting a huge duration
  // straight to int would be undefined.
  return static_cast<int>(std::min(std::trunc(duration), static_cast<float>(limit)));
}

CMTime thumbnailTime(double seconds) { return CMTimeMakeWithSeconds(seconds, kThumbnailTimescale); }

// `count` times duration * i / count.
ThumbnailPlan evenPlan(float duration, int count) {
  ThumbnailPlan plan;
  // Returning here keeps the default step of 1 and avoids dividing by zero.
  if (count <= 0) return plan;
  plan.step = duration / static_cast<float>(count);
  plan.times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Each time is worked out from i rather than by adding up steps, so rounding errors do not
    // build up. The last one lies a step before the end: 10 s in 4 gives 0, 2.5, 5 and 7.5.
    plan.times.push_back(
        thumbnailTime(duration * static_cast<float>(i) / static_cast<float>(count)));
  }
  return plan;
}

float clampTo(float v, float low, float high) { return std::max(low, std::min(v, high)); }

}  // namespace

ThumbnailPlan timelineThumbnailPlan(float duration) {
  const int n = wholeSeconds(duration, kTimelineMaxThumbnails);
  // This also takes clips over the limit: 300 s gives 200 thumbnails 1.5 s apart.
  if (n > 0 && duration > static_cast<float>(n)) return evenPlan(duration, n);
  ThumbnailPlan plan;
  for (int i = 0; i < n; ++i) plan.times.push_back(CMTimeMake(i, 1));
  plan.step = 1;
  return plan;
}

ThumbnailPlan trimStripThumbnailPlan(float duration) {
  return evenPlan(duration, wholeSeconds(duration, kTrimStripMaxThumbnails));
}

double stripOffsetForTime(float t, int count, int thumbnailSize, float duration) {
  double length = static_cast<double>(count) * thumbnailSize;
  if (length == 0) length = 1;
  const double d = duration == 0 ? 1 : duration;
  // Ten thumbnails of 60 points for a 10 s clip make 600 points, so 2.5 s lies at 150. The result
  // is not limited to the strip.
  const double x = length * t / d;
  return std::isfinite(x) ? x : 0;
}

float stripTimeAtOffset(double x, int count, int thumbnailSize, float duration) {
  double length = static_cast<double>(count) * thumbnailSize;
  if (length == 0) length = 1;
  const double t = x * duration / length;
  return std::isfinite(t) ? static_cast<float>(t) : 0;
}

SimpleBarLayout simpleBarLayout(float width, float height, float duration) {
  SimpleBarLayout layout;
  const int h = std::isfinite(height) ? static_cast<int>(height) : 0;
  // Written as !(width > 20) so that a NaN width is turned away too.
  if (!(width > 20) || h < 1 || !std::isfinite(duration) || duration < 1) return layout;
  const int fitting = static_cast<int>((width - 20) / static_cast<float>(h));
  // The extra slot makes slots narrower than the bar is high: 320 by 50 points fits 6, so there
  // are 7 slots of 42 points, with 6 points left over from rounding down.
  layout.count = fitting + 1;
  layout.slotWidth = static_cast<int>((width - 20) / static_cast<float>(layout.count));
  layout.plan = evenPlan(std::max(duration, 0.1f), layout.count);
  return layout;
}

float simpleBarPosition(float t, float width, float duration) {
  if (!(width > 20) || !(duration > 0)) return 10;
  // On a 320-point bar, 5 s of a 10 s clip lies at 300 * 5 / 10 + 10 = 160.
  return (width - 20) * t / duration + 10;
}

float simpleBarSecondsForPoints(float points, float width, float duration) {
  if (!(width > 20) || !std::isfinite(points)) return 0;
  // Converts a distance, not a position, so the 10-point margin is not subtracted: 30 points on a
  // 320-point bar over 10 s is 1 s.
  return duration * points / (width - 20);
}

TrimRange trimRangeWithTimes(float start, float end, float duration) {
  TrimRange r;
  const float d = std::isfinite(duration) ? std::max(duration, 0.0f) : 0;
  // The end is settled first because the start is limited by it: 8 to 5 in a 10 s clip becomes 5
  // to 5.
  r.end = std::isfinite(end) ? clampTo(end, 0, d) : d;
  r.start = std::isfinite(start) ? clampTo(start, 0, r.end) : 0;
  return r;
}

TrimRange trimRangeWithStart(TrimRange range, float start) {
  if (std::isfinite(start)) range.start = clampTo(start, 0, range.end);
  return range;
}

TrimRange trimRangeWithEnd(TrimRange range, float end, float duration) {
  // The start is applied last, so it wins even if the duration lies before it.
  if (std::isfinite(end)) range.end = std::max(std::min(end, duration), range.start);
  return range;
}

TrimRange trimRangeMovedBy(TrimRange began, float seconds, float duration) {
  if (!std::isfinite(seconds)) return began;
  // Each end keeps to the clip; past the other end of the clip the range closes on it.
  TrimRange r;
  // Working from the range at the start of the drag lets a shrunken range regain its length when
  // dragged back: 2-5 in a 10 s clip moved by 7 gives 9-10, and moved by 4 gives 6-9.
  r.start = clampTo(began.start + seconds, 0, duration);
  r.end = clampTo(began.end + seconds, 0, duration);
  if (r.end < r.start) r.end = r.start;
  return r;
}

TrimRange trimEntryRange(float start, float end, float duration) {
  const float d = std::isfinite(duration) ? std::max(duration, 0.0f) : 0;
  // Has to come before the checks below, which would accept an end of 0 and open with an empty
  // range.
  if (start == 0 && end == 0) return TrimRange{0, d};
  TrimRange r;
  // Comparisons with NaN are false, so a start or end that is no number falls back to the clip's
  // own edge.
  r.start = (start >= 0 && start <= d) ? start : 0;
  r.end = (end <= d && end >= 0) ? end : d;
  if (r.start > r.end) r.start = r.end;
  return r;
}

TrimRange trimRangeWithMinimumLength(TrimRange range) {
  // The negated test returns a range with a NaN length unchanged.
  if (!(std::fabs(range.end - range.start) < 0.1f)) return range;
  if (range.start > 0.1f) {
    range.start = range.end - 0.1f;
  } else {
    range.end = range.start + 0.1f;
  }
  return range;
}

TrimRange trimCutLeavingMinimum(TrimRange range, float duration) {
  const float left = trimResultLength(range, duration, true);
  if (!(left < 0.1f)) return range;
  // Only the missing part is given back: cutting 0.05-10 from a 10 s clip leaves 0.05, so the end
  // moves to 9.95.
  range.end = std::max(range.start, range.end - (0.1f - left));
  return range;
}

float trimResultLength(TrimRange range, float duration, bool cut) {
  return cut ? range.start + duration - range.end : range.end - range.start;
}

std::string trimLengthText(TrimRange range, float duration, bool cut) {
  char text[48];
  std::snprintf(text, sizeof text, "< %.1f s >", trimResultLength(range, duration, cut));
  return text;
}

std::string trimTimeText(float seconds) {
  // Past a day the hours would not fit a label anyway; whole seconds keep to an int.
  const float t = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 86400.0f) : 0;
  const int s = static_cast<int>(t);
  // Tenths are cut off, not rounded, so 59.97 s reads 59.9 and the digit cannot become 10.
  const int tenths = static_cast<int>((t - static_cast<float>(s)) * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d.%d", (s % 3600) / 60, s % 60, tenths);
  return text;
}
