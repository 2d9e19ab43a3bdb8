/*
 * Keeps a tree of views and turns changes to it into window rectangles to repaint. The geometry,
 * alpha and background setters store the final value at once and then pass the old and new numbers
 * to animate. Placement is held as centre, bounds and transform, from which frames, coordinate
 * conversion, hit testing and painted regions are worked out. A superview owns its subviews
 * through shared pointers, while the links up to the superview and the window are raw and must be
 * cleared when a view leaves or its parent is destroyed.
 */
#include "platform/ui/UIView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

CGRect UIView::Presentation::frame() const {
  // The box is built around zero so that the transform acts about the centre. Bounds of 100 by 50
  // centred at (60, 40) give (10, 15, 100, 50), and a quarter turn gives (35, -10, 50, 100). The
  // bounds origin plays no part.
  CGRect local = CGRectMake(-bounds.size.width / 2, -bounds.size.height / 2, bounds.size.width,
                            bounds.size.height);
  CGRect r = CGRectApplyAffineTransform(local, transform);
  return CGRectOffset(r, center.x, center.y);
}

UIView::UIView() : layer_(this) {}

UIView::UIView(CGRect frame) : layer_(this) { setFrame(frame); }

UIView::~UIView() {
  for (auto& recognizer : gestureRecognizers_) recognizer->attach(nullptr);
  for (auto& subview : subviews_) {
    // Subviews may be held elsewhere and outlive this view. The link is cleared before
    // moveToWindow, which would otherwise read the window through the view being destroyed.
    subview->superview_ = nullptr;
    if (subview->window_) subview->moveToWindow();
  }
}

// ---------------------------------------------------------------------------------------------
// Geometry

CGRect UIView::frame() const {
  // Built from the model values, so during an animation this is the final frame, not the one on
  // screen.
  Presentation p{center_, bounds_, transform_, alpha_, nullptr};
  return p.frame();
}

void UIView::changeGeometry(const std::function<void()>& change) {
  // The old area has to be measured before the change, since it can't be worked out afterwards.
  // Both areas are repainted: the old one to uncover what was behind, the new one to show the
  // view.
  CGRect before = paintedRectInWindow();
  CGSize oldSize = bounds_.size;
  change();
  invalidateWindowRect(before);
  invalidateWindowRect(paintedRectInWindow());
  // A pure move leaves the subviews alone, because their positions are relative to these bounds.
  // The superview is flagged for layout in both cases.
  if (!CGSizeEqualToSize(oldSize, bounds_.size)) {
    resizeSubviews(oldSize);
    setNeedsLayout();
  }
  if (superview_) superview_->setNeedsLayout();
}

void UIView::setFrame(CGRect frame) {
  frame = CGRectStandardize(frame);
  if (CGRectIsNull(frame)) return;
  CGPoint newCenter{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
  CGSize newSize = frame.size;
  if (!CGAffineTransformIsIdentity(transform_)) {
    // Undo the transform's scale so the transformed box matches the frame as closely as can be.
    CGSize scaled = CGSizeApplyAffineTransform({1, 1}, transform_);
    // At a scale of 2, a frame 200 wide needs bounds 100 wide. A factor close to zero is skipped,
    // as dividing by it would blow the size up.
    if (std::fabs(scaled.width) > 1e-9) newSize.width /= std::fabs(scaled.width);
    if (std::fabs(scaled.height) > 1e-9) newSize.height /= std::fabs(scaled.height);
  }
  setCenter(newCenter);
  // The bounds origin is carried over, so setting a frame does not disturb a scrolled position.
  setBounds(CGRectMake(bounds_.origin.x, bounds_.origin.y, newSize.width, newSize.height));
}

void UIView::setBounds(CGRect bounds) {
  bounds = CGRectStandardize(bounds);
  if (CGRectIsNull(bounds) || CGRectEqualToRect(bounds, bounds_)) return;
  // Both ends are captured before the change, because bounds_ holds the new value by the time
  // animate runs.
  double from[4] = {bounds_.origin.x, bounds_.origin.y, bounds_.size.width, bounds_.size.height};
  double to[4] = {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
  changeGeometry([&] { bounds_ = bounds; });
  animate(Property::Bounds, from, to, 4);
}

void UIView::setCenter(CGPoint center) {
  if (CGPointEqualToPoint(center, center_)) return;
  double from[2] = {center_.x, center_.y};
  double to[2] = {center.x, center.y};
  changeGeometry([&] { center_ = center; });
  animate(Property::Center, from, to, 2);
}

void UIView::setTransform(CGAffineTransform transform) {
  if (CGAffineTransformEqualToTransform(transform, transform_)) return;
  double from[6] = {transform_.a, transform_.b,  transform_.c,
                    transform_.d, transform_.tx, transform_.ty};
  double to[6] = {transform.a, transform.b, transform.c, transform.d, transform.tx, transform.ty};
  changeGeometry([&] { transform_ = transform; });
  animate(Property::Transform, from, to, 6);
}

// ---------------------------------------------------------------------------------------------
// Appearance

void UIView::setAlpha(CGFloat alpha) {
  // NaN fails every comparison, so it would pass through the clamp and the equality test and be
  // stored.
  if (std::isnan(alpha)) return;
  alpha = std::clamp<CGFloat>(alpha, 0, 1);
  if (alpha == alpha_) return;
  double from[1] = {alpha_};
  double to[1] = {alpha};
  alpha_ = alpha;
  contentChanged();
  animate(Property::Alpha, from, to, 1);
}

void UIView::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  // One call is enough here: the painted rectangle does not depend on hidden_, so it covers both
  // showing and hiding.
  invalidateWindowRect(paintedRectInWindow());
}

void UIView::setBackgroundColor(UIColorPtr color) {
  auto components = [](const UIColorPtr& c, const UIColorPtr& other, double out[4]) {
    if (c) {
      out[0] = c->red(), out[1] = c->green(), out[2] = c->blue(), out[3] = c->alpha();
    } else if (other) {  // no colour fades as the other colour made transparent
      out[0] = other->red(), out[1] = other->green(), out[2] = other->blue(), out[3] = 0;
    } else {
      out[0] = out[1] = out[2] = out[3] = 0;
    }
  };
  double from[4], to[4];
  // Both ends are worked out before the move below empties color. From no colour to red runs from
  // (1, 0, 0, 0) to (1, 0, 0, 1), so the fade does not pass through black.
  components(backgroundColor_, color, from);
  components(color, backgroundColor_, to);
  backgroundColor_ = std::move(color);
  contentChanged();
  animate(Property::BackgroundColor, from, to, 4);
}

void UIView::setContentMode(UIViewContentMode mode) {
  if (mode == contentMode_) return;
  contentMode_ = mode;
  contentChanged();
}

UIColorPtr UIView::tintColor() const {
  // The nearest view with its own tint wins, starting with this one, so a subview inherits until
  // it is given a colour.
  for (const UIView* v = this; v; v = v->superview_) {
    if (v->tintColor_) return v->tintColor_;
  }
  return UIColor::colorWithRed(0, 122 / 255.0, 1, 1);  // the platform's default blue tint
}

void UIView::setTintColor(UIColorPtr color) {
  tintColor_ = std::move(color);
  contentChanged();
  // The whole subtree is told, including views with their own tint. The walk iterates over the
  // live subview lists, so an override of tintColorDidChange must not add or remove its siblings.
  std::function<void(UIView&)> notify = [&notify](UIView& view) {
    view.tintColorDidChange();
    for (auto& subview : view.subviews_) notify(*subview);
  };
  notify(*this);
}

UIViewPtr UIView::viewWithTag(std::int64_t tag) {
  // The search goes depth first from this view, so with duplicate tags a superview is found before
  // its subviews, and a rear subview's subtree before a front one's.
  if (tag_ == tag) return sharedView();
  for (auto& subview : subviews_) {
    if (auto found = subview->viewWithTag(tag)) return found;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Hierarchy

UIWindow* UIView::window() const { return window_; }

void UIView::setSuperview(UIView* superview) {
  superview_ = superview;
  moveToWindow();
}

void UIView::moveToWindow() {
  // A view without a superview takes its window from windowRoot_, which lets the root of a tree
  // supply it to everything below.
  UIWindow* newWindow = superview_ ? superview_->window_ : windowRoot_;
  if (newWindow == window_) return;
  window_ = newWindow;
  // Subviews are updated first, so when didMoveToWindow runs here the whole subtree already has
  // the new window.
  for (auto& subview : subviews_) subview->moveToWindow();
  didMoveToWindow();
}

// "At the end" is decided after willMoveToSuperview, which may itself add views (a backdrop
// that must stay below the view being added).
void UIView::addSubview(const UIViewPtr& view) {
  // The largest index is cut down to the list's length at the moment of insertion.
  insertSubview(view, std::numeric_limits<std::size_t>::max());
}

void UIView::insertSubview(const UIViewPtr& view, std::size_t index) {
  // Putting a view inside itself or one of its own descendants would make a loop in the tree, and
  // the walks up the superviews would never end.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  UIViewPtr keep = view;  // removal from the old parent must not free it
  if (view->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    std::size_t old = static_cast<std::size_t>(it - subviews_.begin());
    subviews_.erase(it);
    // The index refers to the list before removal. Moving A to 2 in [A, B, C] leaves [B, C] and
    // index 1, giving [B, A, C], so A still lands just behind C.
    if (old < index) --index;
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    invalidateWindowRect(view->paintedRectInWindow());
    return;
  }
  view->willMoveToSuperview(this);
  // A view coming from another parent goes through a full removal, so it gets willMoveToSuperview
  // twice, first with this view and then with null.
  if (view->superview_) view->removeFromSuperview();
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
  view->setSuperview(this);
  view->needsLayout_ = true;
  invalidateWindowRect(view->paintedRectInWindow());
  view->didMoveToSuperview();
  didAddSubview(view.get());
}

void UIView::insertSubviewBelow(const UIViewPtr& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const UIViewPtr& v) { return v.get() == sibling; });
  // A sibling that is not found puts the view on top.
  insertSubview(view, it == subviews_.end() ? subviews_.size()
                                            : static_cast<std::size_t>(it - subviews_.begin()));
}

void UIView::insertSubviewAbove(const UIViewPtr& view, const UIView* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const UIViewPtr& v) { return v.get() == sibling; });
  insertSubview(view, it == subviews_.end() ? subviews_.size()
                                            : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const UIViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  // A copy is needed because insertSubview takes a reference. A reference into subviews_ would
  // point at a different entry once the view is erased from the list.
  UIViewPtr keep = *it;
  insertSubview(keep, subviews_.size());
}

void UIView::sendSubviewToBack(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const UIViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  UIViewPtr keep = *it;
  insertSubview(keep, 0);
}

void UIView::removeFromSuperview() {
  UIView* parent = superview_;
  if (!parent) return;
  // Done while the view still has its window and superview, without which its area could not be
  // worked out.
  invalidateWindowRect(paintedRectInWindow());
  // The parent's list may hold the last reference, and erasing it would free this view in the
  // middle of the call.
  UIViewPtr keep = sharedView();
  willMoveToSuperview(nullptr);
  parent->willRemoveSubview(this);
  // Looked up after the two hooks, which may change the list and so spoil an earlier iterator.
  auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                         [&](const UIViewPtr& v) { return v.get() == this; });
  if (it != parent->subviews_.end()) parent->subviews_.erase(it);
  setSuperview(nullptr);
  didMoveToSuperview();
}

bool UIView::isDescendantOfView(const UIView* view) const {
  // A view counts as its own descendant, which insertSubview relies on; a null view gives false.
  for (const UIView* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Coordinates

// Maps the view's bounds space into its superview's space: bounds origin, anchor at the
// centre, transform, then the centre's position.
CGAffineTransform UIView::transformToSuperview() const {
  // With bounds (0, 10, 100, 50), centre (60, 40) and no transform, the corner (0, 10) becomes
  // (-50, -25) and then (10, 15), the frame's origin.
  CGAffineTransform t = CGAffineTransformMakeTranslation(
      -bounds_.origin.x - bounds_.size.width / 2, -bounds_.origin.y - bounds_.size.height / 2);
  t = CGAffineTransformConcat(t, transform_);
  return CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(center_.x, center_.y));
}

namespace {
CGAffineTransform toRoot(const UIView* view) {
  CGAffineTransform t = CGAffineTransformIdentity;
  // Steps are joined from the view upwards, stopping before the root. The root adds its bounds
  // origin but not its centre or transform, so the result is in the space the root shows, which is
  // the window's when the root is a window.
  for (const UIView* v = view; v && v->superview(); v = v->superview()) {
    CGAffineTransform step =
        CGAffineTransformMakeTranslation(-v->bounds().origin.x - v->bounds().size.width / 2,
                                         -v->bounds().origin.y - v->bounds().size.height / 2);
    step = CGAffineTransformConcat(step, v->transform());
    step = CGAffineTransformConcat(step,
                                   CGAffineTransformMakeTranslation(v->center().x, v->center().y));
    t = CGAffineTransformConcat(t, step);
  }
  // The root's own bounds origin shifts what it shows.
  const UIView* root = view;
  while (root && root->superview()) root = root->superview();
  if (root) {
    t = CGAffineTransformConcat(
        t, CGAffineTransformMakeTranslation(-root->bounds().origin.x, -root->bounds().origin.y));
  }
  return t;
}
}  // namespace

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
  // Conversions go through the root's space, so both views must be in the same tree for the result
  // to mean anything. A null view stands for the root's space itself.
  CGPoint root = CGPointApplyAffineTransform(point, toRoot(this));
  if (!view) return root;
  return CGPointApplyAffineTransform(root, CGAffineTransformInvert(toRoot(view)));
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
  CGPoint root = view ? CGPointApplyAffineTransform(point, toRoot(view)) : point;
  return CGPointApplyAffineTransform(root, CGAffineTransformInvert(toRoot(this)));
}

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
  CGAffineTransform t = toRoot(this);
  // The matrices are joined before the rectangle is mapped. Mapping it twice would take a bounding
  // box twice and enlarge it between rotated views.
  if (view) t = CGAffineTransformConcat(t, CGAffineTransformInvert(toRoot(view)));
  return CGRectApplyAffineTransform(rect, t);
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const {
  CGAffineTransform t = view ? toRoot(view) : CGAffineTransformIdentity;
  t = CGAffineTransformConcat(t, CGAffineTransformInvert(toRoot(this)));
  return CGRectApplyAffineTransform(rect, t);
}

// ---------------------------------------------------------------------------------------------
// Touches

UIViewPtr UIView::hitTest(CGPoint point, UIEvent* event) {
  if (!isUserInteractionEnabled() || hidden_ || alpha_ < 0.01) return nullptr;
  // This test comes before the subviews are tried, so the part of a subview that sticks out of its
  // parent gets no touches unless pointInside is overridden.
  if (!pointInside(point, event)) return nullptr;
  // Later subviews are drawn on top, so the search runs from the back of the list.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    UIViewPtr subview = *it;
    CGPoint inSub = CGPointApplyAffineTransform(
        point, CGAffineTransformInvert(subview->transformToSuperview()));
    if (UIViewPtr hit = subview->hitTest(inSub, event)) return hit;
  }
  return sharedView();
}

bool UIView::pointInside(CGPoint point, UIEvent*) const {
  return CGRectContainsPoint(bounds_, point);
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // A recognizer belongs to one view at a time, so it leaves the old one before it is added here.
  if (recognizer->view() && recognizer->view() != this) {
    recognizer->view()->removeGestureRecognizer(recognizer.get());
  }
  if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) !=
      gestureRecognizers_.end()) {
    return;
  }
  gestureRecognizers_.push_back(recognizer);
  recognizer->attach(this);
}

void UIView::removeGestureRecognizer(const UIGestureRecognizer* recognizer) {
  auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                         [&](const auto& r) { return r.get() == recognizer; });
  if (it == gestureRecognizers_.end()) return;
  (*it)->attach(nullptr);
  // It was detached first because this erase may free it.
  gestureRecognizers_.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Layout

void UIView::setNeedsLayout() { needsLayout_ = true; }

void UIView::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before the call so that a request made during layout is kept for the next pass.
    // Moving a subview there sets the flag again through changeGeometry, and it stays clear once a
    // pass changes nothing.
    needsLayout_ = false;
    layoutSubviews();
  }
  // Copy: layout may add or remove subviews.
  std::vector<UIViewPtr> children = subviews_;
  // Subviews are visited even if this view needed no layout, since the flag may be set deeper
  // down. They come after it, so they lay out at their new sizes.
  for (auto& child : children) child->layoutIfNeeded();
}

void UIView::sizeToFit() {
  CGSize size = sizeThatFits(bounds_.size);
  CGRect f = frame();
  // Going through the frame keeps the top left corner in place; setting the bounds alone would
  // grow the view about its centre.
  setFrame(CGRectMake(f.origin.x, f.origin.y, size.width, size.height));
}

void UIView::resizeSubviews(CGSize oldSize) {
  if (!autoresizesSubviews_) return;
  // bounds_ already holds the new size, so the old one has to be passed in.
  CGFloat dw = bounds_.size.width - oldSize.width;
  CGFloat dh = bounds_.size.height - oldSize.height;
  // Shares a change among the flexible parts of one axis in proportion to their sizes.
  auto share = [](CGFloat delta, bool flexA, CGFloat a, bool flexB, CGFloat b, bool flexC,
                  CGFloat c, CGFloat out[3]) {
    out[0] = out[1] = out[2] = 0;
    CGFloat total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
    int count = int(flexA) + int(flexB) + int(flexC);
    if (count == 0) return;
    // Parts with no size have no proportions to follow, so they share evenly: a change of 60 over
    // three gives 20 each.
    if (total <= 0) {
      if (flexA) out[0] = delta / count;
      if (flexB) out[1] = delta / count;
      if (flexC) out[2] = delta / count;
      return;
    }
    // Growing from 100 to 160 with a flexible left margin of 20 and a flexible width of 60 gives
    // the margin 60 * 20 / 80 = 15 and the width 45. The fixed right margin stays at 20.
    if (flexA) out[0] = delta * a / total;
    if (flexB) out[1] = delta * b / total;
    if (flexC) out[2] = delta * c / total;
  };
  for (auto& sub : subviews_) {
    UIViewAutoresizing mask = sub->autoresizingMask_;
    if (mask == UIViewAutoresizingNone) continue;
    CGRect f = sub->frame();
    CGFloat h[3], v[3];
    share(dw, mask & UIViewAutoresizingFlexibleLeftMargin, f.origin.x,
          mask & UIViewAutoresizingFlexibleWidth, f.size.width,
          mask & UIViewAutoresizingFlexibleRightMargin, oldSize.width - f.origin.x - f.size.width,
          h);
    share(dh, mask & UIViewAutoresizingFlexibleTopMargin, f.origin.y,
          mask & UIViewAutoresizingFlexibleHeight, f.size.height,
          mask & UIViewAutoresizingFlexibleBottomMargin,
          oldSize.height - f.origin.y - f.size.height, v);
    // Shrinking can take away more than a view has, so its size stops at zero.
    sub->setFrame(CGRectMake(f.origin.x + h[0], f.origin.y + v[0],
                             std::max<CGFloat>(0, f.size.width + h[1]),
                             std::max<CGFloat>(0, f.size.height + v[1])));
  }
}

UIResponder* UIView::nextResponder() const {
  // A view controller takes the superview's place as the next link in the chain.
  if (viewController_) return viewController_;
  return superview_;
}

// ---------------------------------------------------------------------------------------------
// Painting bookkeeping

void UIView::setNeedsDisplay() { contentChanged(); }

void UIView::setNeedsDisplayInRect(CGRect rect) {
  // Converting to a null view gives window coordinates, which is what the window's invalidate is
  // handed throughout.
  if (window_) invalidateWindowRect(convertRectToView(rect, nullptr));
}

void UIView::contentChanged() {
  if (window_) invalidateWindowRect(paintedRectInWindow());
}

void UIView::invalidateWindowRect(CGRect rect) const {
  if (window_ && !CGRectIsNull(rect)) window_->invalidate(rect);
}

CGRect UIView::paintedRectInWindow() const {
  if (!window_) return CGRectNull;
  CGFloat outset = layer_.paintOutset();
  // A negative inset enlarges the rectangle, making room for borders and shadows.
  CGRect own = CGRectInset(bounds_, -outset, -outset);
  CGRect r = convertRectToView(own, nullptr);
  // Animations paint the presentation, which may lie elsewhere than the model.
  if (!tracks_.empty() && superview_) {
    // The presentation's frame is in the superview's space, so it is converted from there and not
    // from this view's bounds.
    Presentation p = presentation();
    CGRect shown = CGRectInset(p.frame(), -outset, -outset);
    r = CGRectUnion(r, superview_->convertRectToView(shown, nullptr));
  }
  // Unclipped subviews may paint outside these bounds, so their areas are added, down through the
  // tree. A clipping layer makes that walk unnecessary.
  if (!layer_.masksToBounds()) {
    for (auto& sub : subviews_) {
      CGRect subRect = sub->paintedRectInWindow();
      if (!CGRectIsNull(subRect)) r = CGRectUnion(r, subRect);
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Layer

void CALayer::changed() {
  if (view_) view_->contentChanged();
}

void CALayer::setCornerRadius(CGFloat radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = std::max<CGFloat>(0, radius);
  changed();
}

void CALayer::setMasksToBounds(bool masks) {
  if (masks == masksToBounds_) return;
  changed();  // the unclipped region before, the clipped one after
  masksToBounds_ = masks;
  changed();
}

void CALayer::setBorderWidth(CGFloat width) {
  if (width == borderWidth_) return;
  borderWidth_ = std::max<CGFloat>(0, width);
  changed();
}

void CALayer::setBorderColor(UIColorPtr color) {
  borderColor_ = std::move(color);
  changed();
}

void CALayer::setShadowColor(UIColorPtr color) {
  shadowColor_ = std::move(color);
  changed();
}

void CALayer::setShadowOffset(CGSize offset) {
  // The shadow settings decide how far paintOutset reaches. The first call covers the old reach
  // and the second the new one, or a shrinking shadow would leave its outer edge behind.
  changed();
  shadowOffset_ = offset;
  changed();
}

void CALayer::setShadowOpacity(float opacity) {
  changed();
  shadowOpacity_ = std::clamp(opacity, 0.0f, 1.0f);
  changed();
}

void CALayer::setShadowRadius(CGFloat radius) {
  changed();
  shadowRadius_ = std::max<CGFloat>(0, radius);
  changed();
}

float CALayer::opacity() const { return static_cast<float>(view_->alpha()); }
// Opacity is the view's alpha, so the view's clamping, repainting and animation apply here too.
void CALayer::setOpacity(float opacity) { view_->setAlpha(opacity); }
UIColorPtr CALayer::backgroundColor() const { return view_->backgroundColor(); }
void CALayer::setBackgroundColor(UIColorPtr color) { view_->setBackgroundColor(std::move(color)); }

CGFloat CALayer::paintOutset() const {
  CGFloat outset = borderWidth_ > 0 ? 1 : 0;  // antialiased edges
  if (shadowOpacity_ > 0 && shadowColor_) {
    // The larger offset is used on all four sides. A radius of 4 and an offset of (0, -3) without
    // a border give 8 + 3 + 1 = 12.
    outset += shadowRadius_ * 2 +
              std::max(std::fabs(shadowOffset_.width), std::fabs(shadowOffset_.height)) + 1;
  }
  return outset;
}
