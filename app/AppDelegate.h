#pragma once
// Start-up and the application's lifecycle: the GL contexts, the window, the landmark model and
// the start screen at the root of a styled navigation controller, then the rating prompt.

#include <memory>
#include <string>

#include "platform/ui/StoreRatingPrompt.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIViewController.h"

class AppDelegate : public UIApplicationDelegate {
 public:
  bool didFinishLaunching() override;
  void applicationWillResignActive() override;
  void applicationDidEnterBackground() override;
  void applicationWillEnterForeground() override;
  void applicationDidBecomeActive() override;
  void applicationWillTerminate() override {}
  // Incoming addresses are accepted and ignored.
  bool handleOpenURL(const std::string& url) { return true; }

  void createMain();
  std::shared_ptr<UINavigationController> navigation() const { return navigation_; }
  StoreRatingPrompt& ratingPrompt() { return StoreRatingPrompt::shared(); }

 private:
  std::shared_ptr<UINavigationController> navigation_;
};

// An empty screen kept for completeness; nothing opens it.
class QelExpController : public UIViewController {};
