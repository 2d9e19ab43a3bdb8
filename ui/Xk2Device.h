#pragma once
// Device type and screen classes, read from the current device and main screen on every call.

#include <cstdint>

#include "platform/graphics/CGGeometry.h"

class Xk2Device {
 public:
  // The main screen's scale truncated toward zero; 1 when the screen does not answer it.
  static std::int32_t scale();
  // 2 for a non-phone idiom; else 1 for a screen at most 500 points high, 0 otherwise.
  static std::int32_t devType();
  static CGRect screenRect();
  // 1..3 for phones by pixel height (at most 480, up to 960, above 960); 4 or 5 otherwise.
  static std::uint64_t currentResolution();
  static bool isRunningOniPhone5();
  static bool isRunningOniPhone();
};

// The tall-screen test and the heights screens reserve for the status area and the home
// indicator. The test runs once per process, at the first call of either inset.
void detectTallScreen();
float topSafeInset();
float bottomSafeInset();
// Forgets the test's answer (tests that switch device metrics).
void resetTallScreenDetection();
