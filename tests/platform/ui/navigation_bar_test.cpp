/*
 * Drives a navigation controller in a real window and checks that its bar follows the top screen,
 * with buttons pressed by taps at their centres. Pushing and popping change which item the bar
 * shows, and a layout pass has to follow before button positions are used. The other tests check
 * the status area height that goes into the bar's frame, and where a button places its title. The
 * main screen object is shared by the tests, so they reset it around their own settings.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

namespace {
// Counts appearances, so that a pop can be seen to bring the screen back exactly once.
struct Screen : UIViewController {
  int appeared = 0;
  void viewWillAppear(bool) override { ++appeared; }
};

// Converting to a null view gives window coordinates, which is what the window's tap expects.
CGPoint centre(const UIView& view) {
  CGRect f = view.convertRectToView(view.bounds(), nullptr);
  return {CGRectGetMidX(f), CGRectGetMidY(f)};
}
}  // namespace

TEST(NavigationBar, ShowsTheTopScreensItemAndABackButtonThatPops) {
  TestRunLoop loop;
  UIScreen::mainScreen().reset();
  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  auto root = std::make_shared<Screen>();
  auto navigation = std::make_shared<UINavigationController>(root);
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  auto bar = navigation->navigationBar();
  // The height of 64 is the 20 point status area plus 44 for the bar itself.
  EXPECT_TRUE(CGRectEqualToRect(bar->frame(), CGRectMake(0, 0, 375, 64)));
  EXPECT_EQ(root->navigationController(), navigation.get());

  int settings = 0;
  root->navigationItem()->setTitle("Start");
  root->navigationItem()->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      "Settings", UIBarButtonItemStylePlain, [&] { ++settings; }));
  // Applies the changed item to the bar, so that the button has its final place before its centre
  // is computed.
  window->layoutIfNeeded();
  EXPECT_EQ(bar->titleLabel()->text(), "Start");
  EXPECT_TRUE(bar->leftButton()->isHidden()) << "the root screen has no back button";
  window->tap(centre(*bar->rightButton()));
  EXPECT_EQ(settings, 1);

  auto pushed = std::make_shared<Screen>();
  pushed->navigationItem()->setTitle("Result");
  navigation->pushViewController(pushed, true);
  window->layoutIfNeeded();
  EXPECT_EQ(bar->titleLabel()->text(), "Result");
  EXPECT_TRUE(bar->rightButton()->isHidden());
  ASSERT_FALSE(bar->leftButton()->isHidden());
  // Compared as a difference, because the root has already appeared when the window was set up.
  const int appearedBefore = root->appeared;
  window->tap(centre(*bar->leftButton()));
  EXPECT_EQ(navigation->topViewController(), root);
  EXPECT_EQ(root->appeared, appearedBefore + 1);
  EXPECT_EQ(pushed->navigationController(), nullptr);
  EXPECT_EQ(bar->titleLabel()->text(), "Start");
  // The popped screen's view leaves the window, so that nothing holds it and its pictures.
  EXPECT_EQ(pushed->view()->superview(), nullptr);
  // The local pointer should now be the last owner of the popped screen. If the stack, the bar or
  // the window still held on to it, the view would survive the reset and this handle would not
  // expire.
  const std::weak_ptr<UIView> poppedView = pushed->view();
  pushed.reset();
  EXPECT_TRUE(poppedView.expired());
  EXPECT_EQ(root->view()->superview(), navigation->view().get());

  // A screen that hides the back button offers no way back through the bar.
  auto modal = std::make_shared<Screen>();
  modal->navigationItem()->setHidesBackButton(true);
  navigation->pushViewController(modal, false);
  EXPECT_TRUE(bar->leftButton()->isHidden());

  navigation->setNavigationBarHidden(true, false);
  EXPECT_TRUE(bar->isHidden());
  window->setRootViewController(nullptr);
}

// The status area height is read from the current screen setting on each call: 44 at 375x812, and
// 20 again after the reset.
TEST(NavigationBar, TallScreensPutTheBarUnderALargerStatusArea) {
  UIScreen::mainScreen().applySetting("375x812@3");
  EXPECT_EQ(UINavigationBar::statusAreaHeight(), 44);
  UIScreen::mainScreen().reset();
  EXPECT_EQ(UINavigationBar::statusAreaHeight(), 20);
}

TEST(ButtonContent, AlignmentAndInsetsPlaceTheTitle) {
  UIButton button(CGRectMake(0, 0, 80, 30));
  button.setTitle("+ Select", UIControlStateNormal);
  button.layoutIfNeeded();
  // The title's width depends on the font, so it is measured instead of assumed. A title 50 wide,
  // for example, would start at (80 - 50) / 2 = 15.
  const CGFloat width = button.titleLabel()->frame().size.width;
  EXPECT_NEAR(button.titleLabel()->frame().origin.x, (80 - width) / 2, 1e-9);
  button.setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
  // The order is top, left, bottom, right, so only the left side is moved in, by 10.
  button.setContentEdgeInsets(UIEdgeInsetsMake(0, 10, 0, 0));
  button.layoutIfNeeded();
  EXPECT_EQ(button.titleLabel()->frame().origin.x, 10);
  // The left inset is still set but no longer matters: the title ends at 80 because the right
  // inset is zero.
  button.setContentHorizontalAlignment(UIControlContentHorizontalAlignmentRight);
  button.layoutIfNeeded();
  EXPECT_NEAR(CGRectGetMaxX(button.titleLabel()->frame()), 80, 1e-9);
}
