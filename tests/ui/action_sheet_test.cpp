/*
 * Tests the YTActivity sheet on a simulated clock: where its buttons, labels and panel land, what
 * its delegate hears and when, and how it looks once drawn. A ScreenGuard fixes the screen size
 * before a Stage builds its window from that size, so the guard has to be declared first. The
 * tests then make a sheet, show it over the stage's view and advance the stage's loop, which
 * drives the slide. Results are read from the sheet's subviews, from the strings a SheetOwner
 * collects, or from rendered pixels.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/ColorConfig.h"
#include "ui/Xk2Device.h"
#include "ui/YTActivity.h"

namespace {

// Turns a delegate call into one string, so a single vector compare checks the kind of call, its
// arguments, the order and the count. Image 1 of a sheet tagged 7 becomes "image 1 tag 7".
struct SheetOwner : YTActivityDelegate {
  std::vector<std::string> reports;
  void didClickOnImageIndex(int index, int tag) override {
    reports.push_back("image " + std::to_string(index) + " tag " + std::to_string(tag));
  }
  void didClickOnCancelButton() override { reports.push_back("cancel"); }
};

// Sets the shared main screen for one scope and resets it on exit, so a size chosen here can't
// reach the next test. The tall-screen detection is reset with it because the layout depends on
// the height: the cancel button is 40 high at 667 and 91 at 812.
struct ScreenGuard {
  ScreenGuard(CGFloat width = 375, CGFloat height = 667) {
    UIScreen::mainScreen().reset();
    UIScreen::mainScreen().setSize({width, height});
    resetTallScreenDetection();
  }
  ~ScreenGuard() {
    UIScreen::mainScreen().reset();
    resetTallScreenDetection();
  }
};

// Finds the panel's buttons by type, in subview order. The tests index into this list, so they
// rely on the image buttons being added before the cancel button.
std::vector<std::shared_ptr<UIButton>> buttonsOf(const YTActivity& sheet) {
  std::vector<std::shared_ptr<UIButton>> out;
  for (auto& v : sheet.backGroundView()->subviews()) {
    if (auto b = std::dynamic_pointer_cast<UIButton>(v)) out.push_back(b);
  }
  return out;
}

std::vector<std::shared_ptr<UILabel>> labelsOf(const YTActivity& sheet) {
  std::vector<std::shared_ptr<UILabel>> out;
  for (auto& v : sheet.backGroundView()->subviews()) {
    if (auto l = std::dynamic_pointer_cast<UILabel>(v)) out.push_back(l);
  }
  return out;
}

std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("icon" + std::to_string(i) + ".png");
  return out;
}

// The screen a sheet is shown over: the root of a key window.
struct Stage {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIView> screen;
  Stage() {
    window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
    window->makeKeyAndVisible();
    screen = std::make_shared<UIView>(window->bounds());
    screen->setBackgroundColor(ColorConfig::mainColor());
    window->addSubview(screen);
  }
};

}  // namespace

// Shows one sheet per row of the table and compares frames after the slide. Images start at 35, or
// at 65 below a title, a further row of images adds 85, and the cancel button follows with 40
// more. Four images and cancel give 35 + 85 + 85 + 40 = 245 for the panel.
TEST(YTActivity, LayoutAfterTheSlideHasTheSheetsNumbers) {
  struct Frame {
    CGFloat x, y, w, h;
  };
  // Button and label frames are relative to the panel, not the screen. A caption is 150 wide and
  // shares its button's centre: 38.125 + 75 and 88.125 + 25 are both 113.125.
  struct Case {
    const char* name;
    CGFloat screenHeight;
    bool title;
    int images;
    int captions;
    bool cancel;
    std::vector<Frame> buttons;  // image buttons, then cancel
    std::vector<Frame> labels;   // title first when there is one, then captions
    CGFloat panelHeight;
  };
  const Case cases[] = {
      {"two images, no title",
       667,
       false,
       2,
       2,
       true,
       {{88.125, 35, 50, 50}, {236.875, 35, 50, 50}, {0, 120, 375, 40}},
       {{38.125, 85, 150, 20}, {186.875, 85, 150, 20}},
       160},
      {"two images with a title",
       667,
       true,
       2,
       2,
       true,
       {{88.125, 65, 50, 50}, {236.875, 65, 50, 50}, {0, 150, 375, 40}},
       {{0, 15, 375, 35}, {38.125, 115, 150, 20}, {186.875, 115, 150, 20}},
       190},
      {"three images",
       667,
       false,
       3,
       0,
       false,
       {{56.25, 35, 50, 50}, {162.5, 35, 50, 50}, {268.75, 35, 50, 50}},
       {},
       120},
      {"four: the last alone in the middle",
       667,
       false,
       4,
       0,
       true,
       {{56.25, 35, 50, 50},
        {162.5, 35, 50, 50},
        {268.75, 35, 50, 50},
        {162.5, 120, 50, 50},
        {0, 205, 375, 40}},
       {},
       245},
      {"five: the last pair in the outer columns",
       667,
       true,
       5,
       0,
       false,
       {{56.25, 65, 50, 50},
        {162.5, 65, 50, 50},
        {268.75, 65, 50, 50},
        {56.25, 150, 50, 50},
        {268.75, 150, 50, 50}},
       {{0, 15, 375, 35}},
       235},
      {"one image", 667, false, 1, 1, false, {{162.5, 35, 50, 50}}, {{112.5, 85, 150, 20}}, 120},
      {"tall screen: a taller cancel button", 812, false, 0, 0, true, {{0, 0, 375, 91}}, {}, 91},
      {"cancel only", 667, false, 0, 0, true, {{0, 0, 375, 40}}, {}, 40},
      // Captions with no images are not made at all.
      {"captions without images", 667, false, 0, 3, true, {{0, 0, 375, 40}}, {}, 40},
      // More captions than images: the extra one takes a further slot.
      {"more captions than images",
       667,
       false,
       1,
       2,
       false,
       {{162.5, 35, 50, 50}},
       {{38.125, 85, 150, 20}, {186.875, 85, 150, 20}},
       120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenGuard screen(375, c.screenHeight);
    Stage stage;
    std::vector<std::string> captions;
    for (int i = 0; i < c.captions; ++i) captions.push_back("Caption " + std::to_string(i));
    auto sheet = YTActivity::initWithTitle(
        c.title ? std::optional<std::string>("Choose") : std::nullopt, {},
        c.cancel ? std::optional<std::string>("Cancel") : std::nullopt, captions, names(c.images));
    sheet->showInView(stage.screen.get());
    // The panel starts below the screen and rises over the slide.
    EXPECT_EQ(sheet->backGroundView()->presentation().frame().origin.y, c.screenHeight);
    stage.loop.advance(YTActivity::kSlideDuration + 0.01);
    EXPECT_TRUE(CGRectEqualToRect(sheet->frame(), CGRectMake(0, 0, 375, c.screenHeight)));
    EXPECT_TRUE(
        CGRectEqualToRect(sheet->backGroundView()->presentation().frame(),
                          CGRectMake(0, c.screenHeight - c.panelHeight, 375, c.panelHeight)));
    EXPECT_EQ(sheet->YTActivityHeight(), c.panelHeight);
    auto buttons = buttonsOf(*sheet);
    ASSERT_EQ(buttons.size(), c.buttons.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      CGRect f = buttons[i]->frame();
      EXPECT_NEAR(f.origin.x, c.buttons[i].x, 1e-4) << "button " << i;
      EXPECT_EQ(f.origin.y, c.buttons[i].y) << "button " << i;
      EXPECT_EQ(f.size.width, c.buttons[i].w) << "button " << i;
      EXPECT_EQ(f.size.height, c.buttons[i].h) << "button " << i;
      // Tags count on from the images, so after two images the cancel button has tag 2.
      EXPECT_EQ(buttons[i]->tag(), static_cast<std::int64_t>(i));
    }
    auto labels = labelsOf(*sheet);
    ASSERT_EQ(labels.size(), c.labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      CGRect f = labels[i]->frame();
      EXPECT_NEAR(f.origin.x, c.labels[i].x, 1e-4) << "label " << i;
      EXPECT_EQ(f.origin.y, c.labels[i].y) << "label " << i;
      EXPECT_EQ(f.size.width, c.labels[i].w) << "label " << i;
    }
    EXPECT_EQ(sheet->isHadCancelButton(), c.cancel);
    EXPECT_EQ(sheet->isHadShareButton(), c.images > 0);
  }
}

// Taps one spot of a two-image sheet per row. The dimmed area closes the sheet with no report,
// while the bare panel leaves it open.
TEST(YTActivity, ReportsOnlyAfterTheSlideOutAndCancelOnlyForARealCancelButton) {
  struct Case {
    const char* name;
    bool cancel;
    int tapButton;  // index into the panel's buttons; -1 the dimmed area, -2 the panel
    std::vector<std::string> expected;
    bool closes;
  };
  const Case cases[] = {
      {"first image", true, 0, {"image 0 tag 7"}, true},
      {"cancel button", true, 2, {"cancel"}, true},
      // Without a cancel button the last image button is still an image button.
      {"last image, no cancel title", false, 1, {"image 1 tag 7"}, true},
      {"dimmed area", true, -1, {}, true},
      {"panel between buttons", true, -2, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenGuard screen;
    Stage stage;
    auto owner = std::make_shared<SheetOwner>();
    auto sheet = YTActivity::initWithTitle(
        std::nullopt, owner, c.cancel ? std::optional<std::string>("Cancel") : std::nullopt,
        {"Library", "Camera"}, names(2));
    // The sheet's own tag comes back as the second argument of didClickOnImageIndex, so an owner
    // of several sheets can tell them apart.
    sheet->setTag(7);
    sheet->showInView(stage.screen.get());
    stage.loop.advance(0.3);
    CGPoint at;
    if (c.tapButton >= 0) {
      auto b = buttonsOf(*sheet)[c.tapButton];
      // 20 points down is the middle of the 40-high cancel button and still inside a 50-high image
      // button. The tap needs window coordinates, which converting to nullptr gives.
      at = b->convertPointToView(CGPointMake(b->bounds().size.width / 2, 20), nullptr);
    } else if (c.tapButton == -1) {
      at = CGPointMake(187, 100);
    } else {
      // Inside the panel at y 527 but off its buttons: 20 is above the image row at 35, and x 10
      // is left of the first button at 88.125.
      at = CGPointMake(10, 667 - 160 + 20);
    }
    stage.window->tap(at);
    // Nothing is reported while the panel slides away.
    stage.loop.advance(0.2);
    EXPECT_TRUE(owner->reports.empty());
    stage.loop.advance(0.1);
    EXPECT_EQ(owner->reports, c.expected);
    EXPECT_EQ(sheet->superview() == nullptr, c.closes);
  }
}

TEST(YTActivity, QuietDelegateAndInterruptedCloseSendNothing) {
  ScreenGuard screen;
  Stage stage;
  // A delegate that answers neither message: the sheet still closes.
  auto quiet = std::make_shared<YTActivityDelegate>();
  auto sheet = YTActivity::initWithTitle(std::nullopt, quiet, std::string("Cancel"), {}, names(1));
  sheet->showInView(stage.screen.get());
  stage.loop.advance(0.3);
  // Calls the handler without a tap. By the tags checked in the layout test, 1 belongs to a cancel
  // button after one image.
  sheet->tappedCancel2(1);
  stage.loop.advance(0.3);
  EXPECT_EQ(sheet->superview(), nullptr);

  // A close whose slide is interrupted leaves the sheet and reports nothing.
  auto owner = std::make_shared<SheetOwner>();
  auto second = YTActivity::initWithTitle(std::nullopt, owner, std::string("Cancel"), {}, names(1));
  second->showInView(stage.screen.get());
  stage.loop.advance(0.3);
  second->tappedCancel2(0);
  stage.loop.advance(0.1);
  // At 0.1 s the panel is still moving. Cutting the animation must not count as its end, or the
  // sheet would report and remove itself. The 0.5 s that follow are longer than a full slide, so a
  // late report would show up.
  second->removeAllAnimations();
  stage.loop.advance(0.5);
  EXPECT_TRUE(owner->reports.empty());
  EXPECT_NE(second->superview(), nullptr);
}

TEST(YTActivity, RendersOverTheScreen) {
  ScreenGuard screen;
  // Two plain icons, drawn here, in a resource folder of the test's own.
  std::string dir = temporaryDirectory() + "sheet_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/pvo.bundle").c_str(), 0700), 0);
  for (int i = 0; i < 2; ++i) {
    UIView icon(CGRectMake(0, 0, 100, 100));
    icon.setBackgroundColor(ColorConfig::topBarTintColor());
    icon.layer().setCornerRadius(20);
    auto dot = std::make_shared<UIView>(CGRectMake(30, 30, 40, 40));
    dot->setBackgroundColor(UIColor::whiteColor());
    dot->layer().setCornerRadius(i == 0 ? 4 : 20);
    icon.addSubview(dot);
    ASSERT_TRUE(writeFileAtomically(dir + "/pvo.bundle/icon" + std::to_string(i) + ".png",
                                    UIImagePNGRepresentation(renderViewToImage(icon, 1))));
  }
  const char* saved = std::getenv("FACESWAP_RESOURCES");
  // Copied because setenv may invalidate the pointer getenv returned. After that, saved serves
  // just to tell an unset variable from an empty one.
  std::string previous = saved ? saved : "";
  ::setenv("FACESWAP_RESOURCES", dir.c_str(), 1);

  Stage stage;
  auto heading = std::make_shared<UILabel>(CGRectMake(0, 300, 375, 40));
  heading->setText("Your faces");
  heading->setTextColor(UIColor::whiteColor());
  heading->setTextAlignment(NSTextAlignmentCenter);
  heading->setFont(UIFont::boldSystemFontOfSize(24));
  stage.screen->addSubview(heading);
  auto sheet = YTActivity::initWithTitle(std::string("Select a photo"), {}, std::string("Cancel"),
                                         {"Library", "Camera"}, names(2));
  sheet->showInView(stage.screen.get());
  stage.loop.advance(0.3);
  ViewRenderer renderer(2);
  renderer.renderFull(*stage.window);
  if (const char* out = std::getenv("FACESWAP_RENDER_DIR")) {
    EXPECT_TRUE(renderer.writePNG(std::string(out) + "/action_sheet.png"));
  }
  // Put back before the pixel checks. The check between setting and restoring is an EXPECT, which
  // doesn't leave the test early, so the variable is restored on failure too.
  if (saved)
    ::setenv("FACESWAP_RESOURCES", previous.c_str(), 1);
  else
    ::unsetenv("FACESWAP_RESOURCES");

  // Above the panel: the screen's colour (23, 22, 48) under half black.
  RGBAPixel dim = renderer.pixelAt(20, 200);
  EXPECT_NEAR(dim.r, 23 / 2, 2);
  EXPECT_NEAR(dim.b, 48 / 2, 2);
  // Inside the panel: 80% black over that.
  RGBAPixel panel = renderer.pixelAt(20, (667 - 150) * 2);
  // The renderer works at scale 2, so this is point (10, 517), 40 below the panel's top at 667 -
  // 190 = 477. Blue goes from 48 to 24 under the dimming, then to a fifth of that, about 4.
  EXPECT_NEAR(panel.b, 48 / 2 / 5, 2);
  // The first icon's accent colour at its button's corner area.
  RGBAPixel icon = renderer.pixelAt(static_cast<int>((88.125 + 8) * 2), (667 - 190 + 65 + 25) * 2);
  // The sample is 8 points in from the icon's left edge at half its height. The white dot covers
  // 15 to 35 of the 50 points, so the accent colour is read.
  EXPECT_GT(icon.r, 200);
  EXPECT_LT(icon.g, 120);
}
