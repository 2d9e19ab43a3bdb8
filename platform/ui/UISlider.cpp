/*
 * Maps a value to a thumb position and a finger position back to a value. value_ is the single
 * source: setters clamp it, and layoutParts() places the thumb and both tracks from it. During a
 * drag, follow() turns the finger's x into a value and passes it through setValue(), so dragging
 * obeys the same limits as code. refreshLook() handles colours, images and dimming, and is paired
 * with layoutParts() where the thumb's size may change as well.
 */
#include "platform/ui/UISlider.h"

#include <algorithm>
#include <cmath>

namespace {

UIColorPtr defaultMaximumTrackColor() { return UIColor::colorWithWhite(0.72, 1); }

// Interaction is off so that a press on a part reaches the slider itself. Half the track's
// thickness as radius gives round ends.
UIViewPtr part(bool rounded) {
  auto view = std::make_shared<UIView>();
  view->setUserInteractionEnabled(false);
  if (rounded) view->layer().setCornerRadius(UISlider::kTrackHeight / 2);
  return view;
}

}  // namespace

// The parts must exist before refreshLook() and layoutParts(), which use them unchecked. The thumb
// is added last so that it covers the place where the two tracks meet.
UISlider::UISlider(CGRect frame) : UIControl(frame) {
  setOpaque(false);
  content_ = part(false);
  minimumTrack_ = part(true);
  maximumTrack_ = part(true);
  thumb_ = std::make_shared<UIImageView>();
  thumb_->setUserInteractionEnabled(false);
  thumb_->setContentMode(UIViewContentModeCenter);
  addSubview(content_);
  content_->addSubview(maximumTrack_);
  content_->addSubview(minimumTrack_);
  content_->addSubview(thumb_);
  refreshLook();
  layoutParts();
}

// ---------------------------------------------------------------------------------------------
// Value and range

void UISlider::setValue(float value) { setValue(value, false); }

void UISlider::setValue(float value, bool animated) {
  if (!std::isfinite(value)) return;
  value = std::clamp(value, minimum_, maximum_);
  // An unchanged value returns before touching the animations, so setting the same value again
  // does not cut short a running move.
  if (value == value_) return;
  value_ = value;
  if (animated && window()) {
    UIView::animateWithDuration(
        kValueAnimationDuration, 0, UIViewAnimationOptionCurveEaseInOut, [this] { layoutParts(); },
        nullptr);
  } else {
    // Without this, an earlier animated set could go on moving the parts after the new position is
    // laid out, for instance when a drag starts during it.
    thumb_->removeAllAnimations();
    minimumTrack_->removeAllAnimations();
    maximumTrack_->removeAllAnimations();
    layoutParts();
  }
}

// The maximum is raised before the value is clamped, because std::clamp needs its low bound not
// above its high one. From a range of 0 to 1 with value 0.5, a minimum of 2 gives maximum 2 and
// value 2.
void UISlider::setMinimumValue(float minimum) {
  if (!std::isfinite(minimum)) return;
  minimum_ = minimum;
  maximum_ = std::max(maximum_, minimum_);
  value_ = std::clamp(value_, minimum_, maximum_);
  layoutParts();
}

void UISlider::setMaximumValue(float maximum) {
  if (!std::isfinite(maximum)) return;
  maximum_ = maximum;
  minimum_ = std::min(minimum_, maximum_);
  value_ = std::clamp(value_, minimum_, maximum_);
  layoutParts();
}

// ---------------------------------------------------------------------------------------------
// Look

void UISlider::setThumbImage(UIImagePtr image, UIControlState state) {
  if (image) {
    thumbImages_[state] = std::move(image);
  } else {
    thumbImages_.erase(state);
  }
  refreshLook();
  // The thumb's size comes from its image, so a new image also changes its rectangle and travel.
  layoutParts();
}

// The state is matched as a whole: a combined state without an entry of its own falls straight
// back to the normal image, not to that of one of its parts.
UIImagePtr UISlider::thumbImageForState(UIControlState state) const {
  auto exact = thumbImages_.find(state);
  if (exact != thumbImages_.end()) return exact->second;
  auto normal = thumbImages_.find(UIControlStateNormal);
  return normal != thumbImages_.end() ? normal->second : nullptr;
}

void UISlider::setMinimumTrackTintColor(UIColorPtr color) {
  minimumTrackTint_ = std::move(color);
  refreshLook();
}

void UISlider::setMaximumTrackTintColor(UIColorPtr color) {
  maximumTrackTint_ = std::move(color);
  refreshLook();
}

void UISlider::tintColorDidChange() { refreshLook(); }

void UISlider::stateChanged() {
  refreshLook();
  layoutParts();
  UIControl::stateChanged();
}

// One view serves as both image and disc, so each branch must undo what the other set; otherwise
// an image would keep the disc's white fill, border and shadow.
void UISlider::refreshLook() {
  minimumTrack_->setBackgroundColor(minimumTrackTint_ ? minimumTrackTint_ : tintColor());
  maximumTrack_->setBackgroundColor(maximumTrackTint_ ? maximumTrackTint_
                                                      : defaultMaximumTrackColor());
  UIImagePtr image = currentThumbImage();
  thumb_->setImage(image);
  CALayer& layer = thumb_->layer();
  if (image) {
    thumb_->setBackgroundColor(nullptr);
    layer.setCornerRadius(0);
    layer.setBorderWidth(0);
    layer.setShadowOpacity(0);
  } else {
    // The phone's default thumb: a white disc with a hairline edge and a soft shadow below.
    thumb_->setBackgroundColor(UIColor::whiteColor());
    layer.setCornerRadius(kDefaultThumbSize / 2);
    layer.setBorderWidth(0.5);
    layer.setBorderColor(UIColor::colorWithWhite(0, 0.12));
    layer.setShadowColor(UIColor::blackColor());
    layer.setShadowOpacity(0.25f);
    layer.setShadowRadius(2);
    layer.setShadowOffset(CGSizeMake(0, 2));
  }
  // Dims the container rather than the slider, leaving the slider's own alpha to its owner.
  content_->setAlpha(isEnabled() ? 1 : 0.5);
}

CGSize UISlider::thumbSize() const {
  UIImagePtr image = currentThumbImage();
  return image ? image->size() : CGSizeMake(kDefaultThumbSize, kDefaultThumbSize);
}

// The thumb stays within the ends, so it travels the width less its own. At 228 points wide with
// the 28 point disc the travel is 200, and 0.25 in a range of 0 to 1 puts its left edge at 50 and
// its centre at 64. An empty range or a non-finite value puts it at the left end.
CGRect UISlider::thumbRectForValue(float value) const {
  CGRect b = bounds();
  CGSize thumb = thumbSize();
  float span = maximum_ - minimum_;
  double fraction = span > 0 && std::isfinite(value)
                        ? std::clamp((static_cast<double>(value) - minimum_) / span, 0.0, 1.0)
                        : 0.0;
  CGFloat travel = std::max<CGFloat>(0, b.size.width - thumb.width);
  CGFloat x = b.origin.x + travel * fraction;
  CGFloat y = b.origin.y + (b.size.height - thumb.height) / 2;
  return CGRectMake(x, y, thumb.width, thumb.height);
}

// The inverse of thumbRectForValue(): with the same sizes, a centre at 64 gives (64 - 14) / 200 =
// 0.25. With no room to travel the current value is returned, so a drag changes nothing.
float UISlider::valueForThumbCentre(CGFloat x) const {
  CGRect b = bounds();
  CGSize thumb = thumbSize();
  CGFloat travel = b.size.width - thumb.width;
  if (!(travel > 0) || !std::isfinite(x)) return value_;
  double fraction = std::clamp((x - b.origin.x - thumb.width / 2) / travel, 0.0, 1.0);
  auto value = static_cast<float>(minimum_ + fraction * (static_cast<double>(maximum_) - minimum_));
  // Rounding to float may land just past an end, so the result is clamped again.
  return std::clamp(value, minimum_, maximum_);
}

void UISlider::layoutSubviews() { layoutParts(); }

void UISlider::layoutParts() {
  CGRect b = bounds();
  content_->setFrame(b);
  CGRect thumb = thumbRectForValue(value_);
  CGFloat middle = CGRectGetMidX(thumb);
  CGFloat trackY = b.origin.y + (b.size.height - kTrackHeight) / 2;
  minimumTrack_->setFrame(
      CGRectMake(b.origin.x, trackY, std::max<CGFloat>(0, middle - b.origin.x), kTrackHeight));
  // The maximum track starts at the thumb's centre. In a slider 10 points wide the disc's centre
  // is at 14, and the width would be -4 without the lower limit of 0.
  maximumTrack_->setFrame(CGRectMake(
      middle, trackY, std::max<CGFloat>(0, b.origin.x + b.size.width - middle), kTrackHeight));
  thumb_->setFrame(thumb);
}

// ---------------------------------------------------------------------------------------------
// Tracking

bool UISlider::beginTrackingWithTouch(UITouch& touch, UIEvent*) {
  CGPoint p = touch.locationInView(this);
  CGRect thumb = thumbRect();
  if (!CGRectContainsPoint(CGRectInset(thumb, -kThumbTouchMargin, -kThumbTouchMargin), p)) {
    return false;
  }
  // With the centre at 64, a press at 70 stores 6; moving to 90 then aims the centre at 84, not
  // 90.
  grabOffset_ = p.x - CGRectGetMidX(thumb);
  valueAtTouchDown_ = value_;
  return true;
}

bool UISlider::follow(const UITouch& touch) {
  float before = value_;
  setValue(valueForThumbCentre(touch.locationInView(this).x - grabOffset_), false);
  return value_ != before;
}

bool UISlider::continueTrackingWithTouch(UITouch& touch, UIEvent*) {
  auto keep = sharedView();
  // follow() must come first in the condition, because the thumb has to move in non-continuous
  // mode too.
  if (follow(touch) && continuous_) sendActionsForControlEvents(UIControlEventValueChanged);
  return true;
}

// The release point counts as a last move, and its event goes out before the closing one. Without
// a touch the value stays where the last move left it.
void UISlider::endTrackingWithTouch(UITouch* touch, UIEvent*) {
  auto keep = sharedView();
  if (touch && follow(*touch) && continuous_) {
    sendActionsForControlEvents(UIControlEventValueChanged);
  }
  finishDrag();
}

void UISlider::cancelTrackingWithEvent(UIEvent*) { finishDrag(); }

// Compares with the value at touch-down, so a drag that returns to its start sends nothing. A
// cancelled drag keeps the value it reached, and a slider no longer in a window sends nothing
// here.
void UISlider::finishDrag() {
  // A non-continuous owner hears once, whether the finger lifted or the window took it away.
  if (!continuous_ && value_ != valueAtTouchDown_ && window()) {
    sendActionsForControlEvents(UIControlEventValueChanged);
  }
}
