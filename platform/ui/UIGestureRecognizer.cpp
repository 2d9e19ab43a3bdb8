/*
 * Follows touches through a state machine and runs actions as a tap, long press or pan is
 * recognised, continues and finishes. The base class records the touch's window location, and the
 * subclasses compare it with where the touch began to choose the next state. Changes made by
 * touches go through setState, which asks the shouldBegin callback, tells the window and calls the
 * actions. Subclass handlers call the base handler first when they need the new location, and
 * reset must run before a finished recogniser can recognise again.
 */
#include "platform/ui/UIGestureRecognizer.h"

#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

namespace {
CGFloat distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

UIGestureRecognizer::UIGestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void UIGestureRecognizer::addTarget(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void UIGestureRecognizer::setEnabled(bool enabled) {
  enabled_ = enabled;
  // Cancelling a gesture in progress lets its actions hear that it is over; in any other state
  // only the flag changes.
  if (!enabled &&
      (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged)) {
    setState(UIGestureRecognizerStateCancelled);
  }
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
  // The stored location is in window coordinates, and a null view returns it unconverted.
  return view ? view->convertPointFromView(location_, nullptr) : location_;
}

void UIGestureRecognizer::trackTouch(const UITouchSet& touches) {
  // An empty set keeps the last known location and window.
  if (touches.empty()) return;
  const auto& touch = *touches.begin();
  location_ = touch->locationInWindow();
  window_ = touch->window();
}

void UIGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*) { trackTouch(touches); }
void UIGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent*) { trackTouch(touches); }
void UIGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) { trackTouch(touches); }
void UIGestureRecognizer::touchesCancelled(const UITouchSet& touches, UIEvent*) {
  trackTouch(touches);
  // A gesture that had begun is cancelled, which runs its actions; one still undecided fails
  // silently.
  if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateCancelled);
  } else if (state_ == UIGestureRecognizerStatePossible) {
    setState(UIGestureRecognizerStateFailed);
  }
}

void UIGestureRecognizer::reset() {
  // Assigned directly rather than through setState, so going back to Possible runs no callback.
  state_ = UIGestureRecognizerStatePossible;
  recognised_ = false;
}

void UIGestureRecognizer::failBecauseOtherRecognised() {
  if (state_ == UIGestureRecognizerStatePossible) {
    setState(UIGestureRecognizerStateFailed);
  } else if (state_ == UIGestureRecognizerStateBegan || state_ == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateCancelled);
  }
}

void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
  // An action may drop the last other reference to this recogniser. This also requires that a
  // shared_ptr owns it, since shared_from_this throws otherwise.
  auto keep = shared_from_this();
  UIGestureRecognizerState previous = state_;
  // Ended counts as recognition only straight from Possible, as for a tap. A pan or long press was
  // already counted at Began, so its Ended neither asks shouldBegin_ nor tells the window again.
  bool recognisesNow =
      state == UIGestureRecognizerStateBegan ||
      (state == UIGestureRecognizerStateEnded && previous == UIGestureRecognizerStatePossible);
  if (recognisesNow && shouldBegin_ && !shouldBegin_(*this)) {
    // A refusal leaves recognised_ false, and neither the window nor the actions hear of it.
    state_ = UIGestureRecognizerStateFailed;
    return;
  }
  state_ = state;
  if (recognisesNow) {
    recognised_ = true;
    // The state and recognised_ are set before this call, so the window sees the recogniser as
    // already recognised, and it hears before the actions do.
    if (auto window = window_.lock()) window->recognizerRecognized(this);
  }
  if (state == UIGestureRecognizerStateBegan || state == UIGestureRecognizerStateChanged ||
      state == UIGestureRecognizerStateEnded || state == UIGestureRecognizerStateCancelled) {
    // A copy, because an action may call addTarget and reallocate the vector during the loop.
    auto actions = actions_;
    for (auto& action : actions) action(*this);
  }
}

// ---------------------------------------------------------------------------------------------

void UITapGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  start_ = windowLocation();
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (state() == UIGestureRecognizerStatePossible &&
      distance(windowLocation(), start_) > kAllowableMovement) {
    setState(UIGestureRecognizerStateFailed);
  }
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() != UIGestureRecognizerStatePossible) return;
  // The lift may be farther away than the last reported move, so the distance is checked again.
  if (distance(windowLocation(), start_) > kAllowableMovement) {
    setState(UIGestureRecognizerStateFailed);
    return;
  }
  // With two taps required, the first lift leaves taps_ at 1 and the state Possible, and the
  // second recognises. The count lasts only as long as reset is not called between the touches.
  if (++taps_ >= tapsRequired_) setState(UIGestureRecognizerStateRecognized);
}

void UITapGestureRecognizer::reset() {
  UIGestureRecognizer::reset();
  taps_ = 0;
}

// ---------------------------------------------------------------------------------------------

void UILongPressGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  start_ = windowLocation();
  // The recogniser holds the timer, so a strong capture in the timer's block could keep both
  // alive.
  std::weak_ptr<UIGestureRecognizer> weak = shared_from_this();
  timer_ = NSTimer::scheduledTimerWithTimeInterval(minimumPressDuration_, false, [weak](NSTimer&) {
    auto self = std::static_pointer_cast<UILongPressGestureRecognizer>(weak.lock());
    // The press may have failed or been cancelled before the timer fires; only an undecided one
    // may begin.
    if (self && self->state() == UIGestureRecognizerStatePossible) {
      self->setState(UIGestureRecognizerStateBegan);
    }
  });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesMoved(touches, event);
  if (state() == UIGestureRecognizerStatePossible) {
    // The limit applies only while waiting. Once the press has begun, a move of any length is
    // reported as Changed.
    if (distance(windowLocation(), start_) > allowableMovement_) {
      if (timer_) timer_->invalidate();
      setState(UIGestureRecognizerStateFailed);
    }
  } else if (state() == UIGestureRecognizerStateBegan ||
             state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateChanged);
  }
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesEnded(touches, event);
  if (timer_) timer_->invalidate();
  // Still Possible means the finger lifted before the timer fired: at the default 0.5 seconds, a
  // lift after 0.3 fails.
  if (state() == UIGestureRecognizerStatePossible) {
    setState(UIGestureRecognizerStateFailed);
  } else if (state() == UIGestureRecognizerStateBegan ||
             state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateEnded);
  }
}

void UILongPressGestureRecognizer::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
  if (timer_) timer_->invalidate();
  UIGestureRecognizer::touchesCancelled(touches, event);
}

void UILongPressGestureRecognizer::reset() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  UIGestureRecognizer::reset();
}

// ---------------------------------------------------------------------------------------------

void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesBegan(touches, event);
  start_ = previous_ = windowLocation();
  // Equal times make velocityInView return zero until a move arrives.
  previousTime_ = lastTime_ = RunLoop::main().now();
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  // Read before the base handler overwrites it, since velocity needs the location of the previous
  // event.
  CGPoint before = windowLocation();
  UIGestureRecognizer::touchesMoved(touches, event);
  previous_ = before;
  previousTime_ = lastTime_;
  lastTime_ = RunLoop::main().now();
  if (state() == UIGestureRecognizerStatePossible) {
    // From (0, 0), a move to (6, 8) is exactly 10 points and begins the pan with zero translation;
    // a further move to (9, 8) gives (3, 0).
    if (distance(windowLocation(), start_) >= kHysteresis) {
      start_ = windowLocation();  // the translation counts from where the pan began
      setState(UIGestureRecognizerStateBegan);
    }
  } else if (state() == UIGestureRecognizerStateBegan ||
             state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateChanged);
  }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesEnded(touches, event);
  if (state() == UIGestureRecognizerStatePossible) {
    setState(UIGestureRecognizerStateFailed);
  } else if (state() == UIGestureRecognizerStateBegan ||
             state() == UIGestureRecognizerStateChanged) {
    setState(UIGestureRecognizerStateEnded);
  }
}

void UIPanGestureRecognizer::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
  UIGestureRecognizer::touchesCancelled(touches, event);
}

void UIPanGestureRecognizer::reset() { UIGestureRecognizer::reset(); }

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
  CGPoint now = locationInView(view);
  // Both ends are converted separately, so the view's own offset cancels out in the difference.
  CGPoint from = view ? view->convertPointFromView(start_, nullptr) : start_;
  return {now.x - from.x, now.y - from.y};
}

// Moves the starting point instead of storing a translation: with the finger at x 50, setting 10
// puts the start at 40, and a move to 55 then reads 15. Setting zero after each change gives
// actions increments.
void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView* view) {
  CGPoint now = locationInView(view);
  CGPoint from{now.x - translation.x, now.y - translation.y};
  // start_ is kept in window coordinates, so the result is converted back from the view's space.
  start_ = view ? view->convertPointToView(from, nullptr) : from;
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* view) const {
  double dt = lastTime_ - previousTime_;
  // Guards the division when no time has passed between the two samples. Otherwise 5 points in
  // 0.02 seconds give 250 points per second.
  if (dt <= 0) return {0, 0};
  CGPoint now = locationInView(view);
  CGPoint before = view ? view->convertPointFromView(previous_, nullptr) : previous_;
  return {(now.x - before.x) / dt, (now.y - before.y) / dt};
}
