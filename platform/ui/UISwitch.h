#pragma once
// The on/off switch: a rounded track with a round knob, always kSize large at the top-left of
// its bounds whatever the frame says, as on the phone. A tap anywhere on it flips it; a drag
// decides by where the finger lets go (right half on, left half off). A flip made by the finger
// animates the knob and sends value-changed before touch-up-inside; released outside (beyond
// UIControl::kTouchSlop) or cancelled, nothing changes. Setting `on` in code sends nothing and
// animates only when asked (kAnimationDuration on the main run loop's clock). A disabled switch
// ignores touches and is drawn at half opacity.

#include <memory>

#include "platform/ui/UIControl.h"

class UISwitch : public UIControl {
 public:
  static constexpr CGSize kSize{51, 31};
  static constexpr double kAnimationDuration = 0.25;
  // A finger that moves further than this (points, across) drags the knob instead of tapping.
  static constexpr CGFloat kDragDistance = 6;

  explicit UISwitch(CGRect frame = CGRectZero);

  bool isOn() const { return on_; }
  void setOn(bool on) { setOn(on, false); }
  void setOn(bool on, bool animated);

  // The track's colour when on (null: the phone's green) and the knob's (null: white).
  void setOnTintColor(UIColorPtr color);
  UIColorPtr onTintColor() const { return onTint_; }
  void setThumbTintColor(UIColorPtr color);
  UIColorPtr thumbTintColor() const { return thumbTint_; }

  CGSize sizeThatFits(CGSize) const override { return kSize; }
  void layoutSubviews() override;
  bool beginTrackingWithTouch(UITouch& touch, UIEvent* event) override;
  bool continueTrackingWithTouch(UITouch& touch, UIEvent* event) override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;

 protected:
  void stateChanged() override;

 private:
  void placeParts();
  void refreshLook();

  bool on_ = false;
  CGFloat downX_ = 0;
  bool dragged_ = false;
  UIColorPtr onTint_;
  UIColorPtr thumbTint_;
  UIViewPtr content_;  // dimmed when disabled
  UIViewPtr track_;
  UIViewPtr knob_;
};
