/*
 * Works out where a dragged or moved crop rectangle lands, and the strips, handles and grid lines
 * that go with it. A corner drag takes two steps: cropRectFromHandle turns the translation into a
 * proposal, then cropResizeClamped fits that to the limit, measuring from the same initial
 * rectangle. CropRectSettings keeps the state between calls and packs it into the CropRectRules
 * that both steps read. A ratio of 0 stands for a free one, so it is tested before any division by
 * it.
 */
#include "overlay/CropRectGeometry.h"

#include <cmath>

namespace {

// NaN fails the first test, so zero, negative, infinite and NaN ratios all count as free.
bool usableRatio(double ratio) { return ratio > 0 && std::isfinite(ratio); }

float f32(double v) { return static_cast<float>(v); }

}  // namespace

CGFloat cropWholePoint(CGFloat value) { return std::round(static_cast<float>(value)); }

UIColor cropGridLineColour(CropGridColour colour) {
  switch (colour) {
    case CropGridColour::kMinor:
      return UIColor(1, 1, 0, 0.3);
    case CropGridColour::kKeyFrame:
      return UIColor(1, 0, 0, 1);
    case CropGridColour::kMajor:
      break;
  }
  return UIColor(1, 1, 1, 1);
}

// An aspect of 2, twice as wide as high, gives 0.5. A negative aspect gives a negative ratio,
// which usableRatio then turns down.
double cropFixedAspectRatio(bool keep, double aspect) {
  if (!keep || aspect == 0 || !std::isfinite(aspect)) return 0;
  return 1.0 / static_cast<float>(aspect);
}

CGRect cropConstrainedByWidth(CGRect rect, double fixedAspectRatio) {
  if (!usableRatio(fixedAspectRatio)) return rect;
  rect.size.height = rect.size.width * fixedAspectRatio;
  return rect;
}

CGRect cropConstrainedByHeight(CGRect rect, double fixedAspectRatio) {
  if (!usableRatio(fixedAspectRatio)) return rect;
  rect.size.width = rect.size.height / fixedAspectRatio;
  return rect;
}

CGRect cropMoveClamped(CGRect start, CGPoint translation, CGRect limit) {
  const float w = f32(start.size.width), h = f32(start.size.height);
  const float lx = f32(limit.origin.x), ly = f32(limit.origin.y);
  const float lw = f32(limit.size.width), lh = f32(limit.size.height);
  float x = f32(start.origin.x + translation.x);
  float y = f32(start.origin.y + translation.y);
  if (lx > x) x = lx;
  // With a limit from 0 to 100 and a width of 30, a start at 60 moved by 25 gives 85; its right
  // edge would be 115, so x becomes 70.
  if (lx + lw < x + w) x = lx + lw - w;
  if (ly > y) y = ly;
  if (ly + lh < y + h) y = ly + lh - h;
  return CGRectMake(x, y, w, h);
}

CGRect cropRectFromHandle(int tag, CGRect initial, CGPoint translation, CGRect current,
                          const CropRectRules& rules) {
  const double ix = initial.origin.x, iy = initial.origin.y;
  const double iw = initial.size.width, ih = initial.size.height;
  const double tx = translation.x, ty = translation.y;
  CGRect r;
  switch (tag) {
    case kCropCornerTopLeft:
      // A left or top edge moves the origin and takes the same amount off the size, so the far
      // edge stays where it was.
      r = CGRectMake(ix + tx, iy + ty, iw - tx, ih - ty);
      break;
    case kCropCornerTopRight:
      r = CGRectMake(ix, iy + ty, iw + tx, ih - ty);
      break;
    case kCropCornerBottomLeft:
      r = CGRectMake(ix + tx, iy, iw - tx, ih + ty);
      break;
    case kCropCornerBottomRight:
      r = CGRectMake(ix, iy, iw + tx, ih + ty);
      break;
    default:
      return current;
  }
  const double k = rules.fixedAspectRatio;
  if (rules.keepingAspectRatio && usableRatio(k)) {
    const CGRect c = std::fabs(tx) < std::fabs(ty) ? cropConstrainedByHeight(r, k)
                                                   : cropConstrainedByWidth(r, k);
    // The corner opposite the handle stays put.
    if (tag == kCropCornerTopLeft) {
      // What the ratio adds to the size comes off the origin. From (100, 100, 200, 100) with ratio
      // 0.5 and a drag of (-40, -10), r is (60, 90, 240, 110); the height becomes 120, so y goes
      // to 80 and the bottom stays at 200.
      r = CGRectMake(c.origin.x - (c.size.width - r.size.width),
                     c.origin.y - (c.size.height - r.size.height), c.size.width, c.size.height);
    } else if (tag == kCropCornerBottomLeft) {
      r = CGRectMake(c.origin.x - (c.size.width - r.size.width), c.origin.y, c.size.width,
                     c.size.height);
    } else {
      r = c;
    }
  }
  const double m = rules.minimumSide;
  if (!usableRatio(k)) {
    r.size.width = std::max(r.size.width, m);
    r.size.height = std::max(r.size.height, m);
  } else {
    const double heightBefore = r.size.height;
    if (r.size.width <= m) r.size = CGSizeMake(m, m * k);
    // With ratio 0.5 and a minimum of 40, a size of 60 by 30 passes the width test but not this
    // one, and becomes 80 by 40.
    if (heightBefore <= m) r.size = CGSizeMake(m / k, m);
  }
  return r;
}

CGSize cropMinimumSize(const CropRectRules& rules) {
  const float m = rules.minimumSide;
  const float k = f32(rules.fixedAspectRatio);
  if (!usableRatio(k)) return CGSizeMake(m, m);
  // A ratio below 1 makes the height the shorter side: with a minimum of 40, 0.5 gives 80 by 40,
  // while 2 gives 40 by 80.
  if (k < 1) return CGSizeMake(m / k, m);
  return CGSizeMake(m, m * k);
}

CGRect cropResizeClamped(CGRect proposed, int tag, CGRect initial, const CropRectRules& rules) {
  if (!rules.hasLimit) return proposed;
  const bool left = tag == kCropCornerTopLeft || tag == kCropCornerBottomLeft;
  const bool top = tag == kCropCornerTopLeft || tag == kCropCornerTopRight;
  if (tag < kCropCornerTopLeft || tag > kCropCornerBottomRight) return proposed;

  const CGSize minimum = cropMinimumSize(rules);
  const float minW = f32(minimum.width), minH = f32(minimum.height);
  const float k = usableRatio(rules.fixedAspectRatio) ? f32(rules.fixedAspectRatio) : 0.0f;
  const float sx = f32(initial.origin.x), sy = f32(initial.origin.y);
  const float sr = f32(initial.origin.x + initial.size.width);
  const float sb = f32(initial.origin.y + initial.size.height);
  const float lx = f32(rules.limit.origin.x), ly = f32(rules.limit.origin.y);
  const float lr = f32(rules.limit.origin.x + rules.limit.size.width);
  const float lb = f32(rules.limit.origin.y + rules.limit.size.height);
  const float rx = f32(proposed.origin.x), ry = f32(proposed.origin.y);
  const float rr = f32(proposed.origin.x + proposed.size.width);
  const float rb = f32(proposed.origin.y + proposed.size.height);

  // The fixed corner is the initial rectangle's opposite one.
  float x0 = sx, x1 = sr, y0 = sy, y1 = sb;
  if (left) {
    x0 = rx;
    // With the right edge at 300 and a minimum of 40, a drag to 280 ends at 260. The limit is
    // tested after this, so it wins where both cannot hold.
    if (sr - x0 < minW) x0 = sr - minW;
    if (lx > x0) x0 = lx;
  } else {
    x1 = rr;
    if (x1 - sx < minW) x1 = sx + minW;
    if (lr < x1) x1 = lr;
  }
  if (top) {
    y0 = ry;
    if (sb - y0 < minH) y0 = sb - minH;
    if (ly > y0) y0 = ly;
  } else {
    y1 = rb;
    if (y1 - sy < minH) y1 = sy + minH;
    if (lb < y1) y1 = lb;
  }
  // Replaces the top or bottom edge found above; a vertical drag can still count through the width
  // the proposal derived from it.
  if (k != 0) {
    // The height follows the width, cut at the limit with the width following it.
    const float width = x1 - x0;
    if (top) {
      y0 = sb - k * width;
      if (y0 < ly) {
        y0 = ly;
        // With the bottom at 200, ratio 0.5, width 300 and the limit's top at 80, y0 would be 50.
        // It stops at 80 and the width shrinks to 120 / 0.5 = 240.
        const float cut = (sb - ly) / k;
        if (left)
          x0 = sr - cut;
        else
          x1 = sx + cut;
      }
    } else {
      y1 = sy + k * width;
      if (y1 > lb) {
        y1 = lb;
        const float cut = (lb - sy) / k;
        if (left)
          x0 = sr - cut;
        else
          x1 = sx + cut;
      }
    }
  }
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

std::array<CGRect, 4> cropDimmingStrips(CGRect frame, CGRect whole) {
  const double fx = std::round(frame.origin.x), fy = std::round(frame.origin.y);
  const double fw = std::round(frame.size.width), fh = std::round(frame.size.height);
  const double wx = whole.origin.x, wy = whole.origin.y;
  const double ww = whole.size.width, wh = whole.size.height;
  auto nonNegative = [](double v) { return std::max(v, 0.0); };
  // The side strips take the full height and the other two just the frame's width, so around a
  // frame inside whole they do not overlap and darken a spot twice. A frame (50, 40, 100, 80) in
  // (0, 0, 320, 200) leaves 50 left, 170 right, 40 above and 80 below.
  return {CGRectMake(wx, wy, nonNegative(fx), wh),
          CGRectMake(fx + fw, wy, nonNegative(ww - fx - fw), wh),
          CGRectMake(fx, wy, fw, nonNegative(fy - wy)),
          CGRectMake(fx, fy + fh, fw, nonNegative(wy + wh - fy - fh))};
}

CGRect cropHandleFrame(int tag, CGSize bounds, CGSize handleSize) {
  const double w = handleSize.width, h = handleSize.height;
  const double x = (tag == kCropCornerTopRight || tag == kCropCornerBottomRight) ? bounds.width : 0;
  const double y =
      (tag == kCropCornerBottomLeft || tag == kCropCornerBottomRight) ? bounds.height : 0;
  return CGRectMake(x - w / 2, y - h / 2, w, h);
}

std::vector<CropGridLine> cropGridLines(CGSize bounds, bool major, bool minor, bool keyframe,
                                        CropGridRounding rounding) {
  const float w = f32(bounds.width), h = f32(bounds.height);
  const float wholeW = rounding == CropGridRounding::kTruncate ? std::trunc(w) : std::round(w);
  const float wholeH = rounding == CropGridRounding::kTruncate ? std::trunc(h) : std::round(h);
  // The thirds come from the unrounded sides; wholeW and wholeH set just the line lengths, so a
  // width of 100.6 gives 96 truncated or 97 rounded.
  const float column = w / 3, row = h / 3;
  std::vector<CropGridLine> lines;
  auto add = [&](float x, float y, CropGridColour colour) {
    lines.push_back({CGRectMake(std::round(x), 2, 1, wholeH - 4), colour});
    lines.push_back({CGRectMake(2, std::round(y), wholeW - 4, 1), colour});
  };
  for (int i = 0; i < 3; ++i) {
    if (minor) {
      for (int j = 1; j <= 2; ++j) {
        // On a side of 90 the minor lines fall at 10, 20, 40, 50, 70 and 80, and the major ones at
        // 30 and 60.
        add(column * i + w / 9 * j, row * i + h / 9 * j, CropGridColour::kMinor);
      }
    }
    if (major && i > 0) {
      add(column * i, row * i, keyframe ? CropGridColour::kKeyFrame : CropGridColour::kMajor);
    }
  }
  return lines;
}

void CropRectSettings::setKeepingAspectRatio(bool keep, float aspect) {
  keepingAspectRatio = keep;
  // Storing 0 when not keeping matters: cropMinimumSize and cropResizeClamped look at the ratio
  // and not at the flag.
  fixedAspectRatio = cropFixedAspectRatio(keep, aspect);
}

bool CropRectSettings::setKeyframe(int value) {
  if (value == keyframe) return false;
  keyframe = value;
  return true;
}

CropRectRules CropRectSettings::rules(float minimumSide) const {
  CropRectRules rules;
  rules.minimumSide = minimumSide;
  rules.fixedAspectRatio = fixedAspectRatio;
  rules.keepingAspectRatio = keepingAspectRatio;
  rules.hasLimit = haslimit != 0;
  rules.limit = limitrc;
  return rules;
}

CGRect CropRectSettings::resized(int tag, CGRect initial, CGPoint translation, CGRect current,
                                 float minimumSide) const {
  // translation counts from initial, not from the previous step. For a tag that is not a corner,
  // both calls pass current through.
  const CropRectRules r = rules(minimumSide);
  return cropResizeClamped(cropRectFromHandle(tag, initial, translation, current, r), tag, initial,
                           r);
}

std::vector<CropGridLine> CropRectSettings::gridLines(CGSize bounds,
                                                      CropGridRounding rounding) const {
  return cropGridLines(bounds, showsGridMajor, showsGridMinor, keyframe != 0, rounding);
}
