#pragma once
// Gesture recognisers: tap, long press and pan. A recogniser attached to a view sees every
// touch that begins in that view or its subviews, before the hit view does; when it
// recognises it may cancel the touch in the view.

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/NSTimer.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/ui/UIResponder.h"

class UIView;

enum UIGestureRecognizerState : int {
  UIGestureRecognizerStatePossible = 0,
  UIGestureRecognizerStateBegan = 1,
  UIGestureRecognizerStateChanged = 2,
  UIGestureRecognizerStateEnded = 3,
  UIGestureRecognizerStateCancelled = 4,
  UIGestureRecognizerStateFailed = 5,
  UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

class UIGestureRecognizer : public std::enable_shared_from_this<UIGestureRecognizer> {
 public:
  using Action = std::function<void(UIGestureRecognizer&)>;
  explicit UIGestureRecognizer(Action action = nullptr);
  virtual ~UIGestureRecognizer() = default;

  void addTarget(Action action);
  UIGestureRecognizerState state() const { return state_; }
  UIView* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }
  // The touch's location (for a finished gesture, where it ended), in `view`'s coordinates.
  CGPoint locationInView(const UIView* view) const;
  // Tap recognisers step aside for controls under them, as on the platform.
  virtual bool yieldsToControls() const { return false; }

  // While set, the view under the touch sees the touch begin only once this recogniser has
  // failed, once `touchesBeganDelay` seconds have passed, or when the touch ends first; when
  // the recogniser recognises, the view never sees the touch at all.
  bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
  void setDelaysTouchesBegan(bool delays) { delaysTouchesBegan_ = delays; }
  double touchesBeganDelay() const { return touchesBeganDelay_; }
  void setTouchesBeganDelay(double seconds) { touchesBeganDelay_ = seconds; }

  // Asked when the recogniser is about to recognise; false makes it fail instead.
  using ShouldBegin = std::function<bool(UIGestureRecognizer&)>;
  void setShouldBegin(ShouldBegin shouldBegin) { shouldBegin_ = std::move(shouldBegin); }

  // Called by the window while the recogniser follows a touch.
  virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
  virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
  virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
  virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
  // Back to Possible once the touch sequence is over.
  virtual void reset();
  // Another recogniser recognised first: this one fails (or is cancelled if it had begun).
  void failBecauseOtherRecognised();

  // Whether the state reached means the gesture was recognised (Began or Ended).
  bool hasRecognised() const { return recognised_; }

 protected:
  void setState(UIGestureRecognizerState state);
  CGPoint windowLocation() const { return location_; }
  void trackTouch(const UITouchSet& touches);

 private:
  friend class UIView;
  void attach(UIView* view) { view_ = view; }

  UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
  std::vector<Action> actions_;
  UIView* view_ = nullptr;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  bool recognised_ = false;
  bool delaysTouchesBegan_ = false;
  double touchesBeganDelay_ = RunLoop::kNever;
  ShouldBegin shouldBegin_;
  CGPoint location_;
  std::weak_ptr<UIWindow> window_;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  // A tap that moves farther than this many points is no tap.
  static constexpr CGFloat kAllowableMovement = 10;
  int numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
  bool yieldsToControls() const override { return tapsRequired_ == 1; }

  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void reset() override;

 private:
  int tapsRequired_ = 1;
  CGPoint start_;
  int taps_ = 0;
};

class UILongPressGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
  CGFloat allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(CGFloat points) { allowableMovement_ = points; }

  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  void reset() override;

 private:
  double minimumPressDuration_ = 0.5;
  CGFloat allowableMovement_ = 10;
  CGPoint start_;
  std::shared_ptr<NSTimer> timer_;
};

class UIPanGestureRecognizer : public UIGestureRecognizer {
 public:
  using UIGestureRecognizer::UIGestureRecognizer;
  // Movement, in points, before a pan begins.
  static constexpr CGFloat kHysteresis = 10;
  // Movement since the pan began (or since the last setTranslation), in `view`'s space.
  CGPoint translationInView(const UIView* view) const;
  void setTranslation(CGPoint translation, const UIView* view);
  // Points per second in `view`'s space, from the last two movements.
  CGPoint velocityInView(const UIView* view) const;

  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  void reset() override;

 private:
  CGPoint start_;  // window coordinates where the translation is measured from
  CGPoint previous_;
  double previousTime_ = 0;
  double lastTime_ = 0;
};
