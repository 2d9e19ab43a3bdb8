/*
 * Keeps a stack of screens, shows the top one's view in its own view and puts a single bar in
 * front. Push and pop change the stack and send the appearance calls around showTop, which updates
 * the container and the bar. The stack shares ownership of the screens, while each screen is given
 * a plain pointer back that must be cleared when they part.
 */
#include "platform/ui/UINavigationController.h"

#include "platform/ui/UIScrollView.h"

UINavigationController::UINavigationController(UIViewControllerPtr root) {
  if (root) {
    root->setNavigationController(this);
    stack_.push_back(std::move(root));
  }
}

UINavigationController::~UINavigationController() {
  for (auto& controller : stack_) {
    // A screen that has since been given to another controller keeps that link.
    if (controller->navigationController() == this) controller->setNavigationController(nullptr);
  }
}

UIViewControllerPtr UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<UINavigationBar> UINavigationController::navigationBar() {
  if (!bar_) {
    CGFloat width = UIScreen::mainScreen().bounds().size.width;
    bar_ = std::make_shared<UINavigationBar>(
        CGRectMake(0, 0, width, UINavigationBar::statusAreaHeight() + UINavigationBar::kBarHeight));
    bar_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    bar_->setHidden(barHidden_);
  }
  return bar_;
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  barHidden_ = hidden;
  navigationBar()->setHidden(hidden);
}

void UINavigationController::viewDidLoad() { showTop(); }

void UINavigationController::viewWillAppear(bool animated) {
  if (auto top = topViewController()) top->viewWillAppear(animated);
}

void UINavigationController::showTop() {
  // Before the view is loaded, a push or pop only changes the stack; viewDidLoad then shows
  // whatever is on top.
  if (!isViewLoaded()) return;
  UIViewPtr container = view();
  for (auto& controller : stack_) {
    // Asking isViewLoaded first avoids loading a covered screen's view just to check its parent.
    if (controller->isViewLoaded() && controller->view()->superview() == container.get()) {
      controller->view()->removeFromSuperview();
    }
  }
  auto bar = navigationBar();
  if (auto top = topViewController()) {
    UIViewPtr topView = top->view();
    topView->setFrame(container->bounds());
    topView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                 UIViewAutoresizingFlexibleHeight);
    container->addSubview(topView);
    if (top->automaticallyAdjustsScrollViewInsets()) {
      if (auto* scroll = dynamic_cast<UIScrollView*>(topView.get())) {
        const CGFloat barBottom =
            barHidden_ ? 0 : UINavigationBar::statusAreaHeight() + UINavigationBar::kBarHeight;
        UIEdgeInsets insets = scroll->contentInset();
        if (insets.top != barBottom) {
          // Read before the inset changes. Going from 0 to 64, a list at offset 0 is moved to -64
          // so its first row starts below the bar, while one scrolled to 100 is not moved here.
          const bool atTop = scroll->contentOffset().y <= -insets.top;
          insets.top = barBottom;
          scroll->setContentInset(insets);
          if (atTop) scroll->setContentOffset(CGPointMake(scroll->contentOffset().x, -barBottom));
        }
      }
    }
    std::function<void()> back;
    if (stack_.size() > 1) back = [this] { popViewControllerAnimated(true); };
    bar->showItem(top->navigationItem(), std::move(back));
  } else {
    bar->showItem(nullptr, nullptr);
  }
  if (bar->superview() != container.get()) container->addSubview(bar);
  // The screen's view was just added above the bar, so the bar is raised over it again.
  container->bringSubviewToFront(bar.get());
}

void UINavigationController::pushViewController(UIViewControllerPtr controller, bool animated) {
  if (!controller) return;
  UIViewControllerPtr previous = topViewController();
  if (previous) previous->viewWillDisappear(animated);
  // Linked before viewWillAppear, so the screen can reach this controller there. During that call
  // topViewController still gives the previous screen.
  controller->setNavigationController(this);
  controller->viewWillAppear(animated);
  stack_.push_back(controller);
  showTop();
  if (previous) previous->viewDidDisappear(animated);
  controller->viewDidAppear(animated);
}

UIViewControllerPtr UINavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return nullptr;
  // This pointer keeps the screen alive after pop_back. Its link to the controller is cleared only
  // after viewDidDisappear, which can still use it.
  UIViewControllerPtr popped = stack_.back();
  popped->viewWillDisappear(animated);
  stack_.pop_back();
  // showTop only takes out the views of screens still stacked: a popped screen's view left in
  // the container kept its pictures alive (a whole result screen per Back) and was drawn under
  // every later frame.
  if (isViewLoaded() && popped->isViewLoaded() && popped->view()->superview() == view().get())
    popped->view()->removeFromSuperview();
  topViewController()->viewWillAppear(animated);
  showTop();
  popped->viewDidDisappear(animated);
  popped->setNavigationController(nullptr);
  topViewController()->viewDidAppear(animated);
  return popped;
}

// Goes one screen at a time: from A, B, C it pops C and brings up B, then pops B, so B gets its
// appear and disappear calls on the way.
void UINavigationController::popToRootViewControllerAnimated(bool animated) {
  while (stack_.size() > 1) popViewControllerAnimated(animated);
}

UIInterfaceOrientation UINavigationController::preferredInterfaceOrientationForPresentation()
    const {
  // The top screen decides; an empty stack falls back to the base class's answer.
  if (auto top = topViewController()) return top->preferredInterfaceOrientationForPresentation();
  return UIViewController::preferredInterfaceOrientationForPresentation();
}
