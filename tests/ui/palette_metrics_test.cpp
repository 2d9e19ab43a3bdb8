/*
 * Checks the values that layout and rotation code depends on: palette colours, device classes,
 * safe insets, frame arithmetic and the orientation answers of controllers. Most tests walk a
 * table of cases, put the simulated screen or device into the state of a row, and then compare the
 * answers with that row. The screen, the device and the tall-screen answer are shared by the whole
 * process, so tests that change them hold a guard that resets all three. The tall-screen answer is
 * also remembered after its first use, which makes the order of reset, resize and query important.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/UIScreen.h"
#include "ui/ColorConfig.h"
#include "ui/RVLNavController.h"
#include "ui/RotatePolicy.h"
#include "ui/ViewGeometry.h"
#include "ui/Xk2Device.h"

namespace {

// Every test sets the device it needs and leaves the default one behind.
struct DeviceGuard {
  // Resetting on entry as well as on exit makes a test independent of whatever ran before it, and
  // the destructor also runs when a failed ASSERT returns early.
  DeviceGuard() { reset(); }
  ~DeviceGuard() { reset(); }
  static void reset() {
    UIScreen::mainScreen().reset();
    UIDevice::currentDevice().reset();
    // Resetting the screen is not enough, because the remembered tall-screen answer would survive
    // it and decide the insets of the next test.
    resetTallScreenDetection();
  }
};

void expectColor(const UIColorPtr& c, double r, double g, double b, double a, const char* name) {
  // Stops a null colour from being dereferenced below. ASSERT leaves only this helper, so the
  // calling test goes on with its next colour.
  ASSERT_TRUE(c) << name;
  EXPECT_DOUBLE_EQ(c->red(), r) << name;
  EXPECT_DOUBLE_EQ(c->green(), g) << name;
  EXPECT_DOUBLE_EQ(c->blue(), b) << name;
  EXPECT_DOUBLE_EQ(c->alpha(), a) << name;
}

}  // namespace

TEST(ColorConfig, PaletteComponentsAreTheStatedValuesOver255) {
  expectColor(ColorConfig::mainColor(), 23 / 255.0, 22 / 255.0, 48 / 255.0, 1, "main");
  // Components such as 37.5 / 255 fall between two byte values, so a palette that rounded to whole
  // bytes would fail here.
  expectColor(ColorConfig::topBarColor(), 37.5 / 255.0, 41.25 / 255.0, 52.5 / 255.0, 0.8, "top");
  expectColor(ColorConfig::topBarColor2(), 30 / 255.0, 33 / 255.0, 42 / 255.0, 0.8, "top2");
  expectColor(ColorConfig::topBarTintColor(), 236 / 255.0, 88 / 255.0, 78 / 255.0, 1, "tint");
  expectColor(ColorConfig::bomBarTintColor(), 236 / 255.0, 88 / 255.0, 78 / 255.0, 1, "bomtint");
  expectColor(ColorConfig::midBarTintColor(), 1, 1, 1, 1, "white");
  expectColor(ColorConfig::settingColor(), 0.7, 0.7, 0.7, 1, "setting");
  // Each call is a new colour: callers may not share one by accident.
  EXPECT_NE(ColorConfig::mainColor(), ColorConfig::mainColor());
}

TEST(Xk2Device, ClassifiesScreensAndIdioms) {
  DeviceGuard guard;
  struct Case {
    const char* name;
    double width, height, scale;
    // When false, the screen does not answer the scale query, and the scale given in the row must
    // be ignored in favour of 1.
    bool answersScale;
    UIUserInterfaceIdiom idiom;
    bool answersIdiom;
    std::uint64_t resolution;
    int devType;
    int intScale;
  };
  // Resolution depends on height times scale as well as on the idiom, while the device type of a
  // phone looks at the height in points alone. A 320 x 500 phone at scale 2 has 1000 pixels, above
  // 960, so its resolution is 3, yet 500 points is not above the limit and its type is 1. With 568
  // points the type becomes 0, and tablets have type 2.
  const Case cases[] = {
      {"568 x2 phone is the tall class", 320, 568, 2, true, UIUserInterfaceIdiomPhone, true, 3, 0,
       2},
      {"480 x1", 320, 480, 1, true, UIUserInterfaceIdiomPhone, true, 1, 1, 1},
      {"480 x2: 960 is not above 960", 320, 480, 2, true, UIUserInterfaceIdiomPhone, true, 2, 1, 2},
      {"height exactly 500 is small", 320, 500, 2, true, UIUserInterfaceIdiomPhone, true, 3, 1, 2},
      {"no scale answer", 320, 568, 2, false, UIUserInterfaceIdiomPhone, true, 1, 0, 1},
      {"scale truncates", 414, 736, 2.6, true, UIUserInterfaceIdiomPhone, true, 3, 0, 2},
      {"no idiom answer counts as phone", 375, 667, 2, true, UIUserInterfaceIdiomPad, false, 3, 0,
       2},
      {"tablet", 1024, 1366, 2, true, UIUserInterfaceIdiomPad, true, 5, 2, 2},
      {"tablet without scale", 768, 1024, 1, false, UIUserInterfaceIdiomPad, true, 4, 2, 1},
  };
  for (const Case& c : cases) {
    // Each row sets all five properties, so nothing carries over from the row before.
    UIScreen::mainScreen().setSize({c.width, c.height});
    UIScreen::mainScreen().setScale(c.scale);
    UIScreen::mainScreen().setRespondsToScale(c.answersScale);
    UIDevice::currentDevice().setUserInterfaceIdiom(c.idiom);
    UIDevice::currentDevice().setRespondsToUserInterfaceIdiom(c.answersIdiom);
    EXPECT_EQ(Xk2Device::currentResolution(), c.resolution) << c.name;
    EXPECT_EQ(Xk2Device::devType(), c.devType) << c.name;
    EXPECT_EQ(Xk2Device::scale(), c.intScale) << c.name;
    // This follows the resolution class and not one exact model: the 414 x 736 row has class 3 and
    // must answer true as well.
    EXPECT_EQ(Xk2Device::isRunningOniPhone5(), c.resolution == 3) << c.name;
    // A device that gives no idiom answer counts as a phone even if its stored idiom is the tablet
    // one.
    EXPECT_EQ(Xk2Device::isRunningOniPhone(),
              !c.answersIdiom || c.idiom == UIUserInterfaceIdiomPhone)
        << c.name;
    EXPECT_TRUE(CGRectEqualToRect(Xk2Device::screenRect(), CGRectMake(0, 0, c.width, c.height)));
  }
}

TEST(SafeInsets, TallScreensReserveMoreOnceAndForAll) {
  DeviceGuard guard;
  struct Case {
    const char* name;
    double width, height;
    float top, bottom;
  };
  // The long side divided by the short side must be above 1.85. For 375 x 812 it is about 2.17,
  // for 375 x 667 about 1.78, and 370 / 200 sits exactly on the limit and fails. The last row has
  // its sides swapped, so a plain height / width of 0.46 would give the wrong answer.
  const Case cases[] = {
      {"375 x 812 is tall", 375, 812, 44, 34},
      {"375 x 667 is not", 375, 667, 20, 0},
      {"1024 x 1366 is not", 1024, 1366, 20, 0},
      {"ratio exactly 1.85 is not", 200, 370, 20, 0},
      {"landscape at the first call answers as portrait", 812, 375, 44, 34},
  };
  for (const Case& c : cases) {
    // Without this, every row after the first would get the answer remembered from the first.
    resetTallScreenDetection();
    UIScreen::mainScreen().setSize({c.width, c.height});
    EXPECT_EQ(topSafeInset(), c.top) << c.name;
    EXPECT_EQ(bottomSafeInset(), c.bottom) << c.name;
  }
  // The answer never changes after the first test, whatever the screen does later.
  resetTallScreenDetection();
  UIScreen::mainScreen().setSize({375, 812});
  // This first query fixes the answer. Both insets share it, so the top one below is still 44 on a
  // screen that would give 20 if measured anew.
  EXPECT_EQ(bottomSafeInset(), 34);
  UIScreen::mainScreen().setSize({375, 667});
  EXPECT_EQ(topSafeInset(), 44);
}

TEST(ViewGeometry, SettersChangeOneQuantity) {
  struct Case {
    const char* name;
    std::function<void(UIView&)> change;
    CGRect expected;
  };
  // Every change starts from (10, 20, 30, 40). Setting the right or bottom edge moves the view and
  // keeps its size: right 100 gives x = 100 - 30 = 70. Scaling multiplies the size only and leaves
  // the origin in place, so the view does not grow around its centre.
  const std::vector<Case> cases = {
      {"setLeft", [](UIView& v) { setLeft(v, 5); }, CGRectMake(5, 20, 30, 40)},
      {"setTop", [](UIView& v) { setTop(v, 6); }, CGRectMake(10, 6, 30, 40)},
      {"setRight", [](UIView& v) { setRight(v, 100); }, CGRectMake(70, 20, 30, 40)},
      {"setBottom", [](UIView& v) { setBottom(v, 100); }, CGRectMake(10, 60, 30, 40)},
      {"setWidth", [](UIView& v) { setWidth(v, 7); }, CGRectMake(10, 20, 7, 40)},
      {"setHeight", [](UIView& v) { setHeight(v, 8); }, CGRectMake(10, 20, 30, 8)},
      {"setOrigin",
       [](UIView& v) {
         setOrigin(v, {1, 2});
       },
       CGRectMake(1, 2, 30, 40)},
      {"setSize",
       [](UIView& v) {
         setSize(v, {3, 4});
       },
       CGRectMake(10, 20, 3, 4)},
      {"moveBy",
       [](UIView& v) {
         moveBy(v, {5, -5});
       },
       CGRectMake(15, 15, 30, 40)},
      {"scaleBy", [](UIView& v) { scaleBy(v, 2); }, CGRectMake(10, 20, 60, 80)},
  };
  for (const Case& c : cases) {
    // A fresh view for each row keeps one setter's effect out of the next.
    UIView view(CGRectMake(10, 20, 30, 40));
    c.change(view);
    EXPECT_TRUE(CGRectEqualToRect(view.frame(), c.expected)) << c.name;
  }
  UIView view(CGRectMake(10, 20, 30, 40));
  EXPECT_EQ(right(view), 40);
  EXPECT_EQ(bottom(view), 60);
  EXPECT_TRUE(CGPointEqualToPoint(topRight(view), CGPointMake(40, 20)));
  EXPECT_TRUE(CGPointEqualToPoint(bottomLeft(view), CGPointMake(10, 60)));
  EXPECT_TRUE(CGPointEqualToPoint(bottomRight(view), CGPointMake(40, 60)));
}

TEST(ViewGeometry, FitInSizeKeepsAspectAndOrigin) {
  struct Case {
    CGRect frame;
    CGSize target;
    CGSize expected;
  };
  // The result must fit both sides with one common factor: 200 x 100 is halved to 100 x 50, and
  // 100 x 300 is halved to 50 x 150. A view that already fits, such as 50 x 50, is not enlarged.
  // The rows with a zero side make sure that no division by zero spoils the size.
  const Case cases[] = {
      {CGRectMake(5, 6, 200, 100), {100, 100}, {100, 50}},
      {CGRectMake(5, 6, 100, 300), {100, 150}, {50, 150}},
      {CGRectMake(5, 6, 50, 50), {100, 100}, {50, 50}},
      // Width exactly the target still scales, by a factor of 1.
      {CGRectMake(5, 6, 100, 20), {100, 100}, {100, 20}},
      {CGRectMake(5, 6, 300, 0), {100, 100}, {100, 0}},  // zero height skips the first step
      {CGRectMake(5, 6, 0, 300), {100, 100}, {0, 100}},  // zero width skips the second
  };
  for (const Case& c : cases) {
    UIView view(c.frame);
    fitInSize(view, c.target);
    EXPECT_TRUE(CGSizeEqualToSize(size(view), c.expected))
        << c.frame.size.width << "x" << c.frame.size.height << " -> " << size(view).width << "x"
        << size(view).height;
    EXPECT_TRUE(CGPointEqualToPoint(origin(view), c.frame.origin));
  }
}

TEST(RotatePolicy, EveryControllerAnswersFromItsRotateType) {
  DeviceGuard guard;
  // Must come before the questions below, since it puts the rotate type in charge of the answers
  // of ordinary controllers.
  installRotatePolicy();
  UIViewController plain;
  EXPECT_EQ(rotatetype(plain), 0);
  EXPECT_FALSE(plain.shouldAutorotate());
  // The masks have one bit per orientation, 1 shifted by its number: 2 is portrait alone, 24 = 8 +
  // 16 is both landscapes, and 30 = 2 + 4 + 8 + 16 is all four.
  EXPECT_EQ(plain.supportedInterfaceOrientations(), 2u);
  EXPECT_EQ(plain.preferredInterfaceOrientationForPresentation(), UIInterfaceOrientationPortrait);
  EXPECT_TRUE(plain.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_FALSE(plain.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  EXPECT_FALSE(plain.prefersStatusBarHidden());

  struct Case {
    std::int64_t type;
    UIInterfaceOrientation statusBar;
    bool autorotates;
    unsigned mask;
    UIInterfaceOrientation preferred;
    bool toLandscape, toUpsideDown;
  };
  // Type 1 prefers the current status bar orientation if that is a landscape, and otherwise falls
  // back to landscape right. Type 2 keeps the current one. An unknown type such as 7 behaves like
  // 0: portrait only, even while the status bar is in landscape.
  const Case cases[] = {
      {1, UIInterfaceOrientationPortrait, true, 24, UIInterfaceOrientationLandscapeRight, true,
       false},
      {1, UIInterfaceOrientationLandscapeLeft, true, 24, UIInterfaceOrientationLandscapeLeft, true,
       false},
      {2, UIInterfaceOrientationPortrait, true, 30, UIInterfaceOrientationPortrait, true, true},
      {2, UIInterfaceOrientationLandscapeRight, true, 30, UIInterfaceOrientationLandscapeRight,
       true, true},
      {7, UIInterfaceOrientationLandscapeLeft, false, 2, UIInterfaceOrientationPortrait, false,
       false},
  };
  for (const Case& c : cases) {
    UIViewController controller;
    setRotatetype(controller, c.type);
    UIDevice::currentDevice().setStatusBarOrientation(c.statusBar);
    EXPECT_EQ(rotatetype(controller), c.type);
    EXPECT_EQ(controller.shouldAutorotate(), c.autorotates) << c.type;
    EXPECT_EQ(controller.supportedInterfaceOrientations(), c.mask) << c.type;
    EXPECT_EQ(controller.preferredInterfaceOrientationForPresentation(), c.preferred) << c.type;
    EXPECT_EQ(
        controller.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft),
        c.toLandscape)
        << c.type;
    EXPECT_EQ(
        controller.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortraitUpsideDown),
        c.toUpsideDown)
        << c.type;
  }

  // The navigation controller keeps its own field and, for type 2, the standard preference,
  // which follows the screen on top.
  auto top = std::make_shared<UIViewController>();
  // The top screen gets a type of its own to show that the navigation controller does not take it
  // over: its own type still reads 0.
  setRotatetype(*top, 1);
  RVLNavController nav(top);
  EXPECT_EQ(nav.rotatetype(), 0);
  EXPECT_FALSE(nav.shouldAutorotate());
  UIDevice::currentDevice().setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  EXPECT_EQ(nav.preferredInterfaceOrientationForPresentation(), UIInterfaceOrientationPortrait);
  nav.setRotatetype(2);
  EXPECT_EQ(nav.supportedInterfaceOrientations(), 30u);
  EXPECT_TRUE(nav.shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortraitUpsideDown));
  // The screen on top has type 1 and the status bar is still landscape left, so that is the
  // preference passed on.
  EXPECT_EQ(nav.preferredInterfaceOrientationForPresentation(),
            UIInterfaceOrientationLandscapeLeft);
}
