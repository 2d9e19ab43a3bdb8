#pragma once
// Touches and the responder chain. The window host turns the mouse into one finger; tests
// synthesize the same touches through UIWindow::sendTouch.

#include <memory>
#include <set>
#include <string>

#include "platform/graphics/CGGeometry.h"

class UIView;
class UIWindow;
class UIResponder;

enum UITouchPhase : int {
  UITouchPhaseBegan = 0,
  UITouchPhaseMoved = 1,
  UITouchPhaseStationary = 2,
  UITouchPhaseEnded = 3,
  UITouchPhaseCancelled = 4,
};

class UITouch {
 public:
  UITouchPhase phase() const { return phase_; }
  // The view the touch began in (hit-tested); it keeps receiving the touch wherever it moves.
  std::shared_ptr<UIView> view() const { return view_.lock(); }
  std::shared_ptr<UIWindow> window() const { return window_.lock(); }
  int tapCount() const { return tapCount_; }
  double timestamp() const { return timestamp_; }
  // In the coordinates of `view`; window coordinates when `view` is null.
  CGPoint locationInView(const UIView* view) const;
  CGPoint previousLocationInView(const UIView* view) const;
  CGPoint locationInWindow() const { return location_; }

 private:
  friend class UIWindow;
  UITouchPhase phase_ = UITouchPhaseBegan;
  std::weak_ptr<UIView> view_;
  std::weak_ptr<UIWindow> window_;
  CGPoint location_;
  CGPoint previous_;
  int tapCount_ = 1;
  double timestamp_ = 0;
};

using UITouchSet = std::set<std::shared_ptr<UITouch>>;

enum UIEventSubtype : int {
  UIEventSubtypeNone = 0,
  UIEventSubtypeMotionShake = 1,
};

class UIEvent {
 public:
  enum Type { Touches, Motion, Key };
  explicit UIEvent(Type type = Touches, double timestamp = 0)
      : type_(type), timestamp_(timestamp) {}
  Type type() const { return type_; }
  double timestamp() const { return timestamp_; }
  const UITouchSet& allTouches() const { return touches_; }
  void setTouches(UITouchSet touches) { touches_ = std::move(touches); }

 private:
  Type type_;
  double timestamp_;
  UITouchSet touches_;
};

class UIResponder : public std::enable_shared_from_this<UIResponder> {
 public:
  virtual ~UIResponder() = default;

  // The next object up the chain: a view's controller when it is the controller's root view,
  // else its superview; a controller's view's superview.
  virtual UIResponder* nextResponder() const { return nullptr; }

  // By default each forwards to the next responder, as on the platform.
  virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
  virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
  virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
  virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);

  virtual void motionBegan(UIEventSubtype motion, UIEvent* event);
  virtual void motionEnded(UIEventSubtype motion, UIEvent* event);

  // Keyboard input for the first responder: text typed, or a named key ("BackSpace",
  // "Return", "Escape", ...). Unhandled keys go up the chain.
  virtual void insertText(const std::string& text);
  virtual void keyPressed(const std::string& keyName);

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
};

// The responder that has the keys and the shakes now, if any.
std::shared_ptr<UIResponder> currentFirstResponder();
