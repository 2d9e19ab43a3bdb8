/*
 * Does exact arithmetic on media times held as whole ticks over a timescale, and builds time
 * ranges from it. Products are formed in 128 bits, rounded once to the target timescale and
 * saturated to the infinities when they leave 64 bits. Invalid, indefinite and infinite times are
 * sorted out before any division, since their value and timescale are not numbers to compute with.
 * The range functions rest on add, subtract and compare, so they inherit these rules.
 */
#include "platform/media/CMTime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace {

using Wide = __int128;

constexpr std::int64_t kMaxValue = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinValue = std::numeric_limits<std::int64_t>::min();

CMTime infinity(bool positive) {
  return positive ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
}

// A wide value at a timescale, saturating to the infinities outside 64 bits.
CMTime fromWide(Wide value, std::int32_t timescale) {
  if (value > kMaxValue) return kCMTimePositiveInfinity;
  if (value < kMinValue) return kCMTimeNegativeInfinity;
  return CMTime{static_cast<std::int64_t>(value), timescale, CMTime::kValid};
}

// numerator / denominator rounded to nearest, halves away from zero; denominator > 0.
Wide divideRounded(Wide numerator, Wide denominator) {
  Wide quotient = numerator / denominator;
  Wide remainder = numerator % denominator;
  if (remainder < 0) remainder = -remainder;
  // The division truncates towards zero, so the step goes away from zero: -7 / 2 gives -3
  // remainder 1, and 2 >= 2 makes it -4, while 7 / 3 gives 2 remainder 1 and stays 2.
  if (2 * remainder >= denominator) quotient += numerator < 0 ? -1 : 1;
  return quotient;
}

// Rank of the non-numeric kinds for ordering; numbers are 1.
int kindRank(CMTime t) {
  // Validity comes first, so an invalid time ranks last whatever its other flags say. The order is
  // -inf, numbers, +inf, indefinite, invalid.
  if (!t.isValid()) return 4;
  if (t.flags & CMTime::kIndefinite) return 3;
  if (t.flags & CMTime::kPositiveInfinity) return 2;
  if (t.flags & CMTime::kNegativeInfinity) return 0;
  return 1;
}

// The common timescale of a sum: the least common multiple when it fits, else the larger.
std::int32_t commonTimescale(std::int32_t a, std::int32_t b) {
  // Timescales 600 and 44100 meet at 88200, where both convert without rounding. The 64-bit type
  // holds the multiple of any two 32-bit timescales before the range check.
  std::int64_t lcm = std::lcm(static_cast<std::int64_t>(a), static_cast<std::int64_t>(b));
  if (lcm <= std::numeric_limits<std::int32_t>::max()) return static_cast<std::int32_t>(lcm);
  return a > b ? a : b;
}

// Sum of two times, `sign` +1 or -1 for the second.
CMTime combine(CMTime a, CMTime b, int sign) {
  // The order sets which kind wins: invalid over indefinite, indefinite over infinite, infinite
  // over a number.
  if (!a.isValid() || !b.isValid()) return kCMTimeInvalid;
  if ((a.flags | b.flags) & CMTime::kIndefinite) return kCMTimeIndefinite;
  bool aInf = !a.isNumeric(), bInf = !b.isNumeric();
  if (aInf || bInf) {
    bool aPositive = a.isPositiveInfinity();
    // Subtracting turns the second infinity round, so +inf - +inf becomes opposite signs and is
    // invalid. For a finite `b` this value means nothing and is not used.
    bool bPositive = (b.isPositiveInfinity() == (sign > 0));
    if (aInf && bInf) return aPositive == bPositive ? infinity(aPositive) : kCMTimeInvalid;
    return aInf ? infinity(aPositive) : infinity(bPositive);
  }
  std::int32_t scale = commonTimescale(a.timescale, b.timescale);
  // Exact when the scale is the common multiple: 1/3 + 1/2 becomes 2/6 + 3/6 = 5/6. With the
  // larger timescale as fallback, each term may round separately.
  Wide av = divideRounded(static_cast<Wide>(a.value) * scale, a.timescale);
  Wide bv = divideRounded(static_cast<Wide>(b.value) * scale, b.timescale);
  return fromWide(av + sign * bv, scale);
}

}  // namespace

CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) {
  if (timescale <= 0) return kCMTimeInvalid;
  return CMTime{value, timescale, CMTime::kValid};
}

CMTime CMTimeMakeWithSeconds(double seconds, std::int32_t preferredTimescale) {
  if (preferredTimescale <= 0 || std::isnan(seconds)) return kCMTimeInvalid;
  if (std::isinf(seconds)) return infinity(seconds > 0);
  // Halves away from zero, as every conversion here rounds.
  long double ticks = std::roundl(static_cast<long double>(seconds) * preferredTimescale);
  // Tested before the cast, because converting a floating value outside the 64-bit range is
  // undefined.
  if (ticks >= 9.2233720368547758e18L) return kCMTimePositiveInfinity;
  if (ticks <= -9.2233720368547758e18L) return kCMTimeNegativeInfinity;
  return CMTime{static_cast<std::int64_t>(ticks), preferredTimescale, CMTime::kValid};
}

double CMTimeGetSeconds(CMTime time) {
  if (!time.isValid() || (time.flags & CMTime::kIndefinite)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (time.isPositiveInfinity()) return std::numeric_limits<double>::infinity();
  if (time.isNegativeInfinity()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(time.value) / time.timescale;
}

CMTime CMTimeConvertScale(CMTime time, std::int32_t newTimescale) {
  if (newTimescale <= 0) return kCMTimeInvalid;
  // Non-numeric times pass through unchanged. A number is rounded, so going to a coarser scale
  // loses time: 1/24 at timescale 30 is 1.25 ticks and becomes 1/30.
  if (!time.isNumeric()) return time;
  return fromWide(divideRounded(static_cast<Wide>(time.value) * newTimescale, time.timescale),
                  newTimescale);
}

CMTime CMTimeAdd(CMTime a, CMTime b) { return combine(a, b, 1); }
CMTime CMTimeSubtract(CMTime a, CMTime b) { return combine(a, b, -1); }

CMTime CMTimeMultiplyByFloat64(CMTime time, double multiplier) {
  if (!time.isValid() || std::isnan(multiplier)) return kCMTimeInvalid;
  if (!time.isNumeric()) {
    if (time.flags & CMTime::kIndefinite) return time;
    if (multiplier == 0) return kCMTimeInvalid;
    // Equal truth values mean a positive result: -inf times -2 compares false with false and gives
    // +inf.
    return infinity(time.isPositiveInfinity() == (multiplier > 0));
  }
  long double product = static_cast<long double>(time.value) * multiplier;
  if (std::isinf(product) || product >= 9.2233720368547758e18L) {
    return product > 0 ? kCMTimePositiveInfinity : kCMTimeNegativeInfinity;
  }
  if (product <= -9.2233720368547758e18L) return kCMTimeNegativeInfinity;
  return CMTime{static_cast<std::int64_t>(std::llroundl(product)), time.timescale, CMTime::kValid};
}

CMTime CMTimeMultiplyByRatio(CMTime time, std::int32_t multiplier, std::int32_t divisor) {
  if (!time.isValid() || divisor == 0) return kCMTimeInvalid;
  if (!time.isNumeric()) return CMTimeMultiplyByFloat64(time, double(multiplier) / divisor);
  // Integer arithmetic throughout, with the timescale kept: 100/600 times 2/3 is 200 / 3 ticks,
  // rounded to 67/600.
  Wide numerator = static_cast<Wide>(time.value) * multiplier;
  Wide denominator = divisor;
  // divideRounded needs a positive denominator, so the divisor's sign moves to the numerator.
  if (denominator < 0) numerator = -numerator, denominator = -denominator;
  return fromWide(divideRounded(numerator, denominator), time.timescale);
}

int CMTimeCompare(CMTime a, CMTime b) {
  int ra = kindRank(a), rb = kindRank(b);
  // Two times of the same non-numeric kind compare equal, so two invalid times give 0.
  if (ra != rb || ra != 1) return ra < rb ? -1 : (ra > rb ? 1 : 0);
  // Cross-multiplying avoids rounding: 1/2 against 300/600 compares 600 with 600, so they are
  // equal. A 64-bit value times a 32-bit timescale fits easily in 128 bits.
  Wide left = static_cast<Wide>(a.value) * b.timescale;
  Wide right = static_cast<Wide>(b.value) * a.timescale;
  return left < right ? -1 : (left > right ? 1 : 0);
}

// Ties return `a`, which matters when equal times have different timescales. An invalid time ranks
// highest, so the minimum drops it and the maximum returns it.
CMTime CMTimeMinimum(CMTime a, CMTime b) { return CMTimeCompare(b, a) < 0 ? b : a; }
CMTime CMTimeMaximum(CMTime a, CMTime b) { return CMTimeCompare(b, a) > 0 ? b : a; }

std::string CMTimeDescription(CMTime time) {
  switch (kindRank(time)) {
    case 0:
      return "-inf";
    case 2:
      return "+inf";
    case 3:
      return "indefinite";
    case 4:
      return "invalid";
    default:
      return std::to_string(time.value) + "/" + std::to_string(time.timescale);
  }
}

CMTimeRange CMTimeRangeMake(CMTime start, CMTime duration) { return CMTimeRange{start, duration}; }

CMTimeRange CMTimeRangeFromTimeToTime(CMTime start, CMTime end) {
  // An end before the start gives a negative duration; nothing here rejects it.
  return CMTimeRange{start, CMTimeSubtract(end, start)};
}

CMTime CMTimeRangeGetEnd(CMTimeRange range) {
  if (!range.isValid()) return kCMTimeInvalid;
  return CMTimeAdd(range.start, range.duration);
}

bool CMTimeRangeContainsTime(CMTimeRange range, CMTime time) {
  if (!range.isValid() || !time.isValid()) return false;
  // The end is excluded: a range from 1 s lasting 1 s holds 1 s but not 2 s, so back-to-back
  // ranges share no instant.
  return CMTimeCompare(time, range.start) >= 0 && CMTimeCompare(time, CMTimeRangeGetEnd(range)) < 0;
}

CMTimeRange CMTimeRangeGetIntersection(CMTimeRange a, CMTimeRange b) {
  if (!a.isValid() || !b.isValid()) return kCMTimeRangeInvalid;
  CMTime start = CMTimeMaximum(a.start, b.start);
  CMTime end = CMTimeMinimum(CMTimeRangeGetEnd(a), CMTimeRangeGetEnd(b));
  // Ranges that are apart or only touch give a zero-length range at the later start, not the
  // invalid range.
  if (CMTimeCompare(end, start) <= 0) return CMTimeRange{start, kCMTimeZero};
  return CMTimeRangeFromTimeToTime(start, end);
}

CMTime CMTimeClampToRange(CMTime time, CMTimeRange range) {
  if (!range.isValid() || !time.isValid()) return kCMTimeInvalid;
  // The end itself can come back, and CMTimeRangeContainsTime does not count it as inside the
  // range.
  return CMTimeMaximum(range.start, CMTimeMinimum(time, CMTimeRangeGetEnd(range)));
}

CMTime CMTimeMapDurationFromRangeToRange(CMTime duration, CMTimeRange fromRange,
                                         CMTimeRange toRange) {
  if (!duration.isNumeric() || !fromRange.duration.isNumeric() || !toRange.duration.isNumeric()) {
    return kCMTimeInvalid;
  }
  // An empty source range has no ratio to scale by; answering zero also keeps the divisions below
  // from dividing by zero.
  if (fromRange.duration.value == 0) return CMTimeMake(0, toRange.duration.timescale);
  // Seconds = duration.value * to.value * from.ts / (duration.ts * to.ts * from.value), kept as
  // a fraction in lowest terms when its denominator fits a timescale.
  Wide numerator = 0, denominator = 0;
  // Mapping 1/2 s from a range of 2/1 to one of 3/1 gives 3 over 4, so 3/4 s. The chain stops at
  // the first overflow, and the fraction is then left unused.
  const bool fits =
      !__builtin_mul_overflow(Wide{duration.value}, Wide{toRange.duration.value}, &numerator) &&
      !__builtin_mul_overflow(numerator, Wide{fromRange.duration.timescale}, &numerator) &&
      !__builtin_mul_overflow(Wide{duration.timescale} * toRange.duration.timescale,
                              Wide{fromRange.duration.value}, &denominator);
  const std::int32_t fallbackScale =
      std::max({toRange.duration.timescale, duration.timescale, fromRange.duration.timescale});
  if (fits) {
    if (denominator < 0) {
      denominator = -denominator;
      numerator = -numerator;
    }
    // Euclid's algorithm leaves the greatest common divisor in `a`. For a zero numerator that is
    // the denominator itself, so the result becomes 0/1.
    Wide a = numerator < 0 ? -numerator : numerator, b = denominator;
    while (b != 0) {
      const Wide r = a % b;
      a = b;
      b = r;
    }
    if (a > 1) {
      numerator /= a;
      denominator /= a;
    }
    if (denominator <= std::numeric_limits<std::int32_t>::max()) {
      return fromWide(numerator, static_cast<std::int32_t>(denominator));
    }
    // The reduced denominator is too large for a timescale, so the result is rounded to the finest
    // of the three input timescales.
    return fromWide(divideRounded(numerator * fallbackScale, denominator), fallbackScale);
  }
  // Past 128 bits: values this large are far beyond any real media; seconds are close enough.
  const double seconds = CMTimeGetSeconds(duration) * CMTimeGetSeconds(toRange.duration) /
                         CMTimeGetSeconds(fromRange.duration);
  return CMTimeMakeWithSeconds(seconds, fallbackScale);
}

CMTime CMTimeMapTimeFromRangeToRange(CMTime time, CMTimeRange fromRange, CMTimeRange toRange) {
  if (!time.isNumeric() || !fromRange.isValid() || !toRange.isValid()) return kCMTimeInvalid;
  const CMTime offset = CMTimeSubtract(time, fromRange.start);
  // Nothing is clamped: a time outside the source range maps outside the target. With 1 s lasting
  // 2 s mapped to 10 s lasting 4 s, time 2 s has offset 1 s, which stretches to 2 s and lands at
  // 12 s.
  return CMTimeAdd(toRange.start, CMTimeMapDurationFromRangeToRange(offset, fromRange, toRange));
}
