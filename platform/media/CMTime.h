#pragma once
// Media time as a rational number: `value / timescale` seconds. Every stage of the video code
// carries time in this form, so that frame times at 30, 24 or 600 ticks a second add up exactly
// where doubles would drift. Arithmetic across timescales is exact while the result fits in 64
// bits (128-bit intermediates); past that it saturates to an infinity rather than wrapping.
//
// An invalid time (the default) is what a failed conversion or a missing duration gives;
// comparisons put it after every valid time and arithmetic with it stays invalid.

#include <cstdint>
#include <string>

struct CMTime {
  enum Flags : std::uint32_t {
    kValid = 1u << 0,
    kPositiveInfinity = 1u << 2,
    kNegativeInfinity = 1u << 3,
    kIndefinite = 1u << 4,
  };
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;

  bool isValid() const { return (flags & kValid) != 0; }
  // Valid and neither infinite nor indefinite.
  bool isNumeric() const {
    return (flags & (kValid | kPositiveInfinity | kNegativeInfinity | kIndefinite)) == kValid;
  }
  bool isPositiveInfinity() const { return isValid() && (flags & kPositiveInfinity) != 0; }
  bool isNegativeInfinity() const { return isValid() && (flags & kNegativeInfinity) != 0; }
};

inline constexpr CMTime kCMTimeInvalid{};
inline constexpr CMTime kCMTimeZero{0, 1, CMTime::kValid};
inline constexpr CMTime kCMTimePositiveInfinity{0, 0, CMTime::kValid | CMTime::kPositiveInfinity};
inline constexpr CMTime kCMTimeNegativeInfinity{0, 0, CMTime::kValid | CMTime::kNegativeInfinity};
inline constexpr CMTime kCMTimeIndefinite{0, 0, CMTime::kValid | CMTime::kIndefinite};

// A timescale must be positive; anything else gives an invalid time.
CMTime CMTimeMake(std::int64_t value, std::int32_t timescale);
// Seconds rounded to the nearest tick of `preferredTimescale`. A non-finite number gives the
// matching infinity (NaN: invalid); a number past the 64-bit range saturates to an infinity.
CMTime CMTimeMakeWithSeconds(double seconds, std::int32_t preferredTimescale);
// NaN for an invalid or indefinite time, +-infinity for the infinities.
double CMTimeGetSeconds(CMTime time);
// The same instant at another timescale, rounded to the nearest tick (halves away from zero).
CMTime CMTimeConvertScale(CMTime time, std::int32_t newTimescale);

// Sums and differences are exact: the result's timescale is the least common multiple of the
// two when that fits in 32 bits, else the larger one with the value rounded to nearest.
CMTime CMTimeAdd(CMTime a, CMTime b);
CMTime CMTimeSubtract(CMTime a, CMTime b);
// Keeps the timescale; the product is rounded to the nearest tick.
CMTime CMTimeMultiplyByFloat64(CMTime time, double multiplier);
CMTime CMTimeMultiplyByRatio(CMTime time, std::int32_t multiplier, std::int32_t divisor);

// -1, 0 or 1. Order: negative infinity < numbers < positive infinity < indefinite < invalid.
int CMTimeCompare(CMTime a, CMTime b);
inline bool operator==(CMTime a, CMTime b) { return CMTimeCompare(a, b) == 0; }
inline bool operator!=(CMTime a, CMTime b) { return CMTimeCompare(a, b) != 0; }
inline bool operator<(CMTime a, CMTime b) { return CMTimeCompare(a, b) < 0; }
inline bool operator<=(CMTime a, CMTime b) { return CMTimeCompare(a, b) <= 0; }
inline bool operator>(CMTime a, CMTime b) { return CMTimeCompare(a, b) > 0; }
inline bool operator>=(CMTime a, CMTime b) { return CMTimeCompare(a, b) >= 0; }
CMTime CMTimeMinimum(CMTime a, CMTime b);
CMTime CMTimeMaximum(CMTime a, CMTime b);

// "value/timescale" for logs and test messages ("invalid", "+inf", ...).
std::string CMTimeDescription(CMTime time);

struct CMTimeRange {
  CMTime start = kCMTimeInvalid;
  CMTime duration = kCMTimeInvalid;

  bool isValid() const {
    return start.isValid() && duration.isValid() && CMTimeCompare(duration, kCMTimeZero) >= 0;
  }
  bool isEmpty() const { return !isValid() || CMTimeCompare(duration, kCMTimeZero) == 0; }
};

inline constexpr CMTimeRange kCMTimeRangeInvalid{};
inline constexpr CMTimeRange kCMTimeRangeZero{kCMTimeZero, kCMTimeZero};

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration);
CMTimeRange CMTimeRangeFromTimeToTime(CMTime start, CMTime end);
CMTime CMTimeRangeGetEnd(CMTimeRange range);
// Half-open: the start is inside, the end is not.
bool CMTimeRangeContainsTime(CMTimeRange range, CMTime time);
CMTimeRange CMTimeRangeGetIntersection(CMTimeRange a, CMTimeRange b);
// The time clamped into [start, end] of a valid range.
CMTime CMTimeClampToRange(CMTime time, CMTimeRange range);

// `time` moved from `fromRange` to the same proportion of `toRange`: to.start + (time -
// from.start) x to.duration / from.duration: exact whenever the result has a 32-bit
// timescale, else rounded to the nearest tick of the finest timescale involved. An empty
// `fromRange` maps everything to toRange's start.
CMTime CMTimeMapTimeFromRangeToRange(CMTime time, CMTimeRange fromRange, CMTimeRange toRange);
// A duration scaled by to.duration / from.duration, with the same precision.
CMTime CMTimeMapDurationFromRangeToRange(CMTime duration, CMTimeRange fromRange,
                                         CMTimeRange toRange);
