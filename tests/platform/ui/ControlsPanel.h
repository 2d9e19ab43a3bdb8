#pragma once
// A panel of the new controls in their states, for the golden pictures and the real window:
// sliders (plain, with a thumb picture and tints, disabled), switches (off, on, disabled), a
// segmented control of pictures and a stretchable border. Pictures are drawn here, no text, so
// the pixels do not depend on the machine's fonts.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UISwitch.h"

namespace test_support {

// A disc of `diameter` pixels at `scale`, soft-edged, in the colour.
inline UIImagePtr discImage(int diameter, double scale, std::uint8_t r, std::uint8_t g,
                            std::uint8_t b) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(diameter) * diameter * 4, 0);
  const double c = (diameter - 1) / 2.0, radius = diameter / 2.0;
  for (int y = 0; y < diameter; ++y)
    for (int x = 0; x < diameter; ++x) {
      const double d = std::hypot(x - c, y - c);
      const double cover = std::clamp(radius - d, 0.0, 1.0);
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * diameter + x) * 4;
      p[0] = static_cast<std::uint8_t>(r * cover);
      p[1] = static_cast<std::uint8_t>(g * cover);
      p[2] = static_cast<std::uint8_t>(b * cover);
      p[3] = static_cast<std::uint8_t>(255 * cover);
    }
  return UIImage::imageWithRGBA(pixels.data(), diameter, diameter, 0, true, scale);
}

// A template picture: a solid triangle (keep) or two bars (cut), `side` pixels at `scale`.
inline UIImagePtr segmentPicture(int side, double scale, bool bars) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      bool ink =
          bars ? ((x > side / 5 && x < side * 2 / 5) || (x > side * 3 / 5 && x < side * 4 / 5))
               : (x > side / 5 && std::abs(y - side / 2) < (x - side / 5) * 0.6);
      if (!ink) continue;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * side + x) * 4;
      p[0] = p[1] = p[2] = p[3] = 255;
    }
  return UIImage::imageWithRGBA(pixels.data(), side, side, 0, true, scale);
}

// A 50 x 50 border picture (at scale 2: 25 points) with caps of 11.5 points: an accent frame
// with rounded corners on a transparent middle.
inline UIImagePtr borderPicture() {
  const int side = 50;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double dx = std::max({0.0, 12.0 - x, x - 37.0}),
                   dy = std::max({0.0, 12.0 - y, y - 37.0});
      const double d = std::hypot(dx, dy);
      const bool ring = d < 12 && (x < 6 || y < 6 || x > 43 || y > 43 || d > 6);
      if (!ring) continue;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * side + x) * 4;
      p[0] = 236, p[1] = 88, p[2] = 78, p[3] = 255;
    }
  return UIImage::imageWithRGBA(pixels.data(), side, side, 0, true, 2)
      ->resizableImageWithCapInsets(UIEdgeInsetsMake(11.5, 11.5, 11.5, 11.5));
}

struct ControlsPanel {
  std::shared_ptr<UIView> root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 300));
  std::shared_ptr<UISlider> slider = std::make_shared<UISlider>(CGRectMake(20, 20, 280, 30));
  std::shared_ptr<UISlider> tinted = std::make_shared<UISlider>(CGRectMake(20, 60, 280, 30));
  std::shared_ptr<UISlider> disabled = std::make_shared<UISlider>(CGRectMake(20, 100, 280, 30));
  std::shared_ptr<UISwitch> off = std::make_shared<UISwitch>(CGRectMake(20, 145, 0, 0));
  std::shared_ptr<UISwitch> on = std::make_shared<UISwitch>(CGRectMake(90, 145, 0, 0));
  std::shared_ptr<UISwitch> dimmed = std::make_shared<UISwitch>(CGRectMake(160, 145, 0, 0));
  std::shared_ptr<UISegmentedControl> segments =
      std::make_shared<UISegmentedControl>(CGRectMake(20, 195, 140, 30));
  std::shared_ptr<UIImageView> border =
      std::make_shared<UIImageView>(CGRectMake(180, 190, 120, 90));

  ControlsPanel() {
    root->setBackgroundColor(UIColor::colorWithRed(23 / 255.0, 22 / 255.0, 48 / 255.0, 1));
    slider->setValue(0.3f);
    tinted->setMinimumValue(-2);
    tinted->setMaximumValue(2);
    tinted->setValue(1);
    tinted->setThumbImage(discImage(40, 2, 255, 255, 255), UIControlStateNormal);
    tinted->setThumbImage(discImage(48, 2, 236, 88, 78), UIControlStateHighlighted);
    tinted->setMinimumTrackTintColor(UIColor::colorWithRed(1, 0, 0, 1));
    tinted->setMaximumTrackTintColor(UIColor::whiteColor());
    disabled->setValue(0.8f);
    disabled->setEnabled(false);
    on->setOn(true);
    dimmed->setOn(true);
    dimmed->setEnabled(false);
    segments->insertSegmentWithImage(segmentPicture(36, 2, false), 0);
    segments->insertSegmentWithImage(segmentPicture(36, 2, true), 1);
    segments->setSelectedSegmentIndex(1);
    segments->setTintColor(UIColor::whiteColor());
    border->setImage(borderPicture());
    for (UIViewPtr v :
         std::vector<UIViewPtr>{slider, tinted, disabled, off, on, dimmed, segments, border}) {
      root->addSubview(v);
    }
  }
};

}  // namespace test_support
