#pragma once
// Records what a control reports, in order, with a value read at each event, so a table of
// touches can check both the platform's event order and the value every action sees.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIWindow.h"

namespace test_support {

struct ControlEventLog {
  std::vector<std::string> events;
  // `value` formats what the action would read (a slider's value, a switch's state, ...).
  void watch(UIControl& control, std::function<std::string()> value) {
    const std::pair<UIControlEvents, const char*> kinds[] = {
        {UIControlEventTouchDown, "down"},
        {UIControlEventValueChanged, "changed"},
        {UIControlEventTouchUpInside, "up-inside"},
        {UIControlEventTouchUpOutside, "up-outside"},
        {UIControlEventTouchCancel, "cancel"}};
    for (auto& [event, label] : kinds) {
      std::string name = label;
      control.addTarget([this, name, value](
                            UIControl&) { events.push_back(value ? name + "@" + value() : name); },
                        event);
    }
  }
  std::string joined() const {
    std::string out;
    for (const auto& e : events) out += (out.empty() ? "" : " ") + e;
    return out;
  }
};

// Short names for the phases, so a table of steps reads as a line of touches.
namespace touch_phases {
inline constexpr UITouchPhase B = UITouchPhaseBegan;
inline constexpr UITouchPhase M = UITouchPhaseMoved;
inline constexpr UITouchPhase E = UITouchPhaseEnded;
inline constexpr UITouchPhase C = UITouchPhaseCancelled;
}  // namespace touch_phases

// One finger step in window points.
struct TouchStep {
  UITouchPhase phase;
  double x, y;
};

inline void play(UIWindow& window, const std::vector<TouchStep>& steps) {
  for (const auto& s : steps) window.sendTouch(s.phase, CGPointMake(s.x, s.y));
}

inline std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace test_support
