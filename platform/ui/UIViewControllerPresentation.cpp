// Modal presentation: the presented screen's view is laid over the whole window and animated
// in and out on the main run loop's clock. The model changes first (who presents whom), the
// views follow, so a screen may present again while an earlier dismissal is still fading out.
#include <cstdio>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace {

void refuse(const char* why) { std::fprintf(stderr, "presentViewController: %s\n", why); }

void runSoon(std::function<void()> completion) {
  if (completion) RunLoop::main().post(std::move(completion));
}

}  // namespace

bool UIViewController::presentViewController(std::shared_ptr<UIViewController> controller,
                                             bool animated, std::function<void()> completion) {
  if (!controller || controller.get() == this) {
    refuse("nothing to present");
    return false;
  }
  // A screen inside a navigation controller passes the request on, so the container becomes the
  // presenter. If this screen already presents something itself, the request stays here and is
  // refused below.
  if (UINavigationController* navigation = navigationController(); navigation && !presented_)
    return navigation->presentViewController(std::move(controller), animated,
                                             std::move(completion));
  if (presented_) {
    refuse("this screen already presents another one");
    return false;
  }
  if (controller->presentingViewController()) {
    refuse("that screen is already presented");
    return false;
  }
  // isViewLoaded() is asked first so that a request about to be refused does not call view() on a
  // screen that has none yet.
  UIWindow* window = isViewLoaded() ? view()->window() : nullptr;
  if (!window) {
    refuse("the presenting screen is not in a window");
    return false;
  }
  auto self = std::static_pointer_cast<UIViewController>(shared_from_this());
  // Both links are set only after every refusal has been passed, so a false result leaves the two
  // screens unchanged.
  presented_ = controller;
  controller->presenting_ = self;

  UIViewPtr shown = controller->view();
  // A screen presented again while its dismissal still runs may be half faded or half way down the
  // window, so animation, alpha and frame are reset. The presenter link is already set by now: the
  // old dismissal's completion finds it and leaves the view in place.
  shown->removeAllAnimations();
  shown->setAlpha(1);
  shown->setFrame(window->bounds());
  shown->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  controller->viewWillAppear(animated);
  window->addSubview(shown);

  // Holds the controller until the transition is over. The flag is ignored, so an interrupted
  // animation reports the screen as shown too.
  auto finished = [controller, animated, completion = std::move(completion)](bool) {
    controller->viewDidAppear(animated);
    if (completion) completion();
  };
  if (!animated) {
    // Posted even without animation, so the caller's completion does not run inside this call.
    RunLoop::main().post([finished] { finished(true); });
    return true;
  }
  const CGRect target = shown->frame();
  if (controller->modalTransitionStyle() == UIModalTransitionStyleCrossDissolve) {
    shown->setAlpha(0);
    UIView::animateWithDuration(
        kModalTransitionDuration, 0, UIViewAnimationOptionCurveEaseInOut,
        [&] { shown->setAlpha(1); }, finished);
  } else {
    // The start position is one window height lower: in a window 480 high, a target y of 0 starts
    // at 480 and slides up. The block captures locals by reference, so it has to run before this
    // function returns.
    CGRect below = target;
    below.origin.y += window->bounds().size.height;
    shown->setFrame(below);
    UIView::animateWithDuration(
        kModalTransitionDuration, 0, UIViewAnimationOptionCurveEaseOut,
        [&] { shown->setFrame(target); }, finished);
  }
  return true;
}

std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
  if (presented_) return presented_;
  if (UINavigationController* navigation = navigationController())
    return navigation->presentedViewController();
  return nullptr;
}

void UIViewController::dismissViewController(bool animated, std::function<void()> completion) {
  // With neither link set, the navigation controller may be the one that presented, so it is
  // asked. A presented screen asks its presenter instead, and the call ends at the screen whose
  // presented_ is set.
  if (!presented_ && !presentingViewController()) {
    if (UINavigationController* navigation = navigationController()) {
      navigation->dismissViewController(animated, std::move(completion));
      return;
    }
  }
  if (!presented_) {
    if (auto presenter = presentingViewController()) {
      presenter->dismissViewController(animated, std::move(completion));
    } else {
      // With nothing to dismiss, the completion is still posted.
      runSoon(std::move(completion));
    }
    return;
  }
  std::shared_ptr<UIViewController> dismissed = std::move(presented_);
  presented_ = nullptr;
  dismissed->presenting_.reset();

  // Screens the dismissed one presents in turn go at once; only the one on top animates.
  std::shared_ptr<UIViewController> top = dismissed;
  // If A presents B, B presents C and C presents D, dismissing from A unlinks all three, removes C
  // here and B after the loop, and leaves D as top. The local pointers keep each screen alive once
  // its owner's link is cleared.
  for (auto next = dismissed->presented_; next; next = next->presented_) {
    top->presented_ = nullptr;
    next->presenting_.reset();
    if (top != dismissed && top->isViewLoaded()) top->view()->removeFromSuperview();
    if (top != dismissed) top->viewDidDisappear(false);
    top = next;
  }
  if (top != dismissed && dismissed->isViewLoaded()) {
    dismissed->view()->removeFromSuperview();
    dismissed->viewDidDisappear(false);
  }

  UIViewPtr leaving = top->view();
  top->viewWillDisappear(animated);
  auto finished = [top, leaving, animated, completion = std::move(completion)](bool) {
    // A screen presented again meanwhile is back in the window under its new presenter.
    if (!top->presentingViewController()) {
      leaving->removeFromSuperview();
      top->viewDidDisappear(animated);
    }
    if (completion) completion();
  };
  if (!animated || !leaving->window()) {
    // viewWillDisappear may have led to the screen being presented again, hence the second look at
    // its presenter.
    if (!top->presentingViewController()) leaving->removeFromSuperview();
    RunLoop::main().post([finished] { finished(true); });
    return;
  }
  if (top->modalTransitionStyle() == UIModalTransitionStyleCrossDissolve) {
    UIView::animateWithDuration(
        kModalTransitionDuration, 0, UIViewAnimationOptionCurveEaseInOut,
        [&] { leaving->setAlpha(0); }, finished);
  } else {
    CGRect below = leaving->frame();
    below.origin.y += leaving->window()->bounds().size.height;
    UIView::animateWithDuration(
        kModalTransitionDuration, 0, UIViewAnimationOptionCurveEaseIn,
        [&] { leaving->setFrame(below); }, finished);
  }
}

// Follows the presentation links from the key window's root to the last screen; null without a key
// window or root.
std::shared_ptr<UIViewController> UIViewController::topMostViewController() {
  auto window = UIWindow::keyWindow();
  auto controller = window ? window->rootViewController() : nullptr;
  while (controller && controller->presented_) controller = controller->presented_;
  return controller;
}
