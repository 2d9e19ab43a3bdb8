/*
 * Sorts the current device and main screen into small numeric classes and supplies two safe-area
 * heights. The class methods query the platform each time, whereas the insets share a cached
 * tall-screen answer that lasts until resetTallScreenDetection.
 */
#include "ui/Xk2Device.h"

#include <cmath>

#include "platform/ui/UIScreen.h"

namespace {
// Main thread only, without a lock, like the screens that read them.
bool g_tallTested = false;
bool g_tall = false;

// A device that cannot report its idiom counts as a phone.
bool isPhoneIdiom() {
  const UIDevice& device = UIDevice::currentDevice();
  return !device.respondsToUserInterfaceIdiom() ||
         device.userInterfaceIdiom() == UIUserInterfaceIdiomPhone;
}
}  // namespace

std::int32_t Xk2Device::scale() {
  const UIScreen& screen = UIScreen::mainScreen();
  if (!screen.respondsToScale()) return 1;
  return static_cast<std::int32_t>(std::trunc(screen.scale()));
}

std::int32_t Xk2Device::devType() {
  if (!isPhoneIdiom()) return 2;
  return UIScreen::mainScreen().bounds().size.height <= 500 ? 1 : 0;
}

CGRect Xk2Device::screenRect() { return UIScreen::mainScreen().bounds(); }

std::uint64_t Xk2Device::currentResolution() {
  const UIScreen& screen = UIScreen::mainScreen();
  if (!isPhoneIdiom()) return screen.respondsToScale() ? 5 : 4;
  if (!screen.respondsToScale()) return 1;
  // Points times scale gives pixels: 480 at scale 2 is 960 and class 2, 568 at scale 2 is 1136 and
  // class 3.
  double pixels = screen.bounds().size.height * screen.scale();
  if (pixels <= 480) return 1;
  if (pixels > 960) return 3;
  return 2;
}

bool Xk2Device::isRunningOniPhone5() { return currentResolution() == 3; }

bool Xk2Device::isRunningOniPhone() { return isPhoneIdiom(); }

void detectTallScreen() {
  if (g_tallTested) return;
  // Set before the size is checked, so a screen without a size is remembered as not tall.
  g_tallTested = true;
  CGSize size = UIScreen::mainScreen().bounds().size;
  if (size.width <= 0 || size.height <= 0) return;
  // Both ratios are tested so that orientation does not matter: 812 by 375 gives 2.17 and is tall,
  // 667 by 375 gives 1.78 and is not.
  g_tall = size.width / size.height > 1.85 || size.height / size.width > 1.85;
}

float topSafeInset() {
  detectTallScreen();
  return g_tall ? 44 : 20;
}

float bottomSafeInset() {
  detectTallScreen();
  return g_tall ? 34 : 0;
}

void resetTallScreenDetection() {
  g_tallTested = false;
  g_tall = false;
}
