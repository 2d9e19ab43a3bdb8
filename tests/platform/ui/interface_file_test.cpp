/*
 * Loads a screen from a JSON description and checks that the owner's members are filled with the
 * built views and that its named callbacks run on control events. The tests share one owner class
 * and one JSON text: the good load is driven through real window touches, while the failure table
 * breaks the same text by small replacements. The owner's call list is the evidence that an event
 * reached an action. A load must come before the outlets are read, and the root view must be in a
 * visible window before touches can reach the controls. The last test covers lifetime, where the
 * views outlive the owner they call.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace {

// A small screen with one control of each kind.
class TestScreen : public UIViewController, public InterfaceOwner {
 public:
  // The outlets start null and only a successful load fills them, so a null member after a failed
  // load shows that nothing was wired.
  std::shared_ptr<UILabel> title;
  std::shared_ptr<UIButton> go;
  std::shared_ptr<UISlider> level;
  std::shared_ptr<UISwitch> power;
  std::shared_ptr<UISegmentedControl> mode;
  std::shared_ptr<UIView> panel;
  std::vector<std::string> calls;
  int loaded = 0;

  // Offers each member to the loader under the name the JSON uses. The loader writes through to
  // the member itself, and the member's pointer type decides which class of view the outlet
  // accepts.
  void declareInterface(InterfaceConnections& c) override {
    c.outlet("title", title);
    c.outlet("go", go);
    c.outlet("level", level);
    c.outlet("power", power);
    c.outlet("mode", mode);
    c.outlet("panel", panel);
    // No control in the JSON names "unused", and the load still succeeds: a spare action is
    // allowed, whereas a declared outlet that stays empty is an error.
    for (const char* name : {"tapped", "moved", "released", "flipped", "chose", "unused"}) {
      // The callback holds a plain pointer to the screen, so it must not run once the screen is
      // destroyed. Capturing the name as a pointer is fine because string literals live as long as
      // the program.
      c.action(name, [this, name](UIControl&) { calls.push_back(name); });
    }
  }
  // Stays at zero when loading the view from a file fails, which a later test relies on.
  void viewDidLoad() override { ++loaded; }
};

// Frames are relative to the parent view, so everything inside the panel sits 50 points lower in
// the window than its own y says. The failure table searches this text for exact fragments, spaces
// included, so a change of layout here has to be matched there.
const char* const kScreen = R"({
  "view": {
    "class": "UIView", "frame": [0, 0, 320, 480], "backgroundColor": "#171630",
    "subviews": [
      {"class": "UILabel", "outlet": "title", "frame": [10, 10, 300, 30], "text": "Hello",
       "textColor": "#FF000080", "font": {"size": 20, "bold": true}, "textAlignment": "center"},
      {"class": "UIView", "outlet": "panel", "frame": [0, 50, 320, 300], "tag": 7,
       "cornerRadius": 6, "subviews": [
        {"class": "UIButton", "outlet": "go", "frame": [10, 10, 100, 40], "title": "Go",
         "type": "system", "actions": [{"event": "touchUpInside", "action": "tapped"}]},
        {"class": "UISlider", "outlet": "level", "frame": [10, 60, 200, 30],
         "minimumValue": -2, "maximumValue": 2, "value": 1,
         "actions": [{"event": "valueChanged", "action": "moved"},
                     {"event": "touchUpInside", "action": "released"},
                     {"event": "touchUpOutside", "action": "released"}]},
        {"class": "UISwitch", "outlet": "power", "frame": [10, 100, 51, 31], "on": true,
         "actions": [{"event": "valueChanged", "action": "flipped"}]},
        {"class": "UISegmentedControl", "outlet": "mode", "frame": [10, 140, 100, 30],
         "segments": [{"title": "Keep"}, {"title": "Cut"}], "selectedSegmentIndex": 0,
         "actions": [{"event": "valueChanged", "action": "chose"}]}
      ]}
    ]
  }
})";

}  // namespace

// Checks the result in two stages: first the properties read from the JSON, then the wiring, by
// touching the controls at window positions worked out from their frames.
TEST(InterfaceFile, BuildsTheViewsFillsEveryOutletAndConnectsEveryAction) {
  TestRunLoop loop;
  auto screen = std::make_shared<TestScreen>();
  std::string why;
  UIViewPtr root = loadInterfaceFromJSON(kScreen, *screen, "test.json", &why);
  ASSERT_TRUE(root) << why;
  ASSERT_TRUE(screen->title && screen->go && screen->level && screen->power && screen->mode &&
              screen->panel);
  EXPECT_EQ(screen->title->text(), "Hello");
  // The last two hex digits are the alpha: 0x80 is 128, and 128 / 255 is about 0.502.
  EXPECT_NEAR(screen->title->textColor()->alpha(), 128 / 255.0, 1e-9);
  EXPECT_EQ(screen->title->textAlignment(), NSTextAlignmentCenter);
  EXPECT_EQ(screen->panel->tag(), 7);
  EXPECT_EQ(screen->go->superview(), screen->panel.get());
  EXPECT_EQ(screen->go->buttonType(), UIButtonTypeSystem);
  EXPECT_FLOAT_EQ(screen->level->minimumValue(), -2);
  EXPECT_FLOAT_EQ(screen->level->value(), 1);
  EXPECT_TRUE(screen->power->isOn());
  EXPECT_EQ(screen->mode->numberOfSegments(), 2);
  EXPECT_TRUE(CGRectEqualToRect(screen->level->frame(), CGRectMake(10, 60, 200, 30)));

  // Every wired action runs on its events, through real touches.
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->makeKeyAndVisible();
  window->addSubview(root);
  // The button spans x 10 to 110 and, with the panel's 50 added, y 60 to 100, so this is its
  // centre.
  window->tap(CGPointMake(60, 80));                                     // Go
  // The value 1 lies three quarters of the way from -2 to 2. With 14 points kept free at each end,
  // the 200 point slider has 172 to travel, and 172 * 0.75 = 129. The drag ends at x 60, still
  // inside the slider, so "released" comes from touchUpInside alone.
  window->drag(CGPointMake(10 + 14 + 129, 125), CGPointMake(60, 125));  // the slider's thumb
  // The switch covers x 10 to 61 and y 150 to 181 in the window.
  window->tap(CGPointMake(30, 165));                                    // the switch
  // Two segments share x 10 to 110, so the border is at 60 and x 85 falls in the second one, index
  // 1.
  window->tap(CGPointMake(85, 205));                                    // "Cut"
  EXPECT_EQ(screen->calls.front(), "tapped");
  // The exact comparison also shows that no other action ran, "unused" among them.
  const std::map<std::string, int> expected = {
      {"tapped", 1}, {"released", 1}, {"flipped", 1}, {"chose", 1}};
  std::map<std::string, int> counted;
  for (const auto& call : screen->calls) ++counted[call];
  // How often "moved" runs depends on the steps of the drag, so it only has a lower bound and is
  // taken out before the exact comparison.
  EXPECT_GE(counted["moved"], 1);
  counted.erase("moved");
  EXPECT_EQ(counted, expected);
  EXPECT_FALSE(screen->power->isOn());
  EXPECT_EQ(screen->mode->selectedSegmentIndex(), 1);
}

// A failed load must be all or nothing: null is returned, the reason names the source, and no
// outlet is set, even when the fault lies deep in the tree after good views.
TEST(InterfaceFile, ABrokenFileIsAClearErrorAndWiresNothing) {
  // Each row breaks the good screen in one place.
  auto replacedIn = [](std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced. A fragment that no longer occurs is reported here by name,
    // and the text goes on unchanged.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    return replacedIn(kScreen, from, to);
  };
  // The error is a fragment to be found within the message, not the whole message.
  struct Case {
    const char* name;
    std::string json;
    const char* error;
  };
  // The row with a label in the slider's outlet needs two edits: the slider gives up its name
  // first, or the outlet would be claimed by two views. The segment row uses 1e300, far beyond any
  // int, so the range must be checked before converting; with two segments the valid values are
  // -1, 0 and 1.
  const std::vector<Case> cases = {
      {"unknown class", replaced(R"("class": "UISwitch")", R"("class": "UIStepper")"),
       "unknown class \"UIStepper\""},
      {"an outlet the owner does not have", replaced(R"("outlet": "panel")", R"("outlet": "pane")"),
       "the owner has no outlet \"pane\""},
      {"an outlet left empty", replaced(R"("outlet": "power", )", ""),
       "outlet \"power\" is not filled"},
      {"an outlet filled twice", replaced(R"("outlet": "title")", R"("outlet": "go")"),
       "outlet \"go\" is filled twice"},
      {"a label in a slider's outlet",
       replacedIn(replaced(R"("outlet": "level", )", ""), R"("outlet": "title")",
                  R"("outlet": "level")"),
       "outlet \"level\" takes another class of view"},
      {"action name unknown", replaced(R"("action": "chose")", R"("action": "choose")"),
       "the owner has no action \"choose\""},
      {"unknown control event", replaced(R"("event": "touchUpOutside")", R"("event": "touchUp")"),
       "unknown control event \"touchUp\""},
      {"an action on a plain view",
       replaced(R"("tag": 7,)",
                R"("tag": 7, "actions": [{"event": "touchDown", "action": "tapped"}],)"),
       "only controls have actions"},
      {"unknown property", replaced(R"("on": true)", R"("onn": true)"), "unknown property \"onn\""},
      {"a picture that is not there",
       replaced(R"("type": "system",)", R"("type": "system", "image": "no-such-picture.png",)"),
       "\"no-such-picture.png\" is not in the resource folder"},
      {"a malformed colour", replaced("#171630", "#17163"), "is not a colour"},
      {"a frame that is not four numbers", replaced("[10, 10, 100, 40]", "[10, 10, 100]"),
       "frame is not [x, y, width, height]"},
      {"a selected segment it does not have",
       replaced(R"("selectedSegmentIndex": 0)", R"("selectedSegmentIndex": 1e300)"),
       "selectedSegmentIndex is not a whole number from -1 to 1"},
      {"a tag that is not whole", replaced(R"("tag": 7)", R"("tag": 7.5)"),
       "tag is not a whole number"},
      {"malformed JSON", replaced(R"("text": "Hello",)", R"("text": "Hello")"), "malformed JSON"},
      {"not an object", "[1, 2, 3]", "not an interface description"},
      {"empty", "", "malformed JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new owner for each row, so that a pointer set by one row cannot show up in the next.
    TestScreen screen;
    std::string why;
    UIViewPtr root = loadInterfaceFromJSON(c.json, screen, "broken.json", &why);
    EXPECT_EQ(root, nullptr);
    EXPECT_NE(why.find(c.error), std::string::npos) << why;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(why.rfind("broken.json: ", 0), 0u) << why;
    EXPECT_FALSE(screen.title || screen.go || screen.level || screen.power || screen.mode ||
                 screen.panel)
        << "an outlet was filled";
  }
}

// Separates three refusals by their messages: a name that is not plain, a plain name with no file,
// and a controller that declares no interface.
TEST(InterfaceFile, NamesArePlainAndTheControllerIsLoadedOnlyOnce) {
  TestRunLoop loop;
  auto screen = std::make_shared<TestScreen>();
  std::string why;
  // Path separators and dots are both refused, and "a.b" shows that a dot alone is enough. Callers
  // pass the name without its extension.
  for (const char* name : {"../etc/passwd", "/etc/passwd", "a.b", "", "sub/dir"}) {
    EXPECT_EQ(loadInterfaceFile(name, *screen, &why), nullptr);
    EXPECT_NE(why.find("is not the name of an interface file"), std::string::npos) << why;
  }
  // This name is acceptable, so the failure is about the file and the message shows the extension
  // added to it. The controller must remain unloaded, with viewDidLoad never called.
  EXPECT_FALSE(loadViewFromInterfaceFile(*screen, "NoSuchScreenFile", &why));
  EXPECT_NE(why.find("NoSuchScreenFile.json"), std::string::npos) << why;
  EXPECT_FALSE(screen->isViewLoaded());
  EXPECT_EQ(screen->loaded, 0);

  // A bare controller does not derive from InterfaceOwner, so it has no outlets or actions to
  // offer.
  UIViewController plain;
  EXPECT_FALSE(loadViewFromInterfaceFile(plain, "TrimViewController", &why));
  EXPECT_NE(why.find("does not declare an interface"), std::string::npos) << why;
}

TEST(InterfaceFile, ActionsStopWhenTheScreenIsGone) {
  TestRunLoop loop;
  auto screen = std::make_shared<TestScreen>();
  std::string why;
  // A weak handle lets the loader's connections see whether the owner still exists without keeping
  // it alive.
  std::weak_ptr<const void> alive = screen;
  UIViewPtr root = loadInterfaceFromJSON(kScreen, *screen, "test.json", &why, alive);
  ASSERT_TRUE(root) << why;
  // Keeps the button reachable after the screen and its outlet members are gone.
  auto go = screen->go;
  go->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(screen->calls.size(), 1u);
  // From here the pointer captured by the actions is dangling, so the expired handle has to stop
  // the call. The call list is gone too, which leaves a normal return from the send as the only
  // thing to observe.
  screen.reset();
  go->sendActionsForControlEvents(UIControlEventTouchUpInside);  // nothing to call: no crash
}
