#pragma once
// The view-side pieces both crop rectangles (NCropRectView, ICropRectView) share over the
// geometry core: the four dimming strips in the superview, a corner handle's pan, and the
// hit test that lets a handle take touches where it sticks out of the rectangle.

#include <array>
#include <memory>

#include "overlay/CropRectGeometry.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIView.h"

// The strips darkening everything around the rectangle inside its "whole" area. They live in
// the rectangle's superview, just below it, and go when this goes.
class CropDimmingStrips {
 public:
  CropDimmingStrips() = default;
  CropDimmingStrips(const CropDimmingStrips&) = delete;
  CropDimmingStrips& operator=(const CropDimmingStrips&) = delete;
  ~CropDimmingStrips();

  // Makes them once, below `view` in its superview (nothing without a superview); true when
  // they were made now.
  bool make(UIView& view, CGRect whole);
  // Lays them around `frame`; nothing before they are made.
  void layout(CGRect frame, CGRect whole);
  const std::array<UIViewPtr, 4>& strips() const { return strips_; }

 private:
  std::array<UIViewPtr, 4> strips_;
};

// A corner handle's pan (in the handle's superview, the rectangle): began, changed, ended or
// cancelled reach the delegate's begin, resize and end; other states do nothing.
template <typename Control, typename Delegate>
void cropHandlePan(Control& control, UIGestureRecognizer& recognizer, CropHandleDrag& drag,
                   const std::weak_ptr<Delegate>& weakDelegate) {
  auto* pan = dynamic_cast<UIPanGestureRecognizer*>(&recognizer);
  if (!pan) return;
  const CGPoint t = pan->translationInView(control.superview());
  std::shared_ptr<Delegate> delegate = weakDelegate.lock();
  switch (recognizer.state()) {
    case UIGestureRecognizerStateBegan:
      drag.began(t);
      if (delegate) delegate->resizeControlViewDidBeginResizing(control);
      break;
    case UIGestureRecognizerStateChanged:
      drag.changed(t);
      if (delegate) delegate->resizeControlViewDidResize(control);
      break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      if (delegate) delegate->resizeControlViewDidEndResizing(control);
      break;
    default:
      break;
  }
}

// The front-most visible handle whose frame holds `point` (in the rectangle's space), or null:
// a handle sticks out of the rectangle by half its size and that half still takes the touch.
template <typename Control>
UIViewPtr cropHandleAt(const std::array<std::shared_ptr<Control>, 4>& corners, CGPoint point) {
  for (auto it = corners.rbegin(); it != corners.rend(); ++it) {
    if (*it && !(*it)->isHidden() && CGRectContainsPoint((*it)->frame(), point)) return *it;
  }
  return nullptr;
}

// Centres each corner handle on its corner of `bounds`.
template <typename Control>
void cropLayoutHandles(const std::array<std::shared_ptr<Control>, 4>& corners, CGSize bounds) {
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (!corners[i]) continue;
    corners[i]->setFrame(cropHandleFrame(kCropCornerTags[i], bounds, corners[i]->bounds().size));
  }
}
