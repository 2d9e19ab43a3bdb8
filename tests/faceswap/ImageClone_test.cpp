/*
 * Checks pasting one picture into another, plainly and by seam cloning, on painted pictures whose
 * right pixels are known in advance. paint builds the pictures, paste runs one pasteImagePatch
 * under a chosen clone mode while capturing what it prints, and rgbAt or samePixels reads the
 * result back. The mode given to setCloneMode outlives the call, so paste puts it back to 0 before
 * returning. Placement arithmetic and matrix conversions are tested on their own. The last test
 * writes pictures for a person to look at and is skipped unless an environment variable names a
 * folder.
 */
#include "faceswap/ImageClone.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "faceswap/ImageOperations.h"
#include "platform/foundation/FileSystem.h"

namespace {

using Rgb = std::array<int, 3>;

// Asks colour once per pixel, row by row, and packs the answers as RGBA with alpha 255. The
// components are cut to a byte, so they have to lie in 0..255.
UIImagePtr paint(int width, int height, const std::function<Rgb(int, int)>& colour) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(c[0]);
      p[1] = static_cast<std::uint8_t>(c[1]);
      p[2] = static_cast<std::uint8_t>(c[2]);
      p[3] = 255;
    }
  return UIImage::imageWithRGBA(rgba.data(), width, height);
}

// Goes through row() rather than y * width * 4, so padding at the end of a row makes no
// difference. Alpha is dropped, and x and y have to lie inside the image because nothing checks
// them here.
Rgb rgbAt(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(static_cast<std::size_t>(y)) + 4 * x;
  return {p[0], p[1], p[2]};
}

bool samePixels(const UIImagePtr& a, const UIImagePtr& b) {
  // The sizes have to match before the loop starts: its bounds come from a alone, so a smaller b
  // would be read past its end.
  if (a->CGImage()->width() != b->CGImage()->width() ||
      a->CGImage()->height() != b->CGImage()->height())
    return false;
  for (std::size_t y = 0; y < a->CGImage()->height(); ++y)
    for (std::size_t x = 0; x < a->CGImage()->width(); ++x)
      if (rgbAt(a, static_cast<int>(x), static_cast<int>(y)) !=
          rgbAt(b, static_cast<int>(x), static_cast<int>(y)))
        return false;
  return true;
}

// Grey with a soft diagonal shading; the patch is green with dark vertical stripes.
UIImagePtr background(int w, int h) {
  // Red runs from 90 to 129 along the diagonals and starts again after 40 steps; green and blue
  // are constant.
  return paint(w, h, [](int x, int y) { return Rgb{90 + (x + y) % 40, 90, 100}; });
}
UIImagePtr stripes(int w, int h) {
  // Columns 0..3 of each group of 8 are light and 4..7 dark. Green differs by 200 - 120 = 80
  // between them, the contrast that the normal clone has to keep for the most part.
  return paint(w, h, [](int x, int) { return x % 8 < 4 ? Rgb{40, 200, 60} : Rgb{20, 120, 30}; });
}

struct CapturedPaste {
  UIImagePtr image;
  std::string output;  // standard output and error together
};

// Runs one paste under the given mode. The mode must be set before pasteImagePatch is called,
// since that function takes no mode argument, and it is reset afterwards so that the next test
// does not inherit it.
CapturedPaste paste(std::int32_t mode, const UIImagePtr& back, const UIImagePtr& patch, double x,
                    double y, double w, double h, int fast = 0) {
  setCloneMode(mode);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The paste happens here, between the start and the end of the capture; output stays empty until
  // the next statement collects the text.
  CapturedPaste result{pasteImagePatch(back, patch, fast, x, y, w, h), {}};
  // Standard output comes first and standard error after it, so the order of lines printed to
  // different streams is not kept.
  result.output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  setCloneMode(0);
  return result;
}

TEST(ImageClone, PlacementKeepsTheCloneInsideTheBackgroundAndTheBudget) {
  // W x H is the background and x, y, w, h the rectangle asked for. The rest is expected: the crop
  // taken from the background, and the size at which the patch is cloned.
  struct Case {
    const char* name;
    int W, H, x, y, w, h;
    bool fast;
    CGRect region;
    int cloneW, cloneH;
  };
  // The region is the rectangle grown by 2 pixels on all sides, then moved or cut to fit the
  // background. So 200 x 100 at (10, 20) gives 204 x 104 at (8, 18). For "beyond the right", 50 +
  // 4 = 54 columns cannot start at 78 in a width of 100, so the region moves back to 100 - 54 =
  // 46. With fast set, the 256 of the first case halves to 128.
  const Case cases[] = {
      // 90000 pixels over 65536: k = 1.171875, cloned at 256 inside a 260 crop.
      {"300 x 300", 400, 400, 50, 50, 300, 300, false, {{48, 48}, {304, 304}}, 256, 256},
      {"300 x 300 fast", 400, 400, 50, 50, 300, 300, true, {{48, 48}, {304, 304}}, 128, 128},
      {"within budget", 400, 400, 10, 20, 200, 100, false, {{8, 18}, {204, 104}}, 200, 100},
      {"left edge", 100, 100, 0, 1, 50, 40, false, {{0, 0}, {54, 44}}, 50, 40},
      {"x of 2", 100, 100, 2, -30, 50, 40, false, {{0, 0}, {54, 44}}, 50, 40},
      {"beyond the right", 100, 100, 80, 70, 50, 40, false, {{46, 56}, {54, 44}}, 50, 40},
      {"larger than the background", 100, 80, 5, 5, 500, 500, false, {{0, 0}, {100, 80}}, 96, 76},
  };
  for (const Case& c : cases) {
    const PatchPlacement p = placePatch(c.W, c.H, c.x, c.y, c.w, c.h, c.fast);
    EXPECT_EQ(p.region.origin.x, c.region.origin.x) << c.name;
    EXPECT_EQ(p.region.origin.y, c.region.origin.y) << c.name;
    EXPECT_EQ(p.region.size.width, c.region.size.width) << c.name;
    EXPECT_EQ(p.region.size.height, c.region.size.height) << c.name;
    // The place is the region without its border: 2 further in and 4 smaller. That holds for moved
    // and cut regions too, as in the last case, where a width of 100 leaves 96.
    EXPECT_EQ(p.place.origin.x, c.region.origin.x + 2) << c.name;
    EXPECT_EQ(p.place.size.width, c.region.size.width - 4) << c.name;
    EXPECT_EQ(p.cloneWidth, c.cloneW) << c.name;
    EXPECT_EQ(p.cloneHeight, c.cloneH) << c.name;
  }
}

TEST(ImageClone, PlainPasteDrawsThePatchOverWithoutLogging) {
  const UIImagePtr back = background(60, 40);
  const UIImagePtr red = paint(10, 8, [](int, int) { return Rgb{255, 0, 0}; });
  // Mode 2, and modes the editor never sets, draw the patch as it is.
  for (std::int32_t mode : {2, 3, -1, std::numeric_limits<std::int32_t>::max()}) {
    // The fractions of the corner are dropped, not rounded: 1.9 and 5.5 become 1 and 5. The 20 x
    // 16 rectangle then covers columns 1..20 and rows 5..20, so (1, 5) and (20, 20) are its
    // outermost red pixels, while (21, 21) and (0, 5) lie just outside.
    const CapturedPaste result = paste(mode, back, red, 1.9, 5.5, 20, 16);
    ASSERT_TRUE(result.image) << mode;
    EXPECT_EQ(result.image->CGImage()->width(), 60u);
    EXPECT_EQ(rgbAt(result.image, 1, 5), (Rgb{255, 0, 0})) << mode;
    EXPECT_EQ(rgbAt(result.image, 20, 20), (Rgb{255, 0, 0})) << mode;
    EXPECT_EQ(rgbAt(result.image, 21, 21), rgbAt(back, 21, 21)) << mode;
    EXPECT_EQ(rgbAt(result.image, 0, 5), rgbAt(back, 0, 5)) << mode;
    // Seam cloning prints its steps, so empty output shows that these modes never entered it.
    EXPECT_EQ(result.output, "") << mode;
  }
}

TEST(ImageClone, NormalCloneKeepsThePatchsDetailInTheBackgroundsColour) {
  const UIImagePtr back = background(120, 90);
  const CapturedPaste result = paste(1, back, stripes(48, 40), 30, 20, 48, 40);
  ASSERT_TRUE(result.image);
  // The whole text is compared, so the steps must come in this order and nothing else may be
  // printed.
  EXPECT_EQ(result.output, "resize 1\ncrop 1\nresize 2\nbegin seam\nend seam\n");
  // Outside the region and on its edge the background stays.
  EXPECT_EQ(rgbAt(result.image, 10, 10), rgbAt(back, 10, 10));
  // The region starts 2 pixels left of the rectangle, at 30 - 2 = 28, so this pixel is in its
  // first column.
  EXPECT_EQ(rgbAt(result.image, 28, 30), rgbAt(back, 28, 30));
  // Inside, the stripes' contrast is there, tinted toward the grey around them: the green
  // channel no longer stands far above the red one as in the patch.
  const Rgb light = rgbAt(result.image, 54, 40), dark = rgbAt(result.image, 50, 40);
  // Column 54 is patch column 24, the start of a light stripe, and column 50 is patch column 20,
  // the start of a dark one. The patch has a green contrast of 80 there, and more than 50 of it
  // must survive.
  EXPECT_GT(light[1] - dark[1], 50);
  // In the patch itself green stands 200 - 40 = 160 above red in a light stripe.
  EXPECT_LT(light[1] - light[0], 100);
  EXPECT_FALSE(samePixels(result.image, back));
}

TEST(ImageClone, MixedCloneAndBudgetReduction) {
  const UIImagePtr back = background(400, 400);
  for (std::int32_t mode : {0, 1}) {
    for (int fast : {0, 1}) {
      // 300 x 300 is over the pixel budget, so the clone is made at a reduced size and has to come
      // back at full size. The region covers 48..351 both ways, which leaves (20, 20) and (380,
      // 380) outside it.
      const CapturedPaste result = paste(mode, back, stripes(300, 300), 50, 50, 300, 300, fast);
      ASSERT_TRUE(result.image) << mode << fast;
      EXPECT_EQ(result.image->CGImage()->width(), 400u);
      EXPECT_EQ(result.image->CGImage()->height(), 400u);
      EXPECT_EQ(rgbAt(result.image, 20, 20), rgbAt(back, 20, 20));
      EXPECT_EQ(rgbAt(result.image, 380, 380), rgbAt(back, 380, 380));
      EXPECT_FALSE(samePixels(result.image, back)) << mode << fast;
      // A plain paste also changes the picture but prints nothing, so this line tells a real clone
      // from a fallback.
      EXPECT_NE(result.output.find("end seam"), std::string::npos);
    }
  }
}

TEST(ImageClone, NothingToPasteLeavesTheBackground) {
  const UIImagePtr back = background(40, 30);
  // With 2 border pixels on each side, a width of 4 leaves no column inside to clone into.
  const UIImagePtr tinyBack = background(4, 30);
  const UIImagePtr patch = stripes(10, 10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::int32_t mode;
    UIImagePtr back, patch;
    double x, y, w, h;
  };
  const Case cases[] = {
      {"no patch", 0, back, nullptr, 5, 5, 10, 10},
      {"empty rectangle", 1, back, patch, 5, 5, 0, 10},
      {"negative size", 2, back, patch, 5, 5, 10, -3},
      {"not finite", 0, back, patch, nan, 5, 10, 10},
      {"infinite size", 1, back, patch, 5, 5, HUGE_VAL, 10},
      {"narrow background, mixed", 0, tinyBack, patch, 0, 0, 10, 10},
      {"narrow background, normal", 1, tinyBack, patch, 0, 0, 10, 10},
  };
  for (const Case& c : cases) {
    const CapturedPaste result = paste(c.mode, c.back, c.patch, c.x, c.y, c.w, c.h);
    ASSERT_TRUE(result.image) << c.name;
    EXPECT_TRUE(samePixels(result.image, c.back)) << c.name;
  }
  // Without a background there is nothing to hand back, so the result is null. This call bypasses
  // paste and runs in mode 0, which the last paste left set.
  EXPECT_FALSE(pasteImagePatch(nullptr, patch, 0, 0, 0, 5, 5));

  // A patch too small to have an inside is pasted plainly rather than lost.
  const UIImagePtr red = paint(2, 2, [](int, int) { return Rgb{255, 0, 0}; });
  const CapturedPaste small = paste(1, back, red, 10, 10, 2, 2);
  ASSERT_TRUE(small.image);
  // The 2 x 2 patch covers (10, 10) to (11, 11), so this is its last pixel.
  EXPECT_EQ(rgbAt(small.image, 11, 11), (Rgb{255, 0, 0}));
}

TEST(ImageClone, MatrixConversions) {
  const UIImagePtr image = paint(3, 2, [](int x, int y) { return Rgb{10 * x, 20 * y, 200}; });
  const cv::Mat bgr = cloneMatFromUIImage(image);
  ASSERT_EQ(bgr.type(), CV_8UC3);
  // at() takes the row first: this is x = 2, y = 1, painted red 20, green 20, blue 200, and stored
  // with blue in front.
  EXPECT_EQ(bgr.at<cv::Vec3b>(1, 2), cv::Vec3b(200, 20, 20));
  const cv::Mat rgb = cloneConvertMat(bgr);
  EXPECT_EQ(rgb.at<cv::Vec3b>(1, 2), cv::Vec3b(20, 20, 200));
  // Takes channels in RGB order, so the matrix has to pass through cloneConvertMat first;
  // otherwise red and blue would come back exchanged.
  const UIImagePtr back = cloneImageFromMat(rgb);
  ASSERT_TRUE(back);
  EXPECT_TRUE(samePixels(back, image));

  const UIImagePtr grey = cloneImageFromMat(cv::Mat(2, 2, CV_8UC1, cv::Scalar(77)));
  ASSERT_TRUE(grey);
  // The single channel is repeated into red, green and blue.
  EXPECT_EQ(rgbAt(grey, 1, 1), (Rgb{77, 77, 77}));
  // Failure shows in the return type: functions giving an image return null, those giving a matrix
  // return an empty one.
  EXPECT_FALSE(cloneImageFromMat(cv::Mat()));
  EXPECT_FALSE(cloneImageFromMat(cv::Mat(2, 2, CV_32FC3)));
  EXPECT_TRUE(cloneConvertMat(cv::Mat(2, 2, CV_8UC1)).empty());
  EXPECT_TRUE(cloneMatFromUIImage(nullptr).empty());
}

TEST(ImageClone, RendersForALook) {
  const char* dir = std::getenv("FACESWAP_RENDER_DIR");
  // The rendering runs on request, so an ordinary test run leaves no files behind.
  if (!dir) GTEST_SKIP() << "set FACESWAP_RENDER_DIR to keep the pasted pictures";
  const UIImagePtr back = background(240, 160);
  const UIImagePtr patch = stripes(100, 70);
  for (std::int32_t mode : {0, 1, 2}) {
    const CapturedPaste result = paste(mode, back, patch, 70, 45, 100, 70);
    ASSERT_TRUE(result.image);
    EXPECT_TRUE(
        writeFileAtomically(std::string(dir) + "/paste_mode" + std::to_string(mode) + ".png",
                            UIImagePNGRepresentation(result.image)));
  }
  // And one photo's middle pasted into another's, when the portraits are at hand.
  const char* data = std::getenv("FACESWAP_DATA_DIR");
  if (!data) return;
  const UIImagePtr base =
      limitSize(UIImage::imageWithContentsOfFile(std::string(data) + "/portraits/001.jpg"), 480);
  const UIImagePtr other =
      limitSize(UIImage::imageWithContentsOfFile(std::string(data) + "/portraits/006.jpg"), 480);
  // A missing portrait ends the test quietly, without a failure; the renders above are already
  // written.
  if (!base || !other) return;
  const CGSize b = base->size(), o = other->size();
  // The middle 40 percent of one photo goes into the same fractions of the other, so it is
  // stretched when their proportions differ.
  const UIImagePtr middle =
      cropImage(other, CGRectMake(o.width * 0.3, o.height * 0.3, o.width * 0.4, o.height * 0.4));
  for (std::int32_t mode : {0, 1, 2}) {
    const CapturedPaste result =
        paste(mode, base, middle, b.width * 0.3, b.height * 0.3, b.width * 0.4, b.height * 0.4);
    ASSERT_TRUE(result.image);
    EXPECT_TRUE(
        writeFileAtomically(std::string(dir) + "/photo_paste_mode" + std::to_string(mode) + ".png",
                            UIImagePNGRepresentation(result.image)));
  }
}

}  // namespace
