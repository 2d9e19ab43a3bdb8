#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

struct DelegateLog : UIScrollViewDelegate {
  std::vector<std::string> calls;
  int scrolls = 0;
  bool redirect = false;
  CGPoint redirectTo{0, 0};
  CGPoint lastVelocity{0, 0};
  void scrollViewDidScroll(UIScrollView&) override { ++scrolls; }
  void scrollViewWillBeginDragging(UIScrollView&) override { calls.push_back("willBeginDragging"); }
  void scrollViewWillEndDragging(UIScrollView&, CGPoint velocity, CGPoint* target) override {
    calls.push_back("willEndDragging");
    lastVelocity = velocity;
    if (redirect) *target = redirectTo;
  }
  void scrollViewDidEndDragging(UIScrollView&, bool decelerate) override {
    calls.push_back(decelerate ? "didEndDragging+decelerate" : "didEndDragging");
  }
  void scrollViewWillBeginDecelerating(UIScrollView&) override {
    calls.push_back("willBeginDecelerating");
  }
  void scrollViewDidEndDecelerating(UIScrollView&) override {
    calls.push_back("didEndDecelerating");
  }
  void scrollViewDidEndScrollingAnimation(UIScrollView&) override {
    calls.push_back("didEndScrollingAnimation");
  }
};

struct Fixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIScrollView> scroll =
      std::make_shared<UIScrollView>(CGRectMake(0, 100, 300, 200));
  std::shared_ptr<DelegateLog> log = std::make_shared<DelegateLog>();

  Fixture() {
    window->makeKeyAndVisible();
    window->addSubview(scroll);
    scroll->setContentSize(CGSizeMake(1200, 200));
    scroll->setDelegate(log);
  }
  // A finger drag in window points, one move per frame so the release has a speed.
  void drag(CGPoint from, CGPoint to, int steps, bool release = true) {
    window->sendTouch(UITouchPhaseBegan, from);
    for (int i = 1; i <= steps; ++i) {
      loop.advance(1.0 / 60);
      double f = static_cast<double>(i) / steps;
      window->sendTouch(UITouchPhaseMoved,
                        {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    if (release) window->sendTouch(UITouchPhaseEnded, to);
  }
};

}  // namespace

TEST(UIScrollView, OffsetIsTheBoundsOriginAndMovesContentOnScreen) {
  Fixture f;
  auto child = std::make_shared<UIView>(CGRectMake(400, 10, 50, 50));
  f.scroll->addSubview(child);
  f.scroll->setContentOffset(CGPointMake(350, 0));
  EXPECT_TRUE(CGRectEqualToRect(f.scroll->bounds(), CGRectMake(350, 0, 300, 200)));
  EXPECT_TRUE(
      CGPointEqualToPoint(child->convertPointToView(CGPointZero, nullptr), CGPointMake(50, 110)));
  EXPECT_EQ(f.log->scrolls, 1);
  // The renderer draws the content where it now is, clipped to the scroll view.
  child->setBackgroundColor(UIColor::colorWithRed(1, 0, 0, 1));
  ViewRenderer renderer(1);
  renderer.renderFull(*f.window);
  RGBAPixel inside = renderer.pixelAt(60, 120);
  EXPECT_EQ(inside.r, 255);
  EXPECT_EQ(renderer.pixelAt(460, 120).a, 0);
  EXPECT_TRUE(CGPointEqualToPoint(f.scroll->maximumContentOffset(), CGPointMake(900, 0)));
}

TEST(UIScrollView, DragFollowsTheFingerAfterTheSlopAndCoastsToRest) {
  Fixture f;
  f.drag({250, 200}, {150, 200}, 10, false);
  // The first 10 points are slop: the content follows from where the pan began.
  EXPECT_TRUE(f.scroll->isDragging());
  EXPECT_NEAR(f.scroll->contentOffset().x, 90, 1e-9);
  f.window->sendTouch(UITouchPhaseEnded, {150, 200});
  EXPECT_FALSE(f.scroll->isDragging());
  EXPECT_TRUE(f.scroll->isDecelerating());
  EXPECT_GT(f.log->lastVelocity.x, 0);
  f.loop.advance(4);
  EXPECT_FALSE(f.scroll->isDecelerating());
  EXPECT_GT(f.scroll->contentOffset().x, 90);
  EXPECT_LE(f.scroll->contentOffset().x, 900);
  std::vector<std::string> expected = {"willBeginDragging", "willEndDragging",
                                       "didEndDragging+decelerate", "willBeginDecelerating",
                                       "didEndDecelerating"};
  EXPECT_EQ(f.log->calls, expected);
}

TEST(UIScrollView, ReleaseSpeedDecidesWhereTheMotionStops) {
  struct Case {
    const char* name;
    bool paging;
    bool bounces;
    CGPoint start;
    CGPoint from, to;
    int steps;
    CGFloat expectedX;
  };
  const Case cases[] = {
      // Beyond the left edge with bouncing, the content springs back to 0.
      {"spring back at the start", false, true, {0, 0}, {50, 200}, {150, 200}, 5, 0},
      {"no bounce clamps at once", false, false, {0, 0}, {50, 200}, {150, 200}, 5, 0},
      {"a fast flick coasts to the end", false, true, {700, 0}, {290, 200}, {10, 200}, 4, 900},
      // Paging: a short slow drag falls back to the page it started on...
      {"paging falls back", true, true, {300, 0}, {200, 200}, {150, 200}, 40, 300},
      // ...a flick turns the page even though it moved less than half...
      {"paging flick turns", true, true, {300, 0}, {200, 200}, {150, 200}, 3, 600},
      // ...and more than half a page turns it whatever the speed.
      {"paging past half", true, true, {300, 0}, {280, 200}, {100, 200}, 90, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.scroll->setPagingEnabled(c.paging);
    f.scroll->setBounces(c.bounces);
    f.scroll->setContentOffset(c.start);
    f.drag(c.from, c.to, c.steps);
    if (!c.bounces) EXPECT_GE(f.scroll->contentOffset().x, 0);
    f.loop.advance(4);
    EXPECT_NEAR(f.scroll->contentOffset().x, c.expectedX, 1e-6);
    EXPECT_FALSE(f.scroll->isDecelerating());
  }
}

TEST(UIScrollView, DelegateMayRedirectTheRestingPlace) {
  Fixture f;
  f.log->redirect = true;
  f.log->redirectTo = CGPointMake(450, 0);
  f.drag({250, 200}, {150, 200}, 4);
  f.loop.advance(4);
  EXPECT_NEAR(f.scroll->contentOffset().x, 450, 1e-9);
}

TEST(UIScrollView, AnimatedOffsetRunsOnTheClockAndCanBeInterrupted) {
  Fixture f;
  f.scroll->setContentOffset(CGPointMake(300, 0), true);
  EXPECT_TRUE(f.scroll->isScrollAnimating());
  f.loop.advance(0.1);
  double mid = f.scroll->contentOffset().x;
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 300);
  f.loop.advance(0.3);
  EXPECT_EQ(f.scroll->contentOffset().x, 300);
  EXPECT_EQ(f.log->calls, std::vector<std::string>{"didEndScrollingAnimation"});

  // A plain set stops a running animation where it is and no end callback comes.
  f.log->calls.clear();
  f.scroll->setContentOffset(CGPointMake(600, 0), true);
  f.loop.advance(0.1);
  f.scroll->setContentOffset(CGPointMake(10, 0));
  f.loop.advance(1);
  EXPECT_EQ(f.scroll->contentOffset().x, 10);
  EXPECT_TRUE(f.log->calls.empty());

  // A finger on moving content stops it.
  f.scroll->setContentOffset(CGPointMake(600, 0), true);
  f.loop.advance(0.1);
  f.window->sendTouch(UITouchPhaseBegan, {100, 200});
  double held = f.scroll->contentOffset().x;
  f.loop.advance(1);
  EXPECT_EQ(f.scroll->contentOffset().x, held);
  f.window->sendTouch(UITouchPhaseEnded, {100, 200});
}

TEST(UIScrollView, ScrollRectToVisibleMovesTheLeastAndStaysInside) {
  Fixture f;
  f.scroll->scrollRectToVisible(CGRectMake(500, 0, 50, 50), false);
  EXPECT_EQ(f.scroll->contentOffset().x, 250);  // its right edge on the view's right edge
  f.scroll->scrollRectToVisible(CGRectMake(100, 0, 50, 50), false);
  EXPECT_EQ(f.scroll->contentOffset().x, 100);  // its left edge on the view's left edge
  f.scroll->scrollRectToVisible(CGRectMake(1180, 0, 50, 50), false);
  EXPECT_EQ(f.scroll->contentOffset().x, 900);  // never beyond the content
  f.scroll->scrollRectToVisible(CGRectMake(1000, 0, 50, 50), false);
  EXPECT_EQ(f.scroll->contentOffset().x, 900);  // already visible
}

TEST(UIScrollView, ContentTouchesAreDelayedAndCancelledByADrag) {
  struct Case {
    const char* name;
    bool delays;
    bool canCancel;
    bool hold;  // finger rests past the delay before moving
    std::vector<std::string> expectedEvents;
    bool scrolls;
  };
  const Case cases[] = {
      // A quick drag never shows the button the finger came down on.
      {"delayed quick drag", true, true, false, {}, true},
      // Resting past the delay the button goes down; the drag then cancels it (a scroll view
      // that answers yes for controls) and scrolls.
      {"held then drag, cancellable", true, true, true, {"down", "cancel"}, true},
      {"no delay, cancellable", false, true, false, {"down", "cancel"}, true},
      // When content touches may not be cancelled, the button keeps the finger.
      {"held then drag, not cancellable", true, false, true, {"down", "up"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    struct AlwaysCancel : UIScrollView {
      using UIScrollView::UIScrollView;
      bool touchesShouldCancelInContentView(UIView*) override { return true; }
    };
    auto scroll = std::make_shared<AlwaysCancel>(CGRectMake(0, 300, 300, 100));
    f.window->addSubview(scroll);
    scroll->setContentSize(CGSizeMake(900, 100));
    scroll->setDelaysContentTouches(c.delays);
    scroll->setCanCancelContentTouches(c.canCancel);
    auto button = std::make_shared<UIButton>(CGRectMake(100, 20, 100, 60));
    scroll->addSubview(button);
    std::vector<std::string> events;
    button->addTarget([&](UIControl&) { events.push_back("down"); }, UIControlEventTouchDown);
    button->addTarget([&](UIControl&) { events.push_back("cancel"); }, UIControlEventTouchCancel);
    button->addTarget([&](UIControl&) { events.push_back("up"); }, UIControlEventTouchUpInside);
    f.window->sendTouch(UITouchPhaseBegan, {150, 350});
    if (c.hold) f.loop.advance(0.2);
    for (int i = 1; i <= 5; ++i) {
      f.loop.advance(1.0 / 60);
      f.window->sendTouch(UITouchPhaseMoved, {150.0 - 8 * i, 350});
    }
    f.window->sendTouch(UITouchPhaseEnded, {110, 350});
    f.loop.advance(2);
    EXPECT_EQ(events, c.expectedEvents);
    EXPECT_EQ(scroll->contentOffset().x > 0, c.scrolls);
  }
}

TEST(UIScrollView, QuickTapOnDelayedContentStillReachesIt) {
  Fixture f;
  auto button = std::make_shared<UIButton>(CGRectMake(10, 10, 100, 100));
  f.scroll->addSubview(button);
  int taps = 0;
  button->addTarget([&](UIControl&) { ++taps; }, UIControlEventTouchUpInside);
  f.window->tap({50, 150});
  EXPECT_EQ(taps, 1);
  // Resting past the delay shows the press before the finger lifts.
  f.window->sendTouch(UITouchPhaseBegan, {50, 150});
  EXPECT_FALSE(button->isHighlighted());
  f.loop.advance(0.2);
  EXPECT_TRUE(button->isHighlighted());
  f.window->sendTouch(UITouchPhaseEnded, {50, 150});
  EXPECT_EQ(taps, 2);
  // The platform's default: once a control has the touch, a drag leaves it there.
  f.window->sendTouch(UITouchPhaseBegan, {50, 150});
  f.loop.advance(0.2);
  for (int i = 1; i <= 5; ++i) f.window->sendTouch(UITouchPhaseMoved, {50.0 - 8 * i, 150});
  f.window->sendTouch(UITouchPhaseEnded, {10, 150});
  EXPECT_EQ(f.scroll->contentOffset().x, 0);
  EXPECT_EQ(taps, 3);
  // A quick drag from the same control scrolls, and the control never sees it.
  f.drag({50, 150}, {10, 150}, 5);
  EXPECT_GT(f.scroll->contentOffset().x, 0);
  EXPECT_EQ(taps, 3);
}

TEST(UIScrollView, TapOnMovingContentOnlyStopsIt) {
  Fixture f;
  auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 1200, 200));
  f.scroll->addSubview(button);
  int taps = 0;
  button->addTarget([&](UIControl&) { ++taps; }, UIControlEventTouchUpInside);
  f.scroll->setContentOffset(CGPointMake(600, 0), true);
  f.loop.advance(0.1);
  f.window->tap({100, 150});
  double stopped = f.scroll->contentOffset().x;
  f.loop.advance(1);
  EXPECT_EQ(taps, 0);
  EXPECT_EQ(f.scroll->contentOffset().x, stopped);
  EXPECT_FALSE(f.scroll->isScrollAnimating());
  f.window->tap({100, 150});  // at rest, the content takes the tap
  EXPECT_EQ(taps, 1);
}

TEST(UIScrollView, DragAcrossTheOnlyScrollingDirectionIsLeftToTheContent) {
  Fixture f;  // scrolls horizontally only
  f.drag({150, 150}, {150, 250}, 5);
  EXPECT_FALSE(f.log->calls.size() > 0);
  EXPECT_EQ(f.scroll->contentOffset().y, 0);
  f.scroll->setScrollEnabled(false);
  f.drag({250, 150}, {100, 150}, 5);
  EXPECT_EQ(f.scroll->contentOffset().x, 0);
}

TEST(UIScrollView, SubclassLayoutRunsOnEveryOffsetChange) {
  TestRunLoop loop;
  struct Tiler : UIScrollView {
    using UIScrollView::UIScrollView;
    std::vector<CGFloat> seen;
    void layoutSubviews() override { seen.push_back(contentOffset().x); }
  };
  auto tiler = std::make_shared<Tiler>(CGRectMake(0, 0, 100, 100));
  tiler->setContentSize(CGSizeMake(1000, 100));
  tiler->layoutIfNeeded();
  tiler->seen.clear();
  tiler->setContentOffset(CGPointMake(40, 0));
  tiler->setContentOffset(CGPointMake(80, 0));
  EXPECT_EQ(tiler->seen, (std::vector<CGFloat>{40, 80}));
}
