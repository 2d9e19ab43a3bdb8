#pragma once
// A horizontal slider: a thumb on a track between a minimum and a maximum value. The model is
// the value alone, always inside [minimum, maximum] and always a number: whatever an owner
// sets (a time divided by a zero duration, a value past the end) is refused when it is not
// finite and clamped when it is outside the range, so no owner ever reads back a value it
// cannot use.
//
// The finger drags the thumb, never the track: a press must land on the thumb (grown by
// kThumbTouchMargin), and a press elsewhere on the track is ignored altogether, no jump and no
// event, as on the phone. The thumb keeps the offset at which it was grabbed, so a press that
// lands off its centre does not move it. Events, in the platform's order:
//   touch-down, then per move value-changed (only when the value moved, continuous mode) and
//   the drag events, then on release value-changed (non-continuous mode, when the value moved)
//   and touch-up-inside or touch-up-outside (beyond UIControl::kTouchSlop), or touch-cancel
//   when the window takes the touch away.
// Setting the value in code sends nothing. An animated set moves the thumb over
// kValueAnimationDuration on the main run loop's clock (headless tests drive it with the
// virtual clock); `value()` is the new value at once.
//
// The look is drawn by three parts that ignore touches: the minimum track (left of the thumb,
// the minimum track tint or the view's tint), the maximum track (right of it, the maximum track
// tint or light grey) and the thumb (the image for the current state, or a white disc). A
// disabled slider is drawn at half opacity.

#include <map>
#include <memory>

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIImageView.h"

class UISlider : public UIControl {
 public:
  // The track's thickness and the default thumb's diameter, in points.
  static constexpr CGFloat kTrackHeight = 2;
  static constexpr CGFloat kDefaultThumbSize = 28;
  // How far around the thumb a press still takes it: a fingertip is wider than the thumb's
  // edge, but a press further out is a press on the track.
  static constexpr CGFloat kThumbTouchMargin = 10;
  // How long an animated setValue takes to move the thumb.
  static constexpr double kValueAnimationDuration = 0.2;

  explicit UISlider(CGRect frame = CGRectZero);

  float value() const { return value_; }
  // A non-finite value is ignored; one outside the range becomes the nearer end.
  void setValue(float value);
  void setValue(float value, bool animated);
  float minimumValue() const { return minimum_; }
  float maximumValue() const { return maximum_; }
  // Non-finite bounds are ignored. A minimum above the maximum raises the maximum to it (and a
  // maximum below the minimum lowers the minimum), as on the platform; the value is clamped
  // into the new range.
  void setMinimumValue(float minimum);
  void setMaximumValue(float maximum);

  // On (the default): value-changed is sent for every move that changes the value. Off: once,
  // on release or cancel, when the value differs from the one at touch-down.
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }

  // A state without its own thumb image shows the normal state's; null removes it (the
  // default white disc shows when no state has one).
  void setThumbImage(UIImagePtr image, UIControlState state);
  UIImagePtr thumbImageForState(UIControlState state) const;
  UIImagePtr currentThumbImage() const { return thumbImageForState(state()); }
  // Null: the view's tint (minimum) or light grey (maximum).
  void setMinimumTrackTintColor(UIColorPtr color);
  UIColorPtr minimumTrackTintColor() const { return minimumTrackTint_; }
  void setMaximumTrackTintColor(UIColorPtr color);
  UIColorPtr maximumTrackTintColor() const { return maximumTrackTint_; }

  // Geometry in the slider's own coordinates, for owners and tests that aim at the thumb.
  CGRect thumbRect() const { return thumbRectForValue(value_); }
  CGRect thumbRectForValue(float value) const;
  // The value whose thumb centre is at `x` (clamped to the range).
  float valueForThumbCentre(CGFloat x) const;

  void layoutSubviews() override;
  void tintColorDidChange() override;
  bool beginTrackingWithTouch(UITouch& touch, UIEvent* event) override;
  bool continueTrackingWithTouch(UITouch& touch, UIEvent* event) override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void cancelTrackingWithEvent(UIEvent* event) override;

 protected:
  void stateChanged() override;

 private:
  CGSize thumbSize() const;
  // Moves the value to follow the finger; true when it changed.
  bool follow(const UITouch& touch);
  void finishDrag();
  void layoutParts();
  void refreshLook();

  float value_ = 0;
  float minimum_ = 0;
  float maximum_ = 1;
  bool continuous_ = true;
  // Where on the thumb the finger grabbed it (x from the thumb's centre), and the value then.
  CGFloat grabOffset_ = 0;
  float valueAtTouchDown_ = 0;
  std::map<UIControlState, UIImagePtr> thumbImages_;
  UIColorPtr minimumTrackTint_;
  UIColorPtr maximumTrackTint_;
  UIViewPtr content_;  // holds the parts, dimmed when disabled
  UIViewPtr minimumTrack_;
  UIViewPtr maximumTrack_;
  std::shared_ptr<UIImageView> thumb_;
};
