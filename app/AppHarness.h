#pragma once
// Drives the whole application in-process: the same delegate, screens and engine on either
// display. Headless, the main run loop runs on a virtual clock and snapshots are rendered from
// the view tree; in the GTK window the loop runs on the wall clock and snapshots are what the
// display server shows. Tests and the script runner tap, hold, drag and shake at points or on
// texts (the same touches the window's mouse makes), move the clock, run until idle, find
// views, dump the view tree as text and write PNG snapshots.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"

class AppHarness {
 public:
  enum class Display { Headless, Window };
  // Headless claims the main thread for a virtual-clock run loop; launch() builds the
  // application (and, for the window, shows it).
  explicit AppHarness(Display display = Display::Headless);
  ~AppHarness();
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // False when the application did not start (or, for the window, there is no display).
  bool launch();
  std::shared_ptr<AppDelegate> delegate() const { return delegate_; }
  UIWindow& window() const { return *delegate_->window; }
  // The screen on top: a presented one, else the navigation stack's top.
  std::shared_ptr<UIViewController> topScreen() const;

  // Touches at window points; false when nothing took the touch.
  bool tap(CGPoint point);
  bool press(CGPoint point);
  bool release();
  bool longPress(CGPoint point, double seconds = 0.7);
  bool drag(CGPoint from, CGPoint to);
  // The same on the centre of the first visible view showing the text.
  bool tapText(const std::string& text);
  // In the window, a real click through the display server (the mouse as a user moves it);
  // headless, a tap.
  bool click(CGPoint point);
  bool longPressText(const std::string& text, double seconds = 0.7);
  void shake();

  // Moves the virtual clock, running timers and main-queue work at their times; does not
  // wait for background work (idle does).
  void advance(double seconds);
  bool idle(double timeoutSeconds = 120);
  // What keeps idle from holding now ("" when nothing): a step that gave up names it.
  std::string busyWith() const;
  // Runs the application (on its own clock: virtual headless, the wall clock in the window)
  // until `done` holds; false when it still does not after `wallSeconds` of real time.
  bool waitUntil(const std::function<bool()>& done, double wallSeconds);
  double now() const;

  // The first visible view (depth first, front to back among siblings last) whose label or
  // button title equals the text, or with the tag.
  UIViewPtr findText(const std::string& text) const;
  UIViewPtr findTag(std::int64_t tag) const;
  // The first visible view whose text holds `part` (a text naming a folder, for example).
  UIViewPtr findTextContaining(const std::string& part) const;
  // The centre of a view in window points.
  static CGPoint centreOf(const UIView& view);

  // One line per view: class, frame, hidden, text, image (name or size).
  std::string dumpTree() const;
  static std::string dumpView(const UIView& view);
  // What the screen shows now: headless the view tree drawn, in the window the display
  // server's picture once every change so far is painted (a tap or an expectation runs no
  // loop, and the server keeps showing the frame painted before it).
  UIImagePtr screenImage() const;
  bool snapshot(const std::string& path) const;

 private:
  void layout() const;
  // Window display: runs the real main loop until `done` or the seconds pass.
  bool runWindowLoop(const std::function<bool()>& done, double seconds);
  Display display_;
  std::unique_ptr<TestRunLoop> loop_;
  std::unique_ptr<WindowHost> host_;
  std::shared_ptr<AppDelegate> delegate_;
  CGPoint pressed_;
  bool down_ = false;
};
