/*
 * Builds a two-state control from nested plain views and turns tracked touches into state changes.
 * Both setOn and the finger's path end in refreshLook and placeParts, which derive colours,
 * opacity and frames from on_, so on_ has to be updated before they run. Tracking leaves a start
 * position and a drag flag for its end to read.
 */
#include "platform/ui/UISwitch.h"

#include <cmath>

namespace {

constexpr CGFloat kKnobInset = 2;

UIColorPtr phoneGreen() { return UIColor::colorWithRed(76 / 255.0, 217 / 255.0, 100 / 255.0, 1); }
// Off, the track is a faint grey that reads on light and dark screens alike.
UIColorPtr offTrack() { return UIColor::colorWithRed(120 / 255.0, 120 / 255.0, 128 / 255.0, 0.32); }

UIViewPtr part() {
  auto view = std::make_shared<UIView>();
  view->setUserInteractionEnabled(false);
  return view;
}

}  // namespace

UISwitch::UISwitch(CGRect frame)
    : UIControl(CGRectMake(frame.origin.x, frame.origin.y, kSize.width, kSize.height)) {
  setOpaque(false);
  content_ = part();
  track_ = part();
  knob_ = part();
  track_->layer().setCornerRadius(kSize.height / 2);
  const CGFloat knob = kSize.height - 2 * kKnobInset;
  knob_->layer().setCornerRadius(knob / 2);
  knob_->layer().setShadowColor(UIColor::blackColor());
  knob_->layer().setShadowOpacity(0.3f);
  knob_->layer().setShadowRadius(1.5);
  knob_->layer().setShadowOffset(CGSizeMake(0, 2));
  addSubview(content_);
  content_->addSubview(track_);
  content_->addSubview(knob_);
  refreshLook();
  placeParts();
}

void UISwitch::setOn(bool on, bool animated) {
  if (on == on_) return;
  on_ = on;
  if (animated && window()) {
    UIView::animateWithDuration(
        kAnimationDuration, 0, UIViewAnimationOptionCurveEaseInOut,
        [this] {
          refreshLook();
          placeParts();
        },
        nullptr);
  } else {
    // Drops a slide still running from an earlier animated flip, so that it can't play on over the
    // new state.
    knob_->removeAllAnimations();
    track_->removeAllAnimations();
    refreshLook();
    placeParts();
  }
}

void UISwitch::setOnTintColor(UIColorPtr color) {
  onTint_ = std::move(color);
  refreshLook();
}

void UISwitch::setThumbTintColor(UIColorPtr color) {
  thumbTint_ = std::move(color);
  refreshLook();
}

void UISwitch::stateChanged() {
  refreshLook();
  UIControl::stateChanged();
}

void UISwitch::refreshLook() {
  UIColorPtr onColor = onTint_ ? onTint_ : phoneGreen();
  track_->setBackgroundColor(on_ ? onColor : offTrack());
  knob_->setBackgroundColor(thumbTint_ ? thumbTint_ : UIColor::whiteColor());
  content_->setAlpha(isEnabled() ? 1 : 0.5);
}

void UISwitch::layoutSubviews() { placeParts(); }

void UISwitch::placeParts() {
  const CGRect b = bounds();
  content_->setFrame(CGRectMake(b.origin.x, b.origin.y, kSize.width, kSize.height));
  track_->setFrame(CGRectMake(0, 0, kSize.width, kSize.height));
  const CGFloat knob = kSize.height - 2 * kKnobInset;
  // The knob is 31 - 2 * 2 = 27 wide, so it sits at x = 51 - 2 - 27 = 22 when on and at 2 when
  // off.
  const CGFloat x = on_ ? kSize.width - kKnobInset - knob : kKnobInset;
  knob_->setFrame(CGRectMake(x, kKnobInset, knob, knob));
}

bool UISwitch::beginTrackingWithTouch(UITouch& touch, UIEvent*) {
  downX_ = touch.locationInView(this).x;
  dragged_ = false;
  return true;
}

bool UISwitch::continueTrackingWithTouch(UITouch& touch, UIEvent*) {
  // Once set, the flag stays set for this touch, even if the finger returns to where it started.
  if (std::fabs(touch.locationInView(this).x - downX_) > kDragDistance) dragged_ = true;
  return true;
}

void UISwitch::endTrackingWithTouch(UITouch* touch, UIEvent*) {
  if (!touch || !isTouchInside()) return;
  const CGFloat x = touch->locationInView(this).x - bounds().origin.x;
  // The middle is 25.5, so a drag let go at 20 asks for off and one at 30 for on.
  const bool wanted = dragged_ ? x > kSize.width / 2 : !on_;
  if (wanted == on_) return;
  // Keeps the switch alive until the handlers return, since one of them may release its last other
  // owner.
  auto keep = sharedView();
  setOn(wanted, true);
  sendActionsForControlEvents(UIControlEventValueChanged);
}
