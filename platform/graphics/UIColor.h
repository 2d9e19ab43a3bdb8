#pragma once
// A colour: red, green, blue and alpha components in 0..1, not premultiplied; or a pattern
// colour, which paints a repeating image instead.

#include <memory>

#include "platform/graphics/CGGeometry.h"

class UIImage;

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

  // Fills paint `image` at its own size in points, repeated in both directions from the top-left
  // corner of the view being painted (a photo's transparent parts show a checkerboard that does
  // not move when the view does). Its components read as opaque black. Null when the image is.
  static std::shared_ptr<UIColor> colorWithPatternImage(std::shared_ptr<UIImage> image) {
    if (!image) return nullptr;
    auto color = std::make_shared<UIColor>(0, 0, 0, 1);
    color->pattern_ = std::move(image);
    return color;
  }
  const std::shared_ptr<UIImage>& patternImage() const { return pattern_; }

  CGFloat red() const { return red_; }
  CGFloat green() const { return green_; }
  CGFloat blue() const { return blue_; }
  CGFloat alpha() const { return alpha_; }

  std::shared_ptr<UIColor> colorWithAlphaComponent(CGFloat alpha) const {
    auto color = std::make_shared<UIColor>(red_, green_, blue_, alpha);
    color->pattern_ = pattern_;
    return color;
  }

 private:
  CGFloat red_ = 0, green_ = 0, blue_ = 0, alpha_ = 1;
  std::shared_ptr<UIImage> pattern_;
};

using UIColorPtr = std::shared_ptr<UIColor>;
