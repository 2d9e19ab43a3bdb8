#pragma once
// The desktop window that shows the simulated phone screen: a GTK window whose drawing area
// paints the UIWindow's view tree. The mouse is one finger (button 1 press, drag, release);
// the wheel, Ctrl + drag and right or Shift + drag stand in for a second finger (see
// DesktopGesture.h); Ctrl+Z shakes the device, other keys go to the first responder, closing
// the window ends the main loop. Screen size and scale come from UIScreen
// (FACESWAP_SCREEN="375x667@2" sets them at start-up).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

class UIWindow;

class WindowHost {
 public:
  // Connects to the display; false (and nothing shown) when there is none. Safe to call more
  // than once.
  static bool initialize();
  // Whether initialize() already connected to a display (it is not tried here).
  static bool isInitialized();
  // Applies FACESWAP_SCREEN when it is set and well formed; false when it is malformed.
  static bool applyScreenSetting();

  // An empty title names the window after the application, as its screens do (the main
  // bundle's display name).
  explicit WindowHost(std::shared_ptr<UIWindow> window, const std::string& title = "");
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Shows the window; false when the host could not be made (no display).
  bool show();
  bool isShown() const;
  // Window pixels per point of the simulated screen.
  CGFloat zoom() const;

  // Frames painted so far: one more once the changes made before reading it are shown.
  std::uint64_t paintedFrames() const;
  // What the display server shows in the window now (a real screenshot), or null.
  UIImagePtr captureScreen() const;
  // Sends a real button-1 press and release through the display server at a point of the
  // simulated screen (tools and tests drive the window with it).
  bool sendNativeClick(CGPoint point) const;
  // The parts of a real drag through the display server, one at a time (run the main loop
  // between them so each arrives as a user's would): button 1 down, the pointer moved with the
  // button held, button 1 up. False when the display server cannot fake input (no XTest).
  bool sendNativePress(CGPoint point) const;
  bool sendNativeMove(CGPoint point) const;
  bool sendNativeRelease(CGPoint point) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
