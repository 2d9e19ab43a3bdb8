/*
 * Scrolls by moving the origin of the view's bounds, which is the content offset. A pan recognizer
 * reports the finger: touching down stops a running motion, dragging moves the offset with
 * resistance at the edges, and release picks a target to coast, page or spring back to. Animated
 * scrolls and decelerations share one Motion, advanced by a run loop timer that is set again for
 * each frame. Each offset change goes through applyContentOffset, which lays out before it tells
 * the delegate. The delegate may start or stop motions from its callbacks, so state is settled
 * before those calls.
 */
#include "platform/ui/UIScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIWindow.h"

namespace {
// Seconds between motion steps. Position is computed from the clock, so a late step makes the
// motion coarser but not longer.
constexpr double kFrameInterval = 1.0 / 60;
// Below this release speed (points per second) the content does not coast.
constexpr CGFloat kMinimumCoastSpeed = 20;
// A release at least this fast (points per second) turns the page even short of half way.
constexpr CGFloat kPageFlickSpeed = 200;
// Upper limit in seconds for a coast, which matters when the deceleration rate is close to 1.
constexpr double kLongestDeceleration = 3;
}  // namespace

// The scroll view's drag: a pan that remembers which view the finger came down on, so the
// scroll view can decide whether that view may lose the touch.
class UIScrollView::Pan : public UIPanGestureRecognizer {
 public:
  using UIPanGestureRecognizer::UIPanGestureRecognizer;
  std::shared_ptr<UIView> touchedView() const { return touchedView_.lock(); }
  // Window points from where the finger came down to where it is.
  CGPoint movedSinceDown() const {
    // Measured in window points because the view's own coordinates shift as its content scrolls.
    CGPoint now = locationInView(nullptr);
    return {now.x - down_.x, now.y - down_.y};
  }

  void touchesBegan(const UITouchSet& touches, UIEvent* event) override {
    if (!touches.empty()) {
      touchedView_ = (*touches.begin())->view();
      down_ = (*touches.begin())->locationInWindow();
    }
    if (auto* scrollView = dynamic_cast<UIScrollView*>(view())) {
      // A finger that lands on moving content only stops it: what lies under it is not
      // tapped.
      if (scrollView->isScrollAnimating() && !touches.empty()) {
        // This has to come before touchDown, which ends the motion that the check looks for.
        if (auto window = (*touches.begin())->window()) window->withholdCurrentTouchFromView();
      }
      scrollView->touchDown();
    }
    // The base class runs last, so the touched view and the down point are already set if it asks
    // whether the pan should begin.
    UIPanGestureRecognizer::touchesBegan(touches, event);
  }
  void reset() override {
    UIPanGestureRecognizer::reset();
    // Forgets the view once the gesture is over; touchUp then ends tracking whether or not a drag
    // ever began.
    touchedView_.reset();
    if (auto* scrollView = dynamic_cast<UIScrollView*>(view())) scrollView->touchUp();
  }

 private:
  std::weak_ptr<UIView> touchedView_;
  CGPoint down_{0, 0};
};

// One running movement from a start offset to an end offset. It exists only while the content is
// moving by itself; a null motion_ means it is at rest or under the finger.
struct UIScrollView::Motion {
  CGPoint from;
  CGPoint to;
  double start = 0;
  double duration = 0;
  MotionKind kind = MotionKind::Animation;
  // The exponent of the deceleration's decay over the whole motion (negative).
  double decay = 0;
  // The pending timer, or 0 while a step is running and none is set.
  RunLoop::TimerId timer = 0;

  // Gives the fraction of the way covered at a given time, from 0 to 1. A zero duration counts as
  // finished, which also avoids dividing by it.
  double progress(double now) const {
    if (duration <= 0) return 1;
    double t = std::clamp((now - start) / duration, 0.0, 1.0);
    if (kind == MotionKind::Deceleration && decay < 0) {
      // Speed falls off exponentially, as a released finger's content does.
      return (1 - std::exp(decay * t)) / (1 - std::exp(decay));
    }
    return UIViewAnimationCurveValue(UIViewAnimationOptionCurveEaseOut, t);
  }
};

UIScrollView::UIScrollView() { setUp(); }

UIScrollView::UIScrollView(CGRect frame) : UIView(frame) { setUp(); }

// The timer holds only a weak reference, but cancelling it here keeps it from firing for nothing.
UIScrollView::~UIScrollView() { stopMotion(); }

void UIScrollView::setUp() {
  setClipsToBounds(true);
  // Both callbacks find the scroll view through the recognizer and capture nothing, so the view
  // and its recognizer do not own each other.
  pan_ = std::make_shared<Pan>([](UIGestureRecognizer& recognizer) {
    if (auto* scrollView = dynamic_cast<UIScrollView*>(recognizer.view())) {
      scrollView->panChanged(static_cast<UIPanGestureRecognizer&>(recognizer));
    }
  });
  pan_->setShouldBegin([](UIGestureRecognizer& recognizer) {
    auto* scrollView = dynamic_cast<UIScrollView*>(recognizer.view());
    return scrollView && scrollView->panShouldBegin(static_cast<Pan&>(recognizer));
  });
  pan_->setDelaysTouchesBegan(delaysContentTouches_);
  pan_->setTouchesBeganDelay(kContentTouchDelay);
  addGestureRecognizer(pan_);
}

// ---------------------------------------------------------------------------------------------
// Content and offset

void UIScrollView::setContentSize(CGSize size) {
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
  // Negative sizes become 0. The offset is not moved here, even if the new range no longer
  // contains it.
  contentSize_ = {std::max<CGFloat>(0, size.width), std::max<CGFloat>(0, size.height)};
  setNeedsLayout();
}

void UIScrollView::setContentInset(UIEdgeInsets insets) {
  contentInset_ = insets;
  setNeedsLayout();
}

// A top inset of 64 makes the resting offset -64, which leaves room above the content.
CGPoint UIScrollView::minimumContentOffset() const {
  return {-contentInset_.left, -contentInset_.top};
}

CGPoint UIScrollView::maximumContentOffset() const {
  CGPoint low = minimumContentOffset();
  CGSize view = bounds().size;
  // Never below the minimum, as clamping needs an ordered range. Content 1000 high with a bottom
  // inset of 20 in a view 600 high gives 420; content 300 high gives the minimum, so it does not
  // scroll.
  return {std::max(low.x, contentSize_.width + contentInset_.right - view.width),
          std::max(low.y, contentSize_.height + contentInset_.bottom - view.height)};
}

CGPoint UIScrollView::clampedOffset(CGPoint offset) const {
  CGPoint low = minimumContentOffset(), high = maximumContentOffset();
  return {std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)};
}

bool UIScrollView::scrollsHorizontally() const {
  // Content that fits still scrolls on this axis when it is set to bounce always.
  return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

bool UIScrollView::scrollsVertically() const {
  return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

void UIScrollView::setContentOffset(CGPoint offset) { setContentOffset(offset, false); }

void UIScrollView::setContentOffset(CGPoint offset, bool animated) {
  // Finite offsets are taken as given, without clamping, so a caller may place the content outside
  // its range.
  if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
  // A new offset overrides a running motion, even when it equals the current one.
  stopMotion();
  if (!animated) {
    applyContentOffset(offset);
    return;
  }
  if (CGPointEqualToPoint(offset, contentOffset())) return;
  startMotion(offset, kScrollAnimationDuration, MotionKind::Animation);
}

void UIScrollView::scrollRectToVisible(CGRect rect, bool animated) {
  rect = CGRectStandardize(rect);
  if (CGRectIsNull(rect)) return;
  CGRect visible = bounds();
  CGPoint offset = visible.origin;
  // Moves each axis as little as possible. A view showing 100 to 300 asked for 280 to 330 goes to
  // 130, where the far edge just fits; a range already in view leaves the offset alone.
  auto axis = [](CGFloat lo, CGFloat len, CGFloat viewLo, CGFloat viewLen) {
    if (lo < viewLo || len > viewLen) return lo;  // too big: show its start
    if (lo + len > viewLo + viewLen) return lo + len - viewLen;
    return viewLo;
  };
  offset.x = axis(rect.origin.x, rect.size.width, visible.origin.x, visible.size.width);
  offset.y = axis(rect.origin.y, rect.size.height, visible.origin.y, visible.size.height);
  // Keeps a rectangle near or beyond the content's edge from scrolling past the end.
  offset = clampedOffset(offset);
  if (CGPointEqualToPoint(offset, contentOffset())) return;
  setContentOffset(offset, animated);
}

// Moves the content and reports it. An unchanged offset returns early, so the delegate hears only
// of real changes.
void UIScrollView::applyContentOffset(CGPoint offset) {
  CGRect b = bounds();
  if (CGPointEqualToPoint(b.origin, offset)) return;
  setBounds(CGRectMake(offset.x, offset.y, b.size.width, b.size.height));
  setNeedsLayout();
  if (!inLayout_) {
    // Subclasses tile in layoutSubviews; offset changes made from there wait for the next pass.
    inLayout_ = true;
    // Laying out now means the delegate sees subviews that already match the new offset. The flag
    // stops a layoutSubviews that changes the offset from starting a nested layout.
    layoutIfNeeded();
    inLayout_ = false;
  }
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

// ---------------------------------------------------------------------------------------------
// Settings

void UIScrollView::setScrollEnabled(bool enabled) {
  scrollEnabled_ = enabled;
  pan_->setEnabled(enabled);
}

void UIScrollView::setDecelerationRate(CGFloat rate) {
  if (std::isfinite(rate) && rate > 0 && rate < 1) decelerationRate_ = rate;
}

void UIScrollView::setDelaysContentTouches(bool delays) {
  delaysContentTouches_ = delays;
  pan_->setDelaysTouchesBegan(delays);
}

bool UIScrollView::touchesShouldCancelInContentView(UIView* view) {
  // Controls keep their touch, so a drag that starts on a pressed button does not scroll; other
  // views give it up.
  return dynamic_cast<UIControl*>(view) == nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dragging

void UIScrollView::touchDown() {
  tracking_ = true;
  // A finger on coasting content stops it where it is.
  if (motion_) {
    // Saved first because stopMotion clears the flag.
    bool wasDecelerating = decelerating_;
    stopMotion();
    // Content caught while springing back from beyond an edge jumps to that edge.
    applyContentOffset(clampedOffset(contentOffset()));
    if (wasDecelerating) {
      if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
    }
  }
}

void UIScrollView::touchUp() { tracking_ = false; }

// Decides whether a recognized pan may become a drag, from the axes that can scroll, the direction
// moved and the view that has the touch. An exact diagonal passes both direction checks.
bool UIScrollView::panShouldBegin(Pan& pan) {
  if (!scrollEnabled_) return false;
  bool horizontal = scrollsHorizontally(), vertical = scrollsVertically();
  if (!horizontal && !vertical) return false;
  // A drag across the only scrolling direction belongs to whatever is under this view.
  CGPoint moved = pan.movedSinceDown();
  CGFloat dx = std::fabs(moved.x), dy = std::fabs(moved.y);
  if (!horizontal && dx > dy) return false;
  if (!vertical && dy > dx) return false;
  UIWindow* w = window();
  std::shared_ptr<UIView> content = pan.touchedView();
  // Permission is needed only if a view inside has already received the touch. While delivery is
  // still delayed, the drag can begin without taking anything away.
  if (w && content && content.get() != this && w->currentTouchReachedView()) {
    if (!canCancelContentTouches_) return false;
    if (!touchesShouldCancelInContentView(content.get())) return false;
  }
  return true;
}

void UIScrollView::panChanged(UIPanGestureRecognizer& pan) {
  switch (pan.state()) {
    case UIGestureRecognizerStateBegan: {
      stopMotion();
      dragging_ = true;
      // Later moves are measured from this offset, so rounding and edge resistance do not add up
      // from one event to the next.
      dragStartOffset_ = contentOffset();
      if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
      break;
    }
    case UIGestureRecognizerStateChanged: {
      if (!dragging_) break;
      CGPoint t = pan.translationInView(nullptr);
      CGPoint proposed = dragStartOffset_;
      // The offset runs against the finger: dragging down by 30 lowers y by 30 and shows what is
      // above.
      if (scrollsHorizontally()) proposed.x -= t.x;
      if (scrollsVertically()) proposed.y -= t.y;
      CGPoint low = minimumContentOffset(), high = maximumContentOffset();
      // Beyond an edge the content follows at half the finger's distance: with a low limit of 0, a
      // proposed -40 becomes -20. Without bouncing it stops at the edge.
      auto rubber = [this](CGFloat value, CGFloat lo, CGFloat hi) {
        if (value < lo) return bounces_ ? lo - (lo - value) / 2 : lo;
        if (value > hi) return bounces_ ? hi + (value - hi) / 2 : hi;
        return value;
      };
      proposed.x = rubber(proposed.x, low.x, high.x);
      proposed.y = rubber(proposed.y, low.y, high.y);
      applyContentOffset(proposed);
      break;
    }
    case UIGestureRecognizerStateEnded: {
      if (!dragging_) break;
      CGPoint v = pan.velocityInView(nullptr);
      // Negated for the same reason as the translation, and zero on an axis that does not scroll,
      // so sideways speed cannot lengthen a vertical coast.
      endDrag({scrollsHorizontally() ? -v.x : 0, scrollsVertically() ? -v.y : 0});
      break;
    }
    case UIGestureRecognizerStateCancelled: {
      // A cancelled drag ends without speed but still goes through endDrag, which springs content
      // back from beyond an edge or settles it on a page.
      if (dragging_) endDrag({0, 0});
      break;
    }
    default:
      break;
  }
}

// Picks the page to rest on for each axis, normally the nearest. A fast flick moves at least one
// page from where the drag began: with pages of 320, a drag from 320 to 400 released at 300 points
// per second goes to 640, and at 100 it returns to 320. Clamping keeps a flick on the last page
// within the content.
CGPoint UIScrollView::pageTarget(CGPoint offset, CGPoint velocity) const {
  CGSize page = bounds().size;
  auto axis = [](CGFloat value, CGFloat start, CGFloat speed, CGFloat pageLength) {
    // An empty view has no pages, and dividing by its length would be invalid.
    if (pageLength <= 0) return value;
    CGFloat startPage = std::round(start / pageLength);
    CGFloat nearest = std::round(value / pageLength);
    if (speed > kPageFlickSpeed && nearest <= startPage) nearest = startPage + 1;
    if (speed < -kPageFlickSpeed && nearest >= startPage) nearest = startPage - 1;
    return nearest * pageLength;
  };
  return clampedOffset({axis(offset.x, dragStartOffset_.x, velocity.x, page.width),
                        axis(offset.y, dragStartOffset_.y, velocity.y, page.height)});
}

// Ends the drag and chooses where the content comes to rest: a page when paging, the nearest edge
// when released outside the range, otherwise a coasting distance. The delegate may change the
// target before it is decided whether anything has to move.
void UIScrollView::endDrag(CGPoint velocity) {
  dragging_ = false;
  CGPoint offset = contentOffset();
  CGPoint clamped = clampedOffset(offset);
  bool outside = !CGPointEqualToPoint(clamped, offset);
  // The distance a release at speed v coasts while the speed decays by the rate per ms.
  double perMs = std::log(static_cast<double>(decelerationRate_));
  // Seconds of release speed that the coast covers, the sum of a speed shrinking by the rate each
  // millisecond. At a rate of 0.998 this is about 0.5, so 1000 points per second coasts about 500
  // points.
  double coast = -1.0 / (1000.0 * perMs);
  CGPoint target = clamped;
  if (pagingEnabled_) {
    target = pageTarget(offset, velocity);
  } else if (!outside) {
    CGFloat speed = std::hypot(velocity.x, velocity.y);
    if (speed >= kMinimumCoastSpeed) {
      target = clampedOffset({offset.x + velocity.x * coast, offset.y + velocity.y * coast});
    }
  }
  if (auto d = delegate()) d->scrollViewWillEndDragging(*this, velocity, &target);
  // A target from the delegate that is not finite falls back to the nearest valid offset.
  if (!std::isfinite(target.x) || !std::isfinite(target.y)) target = clamped;
  // Compared after the delegate's call, so a target set to the current offset means no
  // deceleration at all.
  bool willDecelerate = !CGPointEqualToPoint(target, offset);
  if (auto d = delegate()) d->scrollViewDidEndDragging(*this, willDecelerate);
  if (!willDecelerate) return;
  decelerating_ = true;
  if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
  CGFloat speed = std::hypot(velocity.x, velocity.y);
  if (!pagingEnabled_ && !outside && speed >= kMinimumCoastSpeed) {
    // Coast until the decaying speed falls below the floor.
    double duration = std::log(kMinimumCoastSpeed / speed) / (1000.0 * perMs);
    startMotion(target, std::clamp(duration, kScrollAnimationDuration, kLongestDeceleration),
                MotionKind::Deceleration);
  } else {
    // Paging, springing back and delegate targets after a slow release take the fixed duration but
    // still count as deceleration, so the delegate gets the matching end call.
    startMotion(target, kScrollAnimationDuration, MotionKind::Deceleration);
  }
}

// ---------------------------------------------------------------------------------------------
// Motion

void UIScrollView::startMotion(CGPoint target, double duration, MotionKind kind) {
  stopMotion();
  // Set after stopMotion, which would clear it when replacing a running motion.
  if (kind == MotionKind::Deceleration) decelerating_ = true;
  std::weak_ptr<UIResponder> weak = weak_from_this();
  if (weak.expired()) {  // not owned by a shared pointer: no clock to run on, jump
    applyContentOffset(target);
    decelerating_ = false;
    return;
  }
  motion_ = std::make_unique<Motion>();
  motion_->from = contentOffset();
  motion_->to = target;
  motion_->start = RunLoop::main().now();
  motion_->duration = duration;
  motion_->kind = kind;
  if (kind == MotionKind::Deceleration) {
    // The rate applies per millisecond and the duration is in seconds, hence the 1000. Since the
    // rate is below 1, the result is negative.
    motion_->decay = 1000.0 * std::log(static_cast<double>(decelerationRate_)) * duration;
  }
  motion_->timer = RunLoop::main().addTimer(kFrameInterval, [weak] {
    if (auto self = std::static_pointer_cast<UIScrollView>(weak.lock())) self->step();
  });
}

// Drops the motion where it stands, without telling the delegate; a caller that owes it an end
// call makes that call itself.
void UIScrollView::stopMotion() {
  if (!motion_) return;
  if (motion_->timer) RunLoop::main().cancelTimer(motion_->timer);
  motion_.reset();
  decelerating_ = false;
}

// Advances the motion by one frame, then either sets the next timer or finishes.
void UIScrollView::step() {
  if (!motion_) return;
  // This timer has already fired, so its id must not be cancelled later.
  motion_->timer = 0;
  double now = RunLoop::main().now();
  double p = motion_->progress(now);
  CGPoint from = motion_->from, to = motion_->to;
  bool done = now - motion_->start >= motion_->duration;
  // The last step uses the target itself, so rounding cannot leave the content slightly off.
  CGPoint at = done ? to : CGPointMake(from.x + (to.x - from.x) * p, from.y + (to.y - from.y) * p);
  MotionKind kind = motion_->kind;
  if (!done) {
    std::weak_ptr<UIResponder> weak = weak_from_this();
    // Set before the offset is applied, so a delegate that stops the motion also cancels this
    // timer.
    motion_->timer = RunLoop::main().addTimer(kFrameInterval, [weak] {
      if (auto self = std::static_pointer_cast<UIScrollView>(weak.lock())) self->step();
    });
  } else {
    // Cleared before the offset is applied, so a motion the delegate starts from there is not
    // thrown away.
    motion_.reset();
  }
  applyContentOffset(at);  // may start or stop a motion through the delegate
  if (!done) return;
  auto d = delegate();
  if (kind == MotionKind::Deceleration) {
    decelerating_ = false;
    if (d) d->scrollViewDidEndDecelerating(*this);
  } else if (d) {
    d->scrollViewDidEndScrollingAnimation(*this);
  }
}
