#pragma once
// A stack of screens, the top one's view filling the controller's view. The bar and the push
// transitions come with the screens that need them.

#include <memory>
#include <vector>

#include "platform/ui/UIViewController.h"

class UINavigationController : public UIViewController {
 public:
  UINavigationController() = default;
  explicit UINavigationController(UIViewControllerPtr root);

  const std::vector<UIViewControllerPtr>& viewControllers() const { return stack_; }
  UIViewControllerPtr topViewController() const;
  void pushViewController(UIViewControllerPtr controller, bool animated);
  // Pops the top screen unless it is the root; returns it, or null.
  UIViewControllerPtr popViewControllerAnimated(bool animated);
  void popToRootViewControllerAnimated(bool animated);

  void viewDidLoad() override;
  // The standard answer follows the screen on top.
  UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const override;

 private:
  void showTop();
  std::vector<UIViewControllerPtr> stack_;
};
