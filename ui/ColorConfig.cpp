/*
 * Defines the palette, mostly through rgb255, which scales components down to the 0 to 1 range
 * UIColor takes; white and the plain greys are made directly.
 */
#include "ui/ColorConfig.h"

namespace {
// Components on the 0-255 scale, as the palette is specified.
UIColorPtr rgb255(double r, double g, double b, double alpha = 1) {
  // Alpha is not divided: callers pass it as 0 to 1 already, so 0.8 means 80 percent opaque.
  return UIColor::colorWithRed(r / 255.0, g / 255.0, b / 255.0, alpha);
}
}  // namespace

UIColorPtr ColorConfig::mainColor() { return rgb255(23, 22, 48); }
// These components are 1.25 times those of topBarColor2, for example 30 * 1.25 = 37.5.
UIColorPtr ColorConfig::topBarColor() { return rgb255(37.5, 41.25, 52.5, 0.8); }
UIColorPtr ColorConfig::topBarColor2() { return rgb255(30, 33, 42, 0.8); }
UIColorPtr ColorConfig::topBarTintColor() { return rgb255(236, 88, 78); }
UIColorPtr ColorConfig::topBarGrayColor() { return rgb255(65, 67, 79); }
UIColorPtr ColorConfig::midBarColor() { return rgb255(42, 46, 58); }
UIColorPtr ColorConfig::midBarTintColor() { return UIColor::whiteColor(); }
UIColorPtr ColorConfig::midBarGrayColor() { return rgb255(98, 113, 144); }
UIColorPtr ColorConfig::bomBarColor() { return rgb255(26, 29, 36); }
UIColorPtr ColorConfig::bomBarTintColor() { return rgb255(236, 88, 78); }
UIColorPtr ColorConfig::bomBarGrayColor() { return rgb255(98, 113, 144); }
UIColorPtr ColorConfig::settingColor() { return UIColor::colorWithWhite(0.7, 1); }
// The platform's light grey is white level 2/3.
UIColorPtr ColorConfig::nosigColor() { return UIColor::colorWithWhite(2.0 / 3.0, 1); }
