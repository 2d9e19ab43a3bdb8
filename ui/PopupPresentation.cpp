/*
 * Shows a view as a popup inside the presenting screen's own view tree and animates it in and out.
 * Presenting finds the outermost controller's view, clears any overlay left there and stacks a
 * background, a dismiss button and the popup in a new overlay. Dismissing finds popup and overlay
 * again by tag, and the completion of the out-animation takes them off the screen. The look, the
 * showing flag and the saved alpha sit in one process-wide state, so the option has to be set
 * before presenting.
 */
#include "ui/PopupPresentation.h"

#include <algorithm>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIWindow.h"

namespace {

PopupState g_popup;  // main thread only, like every view
// A fade-out leaves the popup's alpha at 0; the popup gets back the alpha it was shown with
// once it is off the screen, so presenting it again does not show an invisible popup.
std::weak_ptr<UIView> g_fadingOut;
CGFloat g_fadingOutAlpha = 1;

void restoreFadedAlpha(const UIViewPtr& view) {
  if (!view || g_fadingOut.lock() != view) return;
  // Cleared first: should removing the animations run the fade's completion, its own call to this
  // function returns at once.
  g_fadingOut.reset();
  view->removeAllAnimations();
  view->setAlpha(g_fadingOutAlpha);
}

std::weak_ptr<UIViewController> weakController(UIViewController& controller) {
  // A controller not owned by a shared_ptr gives an empty pointer, and the dismiss button then
  // does nothing.
  return std::static_pointer_cast<UIViewController>(controller.weak_from_this().lock());
}

using NamedDismiss = void (*)(UIViewController&);

NamedDismiss namedDismiss(int type) {
  switch (type) {
    case PopupAnimationTypeSlideBottomTop:
      return dismissPopupViewControllerWithanimationTypeSlideBottomTop;
    case PopupAnimationTypeSlideRightLeft:
      return dismissPopupViewControllerWithanimationTypeSlideRightLeft;
    case PopupAnimationTypeSlideBottomBottom:
      return dismissPopupViewControllerWithanimationTypeSlideBottomBottom;
    case PopupAnimationTypeSlideTopTop:
      return dismissPopupViewControllerWithanimationTypeSlideTopTop;
    case PopupAnimationTypeSlideTopBottom:
      return dismissPopupViewControllerWithanimationTypeSlideTopBottom;
    default:
      return dismissPopupViewControllerWithanimationTypeFade;
  }
}

// A new slide type has to be added here, in namedDismiss and in the switches of slideViewIn and
// slideViewOut; otherwise it fades.
bool isSlide(int type) {
  return type == PopupAnimationTypeSlideBottomTop || type == PopupAnimationTypeSlideRightLeft ||
         type == PopupAnimationTypeSlideBottomBottom || type == PopupAnimationTypeSlideTopTop ||
         type == PopupAnimationTypeSlideTopBottom;
}

// Takes the popup and its overlay off the screen once they have animated out. The popup goes
// only if it is still in this overlay: it may have been presented again meanwhile.
std::function<void(bool)> removeWhenDone(const UIViewPtr& popupView, const UIViewPtr& overlayView) {
  // The completion runs after the animation, when either view may already be gone, so it holds
  // both weakly.
  std::weak_ptr<UIView> popup = popupView, overlay = overlayView;
  return [popup, overlay](bool) {
    auto p = popup.lock();
    auto o = overlay.lock();
    if (p && o && p->superview() == o.get()) {
      p->removeFromSuperview();
      restoreFadedAlpha(p);
    }
    // The overlay goes even if the popup has moved elsewhere, or it would stay over the screen and
    // take its touches.
    if (o) o->removeFromSuperview();
  };
}

}  // namespace

const PopupState& popupState() { return g_popup; }

void resetPopupState() {
  g_popup = PopupState{};
  // `g_fadingOutAlpha` needs no reset: it is read only while `g_fadingOut` names a view, and
  // fadeViewOut sets the two together.
  g_fadingOut.reset();
}

void setPopupOption(int option) {
  switch (option) {
    case 0:
      g_popup.dimAlpha = 0.5f;
      g_popup.noShadow = false;
      g_popup.bottomAligned = false;
      break;
    case 1:
      g_popup.dimAlpha = 0;
      g_popup.noShadow = true;
      g_popup.bottomAligned = true;
      break;
    case 2:
      g_popup.dimAlpha = 0.9f;
      g_popup.noShadow = true;
      g_popup.bottomAligned = false;
      break;
    default:
      break;
  }
}

UIViewPtr topView(UIViewController& controller) {
  UIViewPtr top = controller.view();
  // The walk goes on after a match, so each controller's view further out replaces the one before,
  // until the window or the end of the chain.
  for (UIView* v = top->superview(); v && !dynamic_cast<UIWindow*>(v); v = v->superview()) {
    if (v->viewController()) top = v->sharedView();
  }
  return top;
}

// ---------------------------------------------------------------------------------------------
// Presenting

void presentPopupViewController(UIViewController& presenter,
                                const std::shared_ptr<UIViewController>& controller,
                                int animationType) {
  if (!controller) return;
  UIViewPtr view = controller->view();
  restoreFadedAlpha(view);  // presented again while fading out
  // Read after the restore: a popup caught fading out may have alpha 0, and fadeViewIn would then
  // fade it in to 0.
  g_popup.savedPopupAlpha = static_cast<float>(view->alpha());
  // Dismissals return at once while this is false.
  g_popup.showing = true;
  presentPopupView(presenter, view, animationType);
}

void presentPopupView(UIViewController& presenter, const UIViewPtr& view, int animationType) {
  if (!view) return;
  UIViewPtr source = topView(presenter);
  source->setTag(kPopupSourceViewTag);
  view->setTag(kPopupViewTag);
  // This compares with the source itself. A popup shown earlier sits in an overlay instead, so it
  // passes this test and is presented afresh.
  if (view->superview() == source.get()) return;

  // One popup at a time: an overlay still on the screen (shown, or sliding out) goes now,
  // with the popup in it, rather than lying over the screen and swallowing every touch.
  while (UIViewPtr old = source->viewWithTag(kPopupOverlayViewTag)) {
    // The loop walks a copy, which stays steady while the children are removed.
    for (auto& child : std::vector<UIViewPtr>(old->subviews())) {
      child->removeAllAnimations();
      child->removeFromSuperview();
    }
    old->removeFromSuperview();
  }

  // A shadow falls outside the view's bounds, so masking has to be off for it to show.
  if (!g_popup.noShadow) {
    // The shadow follows the popup's bounds rectangle.
    view->layer().setMasksToBounds(false);
    view->layer().setShadowOffset(CGSizeMake(5, 5));
    view->layer().setShadowRadius(5);
    view->layer().setShadowOpacity(0.5);
  }
  CGRect area = source->bounds();
  // The children are placed in the overlay's coordinates. With the source scrolled to y 200,
  // background and button stay at y 0 and only the overlay itself goes to y 200.
  area.origin = CGPointZero;
  auto overlay = std::make_shared<UIView>(area);
  overlay->setTag(kPopupOverlayViewTag);
  overlay->setBackgroundColor(UIColor::clearColor());

  auto background = std::make_shared<PopupBackgroundView>(area);
  background->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                  UIViewAutoresizingFlexibleHeight);
  background->setTag(kPopupBackgroundViewTag);
  background->setBackgroundColor(UIColor::clearColor());
  // The in-animation raises this to the option's `dimAlpha`.
  background->setAlpha(0);
  overlay->addSubview(background);

  // Its place above the background and below the popup means that taps beside the popup land on
  // the button, while taps on the popup do not.
  auto dismissButton = std::make_shared<UIButton>(area, UIButtonTypeCustom);
  dismissButton->setBackgroundColor(UIColor::clearColor());
  overlay->addSubview(dismissButton);

  overlay->addSubview(view);
  // The overlay covers what the source shows now, wherever it is scrolled to.
  overlay->setFrame(source->bounds());
  source->addSubview(overlay);

  // Kept for dismissPopupViewController, which is given no type.
  g_popup.presentationType = animationType;
  // Chosen now and captured by the handler, so a tap uses the type this popup was shown with.
  NamedDismiss dismiss = namedDismiss(animationType);
  // Held weakly, so the button does not keep the presenter alive.
  std::weak_ptr<UIViewController> target = weakController(presenter);
  dismissButton->addTarget(
      [target, dismiss](UIControl&) {
        if (auto controller = target.lock()) dismiss(*controller);
      },
      UIControlEventTouchUpInside);
  // Both branches set the popup's frame themselves; of its earlier geometry only the size counts.
  if (isSlide(animationType)) {
    slideViewIn(view, source, overlay, animationType);
  } else {
    fadeViewIn(view, source, overlay);
  }
}

// ---------------------------------------------------------------------------------------------
// Dismissing

void dismissPopupViewControllerWithanimationType(UIViewController& presenter, int animationType) {
  if (!g_popup.showing) return;
  // Cleared before the animation starts and before onCancel, so another dismissal during either
  // finds nothing to do.
  g_popup.showing = false;
  UIViewPtr source = topView(presenter);
  UIViewPtr popup = source->viewWithTag(kPopupViewTag);
  UIViewPtr overlay = source->viewWithTag(kPopupOverlayViewTag);
  if (popup && overlay) {
    if (isSlide(animationType)) {
      slideViewOut(popup, source, overlay, animationType);
    } else {
      fadeViewOut(popup, source, overlay);
    }
  } else if (overlay) {
    // With no popup left there is nothing to animate, so the overlay goes at once.
    overlay->removeFromSuperview();
  }
  // This comes when the out-animation has been started, not when it has ended, so the popup may
  // still be visible. The controller passed in is the one told, not the outermost one whose view
  // held the overlay.
  if (auto* handler = dynamic_cast<PopupCancelHandler*>(&presenter)) handler->onCancel(&presenter);
}

void dismissPopupViewController(UIViewController& presenter) {
  namedDismiss(g_popup.presentationType)(presenter);
}

void dismissPopupViewControllerWithanimationTypeSlideBottomTop(UIViewController& presenter) {
  dismissPopupViewControllerWithanimationType(presenter, PopupAnimationTypeSlideBottomTop);
}
void dismissPopupViewControllerWithanimationTypeSlideRightLeft(UIViewController& presenter) {
  dismissPopupViewControllerWithanimationType(presenter, PopupAnimationTypeSlideRightLeft);
}
void dismissPopupViewControllerWithanimationTypeSlideBottomBottom(UIViewController& presenter) {
  dismissPopupViewControllerWithanimationType(presenter, PopupAnimationTypeSlideBottomBottom);
}
void dismissPopupViewControllerWithanimationTypeFade(UIViewController& presenter) {
  dismissPopupViewControllerWithanimationType(presenter, PopupAnimationTypeFade);
}
void dismissPopupViewControllerWithanimationTypeSlideTopTop(UIViewController& presenter) {
  dismissPopupViewControllerWithanimationType(presenter, PopupAnimationTypeSlideTopTop);
}
void dismissPopupViewControllerWithanimationTypeSlideTopBottom(UIViewController& presenter) {
  dismissPopupViewControllerWithanimationType(presenter, PopupAnimationTypeSlideTopBottom);
}

// ---------------------------------------------------------------------------------------------
// Animations

void slideViewIn(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                 const UIViewPtr& overlayView, int animationType) {
  UIViewPtr background = overlayView->viewWithTag(kPopupBackgroundViewTag);
  CGSize source = sourceView->bounds().size;
  CGSize popup = popupView->bounds().size;
  // In a 320 by 480 source, a 200 by 100 popup gets cx 60 and cy 190.
  CGFloat cx = (source.width - popup.width) / 2, cy = (source.height - popup.height) / 2;
  CGPoint start;
  // The first edge in the type's name is where the popup enters; it starts just outside that edge.
  switch (animationType) {
    case PopupAnimationTypeSlideBottomTop:
    case PopupAnimationTypeSlideBottomBottom:
      start = {cx, source.height};
      break;
    case PopupAnimationTypeSlideTopTop:
    case PopupAnimationTypeSlideTopBottom:
      start = {cx, -popup.height};
      break;
    default:
      start = {source.width, cy};
      break;
  }
  // With the same sizes the popup ends at y 380 when bottom-aligned and at y 190 otherwise.
  CGRect end = CGRectMake(cx, g_popup.bottomAligned ? source.height - popup.height : cy,
                          popup.width, popup.height);
  // Set outside the animation block, so the slide starts from here and not from the popup's old
  // place.
  popupView->setFrame(CGRectMake(start.x, start.y, popup.width, popup.height));
  const float dim = g_popup.dimAlpha;
  // UIView runs the animations block during the call, which is why it can capture locals by
  // reference.
  UIView::animateWithDuration(
      kPopupAnimationDuration, 0, UIViewAnimationOptionCurveEaseOut,
      [&] {
        if (background) background->setAlpha(dim);
        popupView->setFrame(end);
      },
      nullptr);
}

void slideViewOut(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                  const UIViewPtr& overlayView, int animationType) {
  UIViewPtr background = overlayView->viewWithTag(kPopupBackgroundViewTag);
  CGSize source = sourceView->bounds().size;
  CGSize popup = popupView->bounds().size;
  CGFloat cx = (source.width - popup.width) / 2;
  CGPoint end;
  // Here the second edge in the name decides. A popup may leave by another type than it came with,
  // so nothing relies on the entry.
  switch (animationType) {
    case PopupAnimationTypeSlideBottomTop:
    case PopupAnimationTypeSlideTopTop:
      end = {cx, -popup.height};
      break;
    case PopupAnimationTypeSlideBottomBottom:
    case PopupAnimationTypeSlideTopBottom:
      end = {cx, source.height};
      break;
    default:
      // Keeping the current y makes a bottom-aligned popup leave straight to the left instead of
      // drifting to the middle.
      end = {-popup.width, popupView->frame().origin.y};
      break;
  }
  UIView::animateWithDuration(
      kPopupAnimationDuration, 0, UIViewAnimationOptionCurveEaseIn,
      [&] {
        popupView->setFrame(CGRectMake(end.x, end.y, popup.width, popup.height));
        if (background) background->setAlpha(0);
      },
      removeWhenDone(popupView, overlayView));
}

void fadeViewIn(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                const UIViewPtr& overlayView) {
  UIViewPtr background = overlayView->viewWithTag(kPopupBackgroundViewTag);
  CGSize source = sourceView->bounds().size;
  CGSize popup = popupView->bounds().size;
  popupView->setFrame(CGRectMake((source.width - popup.width) / 2,
                                 (source.height - popup.height) / 2, popup.width, popup.height));
  popupView->setAlpha(0);
  const float dim = g_popup.dimAlpha;
  // The view's own alpha is 0 by now, so the target comes from the value saved before presenting.
  const float shown = g_popup.savedPopupAlpha;
  UIView::animateWithDuration(kPopupAnimationDuration, [&] {
    if (background) background->setAlpha(dim);
    popupView->setAlpha(shown);
  });
}

void fadeViewOut(const UIViewPtr& popupView, const UIViewPtr& sourceView,
                 const UIViewPtr& overlayView) {
  UIViewPtr background = overlayView->viewWithTag(kPopupBackgroundViewTag);
  // View and alpha are recorded before the animation sets the alpha to 0. The slides leave alpha
  // alone and record nothing, so restoreFadedAlpha does nothing for them.
  g_fadingOut = popupView;
  g_fadingOutAlpha = popupView->alpha();
  UIView::animateWithDuration(
      kPopupAnimationDuration,
      [&] {
        if (background) background->setAlpha(0);
        popupView->setAlpha(0);
      },
      removeWhenDone(popupView, overlayView));
}

// ---------------------------------------------------------------------------------------------

void PopupBackgroundView::drawContent(ViewPainter& painter) {
  CGSize size = bounds().size;
  painter.drawWithCoreGraphics([size](const CGContextRef& c) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    const CGFloat locations[2] = {0, 1};
    const CGFloat components[8] = {0, 0, 0, 0, 0, 0, 0, 0.75};
    CGGradientRef gradient = CGGradientCreateWithColorComponents(space, components, locations, 2);
    CGPoint centre{size.width / 2, size.height / 2};
    // The whole shorter side is used, not half of it. In a 320 by 480 view the radius is 320, so
    // the middle of each long side, 160 from the centre, gets half of 0.75, about 0.38.
    float radius = static_cast<float>(std::min(size.width, size.height));
    // This option fills the area past the radius with the last colour. In a 320 by 800 view the
    // ends lie 400 from the centre and would otherwise stay clear.
    CGContextDrawRadialGradient(c, gradient, centre, 0, centre, radius,
                                kCGGradientDrawsAfterEndLocation);
  });
}
