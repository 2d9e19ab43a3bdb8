/*
 * Holds the simulated screen and device as two process-wide objects whose settings stay until
 * changed or reset. Sizes and scales are checked before they are stored, and a rejected value
 * leaves the old one in place.
 */
#include "platform/ui/UIScreen.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <cstring>

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

void UIScreen::setSize(CGSize points) {
  if (std::isfinite(points.width) && std::isfinite(points.height) && points.width > 0 &&
      points.height > 0) {
    size_ = points;
  }
}

void UIScreen::setScale(CGFloat scale) {
  if (std::isfinite(scale) && scale > 0) scale_ = scale;
}

bool UIScreen::applySetting(const std::string& setting) {
  // Starts from the current scale, so "375x812" changes the size alone.
  double width = 0, height = 0, scale = scale_;
  char extra = 0;
  // The last field catches text after the scale: "375x812@3x" yields four fields and is refused.
  int fields = std::sscanf(setting.c_str(), "%lfx%lf@%lf%c", &width, &height, &scale, &extra);
  if (fields != 2 && fields != 3) return false;
  // Written as a negated conjunction so that NaN, which fails every comparison, is refused too.
  if (!(width > 0 && height > 0 && scale > 0 && width < 1e5 && height < 1e5 && scale <= 8)) {
    return false;
  }
  size_ = {width, height};
  scale_ = scale;
  return true;
}

void UIScreen::reset() {
  size_ = {375, 667};
  scale_ = 2;
  respondsToScale_ = true;
}

UIDevice& UIDevice::currentDevice() {
  static UIDevice device;
  return device;
}

std::string UIDevice::model() const {
  return idiom_ == UIUserInterfaceIdiomPad ? "iPad" : "iPhone";
}

std::string UIDevice::systemVersion() const {
  if (!systemVersion_.empty()) return systemVersion_;
  struct utsname info {};
  if (::uname(&info) != 0) return {};
  // The length is bounded by the array, so the read cannot run past it.
  return std::string(info.release, strnlen(info.release, sizeof info.release));
}

void UIDevice::reset() { *this = UIDevice(); }
