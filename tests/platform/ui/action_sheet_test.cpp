// The bottom action sheet with per-button callbacks: no title, a destructive and a cancel
// button, the black translucent look.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

// Once constructed, the sheet is on screen and at rest, so a test can measure and tap at once.
// What the callbacks report collects in `chosen`, in order.
struct SheetFixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<UIAlertController> sheet;
  std::vector<std::string> chosen;

  SheetFixture() {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->view()->setBackgroundColor(UIColor::whiteColor());
    sheet = UIAlertController::alertControllerWithTitle("", "", UIAlertControllerStyleActionSheet);
    sheet->setActionSheetStyle(UIActionSheetStyleBlackTranslucent);
    for (auto [title, style] : {std::pair{"Save edited video", UIAlertActionStyleDestructive},
                                std::pair{"Delete", UIAlertActionStyleDefault},
                                std::pair{"Cancel", UIAlertActionStyleCancel}}) {
      std::string name = title;
      // Each handler owns a copy of its name but points back at this fixture, which therefore has
      // to stay in place while the sheet can still be tapped.
      sheet->addAction(UIAlertAction::actionWithTitle(
          name, style, [this, name](UIAlertAction&) { chosen.push_back(name); }));
    }
    EXPECT_TRUE(root->presentViewController(sheet, true));
    // Gives the animated presentation time to finish; frames measured earlier could still be
    // moving.
    loop.advance(0.4);
    loop.runUntilIdle();
  }
  // The index follows the order in which the actions were added, not the place on screen: 0 is the
  // destructive one, 2 is cancel.
  std::shared_ptr<UIButton> button(int index) {
    return sheet->buttonForAction(sheet->actions()[index].get());
  }
  // A null target view means window coordinates, the ones that tap() takes.
  CGRect inWindow(const UIView& view) { return view.convertRectToView(view.bounds(), nullptr); }
  void tap(CGPoint p) {
    window->tap(p);
    loop.advance(0.4);
    loop.runUntilIdle();
  }
};

}  // namespace

TEST(ActionSheet, SitsAtTheBottomWithCancelApartAndEachButtonRunsItsCallback) {
  // A tap closes the sheet, so each pick needs a fixture of its own.
  for (int pick : {0, 1, 2}) {
    SCOPED_TRACE(pick);
    SheetFixture f;
    const CGRect destructive = f.inWindow(*f.button(0)), other = f.inWindow(*f.button(1));
    const CGRect cancel = f.inWindow(*f.button(2));
    EXPECT_LT(destructive.origin.y, other.origin.y) << "in the order added";
    EXPECT_GE(cancel.origin.y, CGRectGetMaxY(other) + UIAlertController::kSheetMargin)
        << "cancel in a block of its own below";
    // The cancel button ends one margin above the foot of the 667 point window.
    EXPECT_NEAR(CGRectGetMaxY(cancel), 667 - UIAlertController::kSheetMargin, 1);
    EXPECT_EQ(f.button(1)->titleColorForState(UIControlStateNormal)->red(), 1);
    const UIColorPtr red = f.button(0)->titleColorForState(UIControlStateNormal);
    EXPECT_GT(red->red(), 0.9);
    EXPECT_LT(red->green(), 0.3);
    f.tap(CGPointMake(CGRectGetMidX(f.inWindow(*f.button(pick))),
                      CGRectGetMidY(f.inWindow(*f.button(pick)))));
    const char* names[] = {"Save edited video", "Delete", "Cancel"};
    EXPECT_EQ(f.chosen, std::vector<std::string>{names[pick]});
    EXPECT_EQ(f.root->presentedViewController(), nullptr);
  }
}

TEST(ActionSheet, ATapOutsideCancelsAndTheBlackLookIsDark) {
  SheetFixture f;
  ViewRenderer renderer(1);
  renderer.renderFull(*f.window);
  const CGRect group = f.inWindow(*f.button(1));
  // Four points in from the button's left edge is clear of a centred title, so this reads the
  // sheet's background. At scale 1 points and pixels are the same.
  RGBAPixel inside = renderer.pixelAt(static_cast<int>(group.origin.x + 4),
                                      static_cast<int>(CGRectGetMidY(group)));
  // The view behind is white, so a translucent sheet must still come out dark over it, and without
  // a red or blue cast.
  EXPECT_LT(inside.r, 60);
  EXPECT_EQ(inside.r, inside.b);
  // A point high above the sheet: the tap has to run the cancel callback, not just close the
  // sheet.
  f.tap(CGPointMake(187, 100));
  EXPECT_EQ(f.chosen, std::vector<std::string>{"Cancel"});
}
