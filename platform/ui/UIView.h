#pragma once
// The view tree: frames and bounds in points, hierarchy, conversions between coordinate
// spaces, hit-testing, layout, repaint bookkeeping and block-based animation on the main run
// loop's clock. Views live on the main thread and are owned through std::shared_ptr.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/ViewPainter.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/DesktopGesture.h"
#include "platform/ui/UIResponder.h"

class UIView;
class UIWindow;
class UIViewController;
class UIGestureRecognizer;
using UIViewPtr = std::shared_ptr<UIView>;

enum UIViewContentMode : int {
  UIViewContentModeScaleToFill = 0,
  UIViewContentModeScaleAspectFit = 1,
  UIViewContentModeScaleAspectFill = 2,
  UIViewContentModeRedraw = 3,
  UIViewContentModeCenter = 4,
  UIViewContentModeTop = 5,
  UIViewContentModeBottom = 6,
  UIViewContentModeLeft = 7,
  UIViewContentModeRight = 8,
  UIViewContentModeTopLeft = 9,
  UIViewContentModeTopRight = 10,
  UIViewContentModeBottomLeft = 11,
  UIViewContentModeBottomRight = 12,
};

using UIViewAutoresizing = unsigned;
inline constexpr UIViewAutoresizing UIViewAutoresizingNone = 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleLeftMargin = 1 << 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleWidth = 1 << 1;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleRightMargin = 1 << 2;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleTopMargin = 1 << 3;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleHeight = 1 << 4;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleBottomMargin = 1 << 5;

using UIViewAnimationOptions = unsigned;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAllowUserInteraction = 1 << 1;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionBeginFromCurrentState = 1 << 2;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseInOut = 0 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseIn = 1 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseOut = 2 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveLinear = 3 << 16;

// Eases a linear progress 0..1 with one of the four animation curves (the curve bits of
// UIViewAnimationOptions).
double UIViewAnimationCurveValue(UIViewAnimationOptions options, double progress);

class UIView : public UIResponder {
 public:
  // What is on screen now: the model values with running animations applied.
  struct Presentation {
    CGPoint center;
    CGRect bounds;
    CGAffineTransform transform;
    CGFloat alpha;
    UIColorPtr backgroundColor;
    CGRect frame() const;
  };

  UIView();
  explicit UIView(CGRect frame);
  ~UIView() override;
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  template <typename View = UIView, typename... Args>
  static std::shared_ptr<View> make(Args&&... args) {
    return std::make_shared<View>(std::forward<Args>(args)...);
  }
  UIViewPtr sharedView() { return std::static_pointer_cast<UIView>(shared_from_this()); }

  // Geometry. The frame is derived from centre, bounds size and transform; setting it with a
  // non-identity transform is undefined on the platform and here sets centre and size.
  CGRect frame() const;
  void setFrame(CGRect frame);
  CGRect bounds() const { return bounds_; }
  void setBounds(CGRect bounds);
  CGPoint center() const { return center_; }
  void setCenter(CGPoint center);
  CGAffineTransform transform() const { return transform_; }
  void setTransform(CGAffineTransform transform);

  // Appearance.
  CGFloat alpha() const { return alpha_; }
  void setAlpha(CGFloat alpha);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  UIColorPtr backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(UIColorPtr color);
  bool clipsToBounds() const { return layer_.masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_.setMasksToBounds(clips); }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  UIViewContentMode contentMode() const { return contentMode_; }
  void setContentMode(UIViewContentMode mode);
  UIColorPtr tintColor() const;  // inherited from the superview when unset
  void setTintColor(UIColorPtr color);
  // Called on the view and every descendant when a tint they inherit may have changed, so
  // views that colour their parts with it refresh them.
  virtual void tintColorDidChange() {}
  CALayer& layer() { return layer_; }
  const CALayer& layer() const { return layer_; }
  Presentation presentation() const;

  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  // This view or the first descendant (depth first) with the tag.
  UIViewPtr viewWithTag(std::int64_t tag);

  // Hierarchy.
  UIView* superview() const { return superview_; }
  const std::vector<UIViewPtr>& subviews() const { return subviews_; }
  void addSubview(const UIViewPtr& view);
  void insertSubview(const UIViewPtr& view, std::size_t index);
  void insertSubviewBelow(const UIViewPtr& view, const UIView* sibling);
  void insertSubviewAbove(const UIViewPtr& view, const UIView* sibling);
  void bringSubviewToFront(const UIView* view);
  void sendSubviewToBack(const UIView* view);
  virtual void removeFromSuperview();
  bool isDescendantOfView(const UIView* view) const;
  // The window the view is in, or null.
  UIWindow* window() const;
  virtual void willMoveToSuperview(UIView* newSuperview) {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(UIView* subview) {}
  virtual void willRemoveSubview(UIView* subview) {}

  // Coordinate conversion; a null view means the window's (root) coordinates.
  CGPoint convertPointToView(CGPoint point, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
  CGRect convertRectToView(CGRect rect, const UIView* view) const;
  CGRect convertRectFromView(CGRect rect, const UIView* view) const;

  // Touches.
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
  void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
  // The platform's rule: hidden views, views with alpha below 0.01 and views that do not take
  // interaction are skipped with their subtree; a point outside the bounds misses the view and
  // its subviews; later (front) subviews are asked first.
  virtual UIViewPtr hitTest(CGPoint point, UIEvent* event);
  virtual bool pointInside(CGPoint point, UIEvent* event) const;
  // The window host's stand-in for a second finger (see DesktopGesture.h); true when the view
  // took it. The default takes nothing, so the window offers it to the superview.
  virtual bool desktopGesture(const DesktopGesture& gesture) { return false; }
  void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
  void removeGestureRecognizer(const UIGestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const {
    return gestureRecognizers_;
  }
  UIResponder* nextResponder() const override;
  // Set by UIViewController for its root view.
  void setViewController(UIViewController* controller) { viewController_ = controller; }
  UIViewController* viewController() const { return viewController_; }

  // Layout.
  UIViewAutoresizing autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(UIViewAutoresizing mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }
  void setNeedsLayout();
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual CGSize sizeThatFits(CGSize size) const { return bounds_.size; }
  void sizeToFit();

  // Painting.
  void setNeedsDisplay();
  void setNeedsDisplayInRect(CGRect rect);
  // Paints the view's own content in its bounds space; decorations (background, corners,
  // border, shadow) and subviews are the renderer's business.
  virtual void drawContent(ViewPainter& painter) {}
  // The region in window coordinates that the view and its subtree paint.
  CGRect paintedRectInWindow() const;

  // Animation. Property changes made inside `animations` animate from what is on screen to
  // the new values; the completion runs on the main queue with finished = false when any of
  // the animations was interrupted (the property set again without animation, or the
  // animation removed).
  static void animateWithDuration(double duration, double delay, UIViewAnimationOptions options,
                                  const std::function<void()>& animations,
                                  std::function<void(bool)> completion);
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool)> completion = nullptr);
  static void performWithoutAnimation(const std::function<void()>& changes);
  // Stops this view's animations where they are; their completions report finished = false.
  void removeAllAnimations();
  bool hasAnimations() const { return !tracks_.empty(); }
  // True while any view in the process animates (the host keeps redrawing).
  static bool anyAnimationRunning();
  // Marks every animating view's painted region dirty; the host calls it once per frame.
  static void invalidateAnimatingViews();

 protected:
  // Marks the view's painted region dirty; subclasses call it when their content changes.
  void contentChanged();

 private:
  friend class CALayer;
  friend class UIViewAnimator;
  friend class UIWindow;
  enum class Property { Center, Bounds, Transform, Alpha, BackgroundColor };
  struct Track;

  void changeGeometry(const std::function<void()>& change);
  void setSuperview(UIView* superview);
  void moveToWindow();
  void resizeSubviews(CGSize oldSize);
  bool animate(Property property, const double* from, const double* to, int count);
  void stopTrack(Property property);
  void invalidateWindowRect(CGRect rect) const;
  CGAffineTransform transformToSuperview() const;

  CGPoint center_{0, 0};
  CGRect bounds_{{0, 0}, {0, 0}};
  CGAffineTransform transform_ = CGAffineTransformIdentity;
  CGFloat alpha_ = 1;
  bool hidden_ = false;
  bool opaque_ = true;
  UIColorPtr backgroundColor_;
  UIColorPtr tintColor_;
  UIViewContentMode contentMode_ = UIViewContentModeScaleToFill;
  std::int64_t tag_ = 0;
  bool userInteractionEnabled_ = true;
  bool multipleTouchEnabled_ = false;
  bool needsLayout_ = true;
  bool autoresizesSubviews_ = true;
  UIViewAutoresizing autoresizingMask_ = UIViewAutoresizingNone;
  UIView* superview_ = nullptr;
  UIWindow* window_ = nullptr;
  UIWindow* windowRoot_ = nullptr;  // set on a window itself: it is its own window
  UIViewController* viewController_ = nullptr;
  std::vector<UIViewPtr> subviews_;
  std::vector<std::shared_ptr<UIGestureRecognizer>> gestureRecognizers_;
  std::vector<std::shared_ptr<Track>> tracks_;
  // Where the last frame painted the animating view, so the next frame can erase it.
  CGRect lastPresentedRect_ = CGRectNull;
  void repaintPresentation();
  CALayer layer_;
};
