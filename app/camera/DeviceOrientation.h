#pragma once
// The device's physical orientation and its notices. A desktop is never turned, so it stays
// portrait unless a test or a step turns it; observers hear each change on the main queue.

#include <cstdint>
#include <functional>

#include "app/camera/CaptureRules.h"

class DeviceOrientation {
 public:
  static UIDeviceOrientation current();
  // Any thread; observers are told on the main queue.
  static void set(UIDeviceOrientation orientation);
  // Counted, as the platform's begin/end of orientation notices is.
  static void beginGeneratingNotifications();
  static void endGeneratingNotifications();
  static std::uint64_t addObserver(std::function<void(UIDeviceOrientation)> observer);
  static void removeObserver(std::uint64_t token);
};
