/*
 * Drives the start screen through a whole launched app and checks what a user would see or leave
 * behind. A test sets the screen shape, stored settings or files first, since the launch reads
 * them, then calls launch(), moves a carousel or taps Next, and lets idle() finish the swap before
 * looking at the navigation stack, the alert and the touch lock. Tests that loop over cases drop
 * the app between rounds, so each case starts with a fresh launch. The controllers' public fields
 * are read directly, next to the text of the views.
 */
#include <gtest/gtest.h>

#include "app/Alerts.h"
#include "app/QelFaceController.h"
#include "app/QelSelectController.h"
#include "app/StartScreenLayout.h"
#include "faceswap/CarList.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "tests/app/AppTestSupport.h"
#include "ui/Xk2Device.h"

namespace {

// Takes the bottom of the navigation stack, not the top, so it still finds the start screen after
// Next has pushed the result. The cast gives null if another kind of controller is the root.
std::shared_ptr<QelSelectController> startScreen(AppHarness& app) {
  return std::dynamic_pointer_cast<QelSelectController>(
      app.delegate()->navigation()->viewControllers().front());
}

}  // namespace

// The start screen's views as the harness dumps them, in the order added, for the two screen
// shapes: the layout's frames reach the views they are meant for.
TEST_F(AppTest, StartScreenViewsFollowTheScreenShape) {
  // The frames can be checked by hand. Next is centred, (375 - 260) / 2 = 57.5, and ends 20 points
  // above the usable bottom: 607 + 40 = 647 on the 667 screen, and 718 + 40 = 758 on the 812 one,
  // where 34 more points stay free below. The top row starts 24 points lower on the tall screen,
  // 113 against 89, and the carousels take up the rest of the difference, 225 high instead of
  // 181.5.
  struct Case {
    const char* screen;
    std::vector<std::string> views;
  };
  const Case cases[] = {
      {"375x667@2",
       {"UIButton (285, 89, 80, 30) text=\"+ Select\"",
        "UILabel (10, 84, 355, 40) text=\"Your face here\"",
        "CarView (10, 124, 355, 181.5) tag=101", "UIImageView (20, 315.5, 335, 20) image=dasp.png",
        "UIButton (285, 350.5, 80, 30) text=\"+ Select\"",
        "UILabel (10, 345.5, 355, 40) text=\"Templates\"",
        "CarView (10, 385.5, 355, 181.5) tag=102", "UIImageView (0, 586.5, 375, 1)",
        "UIButton (57.5, 607, 260, 40) text=\"Next\""}},
      {"375x812@3",
       {"UIButton (285, 113, 80, 30) text=\"+ Select\"",
        "UILabel (10, 108, 355, 40) text=\"Your face here\"", "CarView (10, 148, 355, 225) tag=101",
        "UIImageView (20, 383, 335, 20) image=dasp.png",
        "UIButton (285, 418, 80, 30) text=\"+ Select\"",
        "UILabel (10, 413, 355, 40) text=\"Templates\"", "CarView (10, 453, 355, 225) tag=102",
        "UIImageView (0, 697.5, 375, 1)", "UIButton (57.5, 718, 260, 40) text=\"Next\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    ASSERT_TRUE(UIScreen::mainScreen().applySetting(c.screen));
    // Has to come after the new screen setting and before the launch, so that the second case is
    // not laid out with an answer found for the first screen.
    resetTallScreenDetection();
    AppHarness& app = launch();
    // The pointer from startScreen() is a temporary, but the navigation controller still holds the
    // screen, so the views can be used until app_ is reset.
    const auto& views = startScreen(app)->view()->subviews();
    // Must be fatal: the loop below indexes the expected strings with the position of the real
    // views and would run past their end if there were more views.
    ASSERT_EQ(views.size(), c.views.size());
    for (std::size_t i = 0; i < views.size(); ++i)
      EXPECT_EQ(AppHarness::dumpView(*views[i]), c.views[i]) << i;
    EXPECT_EQ(startScreen(app)->car1->tag(), kYourFacesCarouselTag);
    EXPECT_EQ(startScreen(app)->car2->tag(), kTemplatesCarouselTag);
    app_.reset();
  }
}

// The stored template index moves the template carousel only when it names an item.
TEST_F(AppTest, StoredTemplateIndexIsRestoredOnlyInRange) {
  // Counted from the catalogue itself, so the expected last index follows the number of pictures
  // in the bundle and of stored faces.
  const int templates = [] {
    CarList list("face2.bundle", "face2", "jpg");
    list.load();
    return static_cast<int>(list.ar.size());
  }();
  // Index 5 is a valid item only from six templates on.
  ASSERT_GT(templates, 5);
  struct Case {
    std::optional<int> stored;
    int expected;
  };
  // Nothing stored and a stored 0 end the same way, at the last template. With 12 templates, 5 is
  // taken as it is, while 12 (one past the end) and -3 fall back to 11.
  const Case cases[] = {{std::nullopt, templates - 1},
                        {0, templates - 1},
                        {5, 5},
                        {templates, templates - 1},
                        {-3, templates - 1}};
  for (const Case& c : cases) {
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    if (c.stored) {
      defaults.setInteger(*c.stored, "face2ind");
    } else {
      // Removed, not set to 0, so that this case really runs without a value and not with one left
      // from before.
      defaults.removeObjectForKey("face2ind");
    }
    AppHarness& app = launch();
    // The -99 only labels the case without a stored value in a failure message.
    EXPECT_EQ(startScreen(app)->car2->curInd(), c.expected) << (c.stored ? *c.stored : -99);
    app_.reset();
  }
}

// The tap returns while the swap is still pending. The checks before idle() therefore see the
// state in between, with touches ignored and the overlay up, and those after it see the finished
// push.
TEST_F(AppTest, NextStoresTheTemplateIndexAndIgnoresTouchesUntilThePush) {
  AppHarness& app = launch();
  auto start = startScreen(app);
  start->car2->setCur(5);
  ASSERT_TRUE(app.tapText("Next"));
  // Stored before the background swap could even start.
  EXPECT_EQ(QelSelectController::getInt("face2ind"), 5);
  EXPECT_TRUE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_TRUE(swapProgressShown());
  // A second tap while the swap runs reaches nothing.
  app.tapText("Next");
  // Runs the pending swap and the push to their end. The touch lock and the overlay must both be
  // gone by then, or the result screen could not be used.
  ASSERT_TRUE(app.idle());
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_FALSE(swapProgressShown());
  auto navigation = app.delegate()->navigation();
  // Exactly two controllers also shows that the second tap did not push another result.
  ASSERT_EQ(navigation->viewControllers().size(), 2u);
  auto result = std::dynamic_pointer_cast<QelFaceController>(navigation->topViewController());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ind, 5);
  EXPECT_TRUE(result->vv->image());
  // Compares the pointers: the result screen shows the very image the engine produced, not an
  // equal copy.
  EXPECT_EQ(result->vv->image(), start->tran->resultimg2());
  EXPECT_FALSE(shownAlert());
}

// With no template to choose, Next must stop before any work. The alert names the template side,
// the stack keeps its one screen, and the engine was not even handed the first face.
TEST_F(AppTest, NextWithAnEmptyCarouselRunsNothingAndSaysWhy) {
  AppHarness& app = launch();
  auto start = startScreen(app);
  // A template catalogue with nothing in it.
  start->car2->repath = "missing.bundle";
  // The path is set twice, on the carousel before create() and on the list it then holds before
  // refresh(), so that neither step can load the real catalogue again.
  start->car2->create();
  start->car2->lst->repath = "missing.bundle";
  start->car2->refresh();
  // An empty carousel reports -1 as its current index. Without this check the test could pass on a
  // full one.
  ASSERT_EQ(start->car2->curInd(), -1);
  app.tapText("Next");
  ASSERT_TRUE(app.idle());
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_EQ(app.delegate()->navigation()->viewControllers().size(), 1u);
  ASSERT_TRUE(shownAlert());
  EXPECT_NE(shownAlert()->message().find("template"), std::string::npos);
  EXPECT_FALSE(start->tran->faceimg1());
}

TEST_F(AppTest, StartScreenComingBackReloadsBothCarousels) {
  AppHarness& app = launch();
  auto start = startScreen(app);
  // The count is taken before leaving, because the new file is written while the result screen is
  // on top. Only a reload on the way back can raise it by one.
  const int before = start->car2->lst->ar.size();
  app.tapText("Next");
  ASSERT_TRUE(app.idle());
  addUserFaces("face2", 1);
  auto result = std::dynamic_pointer_cast<QelFaceController>(
      app.delegate()->navigation()->topViewController());
  ASSERT_TRUE(result);
  result->backButtonPressed();
  ASSERT_TRUE(app.idle());
  EXPECT_EQ(static_cast<int>(start->car2->lst->ar.size()), before + 1);
}

TEST_F(AppTest, NextWhoseSwapFailsEndsTheOverlayAndStays) {
  // A template without points: a stored file that holds no face is detected again, and here
  // the detector finds none either, so the engine gives no image.
  CarObj faceless = syntheticCar(90, 90, 90);
  // Setting an empty point set is what makes the saved template faceless; the picture itself is
  // stored as usual.
  faceless.setPos(mm{});
  detector_->landmarks = mm{};
  ASSERT_TRUE(faceless.save("ZZ", stringByAppendingPathComponent(CarList::docDir(), "face2")));
  AppHarness& app = launch();
  // Makes sure that the faceless template is the current one, since Next would otherwise swap onto
  // a good template and the failure would not come up.
  ASSERT_EQ(startScreen(app)->car2->curObj()->name(), "ZZ");
  app.tapText("Next");
  ASSERT_TRUE(app.idle());
  EXPECT_FALSE(swapProgressShown());
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  // A failed swap has to undo the same things as a good one, the overlay and the touch lock, but
  // without a push, so the user can pick another template from here.
  EXPECT_EQ(app.delegate()->navigation()->viewControllers().size(), 1u);
  ASSERT_TRUE(shownAlert());
  EXPECT_EQ(shownAlert()->title(), "Swap failed");
}
