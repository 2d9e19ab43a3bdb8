// A navigation bar a screen places itself, with its own stack of items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

// Keeps one log of callbacks in the order they arrive, each with its item's title, so a test can
// compare a whole sequence at once. The answers to the bar's questions are plain fields, which a
// test may change between steps.
struct BarDelegate : UINavigationBarDelegate {
  std::vector<std::string> calls;
  UIBarPosition position = UIBarPositionTopAttached;
  bool allowPop = true;
  UIBarPosition positionForBar(UINavigationBar&) override { return position; }
  // Logs before answering, so a refused pop still leaves its "should-pop" entry; only the "popped"
  // entry is then missing.
  bool navigationBarShouldPopItem(UINavigationBar&, UINavigationItem& item) override {
    calls.push_back("should-pop " + item.title());
    return allowPop;
  }
  void navigationBarDidPushItem(UINavigationBar&, UINavigationItem& item) override {
    calls.push_back("pushed " + item.title());
  }
  void navigationBarDidPopItem(UINavigationBar&, UINavigationItem& item) override {
    calls.push_back("popped " + item.title());
  }
};

std::shared_ptr<UINavigationItem> item(const std::string& title) {
  auto result = std::make_shared<UINavigationItem>();
  result->setTitle(title);
  return result;
}

// The bar starts at y 20 of the window, leaving a 20 point strip above it for the status area. The
// loop is declared first, so it exists before the window and outlives it.
struct BarFixture {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UINavigationBar> bar =
      std::make_shared<UINavigationBar>(CGRectMake(0, 20, 375, 44));
  std::shared_ptr<BarDelegate> delegate = std::make_shared<BarDelegate>();
  BarFixture() {
    window->makeKeyAndVisible();
    window->addSubview(bar);
    bar->setDelegate(delegate);
  }
  // Passing null converts to window coordinates, which is what the window's tap takes. It reads
  // the view's current geometry, so lay the bar out first if its buttons may have changed.
  CGPoint centreOf(const UIView& view) const {
    CGRect r = view.convertRectToView(view.bounds(), nullptr);
    return CGPointMake(CGRectGetMidX(r), CGRectGetMidY(r));
  }
};

}  // namespace

TEST(StandaloneNavigationBar, PushAndPopAnimatedWithThePushedItemsButtonsFiring) {
  BarFixture f;
  std::vector<std::string> fired;
  auto photos = item("Photos");
  photos->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      std::string("Done"), UIBarButtonItemStyleDone, [&] { fired.push_back("done"); }));
  f.bar->pushNavigationItem(photos, false);
  EXPECT_EQ(f.bar->topItem(), photos);
  EXPECT_EQ(f.bar->titleLabel()->text(), "Photos");
  EXPECT_TRUE(f.bar->leftButton()->isHidden()) << "the root item has no back button";

  auto tool = item("Crop");
  tool->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
      std::string("Cancel"), UIBarButtonItemStylePlain, [&] { fired.push_back("cancel"); }));
  tool->setRightBarButtonItem(std::make_shared<UIBarButtonItem>(
      std::string("Apply"), UIBarButtonItemStyleDone, [&] { fired.push_back("apply"); }));
  f.bar->pushNavigationItem(tool, true);
  f.bar->pushNavigationItem(tool, true);  // already there: refused
  ASSERT_EQ(f.bar->items().size(), 2u);
  EXPECT_EQ(f.bar->backItem(), photos);
  // The new title fades in on the run loop's clock.
  EXPECT_LT(f.bar->titleLabel()->presentation().alpha, 0.01);
  // Half a duration lands mid-fade. The full duration added below brings the total to one and a
  // half, safely past the end.
  f.loop.advance(UINavigationBar::kItemAnimationDuration / 2);
  const double halfway = f.bar->titleLabel()->presentation().alpha;
  // The wide bounds prove that the fade is under way without tying the test to one timing curve.
  EXPECT_GT(halfway, 0.1);
  EXPECT_LT(halfway, 0.9);
  f.loop.advance(UINavigationBar::kItemAnimationDuration);
  EXPECT_DOUBLE_EQ(f.bar->titleLabel()->presentation().alpha, 1);
  EXPECT_EQ(f.bar->titleLabel()->text(), "Crop");

  f.bar->layoutIfNeeded();
  f.window->tap(f.centreOf(*f.bar->leftButton()));
  f.window->tap(f.centreOf(*f.bar->rightButton()));
  EXPECT_EQ(fired, (std::vector<std::string>{"cancel", "apply"}));

  // A pop made in code returns the removed item and does not ask the delegate: the final log has
  // no "should-pop" entry.
  EXPECT_EQ(f.bar->popNavigationItem(true), tool);
  f.loop.advance(1);
  EXPECT_EQ(f.bar->titleLabel()->text(), "Photos");
  EXPECT_EQ(f.bar->rightButton()->titleForState(UIControlStateNormal), "Done");
  f.window->tap(f.centreOf(*f.bar->rightButton()));
  EXPECT_EQ(fired.back(), "done");
  EXPECT_EQ(f.bar->popNavigationItem(true), nullptr) << "the root item stays";
  // The refused second push of "Crop" and the refused pop of the root leave no trace here.
  EXPECT_EQ(f.delegate->calls,
            (std::vector<std::string>{"pushed Photos", "pushed Crop", "popped Crop"}));
}

TEST(StandaloneNavigationBar, TheBackButtonAsksTheDelegateAndATitleViewReplacesTheTitle) {
  BarFixture f;
  // Setting the whole stack reports no pushes; the log compared below starts with the first tap on
  // the back button.
  f.bar->setItems({item("Photos"), item("Rotate")}, false);
  EXPECT_FALSE(f.bar->leftButton()->isHidden());
  f.delegate->allowPop = false;
  f.bar->layoutIfNeeded();
  f.window->tap(f.centreOf(*f.bar->leftButton()));
  EXPECT_EQ(f.bar->items().size(), 2u);
  f.delegate->allowPop = true;
  // The delegate is asked again on this tap, hence two "should-pop" entries but a single "popped".
  f.window->tap(f.centreOf(*f.bar->leftButton()));
  EXPECT_EQ(f.bar->items().size(), 1u);
  EXPECT_EQ(f.delegate->calls,
            (std::vector<std::string>{"should-pop Rotate", "should-pop Rotate", "popped Rotate"}));

  auto modes = std::make_shared<UISegmentedControl>(CGRectMake(0, 0, 70, 25));
  f.bar->topItem()->setTitleView(modes);
  f.bar->layoutIfNeeded();
  EXPECT_EQ(modes->superview(), f.bar.get());
  EXPECT_TRUE(f.bar->titleLabel()->isHidden());
  // The title view keeps its own size and is centred in the 375 x 44 bar: (375 - 70) / 2 = 152.5
  // and (44 - 25) / 2 = 9.5.
  EXPECT_TRUE(CGRectEqualToRect(modes->frame(), CGRectMake(152.5, 9.5, 70, 25)));
  f.bar->topItem()->setTitleView(nullptr);
  EXPECT_EQ(modes->superview(), nullptr);
  EXPECT_FALSE(f.bar->titleLabel()->isHidden());
}

TEST(StandaloneNavigationBar, TopAttachedOpaqueBarTintFillsTheStatusAreaToo) {
  BarFixture f;
  f.window->setBackgroundColor(UIColor::whiteColor());
  f.bar->setBarStyle(UIBarStyleBlack);
  // The 0.8 alpha must have no effect on an opaque bar. Blended over the white window, red would
  // come out near 0.8 * 37.5 + 0.2 * 255 = 81, not 38.
  f.bar->setBarTintColor(UIColor::colorWithRed(37.5 / 255, 41.25 / 255, 52.5 / 255, 0.8));
  f.bar->setTranslucent(false);
  // This grey is about 51 in each channel, outside the tolerance for red and green, so it cannot
  // pass for the tint.
  f.bar->setBackgroundColor(UIColor::colorWithWhite(0.2, 1));
  f.bar->pushNavigationItem(item("Photos"), false);
  ViewRenderer renderer(1);
  renderer.renderFull(*f.window);
  for (int y : {5, 30}) {  // in the status area above the bar, and in the bar
    RGBAPixel p = renderer.pixelAt(10, y);
    EXPECT_NEAR(p.r, 38, 2) << y;
    EXPECT_NEAR(p.g, 41, 2) << y;
    EXPECT_NEAR(p.b, 53, 2) << y;
    EXPECT_EQ(p.a, 255) << y;
  }
  // At the top but not attached, the status area shows what is under it.
  f.delegate->position = UIBarPositionTop;
  // Changing the delegate's field tells the bar nothing, so a layout is requested to make it take
  // up the new position before drawing.
  f.bar->setNeedsLayout();
  renderer.renderFull(*f.window);
  EXPECT_EQ(renderer.pixelAt(10, 5).r, 255);
}
