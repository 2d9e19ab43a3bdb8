#pragma once
// Controls: views that track a touch themselves and report it as control events to actions
// registered with them (the platform's target-action, here as std::function).

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ui/UIView.h"

using UIControlEvents = unsigned;
inline constexpr UIControlEvents UIControlEventTouchDown = 1 << 0;
inline constexpr UIControlEvents UIControlEventTouchDownRepeat = 1 << 1;
inline constexpr UIControlEvents UIControlEventTouchDragInside = 1 << 2;
inline constexpr UIControlEvents UIControlEventTouchDragOutside = 1 << 3;
inline constexpr UIControlEvents UIControlEventTouchDragEnter = 1 << 4;
inline constexpr UIControlEvents UIControlEventTouchDragExit = 1 << 5;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1 << 6;
inline constexpr UIControlEvents UIControlEventTouchUpOutside = 1 << 7;
inline constexpr UIControlEvents UIControlEventTouchCancel = 1 << 8;
inline constexpr UIControlEvents UIControlEventValueChanged = 1 << 12;
inline constexpr UIControlEvents UIControlEventEditingChanged = 1 << 17;
inline constexpr UIControlEvents UIControlEventAllTouchEvents = 0x0FFF;
inline constexpr UIControlEvents UIControlEventAllEvents = 0xFFFFFFFF;

using UIControlState = unsigned;
inline constexpr UIControlState UIControlStateNormal = 0;
inline constexpr UIControlState UIControlStateHighlighted = 1 << 0;
inline constexpr UIControlState UIControlStateDisabled = 1 << 1;
inline constexpr UIControlState UIControlStateSelected = 1 << 2;

class UIControl : public UIView {
 public:
  using Action = std::function<void(UIControl& sender)>;
  using ActionId = std::uint64_t;
  // How far outside its bounds a finger may go and still count as inside, as on the platform.
  static constexpr CGFloat kTouchSlop = 70;

  using UIView::UIView;

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  UIControlState state() const;
  bool isTracking() const { return tracking_; }
  bool isTouchInside() const { return touchInside_; }

  // Actions run in the order they were added. The action must not own the control (capture
  // it weakly) or the two keep each other alive.
  ActionId addTarget(Action action, UIControlEvents events);
  void removeTarget(ActionId id);
  void removeAllTargets();
  UIControlEvents allControlEvents() const;
  void sendActionsForControlEvents(UIControlEvents events);

  // Tracking hooks, as on the platform. Returning false from begin ignores the whole touch: no
  // highlight and no touch events at all (a slider pressed away from its thumb); returning
  // false from continue stops the tracking calls but the touch still ends with up-inside or
  // up-outside. A control that leaves its window while tracked stops tracking at once and
  // sends nothing more for that touch: whoever removed it is closing the screen.
  virtual bool beginTrackingWithTouch(UITouch& touch, UIEvent* event) { return true; }
  virtual bool continueTrackingWithTouch(UITouch& touch, UIEvent* event) { return true; }
  virtual void endTrackingWithTouch(UITouch* touch, UIEvent* event) {}
  virtual void cancelTrackingWithEvent(UIEvent* event) {}

  UIViewPtr hitTest(CGPoint point, UIEvent* event) override;
  void didMoveToWindow() override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

 protected:
  // Subclasses redraw their look when enabled, selected or highlighted changes.
  virtual void stateChanged() { contentChanged(); }

 private:
  bool insideWithSlop(CGPoint point) const;

  struct Target {
    ActionId id;
    Action action;
    UIControlEvents events;
  };
  std::vector<Target> targets_;
  ActionId nextId_ = 1;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  bool touchInside_ = false;
  // The current touch was refused by beginTrackingWithTouch, or the control left its window
  // while tracking it: the rest of it is ignored.
  bool ignoringTouch_ = false;
};
