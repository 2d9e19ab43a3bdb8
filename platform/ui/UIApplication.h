#pragma once
// The application object and its start: UIApplicationMain connects to the display, lets the
// delegate build its window, shows it in the window host and runs the main loop until the
// window closes.

#include <memory>
#include <string>

#include "platform/ui/UIScreen.h"

// Posted (NSNotificationCenter) when the application stops being seen: the window minimised.
inline const std::string UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";

class UIWindow;

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  // Builds the window (stored in `window`) and the first screen; false ends the application.
  virtual bool didFinishLaunching() = 0;
  virtual void applicationWillResignActive() {}
  virtual void applicationDidEnterBackground() {}
  virtual void applicationWillEnterForeground() {}
  virtual void applicationDidBecomeActive() {}
  virtual void applicationWillTerminate() {}

  std::shared_ptr<UIWindow> window;
};

class UIApplication {
 public:
  static UIApplication& sharedApplication();

  std::shared_ptr<UIApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<UIWindow> keyWindow() const;

  // While a long task runs the application ignores touches; calls nest.
  void beginIgnoringInteractionEvents();
  void endIgnoringInteractionEvents();
  bool isIgnoringInteractionEvents() const;

  UIInterfaceOrientation statusBarOrientation() const;

  // The desktop's counterpart of leaving and reopening the application: the window host calls
  // these when the window is minimised and restored. Each tells the delegate, in the
  // platform's order; a repeated call changes nothing.
  void enterBackground();
  void enterForeground();
  bool isInBackground() const { return background_; }

  // Hands the address to the desktop's handler; false when none takes it. The last address
  // asked for is kept (tests check outgoing links without opening anything).
  bool openURL(const std::string& url);
  const std::string& lastOpenedURL() const { return lastOpenedURL_; }
  // Tests and headless runs: addresses are recorded but never handed on. `answer` is what
  // openURL then reports: false, as on a desktop where no application takes the address,
  // or true for tests that stand for a desktop that took it.
  void setOpensURLs(bool opens, bool answer = false) {
    opensURLs_ = opens;
    recordedAnswer_ = answer;
  }

 private:
  UIApplication() = default;
  std::shared_ptr<UIApplicationDelegate> delegate_;
  std::string lastOpenedURL_;
  bool opensURLs_ = true;
  bool recordedAnswer_ = false;
  bool background_ = false;
};

// Returns 0 after the window closed, 1 when there is no display or launching failed.
int UIApplicationMain(std::shared_ptr<UIApplicationDelegate> delegate);
