/*
 * Drives the result screen through taps, presses and shakes and checks its flags, pictures,
 * sounds, alerts and saved files. openResult() launches the app and pushes the screen; the start
 * screen stays at the bottom of the stack, and the tests use its tran to count transfers, read the
 * base images or force a failure. Taps can start work that finishes later, so idle() comes before
 * its results are read, and advance() lets time pass for alerts, menus and screen changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/Alerts.h"
#include "app/AppArt.h"
#include "app/QelFaceController.h"
#include "app/QelSelectController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/AudioServices.h"
#include "platform/ui/UIApplication.h"
#include "tests/app/AppTestSupport.h"

class ResultTest : public AppTest {
 protected:
  // Launches and taps Next on the built-in faces; returns the pushed result screen.
  std::shared_ptr<QelFaceController> openResult() {
    AppHarness& app = launch();
    EXPECT_TRUE(app.tapText("Next"));
    EXPECT_TRUE(app.idle());
    auto screen = std::dynamic_pointer_cast<QelFaceController>(
        app.delegate()->navigation()->topViewController());
    // ASSERT cannot be used in a function that returns a value, so a wrong screen is reported here
    // and returned as null; callers assert on the result before using it.
    EXPECT_TRUE(screen);
    return screen;
  }
  // Takes the front of the navigation stack, because the result screen lies on top of the start
  // screen. Needs a launched app_.
  std::shared_ptr<QelSelectController> start() {
    return std::dynamic_pointer_cast<QelSelectController>(
        app_->delegate()->navigation()->viewControllers().front());
  }
};

TEST_F(ResultTest, ToolsFollowTheirFlags) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  struct Case {
    std::string tool;
    int index;
    // A pointer to member lets one loop body read bswap, bfix and bbrow alike.
    int QelFaceController::*flag;
    std::string icon;
  };
  const Case cases[] = {{"Swap", 0, &QelFaceController::bswap, "swap.png"},
                        {"Fix", 1, &QelFaceController::bfix, "mode.png"},
                        {"Eyebrow", 2, &QelFaceController::bbrow, "eyebrow.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_FALSE(screen->isButtonSelected(c.index));
    EXPECT_EQ(artName(screen->barIcon(c.index).get()), c.icon);
    ASSERT_TRUE(app_->tapText(c.tool));
    ASSERT_TRUE(app_->idle());
    EXPECT_EQ(screen.get()->*c.flag, 1);
    EXPECT_TRUE(screen->isButtonSelected(c.index));
    EXPECT_EQ(artName(screen->barIcon(c.index).get()), c.icon + " (tinted)");
    // The second tap turns the tool off again, so the next case starts with no tool on.
    ASSERT_TRUE(app_->tapText(c.tool));
    ASSERT_TRUE(app_->idle());
    EXPECT_EQ(screen.get()->*c.flag, 0);
  }
  // Indexes outside the three tools are accepted: 3 and 9 count as unselected, and 3 and -1 give
  // face1.png.
  EXPECT_FALSE(screen->isButtonSelected(3));
  EXPECT_FALSE(screen->isButtonSelected(9));
  EXPECT_EQ(artName(screen->barIcon(3).get()), "face1.png");
  EXPECT_EQ(artName(screen->barIcon(-1).get()), "face1.png");
  EXPECT_FALSE(shownAlert());
}

TEST_F(ResultTest, SwapTwiceShowsTheSameCachedImage) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  UIImagePtr first = screen->vv->image();
  // Counted once the unswapped result exists, so the one extra transfer below belongs to the
  // swapped direction; going back must reuse the first image.
  int runs = start()->tran->transfersRun();
  app_->tapText("Swap");
  ASSERT_TRUE(app_->idle());
  EXPECT_NE(screen->vv->image(), first);
  app_->tapText("Swap");
  ASSERT_TRUE(app_->idle());
  EXPECT_EQ(screen->vv->image(), first);
  EXPECT_EQ(start()->tran->transfersRun(), runs + 1);
}

TEST_F(ResultTest, HoldingThePhotoShowsTheUnswappedBaseOfTheDirection) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  CGPoint photo = AppHarness::centreOf(*screen->btv);
  // The second pass turns Swap on and leaves it on, so 0 must come before 1. A held press shows
  // faceimg2 when unswapped and faceimg1 when swapped.
  for (int swapOn : {0, 1}) {
    if (swapOn) {
      app_->tapText("Swap");
      ASSERT_TRUE(app_->idle());
    }
    UIImagePtr shown = screen->vv->image();
    app_->press(photo);
    EXPECT_EQ(screen->vv->image(), swapOn ? start()->tran->faceimg1() : start()->tran->faceimg2());
    app_->release();
    EXPECT_EQ(screen->vv->image(), shown);
  }
}

TEST_F(ResultTest, ShakeDrawsEveryTemplateOnceThenResets) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  // Four templates.
  screen->cl->ar.resize(4);
  // Starts as if template 2 were current and already drawn, which leaves 0, 1 and 3 for the first
  // round.
  screen->ind = 2;
  screen->randar = {2};
  screen->bbrow = 1;
  screen->bfix = 1;
  screen->bswap = 1;
  app_->tapText("Shake");  // turns Shake on and shakes at once
  ASSERT_TRUE(app_->idle());
  std::vector<int> shown = {screen->ind};
  // A shake clears Swap and Fix but keeps Eyebrow.
  EXPECT_EQ(screen->bswap, 0);
  EXPECT_EQ(screen->bfix, 0);
  EXPECT_EQ(screen->bbrow, 1);
  // Together with the shake from the tap this makes four draws: three use up the round and the
  // fourth needs a reset.
  for (int i = 0; i < 3; ++i) {
    app_->shake();
    ASSERT_TRUE(app_->idle());
    shown.push_back(screen->ind);
  }
  // The first three draws are the other three templates, in some order.
  std::vector<int> firstThree(shown.begin(), shown.begin() + 3);
  std::sort(firstThree.begin(), firstThree.end());
  EXPECT_EQ(firstThree, (std::vector<int>{0, 1, 3}));
  // The fourth comes after a reset that kept the current template out of the first draw.
  EXPECT_NE(shown[3], shown[2]);
  // The reset keeps the template that was current and the fourth draw adds its own, so randar
  // holds two entries.
  EXPECT_EQ(screen->randar.size(), 2u);
  EXPECT_EQ(QelSelectController::getInt("face2ind"), shown[3]);
  EXPECT_EQ(sounds_.size(), 4u);
  // Once idle, the photo must be fully opaque again with no animation left running.
  EXPECT_EQ(screen->vv->alpha(), 1);
  EXPECT_FALSE(screen->vv->hasAnimations());
  // Turned off, shakes do nothing.
  app_->tapText("Shake");
  int before = screen->ind;
  app_->shake();
  ASSERT_TRUE(app_->idle());
  EXPECT_EQ(screen->ind, before);
  EXPECT_EQ(sounds_.size(), 4u);
}

TEST_F(ResultTest, RandindWithFewerThanTwoTemplatesKeepsTheCurrentOne) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  // With no template or just one there is no other index to draw, so randind() must return the
  // current 0. The second call runs on whatever the first left in randar.
  for (std::size_t count : {0u, 1u}) {
    screen->cl->ar.resize(count);
    screen->ind = 0;
    screen->randar = {0};
    EXPECT_EQ(screen->randind(), 0);
    EXPECT_EQ(screen->randind(), 0);
  }
}

TEST_F(ResultTest, ShakeWhileASwapRunsIsIgnored) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  // Set directly, because tapping Shake would shake at once and play a sound, while sounds_ must
  // stay empty here.
  screen->bshake = 1;
  // No idle() after this tap, so the swap is still outstanding when the shakes arrive.
  app_->tapText("Fix");
  EXPECT_TRUE(screen->busy());
  int ind = screen->ind;
  // Straight to the screen as well as through the window: neither changes the faces.
  screen->motionBegan(UIEventSubtypeMotionShake, nullptr);
  app_->shake();
  EXPECT_EQ(screen->ind, ind);
  EXPECT_TRUE(sounds_.empty());
  ASSERT_TRUE(app_->idle());
  EXPECT_FALSE(screen->busy());
}

// An alert over the result screen (a failed save, Instagram's, a failed swap) takes the keys
// while it shows; once closed, device shakes reach the screen again.
TEST_F(ResultTest, ShakesStillReachTheScreenAfterAnAlert) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(app_->tapText("Shake"));  // on, and one shake at once
  ASSERT_TRUE(app_->idle());
  ASSERT_EQ(sounds_.size(), 1u);
  showNotice("Notice", "Something to say.");
  app_->advance(0.5);
  ASSERT_TRUE(shownAlert());
  ASSERT_TRUE(app_->tapText("OK"));
  app_->advance(0.5);
  ASSERT_TRUE(app_->idle());
  ASSERT_FALSE(shownAlert());
  const int before = screen->ind;
  app_->shake();
  ASSERT_TRUE(app_->idle());
  EXPECT_EQ(sounds_.size(), 2u);
  EXPECT_NE(screen->ind, before);
}

// Back lets go of the result screen with its views and pictures: each Next and Back used to
// leave a whole result screen under the start screen, 12 MB more memory every time.
TEST_F(ResultTest, BackLetsGoOfTheResultScreensViews) {
  // Weak, and filled in a scope that ends before Back is tapped, so the test itself does not keep
  // the view alive. If it has expired, no other owner is left.
  std::weak_ptr<UIView> photo;
  {
    auto screen = openResult();
    ASSERT_TRUE(screen);
    photo = screen->vv;
  }
  // The back button at the left of the bar.
  ASSERT_TRUE(app_->tap(CGPointMake(34, 42)));
  app_->advance(0.5);
  ASSERT_TRUE(app_->idle());
  ASSERT_EQ(app_->delegate()->navigation()->viewControllers().size(), 1u);
  EXPECT_TRUE(photo.expired());
}

TEST_F(ResultTest, AFailedSwapClosesTheOverlayAndSaysSo) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  UIImagePtr shown = screen->vv->image();
  // A template without a face: the engine returns no image.
  start()->tran->addCar2(nullptr);
  app_->tapText("Eyebrow");
  ASSERT_TRUE(app_->idle());
  // A failed swap must still undo what its start set up, the overlay, the ignored touches and the
  // busy state, or the screen would stay locked.
  EXPECT_FALSE(swapProgressShown());
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_FALSE(screen->busy());
  ASSERT_TRUE(shownAlert());
  EXPECT_EQ(screen->vv->image(), shown);
}

TEST_F(ResultTest, InstagramSavesThenOpensAnEncodedLibraryAddress) {
  // Left as they are, & and = would split the query. The é becomes its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(instagramLibraryURL("a b&c=d/é"),
            "instagram://library?LocalIdentifier=a%20b%26c%3Dd%2F%C3%A9");
  auto screen = openResult();
  ASSERT_TRUE(screen);
  screen->share();
  app_->advance(0.5);
  ASSERT_TRUE(app_->tapText("Instagram"));
  app_->advance(0.5);
  ASSERT_TRUE(app_->idle());
  std::vector<std::string> saved;
  for (auto& entry : std::filesystem::directory_iterator(home_ + "/Pictures")) {
    saved.push_back(entry.path().string());
  }
  // Exactly one file, so saved[0] is the picture from this tap; its name without the folder is the
  // identifier in the opened address.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(UIApplication::sharedApplication().lastOpenedURL(),
            instagramLibraryURL(std::filesystem::path(saved[0]).filename().string()));
}

TEST_F(ResultTest, SaveImageWritesANewPicture) {
  auto screen = openResult();
  ASSERT_TRUE(screen);
  // The share button at the right of the bar.
  EXPECT_TRUE(app_->tap(CGPointMake(341, 42)));
  app_->advance(0.5);
  ASSERT_TRUE(app_->tapText("Save Image"));
  app_->advance(0.5);
  ASSERT_TRUE(app_->idle());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_ + "/Pictures"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ResultTest, ShakeSoundIsRegisteredOncePerProcess) {
  launch();
  // The count belongs to the process and an earlier test may already have raised it, so it is read
  // after one launch and compared after a second, with the first app destroyed in between.
  int registered = AudioServicesRegisteredSoundCount();
  EXPECT_LE(registered, 1);
  app_.reset();
  launch();
  EXPECT_EQ(AudioServicesRegisteredSoundCount(), registered);
}
