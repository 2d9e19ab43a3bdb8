#pragma once
// Start-up and the application's lifecycle: the GL contexts, the window, the landmark model and
// the start screen at the root of a styled navigation controller, then the rating prompt.

#include <memory>
#include <string>

#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIViewController.h"

// The store-rating prompt's settings and the events it counts. It asks nothing on this
// system (there is no store); it keeps its counters so the behaviour stays visible.
struct RatingPrompt {
  std::string appID;
  double daysUntilPrompt = 0;
  int usesUntilPrompt = 0;
  int significantEventsUntilPrompt = 0;
  double timeBeforeReminding = 0;
  int launches = 0;
  int foregrounds = 0;
  void appLaunched(bool canPromptForRating);
  void appEnteredForeground(bool canPromptForRating);
};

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
  RatingPrompt& ratingPrompt() { return rating_; }

 private:
  std::shared_ptr<UINavigationController> navigation_;
  RatingPrompt rating_;
};

// An empty screen kept for completeness; nothing opens it.
class QelExpController : public UIViewController {};
