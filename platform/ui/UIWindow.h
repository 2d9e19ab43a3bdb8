#pragma once
// The application's one window: the root of the view tree, the place touches, shakes and keys
// enter, and the keeper of the region that needs repainting.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIView.h"

class UIViewController;

class UIWindow : public UIView {
 public:
  UIWindow();
  explicit UIWindow(CGRect frame);
  ~UIWindow() override;

  // The window most recently made key, or null.
  static std::shared_ptr<UIWindow> keyWindow();
  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;

  std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<UIViewController> controller);

  // One finger, in window coordinates: Began starts a touch (a new Began while one is down
  // cancels the old one first), Moved and Ended follow it, Cancelled abandons it. Returns
  // the view the touch was delivered to, or null when it hit nothing.
  UIViewPtr sendTouch(UITouchPhase phase, CGPoint location);
  // Convenience for tests and the host: a complete tap, and a press-move-release drag whose
  // move goes through `steps` intermediate points.
  void tap(CGPoint location);
  void drag(CGPoint from, CGPoint to, int steps = 4);
  // A desktop gesture (wheel, modified or right-button drag) for the view under the pointer
  // or its nearest ancestor that takes it; the view that took a Began keeps the drag until
  // its Ended. False when no view took it.
  bool sendDesktopGesture(const DesktopGesture& gesture);
  // The device was shaken: motion began and ended, sent to the first responder (or the root
  // controller when nothing is first responder).
  void sendShake();
  // Keyboard input for the first responder.
  void sendText(const std::string& text);
  void sendKey(const std::string& keyName);
  // While set (a long task runs), touches are dropped; nested calls count.
  static void beginIgnoringInteractionEvents();
  static void endIgnoringInteractionEvents();
  static bool isIgnoringInteractionEvents();

  // Whether the view under the current touch has seen it begin (and not been cancelled): a
  // recogniser that delays touches may still be holding it back.
  bool currentTouchReachedView() const;
  // Keeps a touch start that a recogniser is still holding back from ever reaching its view
  // (a finger that only stops moving content); nothing once the view has seen it.
  void withholdCurrentTouchFromView();

  // Repaint bookkeeping in window points.
  void invalidate(CGRect rect);
  bool hasDirtyRegion() const { return !dirty_.empty(); }
  // The dirty rectangles since the last call (merged where they overlap much), then clears.
  std::vector<CGRect> takeDirtyRegion();
  // The host wants to hear when something needs repainting.
  void setDisplayNeeded(std::function<void()> callback) { displayNeeded_ = std::move(callback); }

  UIResponder* nextResponder() const override { return nullptr; }

 private:
  friend class UIGestureRecognizer;
  // A recogniser following the current touch recognised its gesture.
  void recognizerRecognized(UIGestureRecognizer* recognizer);
  struct TouchState;
  void deliverTouch(UITouchPhase phase, CGPoint location);
  // Hands a held-back touch start to its view.
  void deliverHeldBegan();
  void finishTouch();

  std::shared_ptr<UIViewController> rootViewController_;
  std::vector<CGRect> dirty_;
  std::function<void()> displayNeeded_;
  std::unique_ptr<TouchState> touch_;
  std::weak_ptr<UIView> desktopGestureView_;
};
