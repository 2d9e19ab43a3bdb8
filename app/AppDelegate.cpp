/*
 * Brings the application up in a fixed order: GL contexts, window, root screen, and then the
 * rating prompt. The GL, detector and root-screen hooks come from AppEnvironment and are skipped
 * when empty. createMain writes into the window, so the window has to exist before it is called.
 * Later lifecycle callbacks print a line each, and a return to the foreground also reaches the
 * rating prompt.
 */
#include "app/AppDelegate.h"

#include <cstdio>

#include "app/AppEnvironment.h"
#include "app/QelSelectController.h"
#include "faceswap/ImageOperations.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "ui/AppLinks.h"
#include "ui/ColorConfig.h"
#include "ui/RotatePolicy.h"

namespace {
void writeLine(const char* line) {
  std::printf("%s\n", line);
  // Flushed at once, so a reader on a pipe sees the line when the event happens.
  std::fflush(stdout);
}
}  // namespace

bool AppDelegate::didFinishLaunching() {
  AppEnvironment& environment = AppEnvironment::shared();
  if (environment.createGLContexts) environment.createGLContexts();
  window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  createMain();
  window->makeKeyAndVisible();
  StoreRatingPrompt& rating = StoreRatingPrompt::shared();
  rating.setAppId(AppLinks::shared().appStoreId);
  rating.setStoreHost(AppLinks::shared().storeWebHost);
  rating.setDaysUntilPrompt(1.0);
  rating.setUsesUntilPrompt(3);
  rating.setSignificantEventsUntilPrompt(-1);
  rating.setTimeBeforeReminding(1.0);
  // Follows the setters, so the launch is reported with the thresholds above already in place.
  rating.appLaunched(true);
  return true;
}

void AppDelegate::createMain() {
  installRotatePolicy();
  AppEnvironment& environment = AppEnvironment::shared();
  if (environment.initFaceDetector) environment.initFaceDetector();
  if (environment.makeRootScreen) {
    // A null root falls through to the normal start screen; a non-null one returns early and
    // leaves navigation_ unset.
    if (auto root = environment.makeRootScreen()) {
      window->setRootViewController(root);
      return;
    }
  }
  auto start = std::make_shared<QelSelectController>();
  start->setType(0);
  navigation_ = std::make_shared<UINavigationController>(start);
  auto bar = navigation_->navigationBar();
  bar->setTranslucent(true);
  bar->setBarStyle(UIBarStyleBlack);
  bar->setBackgroundColor(UIColor::clearColor());
  UIImagePtr barImage = imageWithColor(ColorConfig::topBarColor());
  bar->setBackgroundImage(barImage);
  bar->setShadowImage(barImage);
  bar->setTintColor(ColorConfig::topBarTintColor());
  navigation_->setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
  window->setRootViewController(navigation_);
}

void AppDelegate::applicationWillResignActive() { writeLine("become inactive"); }
void AppDelegate::applicationDidEnterBackground() { writeLine("enter background now"); }
void AppDelegate::applicationWillEnterForeground() {
  writeLine("enter foreground now");
  StoreRatingPrompt::shared().appEnteredForeground(true);
}
void AppDelegate::applicationDidBecomeActive() { writeLine("become active"); }
