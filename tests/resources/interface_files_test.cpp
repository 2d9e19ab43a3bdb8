// The screens' interface files as they ship: each loads into a stand-in controller that declares
// the outlets and actions its screen has, with every outlet filled and the actions wired.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIViewController.h"

namespace {

// Counts the calls of each declared action.
struct ActionCounts {
  // Holds an entry only for actions that have fired, since the first call creates it. A map
  // comparison therefore also catches calls that were not expected.
  std::map<std::string, int> calls;
  // Registers a counting handler under each name. The handlers point back to this object, so it
  // must stay in place while the controls can fire; here it is a member of the controller that
  // owns the outlets.
  void declare(InterfaceConnections& c, const std::vector<std::string>& names) {
    for (const auto& name : names) c.action(name, [this, name](UIControl&) { ++calls[name]; });
  }
};

// Both a controller, whose view the loader sets, and the owner that tells the loader which names
// it can connect.
class TrimScreenStandIn : public UIViewController, public InterfaceOwner {
 public:
  std::shared_ptr<UIButton> btnl, btnr;
  std::shared_ptr<UILabel> textl, textr, textc, textk;
  std::shared_ptr<UIImageView> imagel, imager, imagec;
  ActionCounts actions;
  // Pairs each outlet name with the member to be filled. The strings are what ties the code to the
  // interface file, so they must match the file's spelling exactly.
  void declareInterface(InterfaceConnections& c) override {
    c.outlet("btnl", btnl);
    c.outlet("btnr", btnr);
    c.outlet("textl", textl);
    c.outlet("textr", textr);
    c.outlet("textc", textc);
    c.outlet("textk", textk);
    c.outlet("imagel", imagel);
    c.outlet("imager", imager);
    c.outlet("imagec", imagec);
    // "play" is declared because the screen has it, although the test below does not press
    // anything for it.
    actions.declare(c, {"ontleft", "ontright", "play"});
  }
};

class ResizeDialogStandIn : public UIViewController, public InterfaceOwner {
 public:
  std::shared_ptr<UILabel> lable1, lable2, lab1, lab2, lab3;
  std::shared_ptr<UISlider> slider1, slider2;
  std::shared_ptr<UISwitch> switch1;
  std::shared_ptr<UIButton> btn1, btn2, btn3, btn4, btnok, btncancel;
  ActionCounts actions;
  void declareInterface(InterfaceConnections& c) override {
    // The spelling "lable" is part of the name being looked up and must stay as it is.
    c.outlet("lable1", lable1);
    c.outlet("lable2", lable2);
    c.outlet("slider1", slider1);
    c.outlet("slider2", slider2);
    c.outlet("switch1", switch1);
    c.outlet("btn1", btn1);
    c.outlet("btn2", btn2);
    c.outlet("btn3", btn3);
    c.outlet("btn4", btn4);
    c.outlet("lab1", lab1);
    c.outlet("lab2", lab2);
    c.outlet("lab3", lab3);
    c.outlet("btnok", btnok);
    c.outlet("btncancel", btncancel);
    // These nine names match the nine controls that the test presses, one action for each.
    actions.declare(c, {"switched", "v1change", "v2change", "btnsub1", "btnadd1", "btnsub2",
                        "btnadd2", "onok", "oncancel"});
  }
};

}  // namespace

TEST(InterfaceFiles, TheTrimScreensFileFillsItsOutletsAndWiresStartAndEnd) {
  TestRunLoop loop;
  auto screen = std::make_shared<TrimScreenStandIn>();
  std::string why;
  // A failed load prints the loader's own reason. It is asserted because everything below uses the
  // loaded views.
  ASSERT_TRUE(loadViewFromInterfaceFile(*screen, "TrimViewController", &why)) << why;
  ASSERT_TRUE(screen->isViewLoaded());
  // The outlets have different types, so they are gathered as plain view pointers to be checked in
  // one loop.
  for (const auto& view : std::vector<UIViewPtr>{screen->btnl, screen->btnr, screen->textl,
                                                 screen->textr, screen->textc, screen->textk,
                                                 screen->imagel, screen->imager, screen->imagec}) {
    ASSERT_TRUE(view);
    // Being filled is not enough: the view must also hang somewhere below the controller's own
    // view, or it would not appear on the screen.
    EXPECT_TRUE(view->isDescendantOfView(screen->view().get()));
  }
  EXPECT_EQ(screen->btnl->titleForState(UIControlStateNormal), "Start here");
  EXPECT_EQ(screen->btnr->titleForState(UIControlStateNormal), "End here");
  for (const auto& image : {screen->imagel, screen->imager, screen->imagec}) {
    EXPECT_TRUE(image->image()) << "the decorations' pictures are drawn at build time";
  }
  // Sends the event straight to the button's targets, with no window or touch involved, so only
  // the wiring is tested.
  screen->btnl->sendActionsForControlEvents(UIControlEventTouchUpInside);
  screen->btnr->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // "play" has no entry because it was never fired. An action that was not wired, or wired twice,
  // would make the maps differ.
  const std::map<std::string, int> expected = {{"ontleft", 1}, {"ontright", 1}};
  EXPECT_EQ(screen->actions.calls, expected);
}

TEST(InterfaceFiles, TheResizeDialogsFileFillsItsOutletsAndWiresEveryAction) {
  TestRunLoop loop;
  auto dialog = std::make_shared<ResizeDialogStandIn>();
  std::string why;
  ASSERT_TRUE(loadViewFromInterfaceFile(*dialog, "ResizeViewController", &why)) << why;
  // Every declared outlet is listed here, so a control missing from the file is found before it is
  // used below.
  for (const auto& view : std::vector<UIViewPtr>{
           dialog->lable1, dialog->lable2, dialog->lab1, dialog->lab2, dialog->lab3,
           dialog->slider1, dialog->slider2, dialog->switch1, dialog->btn1, dialog->btn2,
           dialog->btn3, dialog->btn4, dialog->btnok, dialog->btncancel}) {
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isDescendantOfView(dialog->view().get()));
  }
  // The sliders' range belongs to the file.
  for (const auto& slider : {dialog->slider1, dialog->slider2}) {
    EXPECT_FLOAT_EQ(slider->minimumValue(), 0);
    EXPECT_FLOAT_EQ(slider->maximumValue(), 1);
  }
  // The step buttons: 1 and 2 step the width down and up, 3 and 4 the height.
  const std::vector<std::pair<std::shared_ptr<UIControl>, UIControlEvents>> presses = {
      {dialog->btn1, UIControlEventTouchUpInside},
      {dialog->btn2, UIControlEventTouchUpInside},
      {dialog->btn3, UIControlEventTouchUpInside},
      {dialog->btn4, UIControlEventTouchUpInside},
      {dialog->slider1, UIControlEventValueChanged},
      {dialog->slider2, UIControlEventValueChanged},
      {dialog->switch1, UIControlEventValueChanged},
      {dialog->btnok, UIControlEventTouchUpInside},
      {dialog->btncancel, UIControlEventTouchUpInside}};
  // Buttons act on a touch-up inside, while the sliders and the switch report a changed value.
  // Each control is sent the one event its action is expected to listen to.
  for (const auto& [control, event] : presses) control->sendActionsForControlEvents(event);
  // Nine controls and nine names, each called exactly once: an action left unconnected would be
  // missing, and a doubled connection would count 2.
  const std::map<std::string, int> expected = {{"btnsub1", 1},  {"btnadd1", 1},  {"btnsub2", 1},
                                               {"btnadd2", 1},  {"v1change", 1}, {"v2change", 1},
                                               {"switched", 1}, {"onok", 1},     {"oncancel", 1}};
  EXPECT_EQ(dialog->actions.calls, expected);
}
