/*
 * Turns the choices of the crop screen into plain numbers: an aspect tag becomes a ratio, a ratio
 * becomes a centred crop key, and a speed converts to and from its slider value. No state is kept
 * between calls, and unusable input falls back to a default instead of failing.
 */
#include "overlay/CropToolModel.h"

#include <cmath>
#include <cstdio>

#include "overlay/photoedit/PhotoRatioTable.h"

namespace {

bool positive(double v) { return std::isfinite(v) && v > 0; }

// Truncated, then down to a multiple of 4 (the encoder's blocks).
float multipleOfFour(float v) {
  // The negated test also catches NaN; infinity has to go before the integer cast, which is
  // undefined for it.
  if (!(v > 0) || !std::isfinite(v)) return 0;
  const auto whole = static_cast<long long>(v);
  return static_cast<float>(whole - whole % 4);
}

}  // namespace

CGSize cropAspectRatio(int tag, CGSize sourceSize) {
  if (tag == 0) return CGSizeMake(0, 0);
  if (tag == 1) return sourceSize;
  return photoAspectRatio(tag);
}

CropItem cropAspectKey(CGSize sourceSize, float a, float b) {
  const auto iw = static_cast<float>(sourceSize.width);
  const auto ih = static_cast<float>(sourceSize.height);
  float w = iw, h = ih;
  if (positive(iw) && positive(ih) && positive(a) && positive(b)) {
    const float ratio = a / b;
    // A source wider than the ratio keeps its height: 1920 x 1080 at 9 : 16 gives w = 607.5, cut
    // to 604, so x = (1920 - 604) / 2 = 658.
    if (iw / ih <= ratio) {
      w = iw;
      h = iw * b / a;
    } else {
      w = ih * a / b;
      h = ih;
    }
  }
  const float w4 = multipleOfFour(w), h4 = multipleOfFour(h);
  CropItem key;
  key.tm = 0;
  key.rc = CGRectMake(std::trunc((iw - w4) * 0.5f), std::trunc((ih - h4) * 0.5f), w4, h4);
  if (!std::isfinite(key.rc.origin.x) || key.rc.origin.x < 0) key.rc.origin.x = 0;
  if (!std::isfinite(key.rc.origin.y) || key.rc.origin.y < 0) key.rc.origin.y = 0;
  return key;
}

float slowSpeedForSliderValue(float value) {
  if (!std::isfinite(value)) value = 0;
  return std::exp2(value);
}

// Going through slowShownRate keeps log2 away from 0: an unset rate gives 0, a rate of 2 gives 1.
float slowSliderValueForRate(float rate) { return std::log2(slowShownRate(rate)); }

float slowShownRate(float rate) { return positive(rate) ? rate : 1.0f; }

std::string slowSpeedText(float rate) {
  char text[32];
  std::snprintf(text, sizeof text, "Speed: %.1f", rate);
  return text;
}

std::vector<CropItem> keysReducedToFirst(const std::vector<CropItem>& keys) {
  if (keys.empty()) return {};
  return {keys.front()};
}
