/*
 * Drives a crop rectangle through real touches sent to a window, then checks its frame, the
 * delegate calls it makes and the strips that dim the area around it. The shared fixture places a
 * 200 x 150 rectangle at (50, 100) inside a limit and a larger whole rectangle, so the expected
 * numbers below follow from those three. Delegate calls are kept as strings in arrival order,
 * which lets a test tell a resize from a move. The passive grid goes through the same set-up with
 * its border hidden.
 */
#include "overlay/NCropRectView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

struct Log : NCropRectViewDelegate {
  std::vector<std::string> calls;
  void cropRectViewDidBeginEditing(NCropRectView&) override { calls.push_back("begin"); }
  void cropRectViewEditingChanged(NCropRectView&, int resize) override {
    calls.push_back(resize ? "resize" : "move");
  }
  void cropRectViewDidEndEditing(NCropRectView&) override { calls.push_back("end"); }
};

struct Fixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<NCropRectView> view;
  std::shared_ptr<Log> log = std::make_shared<Log>();

  explicit Fixture(bool hideBorder = false) {
    window->makeKeyAndVisible();
    view = NCropRectView::create(CGRectMake(50, 100, 200, 150), hideBorder);
    window->addSubview(view);
    view->setHaslimit(1);
    view->setLimitrc(CGRectMake(20, 80, 300, 400));
    view->setWholerc(CGRectMake(0, 64, 375, 500));
    view->setDelegate(log);
    window->layoutIfNeeded();
  }
  // A finger drag, with the pan's hysteresis passed in the first step.
  void drag(CGPoint from, CGPoint to) {
    // The last of the ten moves already lands on `to`, so the end touch adds no distance. A drag
    // from x = 150 to 450 moves 30 points a step.
    window->sendTouch(UITouchPhaseBegan, from);
    for (int i = 1; i <= 10; ++i) {
      const double f = i / 10.0;
      window->sendTouch(UITouchPhaseMoved,
                        {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    window->sendTouch(UITouchPhaseEnded, to);
  }
};

void expectFrame(CGRect actual, CGRect expected) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 0.01);
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 0.01);
  EXPECT_NEAR(actual.size.width, expected.size.width, 0.01);
  EXPECT_NEAR(actual.size.height, expected.size.height, 0.01);
}

TEST(NCropRectView, CornerDragsResizeDownToTheMinimumAndReportOnlyResizes) {
  Fixture f;
  // The top-left handle dragged past the bottom-right corner stops at 40 x 40 there.
  f.drag({50, 100}, {340, 400});
  // The bottom-right corner stays at (50 + 200, 100 + 150) = (250, 250), so a 40-point minimum
  // puts the origin at 250 - 40 = 210 on both axes.
  expectFrame(f.view->frame(), CGRectMake(210, 210, 40, 40));
  // Stops the test here if there are too few calls, since the next lines index into the vector.
  ASSERT_GE(f.log->calls.size(), 3u);
  EXPECT_EQ(f.log->calls.front(), "begin");
  EXPECT_EQ(f.log->calls[1], "resize");
  EXPECT_EQ(f.log->calls.back(), "end");
  // The strips follow the frame.
  expectFrame(f.view->dimmingStrips()[0]->frame(), CGRectMake(0, 64, 210, 500));
  // The strip below the rectangle starts at its bottom edge, 250, and runs to the end of the whole
  // rectangle: 64 + 500 - 250 = 314.
  expectFrame(f.view->dimmingStrips()[3]->frame(), CGRectMake(210, 250, 40, 314));

  // With 16:9 the smallest rectangle is 71.1 x 40.
  Fixture g;
  g.view->setKeepingAspectRatio(true, 16.0f / 9.0f);
  g.drag({250, 250}, {0, 0});
  EXPECT_NEAR(g.view->frame().size.width, 71.11, 0.01);
  EXPECT_NEAR(g.view->frame().size.height, 40, 0.01);
  EXPECT_NEAR(g.view->frame().origin.x, 50, 0.01);
}

TEST(NCropRectView, APressOnAHandlesOutsideHalfTakesTheHandle) {
  Fixture f;
  // 15 points outside the bottom-right corner: still the handle.
  UIViewPtr hit = f.window->hitTest({265, 265}, nullptr);
  EXPECT_EQ(hit.get(), f.view->bottomRightCornerView());
  f.drag({265, 265}, {305, 285});
  // The corner follows the finger (less the pan's start-up distance); the opposite one stays.
  const CGRect r = f.view->frame();
  // The finger moves 40 points right, so the edge could reach at most 250 + 40 = 290.
  EXPECT_GT(CGRectGetMaxX(r), 265);
  EXPECT_LE(CGRectGetMaxX(r), 290);
  EXPECT_EQ(r.origin.x, 50);
  EXPECT_EQ(r.origin.y, 100);
}

TEST(NCropRectView, MovesStopAtTheLimitAndReportNoBeginOrEnd) {
  Fixture f;
  f.drag({150, 175}, {450, 175});
  // The limit ends at x = 20 + 300 = 320, so a 200-wide rectangle stops at 120 although the finger
  // travels 300 points.
  expectFrame(f.view->frame(), CGRectMake(120, 100, 200, 150));
  // With an empty log the loop below would pass without checking anything.
  ASSERT_FALSE(f.log->calls.empty());
  for (const std::string& call : f.log->calls) EXPECT_EQ(call, "move");
  // Without a limit a move follows the finger.
  Fixture g;
  g.view->setHaslimit(0);
  g.view->setFrame(CGRectMake(50, 100, 100, 100));
  g.drag({100, 150}, {100, 260});
  // The finger travels 110 points down from a top of 100; about 10 of them are used up before the
  // pan starts.
  EXPECT_NEAR(g.view->frame().origin.y, 200, 1.0);
}

TEST(NCropRectView, APassiveGridHasNoHandlesAndIgnoresDrags) {
  Fixture f(true);
  EXPECT_EQ(f.view->topLeftCornerView(), nullptr);
  EXPECT_EQ(f.view->borderView(), nullptr);
  EXPECT_TRUE(f.view->subviews().empty());
  f.drag({150, 175}, {250, 175});
  expectFrame(f.view->frame(), CGRectMake(50, 100, 200, 150));
  EXPECT_TRUE(f.log->calls.empty());
}

TEST(NCropRectView, KeyFrameRedrawsOnlyOnChangeAndTurnsTheGridRed) {
  Fixture f(true);
  ViewRenderer renderer(1);
  // This first pass clears what is dirty from the set-up, so the next result depends on
  // setKeyframe alone.
  renderer.renderDirty(*f.window);
  f.view->setKeyframe(0);
  EXPECT_TRUE(renderer.renderDirty(*f.window).empty());
  f.view->setKeyframe(1);
  EXPECT_FALSE(renderer.renderDirty(*f.window).empty());
  // The first major vertical line sits at a third of the 200-point width.
  const RGBAPixel line = renderer.pixelAt(50 + 67, 100 + 20);
  EXPECT_GT(line.r, 200);
  EXPECT_LT(line.g, 60);
  f.view->setKeyframe(0);
  renderer.renderDirty(*f.window);
  const RGBAPixel white = renderer.pixelAt(50 + 67, 100 + 20);
  // Green separates the two colours, because red is high in both red and white.
  EXPECT_GT(white.g, 200);
}

TEST(NCropRectView, DimmingStripsAreMadeOnceAndLeaveWithTheView) {
  Fixture f;
  const std::size_t count = f.window->subviews().size();
  EXPECT_EQ(count, 5u);  // four strips below the rectangle
  // The last subview is the front one, so the strips lie behind the rectangle.
  EXPECT_EQ(f.window->subviews().back(), f.view);
  f.view->setWholerc(CGRectMake(0, 0, 375, 667));
  EXPECT_EQ(f.window->subviews().size(), count);
  // A later whole rectangle waits for the next reback.
  expectFrame(f.view->dimmingStrips()[0]->frame(), CGRectMake(0, 64, 50, 500));
  f.view->reback();
  expectFrame(f.view->dimmingStrips()[0]->frame(), CGRectMake(0, 0, 50, 667));
  f.view->removeFromSuperview();
  // The fixture's own reference goes too before the window is checked for leftover strips.
  f.view.reset();
  EXPECT_TRUE(f.window->subviews().empty());
}

}  // namespace
