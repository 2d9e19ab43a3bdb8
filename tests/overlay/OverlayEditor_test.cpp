// The overlay editor screen on fake video sides: layout at start, the key tools through the
// tool bar, the faults a sample can bring (no duration, no frames, an empty placement list),
// the blend-mode panel and what the edit screens hand back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "faceswap/ImageClone.h"
#include "overlay/QelMainController.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "ui/Xk2Device.h"

namespace {

UIImagePtr flatImage(int width, int height, std::uint8_t red, std::uint8_t green,
                     std::uint8_t blue) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 255);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = red;
    pixels[i + 1] = green;
    pixels[i + 2] = blue;
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

struct FakeVideo : OverlayVideo {
  double length = 4;
  CGSize size{320, 180};
  bool frames = true;
  std::uint8_t red = 200, green = 40, blue = 40;
  mutable std::vector<double> asked;
  double duration() const override { return length; }
  CGSize renderSize() const override { return size; }
  UIImagePtr frameAt(double seconds) const override {
    asked.push_back(seconds);
    if (!frames) return nullptr;
    return flatImage(static_cast<int>(size.width), static_cast<int>(size.height), red, green, blue);
  }
};

bool finiteRect(CGRect r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

struct EditorFixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<QelMainController> editor = std::make_shared<QelMainController>();
  std::shared_ptr<FakeVideo> fore = std::make_shared<FakeVideo>();
  std::shared_ptr<FakeVideo> back = std::make_shared<FakeVideo>();
  std::vector<int> edits;
  int pauses = 0;

  EditorFixture() {
    fore->size = CGSizeMake(160, 160);
    fore->green = 200;
    OverlayEditorServices services;
    services.editSide = [this](QelMainController&, int side) { edits.push_back(side); };
    services.pause = [this](QelMainController&) { ++pauses; };
    editor->setServices(services);
  }
  // Shows the editor with the mode and sides already set.
  void show() {
    auto navigation = std::make_shared<UINavigationController>(editor);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    loop.runUntilIdle();
  }
  void tool(std::int64_t tag) { editor->barButtonClicked(*editor->tt, tag, 0); }
  // Moves the rectangle view as a drag would report it.
  void moveRectangle(CGFloat dx, CGFloat dy, int resize = 0, CGFloat grow = 0) {
    CGRect f = editor->pc->frame();
    f.origin.x += dx;
    f.origin.y += dy;
    f.size.width += grow;
    f.size.height += grow;
    editor->cropRectViewDidBeginEditing(*editor->pc);
    editor->pc->setFrame(f);
    editor->cropRectViewEditingChanged(*editor->pc, resize);
    editor->cropRectViewDidEndEditing(*editor->pc);
  }
  void slideTo(float value) {
    editor->touchBeganProgress();
    editor->progressSlider->setValue(value);
    editor->changeProgress();
    editor->updateProgress();
  }
};

TEST(OverlayEditor, OpensAtTimeZeroWithTheDefaultKeyAndTheDimmedResult) {
  EditorFixture f;
  f.editor->setType(0);
  f.editor->setForeItem(f.fore);
  f.editor->setBackItem(f.back);
  f.fore->length = 6;  // longer than the background: the composition is the background's
  f.show();
  EXPECT_FLOAT_EQ(f.editor->totaldur(), 4.0f);
  EXPECT_EQ(f.editor->rightTimeLabel->text(), "00:00/00:04");
  ASSERT_EQ(f.editor->keys().keys().size(), 1u);
  // A square foreground on a 16:9 background: half the background's height, centred.
  const CGRect key = f.editor->keys().keys()[0].rc;
  EXPECT_FLOAT_EQ(key.size.height, 90);
  EXPECT_FLOAT_EQ(key.size.width, 90);
  EXPECT_FLOAT_EQ(key.origin.x, 115);
  EXPECT_FLOAT_EQ(key.origin.y, 45);
  EXPECT_TRUE(f.editor->keys().onKey());
  EXPECT_FALSE(f.editor->lab->isHidden());
  ASSERT_NE(f.editor->result(), nullptr);
  EXPECT_FALSE(f.editor->preview->isHidden());
  EXPECT_NEAR(f.editor->pc->alpha(), 0.2, 1e-6);
  // The rectangle sits over the key where the background is shown.
  const CGRect shown = f.editor->keys().viewRectForImageRect(key);
  EXPECT_NEAR(f.editor->pc->frame().origin.x, shown.origin.x, 1);
  EXPECT_NEAR(f.editor->pc->frame().size.width, shown.size.width, 1);
}

TEST(OverlayEditor, KeyToolsMoveThroughTheKeysAnEditAdds) {
  EditorFixture f;
  f.editor->setType(0);
  f.editor->setForeItem(f.fore);
  f.editor->setBackItem(f.back);
  f.show();
  f.moveRectangle(10, 0);  // at 0 s: overwrites the first key
  EXPECT_EQ(f.editor->keys().keys().size(), 1u);
  EXPECT_TRUE(f.editor->cropchanged());
  f.slideTo(0.5f);  // 2 s
  EXPECT_FLOAT_EQ(f.editor->curtm(), 2.0f);
  EXPECT_EQ(f.editor->rightTimeLabel->text(), "00:02/00:04");
  EXPECT_FALSE(f.editor->keys().onKey());
  EXPECT_TRUE(f.editor->lab->isHidden());
  f.moveRectangle(30, 10);
  ASSERT_EQ(f.editor->keys().keys().size(), 2u);
  EXPECT_FLOAT_EQ(f.editor->keys().keys()[1].tm, 2.0f);
  f.tool(QelMainController::kPrevKey);
  EXPECT_FLOAT_EQ(f.editor->curtm(), 0.0f);
  EXPECT_EQ(f.editor->rightTimeLabel->text(), "00:00/00:04");
  EXPECT_GE(f.pauses, 1);  // every tool pauses the player first
  f.tool(QelMainController::kNextKey);
  EXPECT_FLOAT_EQ(f.editor->curtm(), 2.0f);
  // A deleted key makes the movie a Share saved stale.
  f.editor->setVsaved(true);
  f.tool(QelMainController::kDeleteKey);
  EXPECT_EQ(f.editor->keys().keys().size(), 1u);
  EXPECT_FALSE(f.editor->vsaved());
  // The first key is never deleted, and nothing changes.
  f.editor->setVsaved(true);
  f.tool(QelMainController::kPrevKey);
  f.tool(QelMainController::kDeleteKey);
  EXPECT_EQ(f.editor->keys().keys().size(), 1u);
  EXPECT_TRUE(f.editor->vsaved());
  // With one key, Next goes near the end, where a second key can be set.
  f.tool(QelMainController::kNextKey);
  EXPECT_NEAR(f.editor->curtm(), 3.9, 1e-5);
}

TEST(OverlayEditor, ASampleWithoutDurationOrFramesShowsNoNaN) {
  EditorFixture f;
  f.fore->length = 0;
  f.back->length = 0;
  f.fore->frames = false;
  f.editor->setType(0);
  f.editor->setForeItem(f.fore);
  f.editor->setBackItem(f.back);
  f.show();
  EXPECT_EQ(f.editor->totaldur(), 0.0f);
  EXPECT_EQ(f.editor->rightTimeLabel->text(), "00:00/00:00");
  EXPECT_EQ(f.editor->progressSlider->value(), 0.0f);
  ASSERT_EQ(f.editor->keys().keys().size(), 1u);
  // No foreground frame: the key takes the render size's shape (16:9 of 320 x 180).
  const CGRect key = f.editor->keys().keys()[0].rc;
  EXPECT_TRUE(finiteRect(key));
  EXPECT_NEAR(key.size.width / key.size.height, 16.0 / 9, 1e-3);
  EXPECT_TRUE(finiteRect(f.editor->pc->frame()));
  // Next Key on a composition shorter than 0.1 s stays at 0.
  f.tool(QelMainController::kNextKey);
  EXPECT_EQ(f.editor->curtm(), 0.0f);
  f.slideTo(1);
  EXPECT_EQ(f.editor->curtm(), 0.0f);
  EXPECT_EQ(f.editor->rightTimeLabel->text(), "00:00/00:00");
  // No frame to paste: nothing shown, no crash.
  EXPECT_EQ(f.editor->result(), nullptr);
}

TEST(OverlayEditor, GivenPlacementKeysAreTakenWholeOrNotAtAll) {
  struct Case {
    std::vector<CropItem> given;
    std::size_t keys;
  } cases[] = {
      {{}, 1},  // an empty list from a sample: the default key
      {{{0, CGRectMake(10, 10, 100, 60)}, {2, CGRectMake(50, 20, 100, 60)}}, 2},
      {{{0, CGRectMake(10, 10, 100, 60)}, {2, CGRectMake(250, 20, 100, 60)}}, 1},  // outside
  };
  for (const Case& c : cases) {
    EditorFixture f;
    f.editor->setType(2);
    f.editor->setOrgforeImage(flatImage(100, 60, 20, 200, 20));
    f.editor->setBackItem(f.back);
    f.editor->setOrgPos(c.given);
    f.show();
    EXPECT_EQ(f.editor->keys().keys().size(), c.keys);
    EXPECT_TRUE(finiteRect(f.editor->keys().current().rc));
  }
}

TEST(OverlayEditor, TheModePanelClosesOnEveryChoiceAndOnATapBesideIt) {
  EditorFixture f;
  f.editor->setType(1);
  f.editor->setForeItem(f.fore);
  f.editor->setOrgbackImage(flatImage(320, 180, 30, 30, 200));
  f.show();
  const std::size_t views = f.editor->view()->subviews().size();
  f.tool(QelMainController::kMode);
  f.loop.advance(0.4);
  ASSERT_NE(f.editor->tabbar, nullptr);
  EXPECT_EQ(f.editor->view()->subviews().size(), views + 1);
  // The current mode chosen again still closes the panel and sets the clone mode; the movie
  // a Share saved still holds.
  f.editor->setVsaved(true);
  setCloneMode(kCloneModePlain);
  f.editor->barButtonClicked(*f.editor->tabbar, 0, 0);
  f.loop.advance(0.4);
  f.loop.runUntilIdle();
  EXPECT_EQ(f.editor->view()->subviews().size(), views);
  EXPECT_EQ(cloneMode(), kCloneModeMixed);
  EXPECT_TRUE(f.editor->vsaved());
  // Another mode makes the saved movie stale: the next Share exports again.
  f.tool(QelMainController::kMode);
  f.loop.advance(0.4);
  f.editor->barButtonClicked(*f.editor->tabbar, 2, 2);
  f.loop.advance(0.4);
  f.loop.runUntilIdle();
  EXPECT_EQ(f.editor->curmode(), 2);
  EXPECT_EQ(cloneMode(), kCloneModePlain);
  EXPECT_FALSE(f.editor->vsaved());
  // A tap on the full-screen button beside the bar closes it without a change.
  f.tool(QelMainController::kMode);
  f.loop.advance(0.4);
  f.window->sendTouch(UITouchPhaseBegan, CGPointMake(180, 200));
  f.window->sendTouch(UITouchPhaseEnded, CGPointMake(180, 200));
  f.loop.advance(0.4);
  f.loop.runUntilIdle();
  EXPECT_EQ(f.editor->view()->subviews().size(), views);
  EXPECT_EQ(f.editor->curmode(), 2);
  setCloneMode(kCloneModeMixed);
}

TEST(OverlayEditor, TheModePanelCoversTheToolBarOnEveryScreen) {
  for (const CGFloat height : {667.0, 812.0}) {  // without and with safe insets
    UIScreen::mainScreen().setSize({375, height});
    resetTallScreenDetection();
    {
      EditorFixture f;
      f.window->setFrame(CGRectMake(0, 0, 375, height));
      f.editor->setType(1);
      f.editor->setForeItem(f.fore);
      f.editor->setOrgbackImage(flatImage(320, 180, 30, 30, 200));
      f.show();
      f.tool(QelMainController::kMode);
      f.loop.advance(0.4);
      ASSERT_NE(f.editor->tabbar, nullptr);
      UIView* panel = f.editor->tabbar->superview();
      ASSERT_NE(panel, nullptr);
      const CGRect covered = panel->frame();
      const CGRect tools = f.editor->tt->frame();
      EXPECT_EQ(covered.origin.y, tools.origin.y) << height;
      EXPECT_EQ(covered.origin.y + covered.size.height, height) << height;
      // The bar's items keep the top of the panel, above the home indicator.
      EXPECT_EQ(f.editor->tabbar->frame().origin.y, 0) << height;
    }
    UIScreen::mainScreen().reset();
    resetTallScreenDetection();
  }
}

TEST(OverlayEditor, ReturningFromAnEditorStartsTheKeysAgainAtTimeZero) {
  EditorFixture f;
  f.editor->setType(2);
  UIImagePtr original = flatImage(100, 100, 20, 200, 20);
  f.editor->setOrgforeImage(original);
  f.editor->setBackItem(f.back);
  f.show();
  f.slideTo(0.5f);
  f.moveRectangle(20, 0);
  ASSERT_EQ(f.editor->keys().keys().size(), 2u);
  f.editor->setVsaved(true);
  // Edit F on a picture opens the photo editor on the whole picture.
  f.tool(QelMainController::kEditForeground);
  f.loop.advance(0.5);
  EXPECT_TRUE(f.edits.empty());
  auto presented =
      std::dynamic_pointer_cast<UINavigationController>(f.editor->presentedViewController());
  ASSERT_NE(presented, nullptr);
  auto photoEditor =
      std::dynamic_pointer_cast<FYCropViewController>(presented->topViewController());
  ASSERT_NE(photoEditor, nullptr);
  // Cancel changes nothing.
  f.editor->cropViewControllerDidCancel(*photoEditor);
  f.loop.advance(0.5);
  EXPECT_EQ(f.editor->keys().keys().size(), 2u);
  EXPECT_EQ(f.editor->orgforeImage(), original);
  // A wide picture comes back from the photo editor.
  f.tool(QelMainController::kEditForeground);
  f.loop.advance(0.5);
  presented =
      std::dynamic_pointer_cast<UINavigationController>(f.editor->presentedViewController());
  ASSERT_NE(presented, nullptr);
  photoEditor = std::dynamic_pointer_cast<FYCropViewController>(presented->topViewController());
  ASSERT_NE(photoEditor, nullptr);
  f.editor->cropViewController(*photoEditor, flatImage(200, 50, 20, 200, 20));
  f.loop.advance(0.5);
  EXPECT_EQ(f.editor->presentedViewController(), nullptr);
  EXPECT_EQ(f.editor->keys().keys().size(), 1u);
  EXPECT_EQ(f.editor->curtm(), 0.0f);
  EXPECT_TRUE(f.editor->cropchanged());
  EXPECT_FALSE(f.editor->vsaved());
  EXPECT_FLOAT_EQ(f.editor->keys().keys()[0].rc.size.width, 160);  // half the background wide
  EXPECT_EQ(f.editor->rightTimeLabel->text(), "00:00/00:04");
  // Edit B on the video side goes to the crop screen, which hands back a new background.
  f.tool(QelMainController::kEditBackground);
  EXPECT_EQ(f.edits, std::vector<int>{1});
  auto shorter = std::make_shared<FakeVideo>();
  shorter->length = 2;
  f.editor->videoEdited(shorter);
  EXPECT_EQ(f.editor->backItem(), shorter);
  EXPECT_FLOAT_EQ(f.editor->totaldur(), 2.0f);
  EXPECT_NE(f.editor->orgforeImage(), original);
}

}  // namespace

namespace {

TEST(OverlayEditor, PlayAndShareDoNothingWithoutAComposedItem) {
  // A sample file may carry a mode outside 0 to 2: the frames show as mode 2, nothing composes.
  EditorFixture f;
  f.editor->setType(5);
  f.editor->setOrgforeImage(flatImage(100, 100, 20, 200, 20));
  f.editor->setBackItem(f.back);
  f.show();
  ASSERT_NE(f.editor->result(), nullptr);
  setPreviewBlend(1);
  f.editor->doPlay();
  f.editor->share();
  f.loop.advance(0.5);
  EXPECT_EQ(f.editor->curitem(), nullptr);
  EXPECT_EQ(f.editor->player, nullptr);
  EXPECT_EQ(getPreviewBlend(), 1);
  EXPECT_FALSE(UIWindow::isIgnoringInteractionEvents());
  EXPECT_EQ(f.editor->presentedViewController(), nullptr);
}

}  // namespace
