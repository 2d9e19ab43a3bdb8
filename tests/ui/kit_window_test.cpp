// The kit in the real window: a tab bar and a bottom action sheet shown by the window host
// and clicked through the display server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "platform/ui/WindowHost.h"
#include "tests/support/PrivateXServer.h"
#include "ui/BRNTabBar.h"
#include "ui/ColorConfig.h"
#include "ui/YTActivity.h"

using test_support::ensureDisplay;
using test_support::runUntil;

namespace {

// Stands in for both delegates, so one object records what the bar and the sheet report. Cancel is
// stored as -1, which cannot be confused with an image index counted from 0.
struct Owner : BRNBarDelegate, YTActivityDelegate {
  std::vector<int> barClicks;
  std::vector<int> sheetClicks;
  int barButtonClicked(BRNTabBar&, std::int64_t, int index) override {
    barClicks.push_back(index);
    return 0;
  }
  void didClickOnImageIndex(int index, int) override { sheetClicks.push_back(index); }
  void didClickOnCancelButton() override { sheetClicks.push_back(-1); }
};

// A plain round icon in the accent colour.
UIImagePtr drawnIcon() {
  UIView icon(CGRectMake(0, 0, 50, 50));
  icon.setBackgroundColor(ColorConfig::topBarTintColor());
  // Half of the 50-point side, which turns the square into a circle.
  icon.layer().setCornerRadius(25);
  return renderViewToImage(icon, 1);
}

}  // namespace

TEST(KitWindow, TabBarAndSheetReactToRealClicks) {
  if (!ensureDisplay()) GTEST_SKIP() << "no X server could be started";
  if (!WindowHost::initialize()) GTEST_SKIP() << "no display";
  UIScreen::mainScreen().reset();

  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  window->setBackgroundColor(ColorConfig::mainColor());
  auto owner = std::make_shared<Owner>();

  // Five items share the 375 points, so each is 75 wide and item i has its centre at (i + 0.5) *
  // 75. The bar covers y 587 to 667, and the clicks at y 620 below rely on both facts.
  auto bar = BRNTabBar::createTabBar(CGRectMake(0, 587, 375, 80), 0);
  bar->setBackgroundColor(ColorConfig::topBarColor());
  bar->setMargin(CGRectMake(10, 10, 10, 12), CGSizeMake(30, 30), 2);
  bar->setTextColor(UIColor::whiteColor());
  bar->setIconar(std::vector<UIImagePtr>(5, drawnIcon()));
  const char* titles[] = {"Swap", "Fix", "Eyebrow", "Faces", "Shake"};
  std::vector<BRNItemInfo> items(5);
  for (int i = 0; i < 5; ++i) {
    items[i] = BRNItemInfo{};
    std::snprintf(items[i].title, sizeof items[i].title, "%s", titles[i]);
    items[i].tag = i + 1;
  }
  bar->setDelegate2(owner);
  window->addSubview(bar);
  bar->setItems2(items.data(), 5);

  // Stays null until the button's handler runs, which is how the test later knows that the click
  // arrived. The handler captures it by reference.
  std::shared_ptr<YTActivity> sheet;
  auto select = std::make_shared<UIButton>(CGRectMake(112, 250, 150, 50));
  select->setTitle("Select", UIControlStateNormal);
  select->setBackgroundColor(ColorConfig::topBarTintColor());
  select->addTarget(
      [&](UIControl&) {
        sheet =
            YTActivity::initWithTitle(std::string("Select a photo"), owner, std::string("Cancel"),
                                      {"Library", "Camera"}, {"library.png", "camera.png"});
        sheet->showInView(window.get());
      },
      UIControlEventTouchUpInside);
  window->addSubview(select);
  window->makeKeyAndVisible();

  WindowHost host(window, "kit window test");
  ASSERT_TRUE(host.show());
  // Waits until the window is up and has nothing left to repaint, so the first click meets a
  // finished layout.
  ASSERT_TRUE(runUntil([&] { return host.isShown() && !window->hasDirtyRegion(); }, 10));

  // A click on the fourth item selects it and reports it.
  ASSERT_TRUE(host.sendNativeClick(CGPointMake(3.5 * 75, 620)));
  EXPECT_TRUE(runUntil([&] { return !owner->barClicks.empty(); }, 10));
  // The reported index counts from 0 and is not the tag: the fourth item has tag 4 but reports 3.
  EXPECT_EQ(owner->barClicks, std::vector<int>{3});
  EXPECT_EQ(bar->curItem, 3);

  // Select opens the sheet; once it has slid in, the screen shows it.
  ASSERT_TRUE(host.sendNativeClick(CGPointMake(187, 275)));
  ASSERT_TRUE(runUntil([&] { return sheet != nullptr; }, 10));
  // The condition is never true, so this simply runs the loop for 0.6 seconds while the sheet
  // slides in. The result is ignored on purpose.
  runUntil([] { return false; }, 0.6);
  UIImagePtr shot = host.captureScreen();
  ASSERT_TRUE(shot);
  if (const char* out = std::getenv("FACESWAP_RENDER_DIR")) {
    UIImageView view(CGRectMake(0, 0, shot->size().width, shot->size().height));
    view.setImage(shot);
    writeViewPNG(view, 1, std::string(out) + "/kit_window.png");
  }
  CGFloat zoom = host.zoom();
  // Takes window points, while the capture is in zoomed pixels of four bytes with red first. At a
  // zoom of 2, point (5, 540) is read from row 1080 at byte 10 * 4 = 40.
  auto red = [&](double x, double y) {
    return shot->CGImage()->row(
        static_cast<std::size_t>(y * zoom))[static_cast<std::size_t>(x * zoom) * 4];
  };
  EXPECT_LT(red(5, 540), 15);           // the panel: 80% black over the dimmed screen
  EXPECT_GT(red(5, 650), red(5, 540));  // the cancel button's grey on it
  EXPECT_LT(red(5, 650), 60);

  // Cancel slides the sheet away, then reports; the bar takes clicks again.
  ASSERT_TRUE(host.sendNativeClick(CGPointMake(187, 647)));
  EXPECT_TRUE(runUntil([&] { return !owner->sheetClicks.empty(); }, 10));
  EXPECT_EQ(owner->sheetClicks, std::vector<int>{-1});
  EXPECT_EQ(sheet->superview(), nullptr);
  ASSERT_TRUE(host.sendNativeClick(CGPointMake(0.5 * 75, 620)));
  EXPECT_TRUE(runUntil([&] { return owner->barClicks.size() == 2; }, 10));
  EXPECT_EQ(bar->curItem, 0);
}
