/*
 * Finds where a moving rectangle stands at a given time and builds the transforms that turn video
 * frames upright. cropItemAtTime returns a near key as it is and otherwise interpolates the origin
 * between the two neighbours, which needs keys sorted by time; isUsableKeyList vets a list
 * beforehand. orientationClipTransform wraps the whole-pixel result of orientationPixelTransform
 * between two scalings, so that the same turn works in clip space. Nothing is kept between calls.
 */
#include "overlay/engine/CropItem.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

CropItem keyAt(const CropItem& key, float t) {
  CropItem out = key;
  out.tm = t;
  return out;
}

}  // namespace

CropItem cropItemAtTime(const std::vector<CropItem>& keys, float t, CGSize picture) {
  if (keys.empty()) return CropItem{t, CGRectMake(0, 0, picture.width, picture.height)};
  const CropItem& first = keys.front();
  for (const CropItem& key : keys) {
    // The key comes back with its own time, not t; with two keys in reach, the earlier in the list
    // wins.
    if (std::fabs(t - key.tm) < kCropKeyTimeTolerance) return key;
  }
  const CropItem* prev = nullptr;
  const CropItem* next = nullptr;
  for (const CropItem& key : keys) {
    // Relies on the sorted order: prev ends as the last key before t, next stays at the first one
    // after it.
    if (key.tm < t) prev = &key;
    if (key.tm > t && next == nullptr) next = &key;
  }
  // Before the first key the rectangle moves out from the first key's place at time 0.
  float tprev = 0;
  if (prev == nullptr) {
    prev = &first;
  } else {
    tprev = prev->tm;
  }
  if (next == nullptr) return keyAt(*prev, t);

  // Keys at 1 s with x 10 and at 3 s with x 21, asked for 1.5 s: u is 0.5, span 2, f 0.25, and x
  // 12.75 is cut to 12.
  const float u = t - tprev;
  const float w = next->tm - t;
  const float span = u + w;
  // A time before 0 with the first key at 0 leaves no span to interpolate over.
  const double f = span > 0 ? static_cast<double>(u) / static_cast<double>(span) : 0.0;
  CropItem out;
  out.tm = t;
  out.rc.origin.x = std::trunc(prev->rc.origin.x + (next->rc.origin.x - prev->rc.origin.x) * f);
  out.rc.origin.y = std::trunc(prev->rc.origin.y + (next->rc.origin.y - prev->rc.origin.y) * f);
  out.rc.size = first.rc.size;
  return out;
}

bool isUsableKeyList(const std::vector<CropItem>& keys, std::string* why) {
  auto refuse = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (keys.empty()) return refuse("no key");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const CropItem& k = keys[i];
    const std::string which = "key " + std::to_string(i);
    // Finiteness is tested first because a NaN side compares false with the minimum and would pass
    // the size test below.
    if (!std::isfinite(k.tm) || !std::isfinite(k.rc.origin.x) || !std::isfinite(k.rc.origin.y) ||
        !std::isfinite(k.rc.size.width) || !std::isfinite(k.rc.size.height)) {
      return refuse(which + " holds a number that is not finite");
    }
    if (k.rc.size.width < kMinimumCropKeySide || k.rc.size.height < kMinimumCropKeySide) {
      return refuse(which + " is smaller than 4 pixels a side");
    }
  }
  return true;
}

CGAffineTransform orientationPixelTransform(CGAffineTransform preferred, CGSize upright) {
  const double a = std::round(preferred.a), b = std::round(preferred.b);
  const double c = std::round(preferred.c), d = std::round(preferred.d);
  const double W = upright.width, H = upright.height;
  auto is = [&](double ea, double eb, double ec, double ed) {
    return a == ea && b == eb && c == ec && d == ed;
  };
  // Each row as the platform builds it: later steps act on points first.
  CGAffineTransform p = CGAffineTransformIdentity;
  // Applied to points last: the frame's middle is first brought to the origin and turned there,
  // then moved to the upright middle. Quarter turns start from H / 2, W / 2 because the frame's
  // sides are swapped against the upright ones.
  auto centre = [&] { p = CGAffineTransformTranslate(p, W / 2, H / 2); };
  // With upright 720 x 1280, the frame corner (0, 0) goes to (-640, -360), turns to (360, -640)
  // and lands on (720, 0).
  if (is(0, 1, -1, 0)) {
    centre();
    p = CGAffineTransformRotate(p, kPi / 2);
    p = CGAffineTransformTranslate(p, -H / 2, -W / 2);
  } else if (is(0, -1, 1, 0)) {
    centre();
    p = CGAffineTransformRotate(p, -kPi / 2);
    p = CGAffineTransformTranslate(p, -H / 2, -W / 2);
  } else if (is(-1, 0, 0, -1)) {
    centre();
    p = CGAffineTransformRotate(p, kPi);
    p = CGAffineTransformTranslate(p, -W / 2, -H / 2);
  } else if (is(0, 1, 1, 0)) {
    centre();
    p = CGAffineTransformScale(p, -1, 1);
    p = CGAffineTransformRotate(p, kPi / 2);
    p = CGAffineTransformTranslate(p, -H / 2, -W / 2);
  } else if (is(0, -1, -1, 0)) {
    centre();
    p = CGAffineTransformScale(p, 1, -1);
    p = CGAffineTransformRotate(p, kPi / 2);
    p = CGAffineTransformTranslate(p, -H / 2, -W / 2);
  } else if (is(1, 0, 0, -1)) {
    centre();
    p = CGAffineTransformScale(p, 1, -1);
    p = CGAffineTransformTranslate(p, -W / 2, -H / 2);
  } else if (is(-1, 0, 0, 1)) {
    centre();
    p = CGAffineTransformScale(p, -1, 1);
    p = CGAffineTransformTranslate(p, -W / 2, -H / 2);
  }
  // The identity row and every other transform keep p as it is.
  // std::round rounds halves away from zero, and the sines of the quarter turns are not
  // exactly 0 in floating point.
  return CGAffineTransformMake(std::round(p.a), std::round(p.b), std::round(p.c), std::round(p.d),
                               std::round(p.tx), std::round(p.ty));
}

CGAffineTransform orientationClipTransform(CGAffineTransform preferred, CGSize natural,
                                           CGSize upright, bool* turned) {
  const CGAffineTransform p = orientationPixelTransform(preferred, upright);
  if (turned != nullptr) *turned = !CGAffineTransformIsIdentity(p);
  const CGAffineTransform clipToNatural = CGAffineTransformMake(
      natural.width / 2, 0, 0, natural.height / 2, natural.width / 2, natural.height / 2);
  const double sx = upright.width > 0 ? 2 / upright.width : 0;
  const double sy = upright.height > 0 ? 2 / upright.height : 0;
  const CGAffineTransform uprightToClip = CGAffineTransformMake(sx, 0, 0, sy, -1, -1);
  // Concat applies its first argument first. For that quarter turn of a 1280 x 720 frame, clip
  // corner (-1, -1) becomes pixel (0, 0), then (720, 0), then clip (1, -1).
  return CGAffineTransformConcat(CGAffineTransformConcat(clipToNatural, p), uprightToClip);
}
