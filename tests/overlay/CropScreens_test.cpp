// The video crop screen, its tool panels, the trim screen and the crop preview, driven headless on
// the test run loop over a small generated movie.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>

#include "overlay/DVObj.h"
#include "overlay/QelAfterCropController.h"
#include "overlay/QelCropController.h"
#include "overlay/TrimViewController.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "tests/platform/media/MediaTestSupport.h"
#include "ui/Xk2Device.h"

namespace {

AVAssetPtr clip(double seconds) {
  movie_fixtures::MovieSpec spec;
  spec.width = 640;
  spec.height = 360;
  spec.frames = static_cast<int>(seconds * 30);
  spec.audioSeconds = seconds;
  return AVURLAsset::URLAssetWithURL(
      media_test::movie("crop" + std::to_string(static_cast<int>(seconds * 10)) + ".mp4", spec));
}

struct Recorder : QelCropDelegate {
  int calls = 0;
  DVObjPtr last;
  void cropfinish(const DVObjPtr& dobj) override {
    ++calls;
    last = dobj;
  }
};

struct CropScreen {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<QelCropController> screen = std::make_shared<QelCropController>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<UINavigationController> host;

  explicit CropScreen(const DVObjPtr& dobj) {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    screen->dobj = dobj;
    screen->delegate = recorder;
    host = std::make_shared<UINavigationController>(screen);
    root->presentViewController(host, false);
    settle();
  }
  ~CropScreen() {
    root->dismissViewController(false);
    loop.advance(1);
  }
  void settle() {
    loop.runUntilIdle();
    loop.advance(0.5);
    loop.runUntilIdle();
  }
  void tool(std::int64_t tag) { screen->barButtonClicked(*screen->tt, tag, 0); }
};

bool sameCropRect(CGRect a, CGRect b, double tolerance = 0.01) {
  return std::fabs(a.origin.x - b.origin.x) <= tolerance &&
         std::fabs(a.origin.y - b.origin.y) <= tolerance &&
         std::fabs(a.size.width - b.size.width) <= tolerance &&
         std::fabs(a.size.height - b.size.height) <= tolerance;
}

}  // namespace

TEST(QelCropController, OpensWithOneKeyOfTheWholePictureUnderTheRectangle) {
  auto dobj = std::make_shared<DVObj>(clip(3));
  CropScreen s(dobj);
  ASSERT_EQ(dobj->car.size(), 1u);  // the edited video's own track, not a copy
  EXPECT_TRUE(sameCropRect(dobj->car[0].rc, CGRectMake(0, 0, 640, 360)));
  EXPECT_TRUE(sameCropRect(s.screen->pc->frame(), s.screen->getrc(), 0.5));
  EXPECT_TRUE(s.screen->iskey());
  EXPECT_FALSE(s.screen->lab->isHidden());
  EXPECT_EQ(s.screen->sc->N(), 3);
}

TEST(QelCropController, TheStripAndTheToolsKeepClearOfTheBarsOnEveryScreen) {
  for (const CGFloat height : {667.0, 812.0}) {  // without and with safe insets
    UIScreen::mainScreen().setSize({375, height});
    resetTallScreenDetection();
    {
      CropScreen s(std::make_shared<DVObj>(clip(3)));
      const CGRect strip = s.screen->sc->frame();
      const CGRect tools = s.screen->tt->frame();
      // Under the navigation bar, whose bottom is the status area plus 44 points.
      EXPECT_EQ(strip.origin.y, topSafeInset() + 44) << height;
      // On the bottom inset, to the screen's foot; the picture ends above it.
      EXPECT_EQ(tools.origin.y, height - 60 - bottomSafeInset()) << height;
      EXPECT_EQ(tools.origin.y + tools.size.height, height) << height;
      EXPECT_LE(s.screen->prc.origin.y + s.screen->prc.size.height, tools.origin.y) << height;
      EXPECT_GE(s.screen->lab->frame().origin.y, strip.origin.y + strip.size.height) << height;
      // The aspect bar covers the tools.
      s.tool(kCropToolAspect);
      s.loop.advance(0.5);
      ASSERT_NE(s.screen->tabbar, nullptr);
      EXPECT_EQ(s.screen->tabbar->superview()->frame().origin.y, tools.origin.y) << height;
      // The preview: the player under the bar, Done above the home indicator.
      s.loop.advance(1);
      s.screen->next();
      s.settle();
      auto preview = std::dynamic_pointer_cast<QelAfterCropController>(s.host->topViewController());
      ASSERT_TRUE(preview);
      EXPECT_GE(preview->vview->frame().origin.y, topSafeInset() + 44) << height;
      int buttons = 0;
      for (const UIViewPtr& view : preview->view()->subviews()) {
        auto button = std::dynamic_pointer_cast<UIButton>(view);
        if (!button || button->titleForState(UIControlStateNormal) != "Done") continue;
        ++buttons;
        EXPECT_LE(button->frame().origin.y + button->frame().size.height,
                  height - bottomSafeInset() - 10)
            << height;
        EXPECT_LE(preview->vview->frame().origin.y + preview->vview->frame().size.height,
                  button->frame().origin.y)
            << height;
      }
      EXPECT_EQ(buttons, 1) << height;
    }
    UIScreen::mainScreen().reset();
    resetTallScreenDetection();
  }
}

TEST(QelCropController, BetweenTwoKeysTheRectangleGlidesWithTheKeySize) {
  auto dobj = std::make_shared<DVObj>(clip(3));
  dobj->car = {{0, CGRectMake(100, 100, 200, 200)}, {2, CGRectMake(300, 100, 200, 200)}};
  CropScreen s(dobj);
  s.screen->pc->setFrame(s.screen->track().viewRectForImageRect(CGRectMake(100, 100, 200, 200)));
  s.screen->updatekey(1);
  s.screen->dotm(1);
  EXPECT_FALSE(s.screen->iskey());
  EXPECT_TRUE(s.screen->lab->isHidden());
  EXPECT_TRUE(sameCropRect(s.screen->kitem().rc, CGRectMake(200, 100, 200, 200), 1));
  for (double snap : {0.05, 1.95}) {
    s.screen->dotm(snap);
    EXPECT_TRUE(s.screen->iskey()) << snap;
  }
  EXPECT_EQ(s.screen->lab2->text(), "00:01.9");
}

TEST(QelCropController, KeyToolsMoveBetweenKeysAndNeverDeleteTheFirst) {
  auto dobj = std::make_shared<DVObj>(clip(3));
  CropScreen s(dobj);
  // Delete on the first key, and off any key, leaves the track alone.
  s.tool(kCropToolDeleteKey);
  EXPECT_EQ(dobj->car.size(), 1u);
  // Next Key with one key goes 0.1 s before the end.
  s.tool(kCropToolNextKey);
  s.settle();
  EXPECT_NEAR(s.screen->sc->curTime(), 2.9, 0.05);
  // A move there adds a key in time order; Prev goes back to it from off a key.
  s.screen->pc->setFrame(s.screen->track().viewRectForImageRect(CGRectMake(0, 0, 320, 180)));
  s.screen->updatekey(1);
  s.screen->pc->setFrame(s.screen->track().viewRectForImageRect(CGRectMake(300, 100, 320, 180)));
  s.screen->updatekey(0);
  ASSERT_EQ(dobj->car.size(), 2u);
  EXPECT_NEAR(dobj->car[1].tm, 2.9, 0.05);
  s.screen->dotm(s.screen->sc->curTime());
  ASSERT_TRUE(s.screen->iskey());
  s.tool(kCropToolDeleteKey);
  EXPECT_EQ(dobj->car.size(), 1u);
  EXPECT_FALSE(s.screen->iskey());
}

TEST(QelCropController, AspectsRestartTheTrackAndCustomKeepsIt) {
  auto dobj = std::make_shared<DVObj>(clip(3));
  CropScreen s(dobj);
  dobj->car.push_back({2, CGRectMake(0, 0, 640, 360)});
  s.tool(kCropToolAspect);
  s.settle();
  ASSERT_TRUE(s.screen->tabbar);
  s.screen->barButtonClicked(*s.screen->tabbar, 2, 2);  // 1:1
  s.settle();
  s.settle();  // the rectangle shown, then the panel closed
  ASSERT_EQ(dobj->car.size(), 1u);
  EXPECT_TRUE(sameCropRect(dobj->car[0].rc, CGRectMake(140, 0, 360, 360)));
  EXPECT_TRUE(s.screen->pc->keepingAspectRatio());
  EXPECT_FALSE(s.screen->tabbar->window());  // the panel closed
  dobj->car.push_back({1.5f, CGRectMake(10, 0, 360, 360)});
  s.tool(kCropToolAspect);
  s.settle();
  s.screen->barButtonClicked(*s.screen->tabbar, 0, 0);  // Custom
  s.settle();
  EXPECT_EQ(dobj->car.size(), 2u);
  EXPECT_FALSE(s.screen->pc->keepingAspectRatio());
}

TEST(QelCropController, SlowAndTrimRebuildTheVideoAndKeepOnlyTheFirstKey) {
  auto dobj = std::make_shared<DVObj>(clip(3));
  CropScreen s(dobj);
  dobj->car.push_back({2, CGRectMake(10, 10, 320, 180)});
  // Closing Slow without a move changes nothing.
  s.tool(kCropToolSlow);
  s.settle();
  EXPECT_EQ(s.screen->dlab->text(), "Speed: 1.0");
  s.screen->goclose();
  EXPECT_EQ(dobj->rate, 0);
  EXPECT_EQ(dobj->car.size(), 2u);
  s.screen->newrate = 2;
  s.screen->goclose();
  s.settle();
  EXPECT_EQ(dobj->rate, 2);
  EXPECT_EQ(dobj->car.size(), 1u);
  EXPECT_NEAR(s.screen->sc->duration(), 1.5, 0.05);

  // A trim that keeps nothing: the edited video is gone, and the screen works on nothing.
  auto trim = std::make_shared<TrimViewController>();
  trim->st = 5;
  trim->et = 6;
  trim->mode = 0;
  s.screen->subevent(std::any(trim), 3);  // another index: nothing
  EXPECT_EQ(dobj->et, 0);
  s.screen->subevent(std::any(trim), kTrimResultEvent);
  s.settle();
  EXPECT_EQ(dobj->et, 6);
  EXPECT_EQ(s.screen->sc->N(), 0);
  s.tool(kCropToolNextKey);
  s.tool(kCropToolPrevKey);
  s.tool(kCropToolDeleteKey);
  s.screen->dotm(0.5);
  s.settle();
  EXPECT_EQ(dobj->car.size(), 1u);
}

TEST(QelCropController, NextShowsThePreviewAndDoneHandsTheEditedVideoBack) {
  auto dobj = std::make_shared<DVObj>(clip(2));
  CropScreen s(dobj);
  s.screen->next();
  s.settle();
  auto preview = std::dynamic_pointer_cast<QelAfterCropController>(s.host->topViewController());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->dobj, dobj);
  ASSERT_TRUE(dobj->item);
  preview->back();
  s.settle();
  EXPECT_EQ(s.host->topViewController(), s.screen);
  s.screen->next();
  s.settle();
  preview = std::dynamic_pointer_cast<QelAfterCropController>(s.host->topViewController());
  ASSERT_TRUE(preview);
  preview->cropdone();
  s.settle();
  EXPECT_EQ(s.recorder->calls, 1);
  EXPECT_EQ(s.recorder->last, dobj);
}

namespace {

struct TrimResult : SubEventDelegate {
  int calls = 0;
  float st = -1, et = -1;
  int mode = -1;
  void subevent(const std::any& object, int index) override {
    if (index != kTrimResultEvent) return;
    ++calls;
    auto trim = std::any_cast<std::shared_ptr<TrimViewController>>(object);
    st = trim->st;
    et = trim->et;
    mode = trim->mode;
  }
};

struct TrimScreen {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<TrimViewController> screen;
  std::shared_ptr<TrimResult> result = std::make_shared<TrimResult>();

  TrimScreen(const AVAssetPtr& asset, float st, float et, int mode) {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    screen = std::make_shared<TrimViewController>();
    screen->asset = asset;
    screen->st = st;
    screen->et = et;
    screen->mode = mode;
    screen->delegate = result;
    auto host = std::make_shared<UINavigationController>(screen);
    host->navigationBar()->setTranslucent(false);
    std::string why;
    EXPECT_TRUE(loadViewFromInterfaceFile(*screen, kTrimInterfaceFile, &why)) << why;
    root->presentViewController(host, false);
    loop.runUntilIdle();
    loop.advance(0.5);
    loop.runUntilIdle();
  }
};

}  // namespace

TEST(TrimViewController, EntryRangesLengthsAndButtons) {
  const AVAssetPtr ten = clip(10);
  struct Case {
    float st, et;
    int mode;
    float wantSt, wantEt;
    const char* length;
  } cases[] = {
      {0, 0, 0, 0, 10, "< 10.0 s >"},  // both 0: the whole clip
      {12, 5, 0, 0, 5, "< 5.0 s >"},   // a start past the end starts at 0
      {2, 40, 0, 2, 10, "< 8.0 s >"},  // an end past it ends at the end
      {2, 5, 1, 2, 5, "< 7.0 s >"},    // cut
      {2, 5, 0, 2, 5, "< 3.0 s >"},    // keep
  };
  for (const Case& c : cases) {
    TrimScreen s(ten, c.st, c.et, c.mode);
    ASSERT_TRUE(s.screen->sc);
    EXPECT_FLOAT_EQ(s.screen->sc->st(), c.wantSt) << c.st;
    EXPECT_FLOAT_EQ(s.screen->sc->et(), c.wantEt) << c.st;
    EXPECT_EQ(s.screen->sc->mode(), c.mode) << c.st;
    EXPECT_EQ(s.screen->textk->text(), c.length) << c.st;
  }
  TrimScreen s(ten, 0, 0, 0);
  // At the play position equal to the start, "End here" is off; at the end, "Start here".
  s.screen->sc->setPlayTime(0);
  s.screen->updateUI();
  EXPECT_FALSE(s.screen->btnr->isEnabled());
  EXPECT_TRUE(s.screen->btnl->isEnabled());
  s.screen->sc->setPlayTime(10);
  s.screen->updateUI();
  EXPECT_FALSE(s.screen->btnl->isEnabled());
  EXPECT_EQ(s.screen->textc->text(), "00:10.0");
}

TEST(TrimViewController, DoneKeepsATenthOfASecondAndCancelSendsNothing) {
  const AVAssetPtr ten = clip(10);
  {
    TrimScreen s(ten, 5.0f, 5.05f, 0);
    s.screen->done();
    s.loop.advance(1);  // the dismissal ends and lets the screen go
    EXPECT_EQ(s.result->calls, 1);
    EXPECT_NEAR(s.result->st, 4.95, 1e-4);
    EXPECT_NEAR(s.result->et, 5.05, 1e-4);
  }
  {
    TrimScreen s(ten, 0.02f, 0.05f, 1);
    s.screen->done();
    s.loop.advance(1);
    EXPECT_NEAR(s.result->st, 0.02, 1e-4);
    EXPECT_NEAR(s.result->et, 0.12, 1e-4);
    EXPECT_EQ(s.result->mode, 1);
  }
  {
    // The whole clip marked and cut: a tenth of a second stays, never a video of nothing.
    TrimScreen s(ten, 0, 0, 1);
    EXPECT_EQ(s.screen->textk->text(), "< 0.0 s >");
    s.screen->done();
    s.loop.advance(1);
    EXPECT_EQ(s.result->mode, 1);
    EXPECT_NEAR(s.result->st, 0, 1e-4);
    EXPECT_NEAR(s.result->et, 9.9, 1e-4);
  }
  {
    TrimScreen s(ten, 2, 5, 0);
    s.screen->cancel();
    s.loop.advance(1);
    EXPECT_EQ(s.result->calls, 0);
    EXPECT_FALSE(s.screen->vview);
  }
}

// The marker's drag ends at 2.5 s: the large strip glides there (the labels show the new time at
// once) and, at rest, "Start here" puts the start mark under the strip's centre.
TEST(TrimViewController, TheLargeStripComesToRestAtTheMarkersTimeWithTheStartUnderItsCentre) {
  TrimScreen s(clip(10), 0, 0, 0);
  HVScrubber& strip = *s.screen->rub;
  ASSERT_EQ(strip.N(), 10);
  s.screen->sc->setPlayTime(2.5f);  // as the bar does before it reports the lift
  s.screen->ontm(2.5f, 2);
  EXPECT_EQ(s.screen->textc->text(), "00:02.5");
  s.loop.advance(0.1);
  EXPECT_TRUE(strip.isScrollAnimating());
  EXPECT_LT(strip.curTime(), 2.5f);
  s.loop.advance(UIScrollView::kScrollAnimationDuration);
  EXPECT_FALSE(strip.isScrollAnimating());
  EXPECT_NEAR(strip.curTime(), 2.5, 1e-3);
  s.screen->ontleft();
  EXPECT_NEAR(strip.getStartTime(), 2.5, 1e-6);
  EXPECT_EQ(s.screen->textl->text(), "00:02.5");
  // The start handle ends one point past the start's position.
  const double startMark = CGRectGetMaxX(strip.regions().lv->frame()) - 1;
  EXPECT_NEAR(startMark, strip.contentOffset().x + strip.bounds().size.width / 2, 1e-3);
}
