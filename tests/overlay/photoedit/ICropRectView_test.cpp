/*
 * Drags a crop rectangle by sending touches through a real window, then checks where it stops and
 * what its delegate hears. The fixture puts the view straight into the window, so touch points,
 * frames and limits share one coordinate system. Each drag is one begin, ten moves and one end,
 * and the log shortens the change reports to one entry per run. The last test renders the window
 * and reads pixels instead.
 */
#include "overlay/photoedit/ICropRectView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

struct Log : ICropRectViewDelegate {
  std::vector<std::string> calls;
  void cropRectViewDidBeginEditing(ICropRectView&) override { calls.push_back("begin"); }
  void cropRectViewEditingChanged(ICropRectView&, int resize) override {
    // The empty test has to come first, since back() on an empty vector is undefined. Repeats are
    // dropped, so ten moves log a single "move".
    if (calls.empty() || calls.back() != (resize ? "resize" : "move"))
      calls.push_back(resize ? "resize" : "move");
  }
  void cropRectViewDidEndEditing(ICropRectView&) override { calls.push_back("end"); }
};

struct Fixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<ICropRectView> view = ICropRectView::create(CGRectMake(50, 100, 200, 150));
  std::shared_ptr<Log> log = std::make_shared<Log>();

  Fixture() {
    window->makeKeyAndVisible();
    window->addSubview(view);
    view->setWholerc(CGRectMake(0, 64, 375, 500));
    view->setHaslimit(1);
    // The limit covers x 20 to 320 and y 80 to 480; the rectangle starts at x 50 to 250 and y 100
    // to 250.
    view->setLimitrc(CGRectMake(20, 80, 300, 400));
    view->setDelegate(log);
    // Lays the view out before the first touch has to find it.
    window->layoutIfNeeded();
  }
  void drag(CGPoint from, CGPoint to) {
    window->sendTouch(UITouchPhaseBegan, from);
    // The tenth step lands exactly on the end point, so the touch ends without a further jump.
    for (int i = 1; i <= 10; ++i) {
      const double f = i / 10.0;
      window->sendTouch(UITouchPhaseMoved,
                        {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    window->sendTouch(UITouchPhaseEnded, to);
  }
};

TEST(ICropRectView, MovesReportBeginAndEndAndStopFlushWithTheLimit) {
  Fixture f;
  f.drag({150, 175}, {450, 175});
  // The finger travels 300, which would put the left edge at 350. The limit ends at 320 and the
  // rectangle is 200 wide, so it stops at 120.
  EXPECT_EQ(f.view->frame().origin.x, 120);  // right edge on the limit's right edge
  EXPECT_EQ(f.log->calls, (std::vector<std::string>{"begin", "move", "end"}));
  // A resize reports the same way.
  f.log->calls.clear();
  // (120, 100) is the top-left corner after the first drag, so this touch takes the handle and not
  // the body.
  f.drag({120, 100}, {60, 60});
  EXPECT_EQ(f.log->calls, (std::vector<std::string>{"begin", "resize", "end"}));
}

TEST(ICropRectView, WithoutALimitAMoveLeavesTheRectangleWhereItIs) {
  Fixture f;
  // The limit rectangle is still set; the flag alone stops the move.
  f.view->setHaslimit(0);
  f.drag({150, 175}, {250, 275});
  EXPECT_EQ(f.view->frame().origin.x, 50);
  EXPECT_EQ(f.view->frame().origin.y, 100);
}

TEST(ICropRectView, CornersStopAtTwentyPointsOrTheRatiosMinimum) {
  Fixture f;
  f.drag({250, 250}, {0, 0});  // bottom-right past the top-left corner
  EXPECT_EQ(f.view->frame().size.width, 20);
  EXPECT_EQ(f.view->frame().size.height, 20);
  // The corner opposite the dragged one stays where it was.
  EXPECT_EQ(f.view->frame().origin.x, 50);

  Fixture g;
  g.view->setKeepingAspectRatio(true, 16.0f / 9.0f);
  // The ratio goes in as width over height and is reported as height over width: 9 / 16 = 0.5625.
  EXPECT_NEAR(g.view->fixedAspectRatio(), 0.5625, 1e-6);
  g.drag({50, 100}, {330, 330});  // top-left past the bottom-right corner
  // The 20 point minimum holds for the shorter side, so the width stops at 20 * 16 / 9 = 35.56.
  EXPECT_NEAR(g.view->frame().size.width, 35.56, 0.01);
  EXPECT_NEAR(g.view->frame().size.height, 20, 0.01);
  EXPECT_NEAR(CGRectGetMaxX(g.view->frame()), 250, 0.01);
  EXPECT_NEAR(CGRectGetMaxY(g.view->frame()), 250, 0.01);
  // With false the ratio is freed, whatever number comes with it.
  g.view->setKeepingAspectRatio(false, 2);
  EXPECT_EQ(g.view->fixedAspectRatio(), 0);
}

TEST(ICropRectView, ShowsItsImageWithWhiteDiscHandles) {
  Fixture f;
  std::vector<std::uint8_t> blue(4 * 4 * 4);
  for (std::size_t i = 0; i < blue.size(); i += 4) {
    blue[i + 2] = 255;
    blue[i + 3] = 255;
  }
  f.view->setImage(UIImage::imageWithRGBA(blue.data(), 4, 4));
  ASSERT_NE(f.view->imageView(), nullptr);
  EXPECT_EQ(f.view->imageView()->image(), f.view->image());
  ViewRenderer renderer(1);
  renderer.renderFull(*f.window);
  const RGBAPixel inside = renderer.pixelAt(150, 140);
  EXPECT_GT(inside.b, 200);
  // The top-left handle's disc is centred on the corner.
  const RGBAPixel disc = renderer.pixelAt(50, 100);
  // Red and green tell the white disc from the picture, which is pure blue.
  EXPECT_GT(disc.r, 200);
  EXPECT_GT(disc.g, 200);
  // The hidden-border variant has none of it.
  auto grid = ICropRectView::create(CGRectMake(0, 0, 100, 100), true);
  EXPECT_EQ(grid->imageView(), nullptr);
  EXPECT_EQ(grid->topLeftCornerView(), nullptr);
}

}  // namespace
