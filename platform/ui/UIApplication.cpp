/*
 * Starts the application around its delegate and provides the shared application object, whose key
 * window and touch blocking are forwarded to UIWindow. UIApplicationMain connects to the display,
 * lets the delegate build a window, shows it and stays in the main loop until that ends. A
 * background flag pairs the minimise and restore notices sent to the delegate.
 */
#include "platform/ui/UIApplication.h"

#include <gio/gio.h>

#include <cstdio>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"

UIApplication& UIApplication::sharedApplication() {
  static UIApplication application;
  return application;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const { return UIWindow::keyWindow(); }

void UIApplication::beginIgnoringInteractionEvents() { UIWindow::beginIgnoringInteractionEvents(); }
void UIApplication::endIgnoringInteractionEvents() { UIWindow::endIgnoringInteractionEvents(); }
bool UIApplication::isIgnoringInteractionEvents() const {
  return UIWindow::isIgnoringInteractionEvents();
}

UIInterfaceOrientation UIApplication::statusBarOrientation() const {
  return UIDevice::currentDevice().statusBarOrientation();
}

void UIApplication::enterBackground() {
  if (background_) return;
  // Changed before the delegate is told, so isInBackground already answers true inside its
  // callbacks.
  background_ = true;
  if (delegate_) delegate_->applicationWillResignActive();
  if (delegate_) delegate_->applicationDidEnterBackground();
}

void UIApplication::enterForeground() {
  if (!background_) return;
  background_ = false;
  if (delegate_) delegate_->applicationWillEnterForeground();
  if (delegate_) delegate_->applicationDidBecomeActive();
}

bool UIApplication::openURL(const std::string& url) {
  // Recorded before any test, so even an empty or refused address can be read back.
  lastOpenedURL_ = url;
  if (url.empty()) return false;
  if (!opensURLs_) return recordedAnswer_;
  GError* error = nullptr;
  bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) {
    std::fprintf(stderr, "Cannot open %s: %s\n", url.c_str(), error->message);
    g_error_free(error);
  }
  return opened;
}

int UIApplicationMain(std::shared_ptr<UIApplicationDelegate> delegate) {
  if (!delegate) return 1;
  // A bad setting is not fatal: the message reports the screen size in use and the start goes on.
  if (!WindowHost::applyScreenSetting()) {
    std::fprintf(stderr, "FACESWAP_SCREEN should look like 375x667@2; using %gx%g@%g\n",
                 UIScreen::mainScreen().bounds().size.width,
                 UIScreen::mainScreen().bounds().size.height, UIScreen::mainScreen().scale());
  }
  if (!WindowHost::initialize()) {
    std::fprintf(stderr, "No display: set DISPLAY (or run under xvfb-run)\n");
    return 1;
  }
  UIApplication& application = UIApplication::sharedApplication();
  application.setDelegate(delegate);
  if (!delegate->didFinishLaunching() || !delegate->window) return 1;
  WindowHost host(delegate->window);
  if (!host.show()) return 1;
  // Posted instead of called, so the delegate hears it from the running loop, after the window has
  // been shown.
  RunLoop::main().post([delegate] { delegate->applicationDidBecomeActive(); });
  runMainLoop();
  delegate->applicationWillTerminate();
  return 0;
}
