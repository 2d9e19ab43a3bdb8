#pragma once
// Interface files: a screen's views described in JSON, "NAME.json" in the resource folder, the
// way the platform's screens come from interface files in the bundle. The loader builds the
// views by class, fills the owner's outlets and wires its actions by name and control event.
// It is all or nothing: an unknown class, property or event, an outlet or action the owner does
// not declare, an outlet of the wrong class, an outlet the owner declares that the file leaves
// empty, a missing picture or malformed JSON is an error naming the file and the view, and then
// no outlet is filled and no action wired, so a screen never opens half-wired. The loader reads
// only the resource folder (plain names; no path can be given) through the bounded reader, and
// runs nothing: a file can only name views, values and the owner's own actions.
//
// The file:
//   { "view": VIEW }
// VIEW, every key but "class" and "frame" optional:
//   "class": "UIView" | "UILabel" | "UIButton" | "UIImageView" | "UISlider" | "UISwitch" |
//            "UISegmentedControl"
//   "frame": [x, y, width, height]                    (points, in the superview)
//   "outlet": "name"                                  (fills the owner's outlet of that name)
//   "actions": [{"event": EVENT, "action": "name"}]   (controls only)
//   "subviews": [VIEW, ...]                           (back to front)
//   any view: "tag", "hidden", "alpha", "userInteractionEnabled", "clipsToBounds",
//     "backgroundColor", "tintColor", "cornerRadius", "borderWidth", "borderColor",
//     "contentMode" ("scaleToFill" | "scaleAspectFit" | "scaleAspectFill" | "center")
//   UILabel: "text", "font", "textColor", "textAlignment" ("left" | "center" | "right"),
//     "numberOfLines"
//   UIButton: "type" ("custom" | "system"), "title", "titleColor", "font", "image",
//     "backgroundImage", "enabled"
//   UIImageView: "image"
//   UISlider: "minimumValue", "maximumValue", "value", "continuous", "minimumTrackTintColor",
//     "maximumTrackTintColor", "thumbImage", "enabled"
//   UISwitch: "on", "onTintColor", "enabled"
//   UISegmentedControl: "segments" ([{"title": T} | {"image": NAME}, ...]),
//     "selectedSegmentIndex", "enabled"
// COLOUR: "#RRGGBB" or "#RRGGBBAA". FONT: {"size": points, "bold": true|false} for the system
// font, or {"name": "Helvetica-Bold", "size": points}. Pictures are names in the resource folder
// (UIImage::imageNamed). EVENT: "touchDown", "touchDownRepeat", "touchDragInside",
// "touchDragOutside", "touchDragEnter", "touchDragExit", "touchUpInside", "touchUpOutside",
// "touchCancel", "valueChanged", "editingChanged".

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIView.h"

class UIViewController;

// What an owner offers its interface file: outlets (typed slots the file must fill) and actions
// (by name). Filled by InterfaceOwner::declareInterface.
class InterfaceConnections {
 public:
  using Action = std::function<void(UIControl& sender)>;

  // The file must give this outlet a view of class View or a subclass of it.
  template <typename View>
  void outlet(const std::string& name, std::shared_ptr<View>& slot) {
    outlets_[name] = Outlet{
        [](const UIViewPtr& view) { return std::dynamic_pointer_cast<View>(view) != nullptr; },
        [&slot](const UIViewPtr& view) { slot = std::dynamic_pointer_cast<View>(view); }};
  }
  // An action the file may wire to a control's events (any number of times, or not at all).
  void action(const std::string& name, Action action) { actions_[name] = std::move(action); }

  struct Outlet {
    std::function<bool(const UIViewPtr&)> accepts;
    std::function<void(const UIViewPtr&)> fill;
  };
  const std::map<std::string, Outlet>& outlets() const { return outlets_; }
  const std::map<std::string, Action>& actions() const { return actions_; }

 private:
  std::map<std::string, Outlet> outlets_;
  std::map<std::string, Action> actions_;
};

// A screen (or a test's stand-in) that has an interface file.
class InterfaceOwner {
 public:
  virtual ~InterfaceOwner() = default;
  // Declares every outlet and action the file may name. Called once per load.
  virtual void declareInterface(InterfaceConnections& connections) = 0;
};

// The largest interface file read; ours are a few kilobytes.
inline constexpr std::size_t kInterfaceFileMaxBytes = 1 << 20;

// Builds the views described by `json` for `owner` (`source` names it in errors). The root view,
// with every outlet filled and action wired; null, with the reason in `why`, on any error (then
// nothing of the owner is touched). While `alive` is given and has expired, the wired actions do
// nothing, so a control that outlives its screen cannot call into it.
UIViewPtr loadInterfaceFromJSON(const std::string& json, InterfaceOwner& owner,
                                const std::string& source, std::string* why,
                                std::optional<std::weak_ptr<const void>> alive = std::nullopt);

// The same for "NAME.json" in the main bundle's resource folder. `name` is a plain name
// (letters, digits, '_' and '-'); anything else is refused without reading.
UIViewPtr loadInterfaceFile(const std::string& name, InterfaceOwner& owner, std::string* why,
                            std::optional<std::weak_ptr<const void>> alive = std::nullopt);

// Gives `controller` (which must also be an InterfaceOwner) its view from "NAME.json" and runs
// viewDidLoad, as the first use of view() would; its actions stop when it is gone. False, with
// the reason in `why`, when the file is unusable, the controller is not an owner or its view is
// already loaded: the controller is then left as it was, and the opener must not show it.
bool loadViewFromInterfaceFile(UIViewController& controller, const std::string& name,
                               std::string* why);
