#pragma once
// A screen: owns its root view (made on first use), takes part in the responder chain,
// answers the orientation questions and presents other screens modally over itself.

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

// How a presented screen comes in and goes out: cover-vertical slides up from the bottom
// edge, cross-dissolve fades (the alert and share sheet use it); the others show as
// cover-vertical.
enum UIModalTransitionStyle : int {
  UIModalTransitionStyleCoverVertical = 0,
  UIModalTransitionStyleFlipHorizontal = 1,
  UIModalTransitionStyleCrossDissolve = 2,
  UIModalTransitionStylePartialCurl = 3,
};

// Every presented screen covers the window and leaves the presenter's view in place under it,
// so a screen with a see-through background (an alert, a sheet) shows what it covers.
enum UIModalPresentationStyle : int {
  UIModalPresentationFullScreen = 0,
  UIModalPresentationPageSheet = 1,
  UIModalPresentationFormSheet = 2,
  UIModalPresentationCurrentContext = 3,
  UIModalPresentationCustom = 4,
  UIModalPresentationOverFullScreen = 5,
  UIModalPresentationOverCurrentContext = 6,
};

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

  // Modal presentation, on the main run loop's clock (0.3 s animations, or none). The
  // presented screen's view goes on top of the window; the presenter keeps it alive until it
  // is dismissed. A controller presents one screen at a time: a second presentation, one of
  // a controller already presented elsewhere, or one from a screen that is not in a window
  // is refused with a message and its completion does not run. A screen in a navigation
  // stack presents through its navigation controller, as on the platform, so the presented
  // screen is found from the window's root and goes when the stack is dismissed.
  bool presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses the screen this controller presents (and whatever that one presents), or, when
  // it presents nothing, itself from its presenter. The completion runs once the screen has
  // gone, or on the next turn of the loop when there is nothing to dismiss. A screen in a
  // navigation stack that presents nothing and was not presented itself asks its navigation
  // controller.
  void dismissViewController(bool animated, std::function<void()> completion = nullptr);
  // What this screen presents; for a screen in a navigation stack, what the stack presents.
  std::shared_ptr<UIViewController> presentedViewController() const;
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }
  // The window's root screen followed through the presented screens to the last one: where
  // alerts and sheets go. Null without a key window or root screen.
  static std::shared_ptr<UIViewController> topMostViewController();
  UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
  void setModalTransitionStyle(UIModalTransitionStyle style) { transitionStyle_ = style; }
  UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(UIModalPresentationStyle style) { presentationStyle_ = style; }
  // Seconds a presentation or dismissal animates.
  static constexpr double kModalTransitionDuration = 0.3;

  UIResponder* nextResponder() const override;

  // What the navigation bar shows while this screen is on top (made on first use).
  std::shared_ptr<UINavigationItem> navigationItem();
  // The navigation controller whose stack holds this screen, or null.
  UINavigationController* navigationController() const { return navigationController_; }
  void setNavigationController(UINavigationController* controller) {
    navigationController_ = controller;
  }
  // When the screen's view is a scroll view, the navigation controller insets its content
  // below the bar each time it shows the screen (pushed, popped back to or first shown), so
  // the first row is never under the bar.
  bool automaticallyAdjustsScrollViewInsets() const { return adjustsScrollViewInsets_; }
  void setAutomaticallyAdjustsScrollViewInsets(bool adjusts) { adjustsScrollViewInsets_ = adjusts; }

 private:
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
  UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyleCoverVertical;
  UIModalPresentationStyle presentationStyle_ = UIModalPresentationFullScreen;

  UIViewPtr view_;
  std::shared_ptr<UINavigationItem> navigationItem_;
  UINavigationController* navigationController_ = nullptr;
  bool adjustsScrollViewInsets_ = true;
  std::string title_;
  mutable std::mutex associationsLock_;  // guards associations_
  std::map<std::string, std::any> associations_;
};

using UIViewControllerPtr = std::shared_ptr<UIViewController>;
