#pragma once
// A screen: owns its root view (made on first use), takes part in the responder chain and
// answers the orientation questions. Presentation and navigation come with the screens.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/UIResponder.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIView.h"

class UINavigationController;
class UINavigationItem;

class UIViewController : public UIResponder {
 public:
  UIViewController() = default;
  ~UIViewController() override;

  // The root view, loaded (loadView, then viewDidLoad) on first use.
  UIViewPtr view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(UIViewPtr view);
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  virtual void didReceiveMemoryWarning() {}

  std::string title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // Orientation answers. The defaults are installable for every controller at once (the
  // application replaces them with its own policy); a subclass may still override.
  virtual bool shouldAutorotate() const;
  virtual UIInterfaceOrientationMask supportedInterfaceOrientations() const;
  virtual UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const;
  virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) const;
  virtual bool prefersStatusBarHidden() const;

  struct OrientationAnswers {
    std::function<bool(const UIViewController&)> shouldAutorotate;
    std::function<UIInterfaceOrientationMask(const UIViewController&)>
        supportedInterfaceOrientations;
    std::function<UIInterfaceOrientation(const UIViewController&)>
        preferredInterfaceOrientationForPresentation;
    std::function<bool(const UIViewController&, UIInterfaceOrientation)>
        shouldAutorotateToInterfaceOrientation;
    std::function<bool(const UIViewController&)> prefersStatusBarHidden;
  };
  // Replaces the answers of every controller that does not override them; a member left
  // empty keeps the platform's answer.
  static void setDefaultOrientationAnswers(OrientationAnswers answers);

  // Values associated with the controller under a key, as extensions keep state on objects
  // they do not own. Thread-safe (atomic association).
  std::any associatedObject(const std::string& key) const;
  void setAssociatedObject(const std::string& key, std::any value);

  UIResponder* nextResponder() const override;

  // What the navigation bar shows while this screen is on top (made on first use).
  std::shared_ptr<UINavigationItem> navigationItem();
  // The navigation controller whose stack holds this screen, or null.
  UINavigationController* navigationController() const { return navigationController_; }
  void setNavigationController(UINavigationController* controller) {
    navigationController_ = controller;
  }

 private:
  UIViewPtr view_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  UINavigationController* navigationController_ = nullptr;
  std::string title_;
  mutable std::mutex associationsLock_;  // guards associations_
  std::map<std::string, std::any> associations_;
};

using UIViewControllerPtr = std::shared_ptr<UIViewController>;
