/*
 * Converts between seconds, label text and slider position, passing times through
 * overlayUsableSeconds first so that negative or NaN values become 0.
 */
#include "overlay/OverlayTimeText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

float overlayUsableSeconds(double seconds) {
  return std::isfinite(seconds) && seconds > 0 ? static_cast<float>(seconds) : 0.0f;
}

std::string overlayTimeText(double seconds) {
  // Tenths first, as the label has always counted; a day of them is longer than any clip.
  const double tenths = std::min(std::floor(overlayUsableSeconds(seconds) * 10.0), 864000.0);
  const int c = static_cast<int>(tenths);
  char text[32];
  // 125.97 s gives c = 1259: 1259 / 600 = 2 minutes and 125 % 60 = 5 seconds, so "02:05".
  std::snprintf(text, sizeof text, "%02d:%02d", c / 600, (c / 10) % 60);
  return text;
}

std::string overlayTimeLabel(double current, double total) {
  return overlayTimeText(current) + "/" + overlayTimeText(total);
}

float overlaySliderValue(double t, double total) {
  const float length = overlayUsableSeconds(total);
  if (length <= 0) return 0;
  return std::clamp(overlayUsableSeconds(t) / length, 0.0f, 1.0f);
}

float overlayTimeForSlider(float value, double total) {
  // Tested before the clamp, which would let a NaN through; 0.25 of 12 s is 3 s.
  if (!std::isfinite(value)) return 0;
  return overlayUsableSeconds(total) * std::clamp(value, 0.0f, 1.0f);
}
