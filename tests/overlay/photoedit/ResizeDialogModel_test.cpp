/*
 * Drives the resize dialog's numbers directly: a size goes in, one control is worked, and the
 * width, height and slider positions that follow are compared. The last two tests cover the
 * functions on either side of the dialog, one choosing the size it starts from and one scaling the
 * image. Each test builds its own objects, so the tests can run in any order.
 */
#include "overlay/photoedit/ResizeDialogModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ResizeDialog, StartsFromTheGivenSizeWithItsRatio) {
  ResizeDialogModel dialog(1280, 853);
  EXPECT_NEAR(dialog.aspect(), 1.5006, 1e-4);
  // Both sliders are fractions of 1280, whichever side is longer: 1280 / 1280 = 1 and 853 / 1280 =
  // 0.666.
  EXPECT_FLOAT_EQ(dialog.slider1(), 1.0f);
  EXPECT_NEAR(dialog.slider2(), 0.666, 1e-3);
  EXPECT_EQ(dialog.lable1(), "1280");
  EXPECT_EQ(dialog.lable2(), "853");
  // The controls start enabled whatever the switch shows.
  EXPECT_FALSE(dialog.switchShownOn());
  EXPECT_TRUE(dialog.controlsEnabled());
  // A caller's ratio is kept when asked.
  ResizeDialogModel kept(100, 100, 1, 1, 2.0f);
  EXPECT_FLOAT_EQ(kept.aspect(), 2.0f);
  EXPECT_TRUE(kept.switchShownOn());
  // A zero side has no ratio to keep: square rather than an infinite ratio.
  ResizeDialogModel zero(100, 0);
  EXPECT_FLOAT_EQ(zero.aspect(), 1.0f);
  zero.btnadd1();
  EXPECT_EQ(zero.width(), 101);
  EXPECT_EQ(zero.height(), 101);
}

TEST(ResizeDialog, EachChangeKeepsTheRatioAndTheLimits) {
  struct Case {
    const char* name;
    int width, height;
    void (*change)(ResizeDialogModel&);
    int expectedWidth, expectedHeight;
  };
  // The changed side is limited first and the other follows from the ratio. At 10 pixels wide the
  // height would be 10 / 1.5006 = 7, under the smallest 16, so the height becomes 16 and the width
  // 16 * 1.5006 = 24.
  const std::vector<Case> cases = {
      {"+1 at 1280 stays", 1280, 853, [](ResizeDialogModel& d) { d.btnadd1(); }, 1280, 853},
      {"-1 width", 1280, 853, [](ResizeDialogModel& d) { d.btnsub1(); }, 1279, 852},
      {"slider at 10 pixels", 1280, 853, [](ResizeDialogModel& d) { d.v1change(10.0f / 1280); }, 24,
       16},
      {"height slider half way", 1280, 853, [](ResizeDialogModel& d) { d.v2change(0.5f); }, 960,
       640},
      {"height +1 at the top", 853, 1280, [](ResizeDialogModel& d) { d.btnadd2(); }, 853, 1280},
      {"height below the smallest", 1280, 853, [](ResizeDialogModel& d) { d.v2change(0); }, 24, 16},
      // A very wide start: the width follows the smallest height with no second clamp.
      {"1280 x 10 ends at 2048 x 16", 1280, 10, [](ResizeDialogModel& d) { d.btnsub1(); }, 2048,
       16},
  };
  for (const Case& c : cases) {
    ResizeDialogModel dialog(c.width, c.height);
    c.change(dialog);
    EXPECT_EQ(dialog.width(), c.expectedWidth) << c.name;
    EXPECT_EQ(dialog.height(), c.expectedHeight) << c.name;
    // The sliders must follow the size after limiting, not the value asked for. In the last case
    // the first slider ends at 2048 / 1280 = 1.6, past its usual top of 1.
    EXPECT_FLOAT_EQ(dialog.slider1(), dialog.width() / 1280.0f) << c.name;
    EXPECT_FLOAT_EQ(dialog.slider2(), dialog.height() / 1280.0f) << c.name;
  }
}

TEST(ResizeDialog, TheSwitchDisablesEverySizeControl) {
  ResizeDialogModel dialog(640, 480);
  dialog.switched(false);
  EXPECT_FALSE(dialog.controlsEnabled());
  dialog.switched(true);
  EXPECT_TRUE(dialog.controlsEnabled());
}

TEST(ResizeDialog, TheEditorsStartSize) {
  struct Case {
    double width, height;
    int expectedWidth, expectedHeight;
  };
  // The longer side is brought down to 1280 and the other keeps the ratio: 2000 * 1280 / 3000 =
  // 853. Smaller sizes are rounded but never enlarged.
  const Case cases[] = {{3000, 2000, 1280, 853},
                        {1000, 1000, 1000, 1000},
                        {1500, 1500, 1280, 1280},
                        {2000, 3000, 853, 1280},
                        {1279.5, 10.4, 1280, 10}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    photoResizeStartSize(c.width, c.height, &w, &h);
    EXPECT_EQ(w, c.expectedWidth) << c.width << " x " << c.height;
    EXPECT_EQ(h, c.expectedHeight) << c.width << " x " << c.height;
  }
}

TEST(ResizeDialog, AFailedRescaleKeepsTheImage) {
  std::vector<std::uint8_t> pixels(8 * 4 * 4, 200);
  const UIImagePtr image = UIImage::imageWithRGBA(pixels.data(), 8, 4);
  const UIImagePtr scaled = photoEditRescaled(image, 4, 2);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->size().width, 4);
  // Comparing the pointers shows that the same image object comes back, not a copy and not null.
  EXPECT_EQ(photoEditRescaled(image, 100000, 100000), image);
  EXPECT_EQ(photoEditRescaled(image, 0, 5), image);
}

}  // namespace
