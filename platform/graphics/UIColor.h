#pragma once
// A colour: red, green, blue and alpha components in 0..1, not premultiplied.

#include <memory>

#include "platform/graphics/CGGeometry.h"

class UIColor {
 public:
  UIColor() = default;
  UIColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
      : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

  static std::shared_ptr<UIColor> colorWithRed(CGFloat red, CGFloat green, CGFloat blue,
                                               CGFloat alpha) {
    return std::make_shared<UIColor>(red, green, blue, alpha);
  }
  static std::shared_ptr<UIColor> colorWithWhite(CGFloat white, CGFloat alpha) {
    return std::make_shared<UIColor>(white, white, white, alpha);
  }
  static std::shared_ptr<UIColor> blackColor() { return colorWithWhite(0, 1); }
  static std::shared_ptr<UIColor> whiteColor() { return colorWithWhite(1, 1); }
  static std::shared_ptr<UIColor> clearColor() { return colorWithWhite(0, 0); }

  CGFloat red() const { return red_; }
  CGFloat green() const { return green_; }
  CGFloat blue() const { return blue_; }
  CGFloat alpha() const { return alpha_; }

  std::shared_ptr<UIColor> colorWithAlphaComponent(CGFloat alpha) const {
    return std::make_shared<UIColor>(red_, green_, blue_, alpha);
  }

 private:
  CGFloat red_ = 0, green_ = 0, blue_ = 0, alpha_ = 1;
};

using UIColorPtr = std::shared_ptr<UIColor>;
