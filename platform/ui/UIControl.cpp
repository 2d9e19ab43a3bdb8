/*
 * Turns raw touches on a view into highlight changes, calls to the tracking hooks and control
 * events, and runs the registered actions whose masks match. A touch starts in touchesBegan, where
 * the begin hook may refuse it, passes through touchesMoved and finishes in touchesEnded or
 * touchesCancelled. These share tracking_, touchInside_ and ignoringTouch_, which didMoveToWindow
 * also changes when the control loses its window, so the flags are checked again after a hook has
 * run.
 */
#include "platform/ui/UIControl.h"

#include <algorithm>

void UIControl::setEnabled(bool enabled) {
  // An unchanged value returns here, so stateChanged runs only on a real change.
  if (enabled == enabled_) return;
  enabled_ = enabled;
  stateChanged();
}

void UIControl::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  stateChanged();
}

void UIControl::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  stateChanged();
}

// Builds the mask from the three flags: a disabled, selected control that is not highlighted gives
// 2 | 4 = 6, and an enabled one with neither flag gives 0.
UIControlState UIControl::state() const {
  UIControlState s = UIControlStateNormal;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (!enabled_) s |= UIControlStateDisabled;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

UIControl::ActionId UIControl::addTarget(Action action, UIControlEvents events) {
  // Ids only count up, so a stale id cannot remove a target added later.
  ActionId id = nextId_++;
  targets_.push_back({id, std::move(action), events});
  return id;
}

// An unknown id removes nothing; the remaining targets keep their order, and so the order their
// actions run in.
void UIControl::removeTarget(ActionId id) {
  targets_.erase(
      std::remove_if(targets_.begin(), targets_.end(), [&](const Target& t) { return t.id == id; }),
      targets_.end());
}

void UIControl::removeAllTargets() { targets_.clear(); }

UIControlEvents UIControl::allControlEvents() const {
  UIControlEvents all = 0;
  for (const auto& t : targets_) all |= t.events;
  return all;
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  // A copy, and the control kept alive: an action may remove targets or the control itself.
  auto keep = sharedView();
  std::vector<Target> targets = targets_;
  for (auto& t : targets) {
    // A target runs once per send even when several bits match, and one removed by an earlier
    // action in the same send still runs, because the loop walks the copy.
    if ((t.events & events) && t.action) t.action(*this);
  }
}

UIViewPtr UIControl::hitTest(CGPoint point, UIEvent* event) {
  // A disabled control lets the touch through to what lies under it.
  if (!enabled_) return nullptr;
  return UIView::hitTest(point, event);
}

bool UIControl::insideWithSlop(CGPoint point) const {
  // Negative insets grow the rectangle on each side: a 100 by 40 control accepts points in a 240
  // by 180 area.
  CGRect area = CGRectInset(bounds(), -kTouchSlop, -kTouchSlop);
  return CGRectContainsPoint(area, point);
}

void UIControl::didMoveToWindow() {
  if (window() || (!tracking_ && !touchInside_)) return;
  // Whoever took the control out of the window mid-touch is closing its screen: stop here
  // without telling anyone, and ignore the rest of the touch.
  if (tracking_) cancelTrackingWithEvent(nullptr);
  tracking_ = false;
  touchInside_ = false;
  ignoringTouch_ = true;
  setHighlighted(false);
}

void UIControl::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  if (touches.empty()) return;
  auto keep = sharedView();
  UITouch& touch = **touches.begin();
  ignoringTouch_ = false;
  if (!beginTrackingWithTouch(touch, event)) {
    ignoringTouch_ = true;
    return;
  }
  tracking_ = true;
  touchInside_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(touch.tapCount() > 1 ? UIControlEventTouchDownRepeat
                                                   : UIControlEventTouchDown);
}

void UIControl::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  if (touches.empty() || ignoringTouch_) return;
  auto keep = sharedView();
  UITouch& touch = **touches.begin();
  bool wasInside = touchInside_;
  touchInside_ = insideWithSlop(touch.locationInView(this));
  setHighlighted(touchInside_);
  // Once the hook returns false it is not asked again for this touch, but drag events go on.
  if (tracking_) tracking_ = continueTrackingWithTouch(touch, event);
  if (ignoringTouch_) return;  // the value's action took the control out of the window
  UIControlEvents events =
      touchInside_ ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
  if (wasInside != touchInside_) {
    events |= touchInside_ ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
  }
  sendActionsForControlEvents(events);
}

void UIControl::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (touches.empty()) return;
  if (ignoringTouch_) {
    ignoringTouch_ = false;
    return;
  }
  auto keep = sharedView();
  UITouch& touch = **touches.begin();
  touchInside_ = insideWithSlop(touch.locationInView(this));
  // Kept in a local because touchInside_ is cleared before the final event is sent.
  bool inside = touchInside_;
  if (tracking_) endTrackingWithTouch(&touch, event);
  tracking_ = false;
  setHighlighted(false);
  // The end hook may have taken the control out of its window; no up event follows then, and the
  // flag is cleared because the touch is over.
  if (ignoringTouch_) {
    ignoringTouch_ = false;
    return;
  }
  touchInside_ = false;
  sendActionsForControlEvents(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside);
}

void UIControl::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
  if (ignoringTouch_) {
    ignoringTouch_ = false;
    return;
  }
  auto keep = sharedView();
  if (tracking_) cancelTrackingWithEvent(event);
  tracking_ = false;
  touchInside_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(UIControlEventTouchCancel);
}
