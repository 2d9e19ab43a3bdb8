// The editor's Edit F/B on a video side through the application's services: the crop screen
// opens on a copy of the side's edited video, Cancel leaves the side as it was, Done hands the
// edited video back to the editor that opened it.
#include "overlay/OverlayServices.h"

#include <gtest/gtest.h>

#include <memory>

#include "overlay/OverlayEditedVideo.h"
#include "overlay/QelCropController.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

// Builds a 60-frame movie whose single crop key, at time 0, covers the whole picture, so a side
// made 320 by 240 also renders at 320 by 240. The rebuild of the item is checked with EXPECT
// because a gtest ASSERT returns nothing and so can't stand in a function that returns a value.
std::shared_ptr<OverlayEditedVideo> servicesSide(const std::string& name, int width, int height) {
  movie_fixtures::MovieSpec spec;
  spec.width = width;
  spec.height = height;
  spec.frames = 60;
  auto dobj = std::make_shared<DVObj>(AVURLAsset::URLAssetWithURL(media_test::movie(name, spec)));
  dobj->car = {{0, CGRectMake(0, 0, width, height)}};
  EXPECT_TRUE(dobj->recreateItem());
  return std::make_shared<OverlayEditedVideo>(dobj);
}

// The loop is the first member, so it exists before the window and the screens and is destroyed
// after them.
struct ServicesEditor {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<QelMainController> editor = std::make_shared<QelMainController>();
  std::shared_ptr<OverlayEditedVideo> fore = servicesSide("services_fore.mp4", 320, 240);
  std::shared_ptr<OverlayEditedVideo> back = servicesSide("services_back.mp4", 640, 360);

  ServicesEditor() {
    editor->setServices(overlayEditorServices());
    editor->setType(0);
    editor->setForeItem(fore);
    editor->setBackItem(back);
    window->setRootViewController(std::make_shared<UINavigationController>(editor));
    window->makeKeyAndVisible();
    settle();
  }
  // Drains the waiting work, moves the clock half a second so that timed steps can come due, then
  // drains what those steps queued. It must run after a screen is opened or left, before
  // cropScreen is asked.
  void settle() {
    loop.runUntilIdle();
    loop.advance(0.5);
    loop.runUntilIdle();
  }
  // The crop screen the editor presented, or null.
  std::shared_ptr<QelCropController> cropScreen() {
    // The editor sits in a navigation controller too, so finding a host proves nothing yet; the
    // second cast tells a crop screen from the editor.
    auto host = std::dynamic_pointer_cast<UINavigationController>(
        UIViewController::topMostViewController());
    if (!host) return nullptr;
    return std::dynamic_pointer_cast<QelCropController>(host->topViewController());
  }
};

}  // namespace

TEST(OverlayServices, EditSideOpensTheCropScreenOnACopyAndCancelLeavesTheSide) {
  ServicesEditor s;
  for (int side : {0, 1}) {
    s.editor->editSide(side);
    s.settle();
    auto screen = s.cropScreen();
    ASSERT_NE(screen, nullptr) << "side " << side;
    const auto& opened = side == 0 ? s.fore : s.back;
    ASSERT_NE(screen->dobj, nullptr);
    // The screen works on another object over the same asset: new keys can't reach the side, and
    // the movie itself is shared.
    EXPECT_NE(screen->dobj, opened->dobj());
    EXPECT_EQ(screen->dobj->ass, opened->dobj()->ass);
    screen->backButtonPressed();
    s.settle();
    EXPECT_EQ(s.cropScreen(), nullptr);
    // Pointers are compared, so even an equal replacement of a side would fail here.
    EXPECT_EQ(s.editor->foreItem(), s.fore);
    EXPECT_EQ(s.editor->backItem(), s.back);
  }
}

TEST(OverlayServices, DoneHandsTheEditedVideoBackToTheEditor) {
  ServicesEditor s;
  // Moves off the start first, so that the later check for time 0 shows that finishing the crop
  // rewinds the editor.
  s.editor->gotime(1);
  s.editor->editSide(0);
  s.settle();
  auto screen = s.cropScreen();
  ASSERT_NE(screen, nullptr);
  // What the crop preview's Done hands over: the copy, cropped to its left half.
  DVObjPtr edited = screen->dobj;
  // Half of the 320-pixel width is 160. The item has to be rebuilt after the keys change, and the
  // render width of 160 is checked on the editor's side below.
  edited->car = {{0, CGRectMake(0, 0, 160, 240)}};
  ASSERT_TRUE(edited->recreateItem());
  // The screen holds its opener weakly, so it has to be locked before the call.
  auto opener = screen->delegate.lock();
  ASSERT_NE(opener, nullptr);
  opener->cropfinish(edited);
  auto now = std::dynamic_pointer_cast<OverlayEditedVideo>(s.editor->foreItem());
  ASSERT_NE(now, nullptr);
  // The editor wraps the very object it was handed, not another copy of it.
  EXPECT_EQ(now->dobj(), edited);
  EXPECT_EQ(now->renderSize().width, 160);
  EXPECT_EQ(s.editor->backItem(), s.back);
  EXPECT_EQ(s.editor->curtm(), 0);
  screen->backButtonPressed();
  s.settle();
}

TEST(OverlayServices, ASideThatIsNoEditedVideoOpensNothing) {
  ServicesEditor s;
  // A valid side that can report its length and size but is no OverlayEditedVideo, so it offers no
  // DVObj for the crop screen to copy.
  struct Plain : OverlayVideo {
    double duration() const override { return 2; }
    CGSize renderSize() const override { return CGSizeMake(64, 64); }
    UIImagePtr frameAt(double) const override { return nullptr; }
  };
  s.editor->setForeItem(std::make_shared<Plain>());
  s.editor->editSide(0);
  s.settle();
  EXPECT_EQ(s.cropScreen(), nullptr);
}
