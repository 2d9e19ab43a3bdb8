/*
 * Builds a tree of views from a JSON description and connects it to an owner's outlets and
 * actions. The text is parsed, then build() walks the views depth first, reading each through a
 * Reader that checks value kinds and remembers which keys were asked for. Outlets and actions are
 * only collected on the way, in one Built shared by the whole walk. They are then compared with
 * what the owner declared, and only if everything matches are outlets filled and actions attached.
 * A problem during the walk is thrown as a Failure and ends as a null view with a reason.
 */
#include "platform/ui/InterfaceFile.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIFont.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIViewController.h"

namespace {

using json = nlohmann::json;

// A problem found while building; carries the place in the file.
struct Failure {
  std::string message;
};

// An action found in the file but not yet attached. It waits until all names are checked; place is
// kept so that a later error can still point at the entry.
struct Wiring {
  std::shared_ptr<UIControl> control;
  UIControlEvents events;
  std::string action;
  std::string place;
};

// Collected across the whole tree, not per view, which is how an outlet name used in two distant
// branches is noticed.
struct Built {
  std::map<std::string, std::pair<UIViewPtr, std::string>> outlets;  // name -> view, place
  std::vector<Wiring> wirings;
};

const std::map<std::string, UIControlEvents>& eventNames() {
  static const std::map<std::string, UIControlEvents> names = {
      {"touchDown", UIControlEventTouchDown},
      {"touchDownRepeat", UIControlEventTouchDownRepeat},
      {"touchDragInside", UIControlEventTouchDragInside},
      {"touchDragOutside", UIControlEventTouchDragOutside},
      {"touchDragEnter", UIControlEventTouchDragEnter},
      {"touchDragExit", UIControlEventTouchDragExit},
      {"touchUpInside", UIControlEventTouchUpInside},
      {"touchUpOutside", UIControlEventTouchUpOutside},
      {"touchCancel", UIControlEventTouchCancel},
      {"valueChanged", UIControlEventValueChanged},
      {"editingChanged", UIControlEventEditingChanged}};
  return names;
}

// Reads the values of one view description, checking kinds and refusing keys no one reads.
class Reader {
 public:
  // Only a reference to the node is kept, so the JSON document must outlive the reader. The place
  // is the prefix of every error message.
  Reader(const json& node, std::string place) : node_(node), place_(std::move(place)) {}

  // Marked noreturn because several readers below end in this call instead of a return statement.
  [[noreturn]] void fail(const std::string& what) const { throw Failure{place_ + ": " + what}; }
  const std::string& place() const { return place_; }
  void setPlace(std::string place) { place_ = std::move(place); }

  // Asking for a key marks it as known even when it is absent; refuseUnread relies on that. A node
  // that is not an object simply finds nothing, so a Reader may be made before the node's kind is
  // checked.
  const json* find(const char* key) {
    used_.insert(key);
    auto it = node_.find(key);
    return it == node_.end() ? nullptr : &*it;
  }
  bool has(const char* key) { return find(key) != nullptr; }

  double number(const char* key, double fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_number() || !std::isfinite(v->get<double>()))
      fail(std::string(key) + " is not a number");
    return v->get<double>();
  }
  // A whole number within [low, high].
  long long integer(const char* key, long long fallback, long long low, long long high) {
    // The value passes through double, so 3.0 is accepted and 3.5 refused. The range is checked
    // before the cast because converting a double outside the target type's range is undefined.
    // The fallback is checked in the same way and must lie within the limits.
    const double v = number(key, static_cast<double>(fallback));
    if (v != std::floor(v) || v < static_cast<double>(low) || v > static_cast<double>(high)) {
      fail(std::string(key) + " is not a whole number from " + std::to_string(low) + " to " +
           std::to_string(high));
    }
    return static_cast<long long>(v);
  }
  bool boolean(const char* key, bool fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) fail(std::string(key) + " is not true or false");
    return v->get<bool>();
  }
  std::string string(const char* key, const std::string& fallback = "") {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_string()) fail(std::string(key) + " is not a string");
    return v->get<std::string>();
  }
  // Null means the key is absent, and most callers then keep the view's default; a malformed
  // colour fails instead. "#FF800040" gives red 1, green 128/255 = 0.502, blue 0 and alpha 64/255
  // = 0.251, while six digits mean alpha 1.
  UIColorPtr color(const char* key) {
    const json* v = find(key);
    if (!v) return nullptr;
    const std::string text = v->is_string() ? v->get<std::string>() : std::string();
    auto hex = [&](std::size_t at) -> double {
      const std::string digits = text.substr(at, 2);
      // Checked before stoi, which would accept a sign or leading space, as in "+1", and throw
      // when there are no digits. The -1 makes the range test below reject the colour.
      if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
      return std::stoi(digits, nullptr, 16) / 255.0;
    };
    if ((text.size() == 7 || text.size() == 9) && text[0] == '#') {
      const double r = hex(1), g = hex(3), b = hex(5), a = text.size() == 9 ? hex(7) : 1;
      if (r >= 0 && g >= 0 && b >= 0 && a >= 0) return UIColor::colorWithRed(r, g, b, a);
    }
    fail(std::string(key) + " is not a colour \"#RRGGBB\" or \"#RRGGBBAA\"");
  }
  UIImagePtr image(const char* key) {
    const json* v = find(key);
    if (!v) return nullptr;
    if (!v->is_string() || v->get<std::string>().empty()) fail(std::string(key) + " is not a name");
    return namedImage(v->get<std::string>(), key);
  }
  UIImagePtr namedImage(const std::string& name, const std::string& key) const {
    // The name must not be empty, since front() is undefined on an empty string; image() has
    // already refused that case.
    if (name.find("..") != std::string::npos || name.front() == '/') {
      fail(key + " \"" + name + "\" is not a name in the resource folder");
    }
    UIImagePtr image = UIImage::imageNamed(name);
    if (!image) fail(key + " \"" + name + "\" is not in the resource folder");
    return image;
  }
  UIFontPtr font(const char* key) {
    const json* v = find(key);
    if (!v) return nullptr;
    if (!v->is_object()) fail(std::string(key) + " is not a font {\"size\": ...}");
    // The nested object gets its own reader and so its own set of known keys. Its errors carry a
    // longer place, such as "view (UILabel).font".
    Reader font(*v, place_ + "." + key);
    const double size = font.number("size", 17);
    if (!(size > 0) || size > 500) font.fail("size is not a font size");
    const std::string name = font.string("name");
    const bool bold = font.boolean("bold", false);
    font.refuseUnread();
    // A name takes precedence over bold. Both keys are read either way, so a font that gives both
    // is accepted and bold has no effect.
    if (!name.empty()) return UIFont::fontWithName(name, size);
    return bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size);
  }
  CGRect frame() {
    const json* v = find("frame");
    if (!v) fail("no frame");
    if (!v->is_array() || v->size() != 4) fail("frame is not [x, y, width, height]");
    double f[4];
    for (std::size_t i = 0; i < 4; ++i) {
      if (!(*v)[i].is_number() || !std::isfinite((*v)[i].get<double>())) {
        fail("frame is not [x, y, width, height]");
      }
      f[i] = (*v)[i].get<double>();
    }
    // Zero width or height is allowed, and the origin may be negative; only the size is
    // restricted.
    if (f[2] < 0 || f[3] < 0) fail("frame has a negative size");
    return CGRectMake(f[0], f[1], f[2], f[3]);
  }
  // Looks a word up in a table of allowed values. A value that is not a string and a word that is
  // not in the table fail with the same message, which lists the accepted words in the map's
  // alphabetical order.
  template <typename Choice>
  Choice choice(const char* key, const std::map<std::string, Choice>& choices, Choice fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    if (v->is_string()) {
      auto it = choices.find(v->get<std::string>());
      if (it != choices.end()) return it->second;
    }
    std::string known;
    for (const auto& [name, value] : choices) known += (known.empty() ? "" : ", ") + name;
    fail(std::string(key) + " is not one of " + known);
  }
  // Must come after all reads of the node, since a key not asked for by then counts as unknown.
  // This turns a misspelt property into an error instead of a silently ignored line.
  void refuseUnread() const {
    for (auto it = node_.begin(); it != node_.end(); ++it) {
      if (!used_.count(it.key())) fail("unknown property \"" + it.key() + "\"");
    }
  }

 private:
  const json& node_;
  std::string place_;
  std::set<std::string> used_;
};

// Runs after makeView because the view's current values serve as fallbacks: a property the file
// leaves out keeps whatever its class set up.
void applyViewProperties(Reader& r, UIView& view) {
  // Whole numbers up to 2^53 are exact in a double, so tags within 2^52 survive the trip through
  // Reader::integer unchanged.
  if (r.has("tag")) view.setTag(r.integer("tag", 0, -(1LL << 52), 1LL << 52));
  view.setHidden(r.boolean("hidden", view.isHidden()));
  view.setAlpha(r.number("alpha", view.alpha()));
  view.setUserInteractionEnabled(
      r.boolean("userInteractionEnabled", view.isUserInteractionEnabled()));
  view.setClipsToBounds(r.boolean("clipsToBounds", view.clipsToBounds()));
  if (UIColorPtr c = r.color("backgroundColor")) view.setBackgroundColor(c);
  if (UIColorPtr c = r.color("tintColor")) view.setTintColor(c);
  if (r.has("cornerRadius")) view.layer().setCornerRadius(r.number("cornerRadius", 0));
  if (r.has("borderWidth")) view.layer().setBorderWidth(r.number("borderWidth", 0));
  if (UIColorPtr c = r.color("borderColor")) view.layer().setBorderColor(c);
  view.setContentMode(
      r.choice<UIViewContentMode>("contentMode",
                                  {{"scaleToFill", UIViewContentModeScaleToFill},
                                   {"scaleAspectFit", UIViewContentModeScaleAspectFit},
                                   {"scaleAspectFill", UIViewContentModeScaleAspectFill},
                                   {"center", UIViewContentModeCenter}},
                                  view.contentMode()));
}

// Asks only for the keys of the class being made. A key that belongs to another class, such as
// "text" on a UISlider, therefore stays unread and is refused at the end of build().
UIViewPtr makeView(Reader& r, const std::string& className, CGRect frame) {
  if (className == "UIView") return std::make_shared<UIView>(frame);
  if (className == "UILabel") {
    auto label = std::make_shared<UILabel>(frame);
    label->setText(r.string("text"));
    if (UIFontPtr f = r.font("font")) label->setFont(f);
    if (UIColorPtr c = r.color("textColor")) label->setTextColor(c);
    label->setTextAlignment(r.choice<NSTextAlignment>("textAlignment",
                                                      {{"left", NSTextAlignmentLeft},
                                                       {"center", NSTextAlignmentCenter},
                                                       {"right", NSTextAlignmentRight}},
                                                      label->textAlignment()));
    label->setNumberOfLines(
        static_cast<int>(r.integer("numberOfLines", label->numberOfLines(), 0, 1000)));
    return label;
  }
  if (className == "UIButton") {
    const UIButtonType type = r.choice<UIButtonType>(
        "type", {{"custom", UIButtonTypeCustom}, {"system", UIButtonTypeSystem}},
        UIButtonTypeCustom);
    auto button = std::make_shared<UIButton>(frame, type);
    button->setTitle(r.string("title"), UIControlStateNormal);
    if (UIColorPtr c = r.color("titleColor")) button->setTitleColor(c, UIControlStateNormal);
    if (UIFontPtr f = r.font("font")) button->titleLabel()->setFont(f);
    if (UIImagePtr i = r.image("image")) button->setImage(i, UIControlStateNormal);
    if (UIImagePtr i = r.image("backgroundImage"))
      button->setBackgroundImage(i, UIControlStateNormal);
    button->setEnabled(r.boolean("enabled", true));
    return button;
  }
  if (className == "UIImageView") {
    auto image = std::make_shared<UIImageView>(frame);
    image->setImage(r.image("image"));
    return image;
  }
  if (className == "UISlider") {
    auto slider = std::make_shared<UISlider>(frame);
    // The minimum is set first because the starting value falls back to it: a slider from 5 to 10
    // with no "value" is given 5.
    slider->setMinimumValue(static_cast<float>(r.number("minimumValue", 0)));
    slider->setMaximumValue(static_cast<float>(r.number("maximumValue", 1)));
    slider->setValue(static_cast<float>(r.number("value", slider->minimumValue())));
    slider->setContinuous(r.boolean("continuous", true));
    slider->setMinimumTrackTintColor(r.color("minimumTrackTintColor"));
    slider->setMaximumTrackTintColor(r.color("maximumTrackTintColor"));
    if (UIImagePtr i = r.image("thumbImage")) slider->setThumbImage(i, UIControlStateNormal);
    slider->setEnabled(r.boolean("enabled", true));
    return slider;
  }
  if (className == "UISwitch") {
    auto toggle = std::make_shared<UISwitch>(frame);
    toggle->setOn(r.boolean("on", false));
    toggle->setOnTintColor(r.color("onTintColor"));
    toggle->setEnabled(r.boolean("enabled", true));
    return toggle;
  }
  if (className == "UISegmentedControl") {
    auto segments = std::make_shared<UISegmentedControl>(frame);
    if (const json* list = r.find("segments")) {
      if (!list->is_array()) r.fail("segments is not a list");
      for (std::size_t i = 0; i < list->size(); ++i) {
        Reader segment((*list)[i], r.place() + ".segments[" + std::to_string(i) + "]");
        if (!(*list)[i].is_object()) segment.fail("is not {\"title\": ...} or {\"image\": ...}");
        // Appends, so the segments keep the order of the list.
        const int at = segments->numberOfSegments();
        // With an image present the title is never asked for, so a segment that gives both is
        // refused as having an unknown property.
        if (UIImagePtr image = segment.image("image")) {
          segments->insertSegmentWithImage(image, at);
        } else {
          segments->insertSegmentWithTitle(segment.string("title"), at);
        }
        segment.refuseUnread();
      }
    }
    // The upper limit depends on the segments inserted above, so this has to follow the loop.
    // Three segments allow -1 to 2; with none, only -1 passes, which selects nothing.
    const int selected = static_cast<int>(
        r.integer("selectedSegmentIndex", -1, -1, segments->numberOfSegments() - 1));
    segments->setSelectedSegmentIndex(selected);
    segments->setEnabled(r.boolean("enabled", true));
    return segments;
  }
  r.fail("unknown class \"" + className + "\"");
}

// Makes one view and, by calling itself, everything below it. A failure at any depth is thrown
// through all levels, and the partly built views are released as their pointers go out of scope.
UIViewPtr build(const json& node, const std::string& place, Built& built) {
  if (!node.is_object()) throw Failure{place + ": is not a view {\"class\": ...}"};
  Reader r(node, place);
  const std::string className = r.string("class");
  if (className.empty()) r.fail("no class");
  // From here errors also name the class, and the places of children extend it, as in "view
  // (UIView).subviews[0] (UILabel)".
  r.setPlace(place + " (" + className + ")");
  Reader& named = r;
  UIViewPtr view = makeView(named, className, named.frame());
  applyViewProperties(named, *view);

  const std::string outlet = named.string("outlet");
  if (!outlet.empty()) {
    // Without this check the later view would replace the earlier one in the map and take its
    // outlet unnoticed.
    if (built.outlets.count(outlet)) named.fail("outlet \"" + outlet + "\" is filled twice");
    built.outlets[outlet] = {view, named.place()};
  }
  if (const json* actions = named.find("actions")) {
    // An empty "actions" list on a plain view fails too, because the class is checked before the
    // entries.
    auto control = std::dynamic_pointer_cast<UIControl>(view);
    if (!control) named.fail("only controls have actions");
    if (!actions->is_array()) named.fail("actions is not a list");
    for (std::size_t i = 0; i < actions->size(); ++i) {
      Reader a((*actions)[i], named.place() + ".actions[" + std::to_string(i) + "]");
      if (!(*actions)[i].is_object()) a.fail("is not {\"event\": ..., \"action\": ...}");
      const std::string event = a.string("event");
      const std::string action = a.string("action");
      a.refuseUnread();
      auto known = eventNames().find(event);
      if (known == eventNames().end()) a.fail("unknown control event \"" + event + "\"");
      if (action.empty()) a.fail("no action");
      built.wirings.push_back({control, known->second, action, a.place()});
    }
  }
  if (const json* subviews = named.find("subviews")) {
    if (!subviews->is_array()) named.fail("subviews is not a list");
    for (std::size_t i = 0; i < subviews->size(); ++i) {
      // The child is complete, with its own subviews, before it is added. List order is the order
      // of adding.
      view->addSubview(
          build((*subviews)[i], named.place() + ".subviews[" + std::to_string(i) + "]", built));
    }
  }
  // Last, because the keys for outlet, actions and subviews are only marked as known by the reads
  // above.
  named.refuseUnread();
  return view;
}

// Allows ASCII-style names of 1 to 128 letters, digits, '_' and '-'. With no dot or slash
// possible, "Main-2" passes while "../Main" and "a/b" do not. The cast is needed because isalnum
// is undefined for negative char values.
bool plainName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

// When alive is given, attached actions do nothing once it has expired. Without it they run
// unconditionally, so the owner must then outlive the controls or whatever its actions refer to.
UIViewPtr loadInterfaceFromJSON(const std::string& text, InterfaceOwner& owner,
                                const std::string& source, std::string* why,
                                std::optional<std::weak_ptr<const void>> alive) {
  auto failed = [&](const std::string& reason) -> UIViewPtr {
    if (why) *why = source + ": " + reason;
    return nullptr;
  };
  // With exceptions turned off, a syntax error yields a discarded value, which the next line
  // tests.
  json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return failed("malformed JSON");
  if (!document.is_object()) return failed("not an interface description {\"view\": ...}");

  InterfaceConnections connections;
  owner.declareInterface(connections);
  Built built;
  UIViewPtr root;
  try {
    for (auto it = document.begin(); it != document.end(); ++it) {
      if (it.key() != "view") throw Failure{"unknown property \"" + it.key() + "\""};
    }
    auto view = document.find("view");
    if (view == document.end()) throw Failure{"no \"view\""};
    root = build(*view, "view", built);
  } catch (const Failure& failure) {
    // The views built so far are dropped here, and the owner has only been asked for its
    // declarations.
    return failed(failure.message);
  } catch (const json::exception& error) {
    return failed(std::string("unreadable value: ") + error.what());
  }

  // Everything is checked before anything of the owner is touched.
  for (const auto& [name, entry] : built.outlets) {
    auto declared = connections.outlets().find(name);
    if (declared == connections.outlets().end()) {
      return failed(entry.second + ": the owner has no outlet \"" + name + "\"");
    }
    if (!declared->second.accepts(entry.first)) {
      return failed(entry.second + ": outlet \"" + name + "\" takes another class of view");
    }
  }
  for (const auto& [name, outlet] : connections.outlets()) {
    if (!built.outlets.count(name)) return failed("outlet \"" + name + "\" is not filled");
  }
  for (const auto& wiring : built.wirings) {
    if (!connections.actions().count(wiring.action)) {
      return failed(wiring.place + ": the owner has no action \"" + wiring.action + "\"");
    }
  }

  // The at() lookups here and below cannot miss, because the loops above found the same names.
  for (const auto& [name, entry] : built.outlets) connections.outlets().at(name).fill(entry.first);
  for (const auto& wiring : built.wirings) {
    // Copied into the closure, since connections is a local and is gone by the time a control
    // sends its event.
    InterfaceConnections::Action action = connections.actions().at(wiring.action);
    wiring.control->addTarget(
        [action, alive](UIControl& sender) {
          // Views can outlive the owner, for instance while something else still holds them, and
          // the action would then reach an object that is gone.
          if (alive && alive->expired()) return;
          action(sender);
        },
        wiring.events);
  }
  return root;
}

UIViewPtr loadInterfaceFile(const std::string& name, InterfaceOwner& owner, std::string* why,
                            std::optional<std::weak_ptr<const void>> alive) {
  const std::string file = name + ".json";
  // Checked before a path is formed from the name, so a refused name leads to no file access.
  if (!plainName(name)) {
    if (why) *why = "\"" + name + "\" is not the name of an interface file";
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  const std::string path =
      stringByAppendingPathComponent(NSBundle::mainBundle().resourcePath(), file);
  if (!readFileContents(path, bytes, kInterfaceFileMaxBytes, error)) {
    if (why) *why = file + ": " + (error.empty() ? "cannot be read" : error);
    return nullptr;
  }
  return loadInterfaceFromJSON(std::string(bytes.begin(), bytes.end()), owner, file, why,
                               std::move(alive));
}

bool loadViewFromInterfaceFile(UIViewController& controller, const std::string& name,
                               std::string* why) {
  // The cast goes sideways, from the controller to a separate interface, so it succeeds only for a
  // screen class that also derives from InterfaceOwner.
  auto* owner = dynamic_cast<InterfaceOwner*>(&controller);
  if (!owner) {
    if (why) *why = name + ".json: the screen does not declare an interface";
    return false;
  }
  if (controller.isViewLoaded()) {
    if (why) *why = name + ".json: the screen's view is already loaded";
    return false;
  }
  std::weak_ptr<const void> alive = controller.weak_from_this();
  // A controller not held by a shared_ptr has an expired weak pointer from the start. Passing that
  // on would silence every action, so no lifetime is given in that case.
  UIViewPtr root = loadInterfaceFile(
      name, *owner, why,
      alive.expired() ? std::nullopt : std::optional<std::weak_ptr<const void>>(alive));
  if (!root) return false;
  // Outlets and actions are already connected at this point, so viewDidLoad can use them. On
  // failure neither call is made and the controller's view is left as it was.
  controller.setView(root);
  controller.viewDidLoad();
  return true;
}
