// The photo editor screen driven as a user would: tabs, the tools' controls, Apply, Cancel and
// Done, with the edits checked against the history's own composition of the untouched photo.
#include "overlay/photoedit/FYCropViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "overlay/photoedit/PhotoCropTool.h"
#include "overlay/photoedit/PhotoRotateTool.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/CGImage.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "ui/Xk2Device.h"

namespace {

// A picture whose pixels name where they came from (red x, green y), opaque or with alpha.
UIImagePtr picture(int width, int height, bool alpha = false,
                   UIImageOrientation orientation = UIImageOrientationUp) {
  // The cast comes first so that the whole byte count is worked out in size_t rather than int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // Coordinates wrap at 256, so x = 300 is stored as 44. The single pixel read further down
      // comes from near x = 50, short of the wrap.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 90;
      // With alpha the left half is fully clear: columns 0 to 19 of a 40 wide picture.
      p[3] = alpha && x < width / 2 ? 0 : 255;
      // Premultiplied data needs each colour to be no larger than its alpha, so a clear pixel has
      // to be all zero.
      if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
  }
  // An opaque picture carries no alpha channel, as a decoded JPEG does.
  CGImageRef image =
      CGImageCreateWithRGBA(pixels.data(), width, height, 0,
                            alpha ? kCGImageAlphaPremultipliedLast : kCGImageAlphaNoneSkipLast);
  // At scale 1 points and pixels are the same number. The orientation is only a tag on the image:
  // 40 x 30 stored pixels tagged Right report a size of 30 x 40.
  return UIImage::imageWithCGImage(std::move(image), 1, orientation);
}

// Compares bytes exactly, alpha included, and counts a null on either side as different, even two
// nulls. The size in points serves as the pixel count, so both pictures must be upright and at
// scale 1. Only width * 4 bytes of each row are read, which leaves out any padding.
bool samePixels(const UIImagePtr& a, const UIImagePtr& b) {
  if (!a || !b || a->size().width != b->size().width || a->size().height != b->size().height) {
    return false;
  }
  const auto w = static_cast<std::size_t>(a->size().width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(a->size().height); ++y) {
    for (std::size_t i = 0; i < w * 4; ++i) {
      if (a->CGImage()->row(y)[i] != b->CGImage()->row(y)[i]) return false;
    }
  }
  return true;
}

// Keeps each handed-over image instead of a flag, so a test can tell no call from one call and
// compare the image itself.
struct Recorder : FYCropViewControllerDelegate {
  std::vector<UIImagePtr> finished;
  int cancelled = 0;
  void cropViewController(FYCropViewController&, const UIImagePtr& image) override {
    finished.push_back(image);
  }
  void cropViewControllerDidCancel(FYCropViewController&) override { ++cancelled; }
};

// Puts an editor on screen inside its own navigation controller. The loop is declared first, so it
// is built before the window and the controllers and destroyed after them.
struct EditorFixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<FYCropViewController> editor = FYCropViewController::create();
  std::shared_ptr<UINavigationController> host;

  // Type 1 goes with an editor that is presented; the back arrow test, which pushes its editor,
  // sets 0 instead.
  explicit EditorFixture(UIImagePtr image, int type = 1) {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Delegate, image and type are all set before the editor is presented.
    editor->setDelegate(recorder);
    editor->setImage(std::move(image));
    editor->setType(type);
    host = std::make_shared<UINavigationController>(editor);
    EXPECT_TRUE(root->presentViewController(host, false));
    // Gives whatever the presentation scheduled a second of loop time before a test touches the
    // editor.
    loop.advance(1);
  }
  // Calls the tab bar's handler directly, as a tap would, with the tag for both numbers. The two
  // can differ: the Rotate tool's ratio 5 sits at position 4.
  void tab(int tag) { editor->barButtonClicked(*editor->tabbar(), tag, tag); }
  template <typename Tool>
  std::shared_ptr<Tool> tool() {
    // Null when no tool is open or when the open one is of another type, so check the result
    // before using it.
    return std::dynamic_pointer_cast<Tool>(editor->currentTool());
  }
};

}  // namespace

TEST(PhotoEditorScreen, DoneWithoutEditsReturnsTheUprightCopy) {
  const UIImagePtr turned = picture(40, 30, false, UIImageOrientationRight);
  EditorFixture f(turned);
  f.editor->done();
  ASSERT_EQ(f.recorder->finished.size(), 1u);
  const UIImagePtr& out = f.recorder->finished[0];
  // Even without an edit a new image comes back, since the turn is now in the pixels and no longer
  // in the orientation tag.
  EXPECT_NE(out, turned);
  EXPECT_EQ(out->imageOrientation(), UIImageOrientationUp);
  EXPECT_EQ(out->size().width, 30);
  EXPECT_EQ(out->size().height, 40);
  // The same object, not just equal pixels: the user gets exactly what the preview was showing.
  EXPECT_EQ(out, f.editor->previewImg()->image());
}

TEST(PhotoEditorScreen, CropThenTurnIsComposedFromTheUntouchedPhotoAndShownAsReturned) {
  EditorFixture f(picture(400, 300));
  f.tab(FYCropViewController::kCropToolTag);
  // Read before the loop advances, so the transform has to be set as soon as the tab is tapped,
  // not when the slide ends.
  EXPECT_TRUE(f.editor->tabbar()->transform().ty > 0) << "the tab bar slides away";
  // The crop rectangle appears only after the slide-in, so pc() would fail the check below without
  // this wait.
  f.loop.advance(0.5);
  auto crop = f.tool<PhotoCropTool>();
  ASSERT_TRUE(crop && crop->pc());
  crop->barButtonClicked(*crop->tabbar(), 2, 2);  // 1:1
  f.loop.advance(0.5);
  f.editor->oneditapply();
  f.loop.advance(0.5);
  ASSERT_EQ(f.editor->cmd().cmdlist().size(), 1u);
  const CGRect kept = f.editor->cmd().cmdlist()[0]->croprc;
  // The command is in image units, not screen points. The largest square in 400 x 300 has sides of
  // 300 and is centred, so it starts at (400 - 300) / 2 = 50.
  EXPECT_NEAR(kept.origin.x, 50, 0.5);
  EXPECT_NEAR(kept.size.width, 300, 0.5);
  EXPECT_NEAR(kept.size.height, 300, 0.5);

  f.tab(FYCropViewController::kRotateToolTag);
  f.loop.advance(0.5);
  auto turn = f.tool<PhotoRotateTool>();
  ASSERT_TRUE(turn && turn->pc());
  turn->rotatel();
  f.loop.advance(0.5);
  // While the tool is open the turn is just a transform on the preview; the picture itself has not
  // been redrawn.
  EXPECT_FALSE(CGAffineTransformIsIdentity(f.editor->previewImg()->transform()));
  f.editor->oneditapply();
  f.loop.advance(0.5);
  // Apply replaces the preview's image with one that is already turned. A transform left in place
  // would turn it a second time.
  EXPECT_TRUE(CGAffineTransformIsIdentity(f.editor->previewImg()->transform()));
  ASSERT_EQ(f.editor->cmd().cmdlist().size(), 2u);

  f.editor->done();
  ASSERT_EQ(f.recorder->finished.size(), 1u);
  const UIImagePtr& out = f.recorder->finished[0];
  EXPECT_EQ(out, f.editor->previewImg()->image());
  // Running both commands again on the original photo must give the same bytes, which shows that
  // the second edit was not drawn over the result of the first.
  EXPECT_TRUE(samePixels(out, f.editor->cmd().applycmd(f.editor->image())));
  // The square's top-left corner, turned a quarter left, is the bottom-left one.
  const std::uint8_t* p = out->CGImage()->row(static_cast<std::size_t>(out->size().height) - 1);
  // Source pixel (50, 0) gives red 50 and green 0. The slack of 2 allows for a crop origin that
  // went through screen points and may not be whole.
  EXPECT_NEAR(p[0], 50, 2);
  EXPECT_NEAR(p[1], 0, 2);
}

TEST(PhotoEditorScreen, CancelInsideAToolKeepsTheHistoryAndThePreview) {
  EditorFixture f(picture(200, 100));
  f.tab(FYCropViewController::kCropToolTag);
  f.loop.advance(0.5);
  // Applying an untouched crop still records a command for the whole picture, which gives the
  // history one entry for Cancel to preserve.
  f.editor->oneditapply();
  f.loop.advance(0.5);
  // Held so that the later comparison is by object: Cancel has to leave this very image in place.
  const UIImagePtr shown = f.editor->previewImg()->image();
  f.tab(FYCropViewController::kRotateToolTag);
  f.loop.advance(0.5);
  f.tool<PhotoRotateTool>()->rotatel();
  f.loop.advance(0.5);
  f.editor->oneditcancel();
  f.loop.advance(0.5);
  EXPECT_EQ(f.editor->cmd().cmdlist().size(), 1u);
  EXPECT_EQ(f.editor->previewImg()->image(), shown);
  // The turn made in the tool was only a transform, so dropping it is what undoes the turn on
  // screen.
  EXPECT_TRUE(CGAffineTransformIsIdentity(f.editor->previewImg()->transform()));
  EXPECT_TRUE(CGAffineTransformIsIdentity(f.editor->tabbar()->transform()));
  EXPECT_EQ(f.editor->currentTool(), nullptr);
  // A single item means that nothing the tool put on the bar is left behind.
  EXPECT_EQ(f.editor->bar()->items().size(), 1u);
}

// The result is in the coordinates of the rectangle's own parent, so rectangles from different
// parents cannot be compared without adding the parent's origin.
CGFloat bottomOf(CGRect r) { return r.origin.y + r.size.height; }

TEST(PhotoEditorScreen, TheBarsAndTheToolPanelsKeepClearOfTheInsetsOnEveryScreen) {
  for (const CGFloat height : {667.0, 812.0}) {  // without and with safe insets
    // Screen size and tall-screen detection are shared by the whole process. They change before
    // the editor is built and go back only after the inner block has destroyed it.
    UIScreen::mainScreen().setSize({375, height});
    resetTallScreenDetection();
    {
      EditorFixture f(picture(400, 300));
      // The fixture's window is 667 high, so on the taller screen it has to be stretched before
      // any frame is read.
      f.window->setFrame(CGRectMake(0, 0, 375, height));
      const CGFloat top = topSafeInset(), bottom = bottomSafeInset();
      const CGFloat barFoot = top + UINavigationBar::kBarHeight;
      // The bar under the status area, the preview under it, the tabs on the bottom inset.
      EXPECT_EQ(f.editor->bar()->frame().origin.y, top) << height;
      EXPECT_EQ(f.editor->previewImg()->frame().origin.y, barFoot) << height;
      const CGRect tabs = f.editor->tabbar()->frame();
      // The 80 points of tabs sit above the inset while the bar's background runs on to the screen
      // edge. With an inset of 34, a height of 812 puts the top at 812 - 80 - 34 = 698.
      EXPECT_EQ(tabs.origin.y, height - 80 - bottom) << height;
      EXPECT_EQ(bottomOf(tabs), height) << height;
      EXPECT_EQ(bottomOf(f.editor->previewImg()->frame()), tabs.origin.y) << height;

      // The Rotate panel covers the tabs; its row and the ratio bar stay above the indicator,
      // the preview between the bar and the panel.
      f.tab(FYCropViewController::kRotateToolTag);
      f.loop.advance(0.5);
      auto turn = f.tool<PhotoRotateTool>();
      ASSERT_TRUE(turn);
      const CGRect panel = turn->panel1()->frame();
      EXPECT_EQ(panel.origin.y, height - 120 - bottom) << height;
      EXPECT_EQ(bottomOf(panel), height) << height;
      // The button's frame is relative to the panel, hence the panel's origin in the sum.
      EXPECT_LE(panel.origin.y + bottomOf(turn->button2()->frame()), height - bottom) << height;
      // The preview only has to lie between the bar and the panel, while the tool's whole area,
      // checked next, must fill that space exactly.
      const CGRect preview = f.editor->previewImg()->frame();
      EXPECT_GE(preview.origin.y, barFoot) << height;
      EXPECT_LE(bottomOf(preview), panel.origin.y) << height;
      ASSERT_TRUE(turn->pc());
      EXPECT_EQ(turn->pc()->wholerc().origin.y, barFoot) << height;
      EXPECT_EQ(bottomOf(turn->pc()->wholerc()), panel.origin.y) << height;
      turn->showbar();
      f.loop.advance(0.5);
      // The opened ratio bar rests on the panel's top edge, so it cannot hide the panel's row of
      // buttons.
      EXPECT_EQ(bottomOf(turn->tabbar()->frame()), panel.origin.y) << height;
      // Cancel rather than Apply, so that the Crop part starts with an empty history and no open
      // tool.
      f.editor->oneditcancel();
      f.loop.advance(0.5);

      // The Crop panel likewise.
      f.tab(FYCropViewController::kCropToolTag);
      f.loop.advance(0.5);
      auto crop = f.tool<PhotoCropTool>();
      ASSERT_TRUE(crop);
      // This panel is 80 points high where the Rotate one is 120, so the picture area is taller
      // here.
      EXPECT_EQ(crop->panel1()->frame().origin.y, height - 80 - bottom) << height;
      EXPECT_EQ(bottomOf(crop->panel1()->frame()), height) << height;
      EXPECT_LE(crop->panel1()->frame().origin.y + bottomOf(crop->tabbar()->frame()),
                height - bottom)
          << height;
      ASSERT_TRUE(crop->pc());
      EXPECT_EQ(bottomOf(crop->pc()->wholerc()), crop->panel1()->frame().origin.y) << height;
      f.editor->oneditcancel();
      f.loop.advance(0.5);
      // Leaving a tool has to give the preview its place directly under the bar again.
      EXPECT_EQ(f.editor->previewImg()->frame().origin.y, barFoot) << height;
    }
    UIScreen::mainScreen().reset();
    resetTallScreenDetection();
  }
}

TEST(PhotoEditorScreen, ApplyBeforeTheRectangleOrGridExistsIsSafe) {
  EditorFixture f(picture(200, 100));
  // Crop: during the slide-in there is no rectangle to measure, so nothing is recorded.
  f.tab(FYCropViewController::kCropToolTag);
  // The loop has not advanced since the tab was tapped, so the slide-in is still under way.
  f.editor->oneditapply();
  EXPECT_TRUE(f.editor->cmd().cmdlist().empty());
  f.loop.advance(0.5);
  // Rotate: the slider and a ratio before the grid still give a finite command.
  f.tab(FYCropViewController::kRotateToolTag);
  auto turn = f.tool<PhotoRotateTool>();
  turn->slider()->setValue(0.5);
  // The handler is called by hand, because setting a slider's value from code is not a user
  // action.
  turn->sliderValue();
  // Tag 5 is 16:9. The rotate ratios are tagged from 1, so it stands at position 4.
  turn->barButtonClicked(*turn->tabbar(), 5, 4);
  f.editor->oneditapply();
  ASSERT_EQ(f.editor->cmd().cmdlist().size(), 1u);
  const PhotoEditCmd& cmd = *f.editor->cmd().cmdlist()[0];
  EXPECT_TRUE(std::isfinite(cmd.angle) && std::isfinite(cmd.croprc.size.width) &&
              std::isfinite(cmd.croprc.size.height));
  // More than 1 rules out the one-pixel size that a zero or NaN side would end up with.
  EXPECT_GT(cmd.croprc.size.width, 1);
  f.loop.advance(1);
  EXPECT_NE(f.editor->croppedImage(), nullptr);
}

TEST(PhotoEditorScreen, TransparentPhotosShowTheCheckerOpaqueOnesBlack) {
  // The first picture has a clear left half; the opaque one below has no alpha channel at all, and
  // the background follows from that.
  EditorFixture clear(picture(40, 30, true));
  ASSERT_TRUE(clear.editor->view()->backgroundColor());
  EXPECT_TRUE(clear.editor->view()->backgroundColor()->patternImage());
  EditorFixture opaque(picture(40, 30));
  ASSERT_TRUE(opaque.editor->view()->backgroundColor());
  EXPECT_FALSE(opaque.editor->view()->backgroundColor()->patternImage());
  EXPECT_EQ(opaque.editor->view()->backgroundColor()->red(), 0);
}

TEST(PhotoEditorScreen, CancelTellsTheDelegateTheBackArrowDoesNot) {
  EditorFixture presented(picture(40, 30), 1);
  presented.editor->bar()->topItem()->leftBarButtonItem()->trigger();
  EXPECT_EQ(presented.recorder->cancelled, 1);

  // Pushed on a navigation stack: the back arrow pops it and tells nobody.
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  auto root = std::make_shared<UIViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto recorder = std::make_shared<Recorder>();
  // A plain controller lies at the bottom of the stack, so the pushed editor has something to pop
  // back to. The fixture's editor is the bottom one itself.
  auto host = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  ASSERT_TRUE(root->presentViewController(host, false));
  loop.advance(0.5);
  auto editor = FYCropViewController::create();
  editor->setDelegate(recorder);
  editor->setImage(picture(40, 30));
  editor->setType(0);
  host->pushViewController(editor, false);
  loop.advance(0.5);
  ASSERT_TRUE(editor->isViewLoaded());
  EXPECT_TRUE(editor->bar()->topItem()->leftBarButtonItem()->image()) << "the back arrow";
  editor->bar()->topItem()->leftBarButtonItem()->trigger();
  loop.advance(1);
  // Only the plain controller is left, which shows that the arrow did pop the editor.
  EXPECT_EQ(host->viewControllers().size(), 1u);
  EXPECT_EQ(recorder->cancelled, 0);
  EXPECT_TRUE(recorder->finished.empty());
}

TEST(PhotoEditorScreen, ResizeStartsWithinTheLargestSideAndOkHandsTheRescaledPhoto) {
  // The longer side is brought down to 1280 and the other follows: 2000 * 1280 / 3000 = 853.3, so
  // 853. A picture that already fits keeps its size.
  const struct {
    int w, h, startW, startH;
  } rows[] = {{3000, 2000, 1280, 853}, {1000, 1000, 1000, 1000}, {1500, 1500, 1280, 1280}};
  for (const auto& row : rows) {
    const CGSize start = photoEditorResizeStart(picture(row.w, row.h));
    EXPECT_EQ(start.width, row.startW) << row.w << "x" << row.h;
    EXPECT_EQ(start.height, row.startH) << row.w << "x" << row.h;
  }
  EditorFixture f(picture(400, 300));
  f.editor->resize();
  ASSERT_TRUE(f.editor->mController());
  f.loop.advance(1);
  auto dialog = f.editor->mController();
  EXPECT_EQ(dialog->lable1->text(), "400");
  EXPECT_EQ(dialog->lable2->text(), "300");
  // Cancel first: nothing is handed over and the photo stays.
  dialog->btncancel->sendActionsForControlEvents(UIControlEventTouchUpInside);
  f.loop.advance(1);
  EXPECT_TRUE(f.recorder->finished.empty());
  EXPECT_EQ(f.editor->croppedImage()->size().width, 400);
  f.editor->resize();
  f.loop.advance(1);
  // Fetched again, because the first dialog has been closed and the second call may have made
  // another.
  dialog = f.editor->mController();
  dialog->btn2->sendActionsForControlEvents(UIControlEventTouchUpInside);  // width + 1
  dialog->btnok->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_FALSE(f.recorder->finished.empty());
  const UIImagePtr& out = f.recorder->finished.back();
  // One press makes the width 401 and the height follows the photo's ratio: 401 * 300 / 400 =
  // 300.75, rounded to 301.
  EXPECT_EQ(out->size().width, 401);
  EXPECT_EQ(out->size().height, 301);
}
