#include "platform/ui/UINavigationController.h"

UINavigationController::UINavigationController(UIViewControllerPtr root) {
  if (root) stack_.push_back(std::move(root));
}

UIViewControllerPtr UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

void UINavigationController::viewDidLoad() { showTop(); }

void UINavigationController::showTop() {
  if (!isViewLoaded()) return;
  UIViewPtr container = view();
  for (auto& controller : stack_) {
    if (controller->isViewLoaded() && controller->view()->superview() == container.get()) {
      controller->view()->removeFromSuperview();
    }
  }
  if (auto top = topViewController()) {
    UIViewPtr topView = top->view();
    topView->setFrame(container->bounds());
    topView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                 UIViewAutoresizingFlexibleHeight);
    container->addSubview(topView);
  }
}

void UINavigationController::pushViewController(UIViewControllerPtr controller, bool animated) {
  if (!controller) return;
  UIViewControllerPtr previous = topViewController();
  if (previous) previous->viewWillDisappear(animated);
  controller->viewWillAppear(animated);
  stack_.push_back(controller);
  showTop();
  if (previous) previous->viewDidDisappear(animated);
  controller->viewDidAppear(animated);
}

UIViewControllerPtr UINavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return nullptr;
  UIViewControllerPtr popped = stack_.back();
  popped->viewWillDisappear(animated);
  stack_.pop_back();
  topViewController()->viewWillAppear(animated);
  showTop();
  popped->viewDidDisappear(animated);
  topViewController()->viewDidAppear(animated);
  return popped;
}

void UINavigationController::popToRootViewControllerAnimated(bool animated) {
  while (stack_.size() > 1) popViewControllerAnimated(animated);
}

UIInterfaceOrientation UINavigationController::preferredInterfaceOrientationForPresentation()
    const {
  if (auto top = topViewController()) return top->preferredInterfaceOrientationForPresentation();
  return UIViewController::preferredInterfaceOrientationForPresentation();
}
