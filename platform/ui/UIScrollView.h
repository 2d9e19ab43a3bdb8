#pragma once
// A view that shows a window onto a larger content area and moves it with the finger. The
// content offset is the bounds origin, so subviews placed in content coordinates scroll with
// no extra work and the renderer draws them where they are. A drag starts after the pan's
// slop, follows the finger (half as far beyond the edges when bouncing), and on release
// either decelerates, snaps to a page, or springs back inside the content. Motion runs on the
// main run loop's clock, so headless tests drive it with the virtual clock.
//
// Subclasses that tile their content (lists, grids) override layoutSubviews: it runs right
// after every offset change, so the visible cells are current before anyone looks.

#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIEdgeInsets.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIView.h"

class UIScrollView;

// Every callback is optional; the defaults do nothing.
class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  // The offset changed, whatever moved it.
  virtual void scrollViewDidScroll(UIScrollView& scrollView) {}
  virtual void scrollViewWillBeginDragging(UIScrollView& scrollView) {}
  // The finger lifted. `velocity` is in points per second, in the direction the content
  // offset moves; `targetContentOffset` is where the motion will stop and may be changed.
  virtual void scrollViewWillEndDragging(UIScrollView& scrollView, CGPoint velocity,
                                         CGPoint* targetContentOffset) {}
  virtual void scrollViewDidEndDragging(UIScrollView& scrollView, bool willDecelerate) {}
  virtual void scrollViewWillBeginDecelerating(UIScrollView& scrollView) {}
  virtual void scrollViewDidEndDecelerating(UIScrollView& scrollView) {}
  // An animated setContentOffset or scrollRectToVisible reached its target.
  virtual void scrollViewDidEndScrollingAnimation(UIScrollView& scrollView) {}
};

class UIScrollView : public UIView {
 public:
  // How far the offset coasts for each point per second of release speed is set by this
  // factor per millisecond, as on the platform.
  static constexpr CGFloat UIScrollViewDecelerationRateNormal = 0.998;
  static constexpr CGFloat UIScrollViewDecelerationRateFast = 0.99;
  // How long content touches are held back while a drag may still start.
  static constexpr double kContentTouchDelay = 0.15;
  // Duration of an animated setContentOffset, a page snap and a spring back.
  static constexpr double kScrollAnimationDuration = 0.3;

  UIScrollView();
  explicit UIScrollView(CGRect frame);
  ~UIScrollView() override;

  CGSize contentSize() const { return contentSize_; }
  void setContentSize(CGSize size);
  UIEdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(UIEdgeInsets insets);
  CGPoint contentOffset() const { return bounds().origin; }
  void setContentOffset(CGPoint offset);
  // Animated: moves there over kScrollAnimationDuration and then tells the delegate
  // scrollViewDidEndScrollingAnimation. Either way any running motion stops first.
  void setContentOffset(CGPoint offset, bool animated);
  // Scrolls the least distance that shows `rect` (content coordinates), within the content.
  void scrollRectToVisible(CGRect rect, bool animated);
  // The range the offset keeps to when it comes to rest.
  CGPoint minimumContentOffset() const;
  CGPoint maximumContentOffset() const;

  std::shared_ptr<UIScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIScrollViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled);
  bool isPagingEnabled() const { return pagingEnabled_; }
  void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
  bool bounces() const { return bounces_; }
  void setBounces(bool bounces) { bounces_ = bounces; }
  bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
  void setAlwaysBounceHorizontal(bool value) { alwaysBounceHorizontal_ = value; }
  bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
  void setAlwaysBounceVertical(bool value) { alwaysBounceVertical_ = value; }
  CGFloat decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(CGFloat rate);
  // Kept for the screens that set them; this stand-in draws no indicators.
  bool showsHorizontalScrollIndicator() const { return showsHorizontalIndicator_; }
  void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontalIndicator_ = shows; }
  bool showsVerticalScrollIndicator() const { return showsVerticalIndicator_; }
  void setShowsVerticalScrollIndicator(bool shows) { showsVerticalIndicator_ = shows; }

  // Content touches: held back for kContentTouchDelay while a drag may start (so a quick
  // drag never highlights what it began on), and cancelled in the content when a drag starts
  // after all, unless canCancelContentTouches is off or touchesShouldCancelInContentView says
  // no, in which case the content keeps the touch and the view does not scroll.
  bool delaysContentTouches() const { return delaysContentTouches_; }
  void setDelaysContentTouches(bool delays);
  bool canCancelContentTouches() const { return canCancelContentTouches_; }
  void setCanCancelContentTouches(bool can) { canCancelContentTouches_ = can; }
  // The platform's rule: controls keep their touches, other views give them up.
  virtual bool touchesShouldCancelInContentView(UIView* view);

  // A finger is on the content (it may not have moved yet).
  bool isTracking() const { return tracking_; }
  // The finger moved the content and is still down.
  bool isDragging() const { return dragging_; }
  // Coasting after the finger lifted (deceleration, page snap or spring back).
  bool isDecelerating() const { return decelerating_; }
  // Any motion (animation or deceleration) is running.
  bool isScrollAnimating() const { return motion_ != nullptr; }

  std::shared_ptr<UIPanGestureRecognizer> panGestureRecognizer() const { return pan_; }

 private:
  class Pan;
  struct Motion;
  enum class MotionKind { Animation, Deceleration };

  void setUp();
  // Moves the bounds origin, lays the content out and tells the delegate.
  void applyContentOffset(CGPoint offset);
  bool scrollsHorizontally() const;
  bool scrollsVertically() const;
  CGPoint clampedOffset(CGPoint offset) const;
  bool panShouldBegin(Pan& pan);
  void panChanged(UIPanGestureRecognizer& pan);
  void touchDown();
  void touchUp();
  void endDrag(CGPoint velocity);
  CGPoint pageTarget(CGPoint offset, CGPoint velocity) const;
  void startMotion(CGPoint target, double duration, MotionKind kind);
  void stopMotion();
  void step();

  CGSize contentSize_{0, 0};
  UIEdgeInsets contentInset_{};
  std::weak_ptr<UIScrollViewDelegate> delegate_;
  bool scrollEnabled_ = true;
  bool pagingEnabled_ = false;
  bool bounces_ = true;
  bool alwaysBounceHorizontal_ = false;
  bool alwaysBounceVertical_ = false;
  CGFloat decelerationRate_ = UIScrollViewDecelerationRateNormal;
  bool showsHorizontalIndicator_ = true;
  bool showsVerticalIndicator_ = true;
  bool delaysContentTouches_ = true;
  bool canCancelContentTouches_ = true;
  bool tracking_ = false;
  bool dragging_ = false;
  bool decelerating_ = false;
  bool inLayout_ = false;
  CGPoint dragStartOffset_{0, 0};
  std::shared_ptr<UIPanGestureRecognizer> pan_;  // a Pan
  std::unique_ptr<Motion> motion_;
};
