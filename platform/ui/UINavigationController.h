#pragma once
// A stack of screens, the top one's view filling the controller's view under the navigation
// bar. Screens lay themselves out under a translucent bar, as on the platform.

#include <memory>
#include <vector>

#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIViewController.h"

class UINavigationController : public UIViewController {
 public:
  UINavigationController() = default;
  explicit UINavigationController(UIViewControllerPtr root);
  ~UINavigationController() override;

  const std::vector<UIViewControllerPtr>& viewControllers() const { return stack_; }
  UIViewControllerPtr topViewController() const;
  void pushViewController(UIViewControllerPtr controller, bool animated);
  // Pops the top screen unless it is the root; returns it, or null.
  UIViewControllerPtr popViewControllerAnimated(bool animated);
  void popToRootViewControllerAnimated(bool animated);

  // The bar (made with the view).
  std::shared_ptr<UINavigationBar> navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The standard answer follows the screen on top.
  UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const override;

 private:
  void showTop();
  std::vector<UIViewControllerPtr> stack_;
  std::shared_ptr<UINavigationBar> bar_;
  bool barHidden_ = false;
};
