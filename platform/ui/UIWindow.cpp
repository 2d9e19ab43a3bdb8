/*
 * Routes touches, desktop gestures, shakes and keys to views, recognisers and responders, and
 * collects the rectangles that need repainting. A touch starts with a hit test whose result is
 * kept, with its recognisers, in one TouchState until the touch finishes. A phase goes to the
 * recognisers first and then, unless held back or cancelled, to the view. Handlers may start
 * another touch or end this one, so delivery compares the state pointer after calling them and
 * stops if it has changed. Phases other than Began are dropped when no touch is live.
 */
#include "platform/ui/UIWindow.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"

namespace {
std::weak_ptr<UIWindow> g_keyWindow;  // main thread only
// One count shared by all windows; touches are refused while it is above zero.
int g_ignoringInteraction = 0;
constexpr std::size_t kMaxDirtyRects = 16;
}  // namespace

// Lives from a successful hit test until finishTouch, and belongs to one finger.
struct UIWindow::TouchState {
  std::shared_ptr<UITouch> touch;
  UIViewPtr view;
  std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
  // Set when the view is to get nothing more of this touch, whether it was sent a cancel or never
  // saw the start.
  bool cancelledInView = false;
  // A recogniser that delays touches holds the start back from the view.
  bool beganHeld = false;
  bool beganDelivered = false;
  // Zero means that no timer is pending.
  RunLoop::TimerId releaseTimer = 0;
  UIEvent event{UIEvent::Touches};
};

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen().bounds()) {}

UIWindow::UIWindow(CGRect frame) : UIView(frame) {
  // A window is the top of its own tree, so it names itself as root and as window.
  windowRoot_ = this;
  window_ = this;
}

UIWindow::~UIWindow() = default;

// The key window is held weakly, so this turns null once its owner lets it go.
std::shared_ptr<UIWindow> UIWindow::keyWindow() { return g_keyWindow.lock(); }

void UIWindow::makeKeyWindow() { g_keyWindow = std::static_pointer_cast<UIWindow>(sharedView()); }

void UIWindow::makeKeyAndVisible() {
  makeKeyWindow();
  setHidden(false);
  invalidate(bounds());
}

bool UIWindow::isKeyWindow() const { return g_keyWindow.lock().get() == this; }

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  // A root whose view was never loaded has nothing in the tree, so view() is not called just to
  // remove it.
  if (rootViewController_ && rootViewController_->isViewLoaded()) {
    rootViewController_->view()->removeFromSuperview();
  }
  rootViewController_ = std::move(controller);
  if (rootViewController_) {
    UIViewPtr root = rootViewController_->view();
    root->setFrame(bounds());
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(root);
  }
}

void UIWindow::beginIgnoringInteractionEvents() { ++g_ignoringInteraction; }
void UIWindow::endIgnoringInteractionEvents() {
  // An end without a matching begin is ignored; a negative count would swallow the next begin.
  if (g_ignoringInteraction > 0) --g_ignoringInteraction;
}
bool UIWindow::isIgnoringInteractionEvents() { return g_ignoringInteraction > 0; }

// ---------------------------------------------------------------------------------------------
// Touches

UIViewPtr UIWindow::sendTouch(UITouchPhase phase, CGPoint location) {
  // A handler may drop the last outside reference to the window, so one is held for the whole
  // call.
  auto keep = sharedView();
  if (phase == UITouchPhaseBegan) {
    // The old touch is cancelled before the ignore check, so its recognisers and view are told
    // even when the new touch is then refused.
    if (touch_) deliverTouch(UITouchPhaseCancelled, touch_->touch->locationInWindow());
    if (isIgnoringInteractionEvents()) return nullptr;
    UIViewPtr hit = hitTest(convertPointFromView(location, nullptr), nullptr);
    if (!hit) return nullptr;
    touch_ = std::make_unique<TouchState>();
    touch_->touch = std::make_shared<UITouch>();
    touch_->view = hit;
    UITouch& t = *touch_->touch;
    t.view_ = hit;
    t.window_ = std::static_pointer_cast<UIWindow>(keep);
    t.location_ = t.previous_ = location;
    // Recognisers of the hit view and its ancestors, innermost first. A single-tap recogniser
    // above a control leaves the tap to the control.
    bool controlBelow = false;
    for (UIView* v = hit.get(); v; v = v->superview()) {
      for (auto& r : v->gestureRecognizers()) {
        if (!r->isEnabled()) continue;
        if (controlBelow && r->yieldsToControls()) continue;
        touch_->recognizers.push_back(r);
      }
      // Set after the view's own recognisers were collected, so one attached to the control itself
      // stays; only those further out yield.
      if (dynamic_cast<UIControl*>(v)) controlBelow = true;
    }
    double hold = RunLoop::kNever;
    for (auto& r : touch_->recognizers) {
      if (!r->delaysTouchesBegan()) continue;
      touch_->beganHeld = true;
      // The shortest delay wins: with 0.15 and 0.3 the start is released after 0.15. If the delays
      // are kNever, no timer is set and the start waits for the recognisers to decide.
      hold = std::min(hold, r->touchesBeganDelay());
    }
    if (touch_->beganHeld && hold != RunLoop::kNever) {
      TouchState* state = touch_.get();
      std::weak_ptr<UIView> weak = keep;
      touch_->releaseTimer = RunLoop::main().addTimer(std::max(0.0, hold), [weak, state] {
        auto self = std::static_pointer_cast<UIWindow>(weak.lock());
        // The captured state pointer is compared with the live touch before it is read, because
        // the touch may have ended meanwhile.
        if (!self || self->touch_.get() != state) return;
        state->releaseTimer = 0;
        if (state->beganHeld) self->deliverHeldBegan();
      });
    }
  }
  if (!touch_) return nullptr;
  // Copied first, since delivering Ended or Cancelled clears touch_.
  UIViewPtr target = touch_->view;
  deliverTouch(phase, location);
  return target;
}

void UIWindow::deliverTouch(UITouchPhase phase, CGPoint location) {
  // The state may be replaced while delivering (an action starting a new touch): hold it.
  std::unique_ptr<TouchState>& slot = touch_;
  TouchState* state = slot.get();
  // These copies outlive the state. Once touch_ has been replaced, the state pointer may only be
  // compared, not followed.
  std::shared_ptr<UITouch> touch = state->touch;
  UIViewPtr view = state->view;
  auto recognizers = state->recognizers;
  touch->previous_ = touch->location_;
  touch->location_ = location;
  touch->phase_ = phase;
  touch->timestamp_ = RunLoop::main().now();
  UITouchSet touches{touch};
  UIEvent event(UIEvent::Touches, touch->timestamp_);
  event.setTouches(touches);

  for (auto& r : recognizers) {
    // A failed or cancelled recogniser gets nothing more of this touch. One that has already
    // recognised and ended still hears the final Ended or Cancelled, but no further moves.
    UIGestureRecognizerState s = r->state();
    if (s == UIGestureRecognizerStateFailed || s == UIGestureRecognizerStateCancelled ||
        (s == UIGestureRecognizerStateEnded && r->hasRecognised() && phase != UITouchPhaseEnded &&
         phase != UITouchPhaseCancelled)) {
      continue;
    }
    switch (phase) {
      case UITouchPhaseBegan:
        r->touchesBegan(touches, &event);
        break;
      case UITouchPhaseMoved:
      case UITouchPhaseStationary:
        r->touchesMoved(touches, &event);
        break;
      case UITouchPhaseEnded:
        r->touchesEnded(touches, &event);
        break;
      case UITouchPhaseCancelled:
        r->touchesCancelled(touches, &event);
        break;
    }
  }
  if (touch_.get() != state) return;  // a recogniser's action replaced the touch

  bool beganAlreadySent = false;
  if (state->beganHeld && !state->cancelledInView) {
    // The start stays held while a delaying recogniser is still undecided. If that recogniser
    // fails on a move, the view gets the held Began and then this move; if it fails during Began
    // itself, beganAlreadySent stops a second Began.
    bool stillWaiting = false;
    for (auto& r : recognizers) {
      stillWaiting = stillWaiting ||
                     (r->delaysTouchesBegan() && r->state() == UIGestureRecognizerStatePossible);
    }
    if (phase == UITouchPhaseCancelled) {
      state->beganHeld = false;  // the view never saw it: nothing to cancel
      state->cancelledInView = true;
    } else if (!stillWaiting || phase == UITouchPhaseEnded) {
      // A quick tap ends before the delay: the view sees it begin and end together.
      deliverHeldBegan();
      if (touch_.get() != state) return;
      beganAlreadySent = phase == UITouchPhaseBegan;
    }
  }
  // Ended and Cancelled have both cleared the flag by this point, so returning here cannot skip
  // finishTouch.
  if (state->beganHeld) return;
  if (phase == UITouchPhaseBegan) state->beganDelivered = true;
  if (!state->cancelledInView && !beganAlreadySent) {
    switch (phase) {
      case UITouchPhaseBegan:
        view->touchesBegan(touches, &event);
        break;
      case UITouchPhaseMoved:
      case UITouchPhaseStationary:
        view->touchesMoved(touches, &event);
        break;
      case UITouchPhaseEnded:
        view->touchesEnded(touches, &event);
        break;
      case UITouchPhaseCancelled:
        view->touchesCancelled(touches, &event);
        break;
    }
  }
  if (touch_.get() != state) return;
  if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) finishTouch();
}

void UIWindow::deliverHeldBegan() {
  TouchState* state = touch_.get();
  if (!state || !state->beganHeld) return;
  // Flags and timer are settled before the view is called, so a handler that comes back here does
  // not deliver the start twice.
  state->beganHeld = false;
  state->beganDelivered = true;
  if (state->releaseTimer) RunLoop::main().cancelTimer(state->releaseTimer);
  state->releaseTimer = 0;
  std::shared_ptr<UITouch> touch = state->touch;
  UIViewPtr view = state->view;
  UITouchSet touches{touch};
  UIEvent event(UIEvent::Touches, RunLoop::main().now());
  event.setTouches(touches);
  // The touch may already be in a later phase, so it shows Began just for this call and then gets
  // its real phase back.
  UITouchPhase saved = touch->phase_;
  touch->phase_ = UITouchPhaseBegan;
  view->touchesBegan(touches, &event);
  touch->phase_ = saved;
}

void UIWindow::withholdCurrentTouchFromView() {
  if (!touch_ || !touch_->beganHeld) return;
  touch_->beganHeld = false;
  // No touchesCancelled is sent, because the view never saw the touch; the flag keeps the later
  // phases from it.
  touch_->cancelledInView = true;
  if (touch_->releaseTimer) RunLoop::main().cancelTimer(touch_->releaseTimer);
  touch_->releaseTimer = 0;
}

bool UIWindow::currentTouchReachedView() const {
  return touch_ && touch_->beganDelivered && !touch_->cancelledInView;
}

void UIWindow::finishTouch() {
  if (!touch_) return;
  if (touch_->releaseTimer) RunLoop::main().cancelTimer(touch_->releaseTimer);
  // The list is copied and the touch cleared before the resets, so whatever a reset sets off finds
  // no live touch.
  auto recognizers = touch_->recognizers;
  touch_.reset();
  for (auto& r : recognizers) r->reset();
}

void UIWindow::recognizerRecognized(UIGestureRecognizer* recognizer) {
  if (!touch_) return;
  bool ours = false;
  // A recogniser that is not following this touch must not fail the ones that are.
  for (auto& r : touch_->recognizers) ours = ours || r.get() == recognizer;
  if (!ours) return;
  // The first recogniser to recognise wins the touch; the others step aside.
  auto others = touch_->recognizers;
  for (auto& r : others) {
    if (r.get() != recognizer) r->failBecauseOtherRecognised();
  }
  if (touch_->beganHeld) {
    // The view never saw the touch: it simply never will.
    touch_->beganHeld = false;
    touch_->cancelledInView = true;
    if (touch_->releaseTimer) RunLoop::main().cancelTimer(touch_->releaseTimer);
    touch_->releaseTimer = 0;
    return;
  }
  // The flag is set before the call, so the view gets one cancel and no later phases. A recogniser
  // that does not cancel touches leaves the view receiving them alongside it.
  if (recognizer->cancelsTouchesInView() && !touch_->cancelledInView) {
    touch_->cancelledInView = true;
    UITouchSet touches{touch_->touch};
    UIEvent event(UIEvent::Touches, RunLoop::main().now());
    event.setTouches(touches);
    UIViewPtr view = touch_->view;
    view->touchesCancelled(touches, &event);
  }
}

bool UIWindow::sendDesktopGesture(const DesktopGesture& gesture) {
  auto keep = sharedView();
  const bool began =
      gesture.kind == DesktopGesture::ScaleBegan || gesture.kind == DesktopGesture::PanBegan;
  const bool ended =
      gesture.kind == DesktopGesture::ScaleEnded || gesture.kind == DesktopGesture::PanEnded;
  // A zoom is complete in itself, so the view that takes it is not remembered; only a Began claims
  // the events that follow.
  if (gesture.kind == DesktopGesture::Zoom || began) {
    desktopGestureView_.reset();
    if (isIgnoringInteractionEvents()) return false;
    for (UIViewPtr v = hitTest(convertPointFromView(gesture.location, nullptr), nullptr); v;
         v = v->superview() ? v->superview()->sharedView() : nullptr) {
      if (v->desktopGesture(gesture)) {
        if (began) desktopGestureView_ = v;
        return true;
      }
    }
    return false;
  }
  // Held weakly: if the view is gone, the rest of the drag is reported as not taken.
  UIViewPtr view = desktopGestureView_.lock();
  if (ended) desktopGestureView_.reset();
  return view && view->desktopGesture(gesture);
}

void UIWindow::tap(CGPoint location) {
  sendTouch(UITouchPhaseBegan, location);
  sendTouch(UITouchPhaseEnded, location);
}

void UIWindow::drag(CGPoint from, CGPoint to, int steps) {
  sendTouch(UITouchPhaseBegan, from);
  // At least one move is sent. From x 0 to 100 in 4 steps the moves are at 25, 50, 75 and 100, and
  // Ended follows at 100.
  int n = std::max(1, steps);
  for (int i = 1; i <= n; ++i) {
    double f = static_cast<double>(i) / n;
    sendTouch(UITouchPhaseMoved, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
  }
  sendTouch(UITouchPhaseEnded, to);
}

// ---------------------------------------------------------------------------------------------
// Motion and keys

namespace {
// The raw pointer stays valid only as long as the caller holds `keep`.
UIResponder* motionTarget(UIWindow& window, std::shared_ptr<UIResponder>& keep) {
  keep = currentFirstResponder();
  if (keep) return keep.get();
  if (auto root = window.rootViewController()) {
    keep = root;
    return keep.get();
  }
  return nullptr;
}
}  // namespace

void UIWindow::sendShake() {
  if (isIgnoringInteractionEvents()) return;
  std::shared_ptr<UIResponder> keep;
  UIResponder* target = motionTarget(*this, keep);
  if (!target) return;
  UIEvent event(UIEvent::Motion, RunLoop::main().now());
  target->motionBegan(UIEventSubtypeMotionShake, &event);
  target->motionEnded(UIEventSubtypeMotionShake, &event);
}

void UIWindow::sendText(const std::string& text) {
  if (auto responder = currentFirstResponder()) responder->insertText(text);
}

void UIWindow::sendKey(const std::string& keyName) {
  if (auto responder = currentFirstResponder()) responder->keyPressed(keyName);
}

// ---------------------------------------------------------------------------------------------
// Repaint bookkeeping

void UIWindow::invalidate(CGRect rect) {
  // Parts outside the window are cut off, and a rectangle with nothing left does not wake the
  // host.
  rect = CGRectIntersection(rect, bounds());
  if (CGRectIsNull(rect) || CGRectIsEmpty(rect)) return;
  bool wasClean = dirty_.empty();
  for (auto& r : dirty_) {
    CGRect overlap = CGRectIntersection(r, rect);
    if (!CGRectIsNull(overlap)) {
      // Grows the first rectangle it overlaps. The grown one is not compared with the rest, so
      // entries may still overlap each other.
      r = CGRectUnion(r, rect);
      rect = CGRectNull;
      break;
    }
  }
  if (!CGRectIsNull(rect)) dirty_.push_back(rect);
  // A seventeenth rectangle folds the list into one that encloses them all, trading extra painted
  // area for a short list.
  if (dirty_.size() > kMaxDirtyRects) {
    CGRect all = CGRectNull;
    for (auto& r : dirty_) all = CGRectUnion(all, r);
    dirty_.assign(1, all);
  }
  // The host hears only of the change from nothing dirty to something dirty; it is told again
  // after takeDirtyRegion has emptied the list.
  if (wasClean && displayNeeded_) displayNeeded_();
}

std::vector<CGRect> UIWindow::takeDirtyRegion() {
  std::vector<CGRect> out;
  out.swap(dirty_);
  return out;
}
