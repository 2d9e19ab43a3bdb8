/*
 * Runs crop and rotate commands through the history and checks the composed picture pixel by
 * pixel. The test pictures store each pixel's own coordinates as its colour, so an output pixel
 * shows which source pixel it came from. The helpers build commands in the form the tools record,
 * doCmd queues them, and applycmd draws the queue over a source picture. Other tests cover bad
 * sizes, animated pictures, undo and redo, and fitting a size into the preview.
 */
#include "overlay/photoedit/PhotoEditCmdHistory.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

// An opaque picture whose pixel (x, y) says where it came from: red x, green y, blue (x + y) / 2
// (all modulo 256), so an output pixel names its source pixel.
UIImagePtr coordinateImage(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x % 256);
      p[1] = static_cast<std::uint8_t>(y % 256);
      p[2] = static_cast<std::uint8_t>((x + y) / 2 % 256);
      p[3] = 255;
    }
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

// Returns the stored bytes at a pixel position counted from the top-left. Neither the position nor
// the image is checked, so test for null first.
std::array<int, 4> pixelAt(const UIImagePtr& image, int x, int y) {
  const CGImageRef& cg = image->CGImage();
  const std::uint8_t* p = cg->row(static_cast<std::size_t>(y)) + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// True when the output pixel is the source pixel (sx, sy) of a coordinate image.
::testing::AssertionResult isSource(const UIImagePtr& out, int x, int y, int sx, int sy) {
  const auto p = pixelAt(out, x, y);
  // The match is exact: crops at whole pixels, quarter turns and mirrors move pixels without
  // blending them. Source (199, 99) must read 199, 99, 149, and an alpha of 255 keeps a clear
  // pixel from passing.
  const std::array<int, 4> want{sx % 256, sy % 256, (sx + sy) / 2 % 256, 255};
  if (p == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "output (" << x << ", " << y << ") is " << p[0] << "," << p[1] << "," << p[2] << ","
         << p[3] << ", not the source (" << sx << ", " << sy << ")";
}

// The rectangle is in pixels of the picture as it stands before this command, measured from the
// top-left, and may reach outside it.
PhotoEditCmdPtr crop(CGSize before, CGRect rect) {
  auto cmd = std::make_shared<PhotoEditCmd>();
  cmd->cmdtype = PhotoEditCmd::kCrop;
  cmd->beforeds = before;
  cmd->croprc = rect;
  return cmd;
}

// rst counts quarter turns to the left, so 3 is one to the right, and angle is in radians. The
// rectangle carries just the output size, which the caller gives already swapped for an odd number
// of turns.
PhotoEditCmdPtr rotate(CGSize before, CGSize out, int rst, int hst = 0, int vst = 0,
                       float angle = 0) {
  auto cmd = std::make_shared<PhotoEditCmd>();
  cmd->cmdtype = PhotoEditCmd::kRotate;
  cmd->beforeds = before;
  cmd->rst = rst;
  cmd->hst = hst;
  cmd->vst = vst;
  cmd->angle = angle;
  cmd->croprc = CGRectMake(0, 0, out.width, out.height);
  return cmd;
}

TEST(PhotoEditComposition, CommandsGiveTheirPixels) {
  // Each row: the commands as the tools record them, and where output pixels come from.
  struct Probe {
    int x, y, sx, sy;
  };
  struct Case {
    const char* name;
    CGSize source;
    std::vector<PhotoEditCmdPtr> cmds;
    CGSize out;
    // Corner probes catch shifts by one pixel; those away from the corners catch a wrong
    // direction.
    std::vector<Probe> probes;
  };
  // In a left turn, output (x, y) comes from source (width - 1 - y, x): in the 200 x 100 row, (30,
  // 50) comes from (149, 30). For a crop followed by a turn, apply that to the cropped size and
  // then add the crop's origin: (20, 30) becomes (69, 20), then (79, 40).
  const std::vector<Case> cases = {
      {"crop (10, 20, 100, 50) of 200 x 300 keeps x 10-110, y 20-70 from the top",
       {200, 300},
       {crop({200, 300}, CGRectMake(10, 20, 100, 50))},
       {100, 50},
       {{0, 0, 10, 20}, {99, 0, 109, 20}, {0, 49, 10, 69}, {99, 49, 109, 69}, {42, 17, 52, 37}}},
      {"a quarter turn left of 200 x 100",
       {200, 100},
       {rotate({200, 100}, {100, 200}, 1)},
       {100, 200},
       {{0, 0, 199, 0}, {99, 0, 199, 99}, {0, 199, 0, 0}, {99, 199, 0, 99}, {30, 50, 149, 30}}},
      {"a half turn",
       {60, 40},
       {rotate({60, 40}, {60, 40}, 2)},
       {60, 40},
       {{0, 0, 59, 39}, {59, 39, 0, 0}}},
      {"a quarter turn right",
       {60, 40},
       {rotate({60, 40}, {40, 60}, 3)},
       {40, 60},
       {{0, 0, 0, 39}, {39, 0, 0, 0}, {0, 59, 59, 39}}},
      {"a horizontal mirror",
       {60, 40},
       {rotate({60, 40}, {60, 40}, 0, 1)},
       {60, 40},
       {{0, 0, 59, 0}, {10, 30, 49, 30}}},
      {"a vertical mirror",
       {60, 40},
       {rotate({60, 40}, {60, 40}, 0, 0, 1)},
       {60, 40},
       {{0, 0, 0, 39}, {10, 30, 10, 9}}},
      {"crop then a quarter turn, drawn once",
       {200, 300},
       {crop({200, 300}, CGRectMake(10, 20, 100, 50)), rotate({100, 50}, {50, 100}, 1)},
       {50, 100},
       {{0, 0, 109, 20}, {49, 0, 109, 69}, {0, 99, 10, 20}, {20, 30, 79, 40}}},
      {"a quarter turn then a crop of the turned picture",
       {200, 100},
       {rotate({200, 100}, {100, 200}, 1), crop({100, 200}, CGRectMake(10, 20, 30, 40))},
       {30, 40},
       {{0, 0, 179, 10}, {29, 39, 140, 39}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhotoEditCmdHistory history;
    // The order counts: each command's size is that of the picture the one before it leaves.
    for (const auto& cmd : c.cmds) history.doCmd(cmd);
    const UIImagePtr out = history.applycmd(
        coordinateImage(static_cast<int>(c.source.width), static_cast<int>(c.source.height)));
    // Has to stop the test here, since the checks below read through the pointer.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->size().width, c.out.width);
    EXPECT_EQ(out->size().height, c.out.height);
    EXPECT_EQ(out->scale(), 1);
    for (const Probe& p : c.probes) EXPECT_TRUE(isSource(out, p.x, p.y, p.sx, p.sy));
  }
}

TEST(PhotoEditComposition, UncoveredPartsAreTransparentAndTurnsAntialiasTheirEdges) {
  PhotoEditCmdHistory history;
  // The crop starts 10 pixels left of and above the picture, so output columns and rows 0 to 9
  // have no source and output (10, 10) is source (0, 0).
  history.doCmd(crop({100, 100}, CGRectMake(-10, -10, 50, 50)));
  const UIImagePtr out = history.applycmd(coordinateImage(100, 100));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->size().width, 50);
  EXPECT_EQ(pixelAt(out, 0, 0)[3], 0);
  // Column 9 is the last uncovered one.
  EXPECT_EQ(pixelAt(out, 9, 30)[3], 0);
  EXPECT_TRUE(isSource(out, 10, 10, 0, 0));
  EXPECT_TRUE(isSource(out, 49, 49, 39, 39));

  // Straightened by 45 degrees into the same size: the corners are uncovered, the centre is
  // the source's centre.
  PhotoEditCmdHistory turned;
  turned.doCmd(rotate({100, 100}, {100, 100}, 0, 0, 0, static_cast<float>(M_PI / 4)));
  const UIImagePtr tilted = turned.applycmd(coordinateImage(100, 100));
  ASSERT_NE(tilted, nullptr);
  EXPECT_EQ(pixelAt(tilted, 0, 0)[3], 0);
  EXPECT_EQ(pixelAt(tilted, 99, 99)[3], 0);
  EXPECT_EQ(pixelAt(tilted, 50, 50)[3], 255);
  // The command turns by -angle in the y-up space, clockwise as seen: the top middle of the
  // output shows the diagonal from the source's top-left corner (about (16, 15)), where a turn
  // the other way would show the top-right one.
  const auto top = pixelAt(tilted, 50, 1);
  EXPECT_EQ(top[3], 255);
  // Row 1 is about 48.5 pixels above the centre. Along the diagonal that is 48.5 / 1.414 = 34 in
  // each direction, and 50 - 34 = 16. The slack of 2 covers the blending of neighbouring pixels.
  EXPECT_NEAR(top[0], 16, 2);
  EXPECT_NEAR(top[1], 15, 2);
}

TEST(PhotoEditComposition, OutputSizesAreWholeFiniteAndBounded) {
  struct Case {
    CGSize requested;
    CGSize expected;
  };
  // Fractions are cut off, not rounded, and anything below 1 becomes 1. A huge finite side is held
  // at 32767, but an infinite one counts as invalid and gives 1.
  const Case cases[] = {
      {{0.4, 10}, {1, 10}},   {{100.9, 50.2}, {100, 50}},  {{-5, 3}, {1, 3}},
      {{1e9, 2}, {32767, 2}}, {{std::nan(""), 7}, {1, 7}}, {{INFINITY, -INFINITY}, {1, 1}},
  };
  for (const Case& c : cases) {
    PhotoEditCmdHistory history;
    history.doCmd(crop({200, 300}, CGRectMake(0, 0, c.requested.width, c.requested.height)));
    const CGSize size = history.outputSize({200, 300});
    EXPECT_EQ(size.width, c.expected.width) << c.requested.width;
    EXPECT_EQ(size.height, c.expected.height) << c.requested.height;
  }
  // A crop 0.4 wide gives one pixel.
  PhotoEditCmdHistory thin;
  thin.doCmd(crop({200, 300}, CGRectMake(10, 20, 0.4, 50)));
  const UIImagePtr out = thin.applycmd(coordinateImage(200, 300));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->size().width, 1);
  // A bitmap too large to make gives no image rather than a crash.
  PhotoEditCmdHistory huge;
  // Each side is within the limit by itself; it is the product, 32767 * 32767 * 4 or about 4.29
  // billion bytes, that is too much.
  huge.doCmd(rotate({20, 20}, {32767, 32767}, 0));
  EXPECT_EQ(huge.applycmd(coordinateImage(20, 20)), nullptr);
  // A transform that is not finite draws nothing.
  PhotoEditCmdHistory broken;
  // The size here is valid, so the null result comes from the angle alone.
  broken.doCmd(rotate({20, 20}, {20, 20}, 0, 0, 0, NAN));
  EXPECT_EQ(broken.applycmd(coordinateImage(20, 20)), nullptr);
}

TEST(PhotoEditComposition, EmptyHistoriesAndAnimatedPictures) {
  PhotoEditCmdHistory history;
  const UIImagePtr still = coordinateImage(20, 10);
  // Without commands the same object comes back, not a copy.
  EXPECT_EQ(history.applycmd(still), still);
  EXPECT_EQ(history.applycmd(nullptr), nullptr);
  std::vector<UIImagePtr> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(coordinateImage(20, 10));
  const UIImagePtr animated = UIImage::animatedImageWithImages(frames, 2.0);
  EXPECT_EQ(history.applycmd(animated), animated);

  history.doCmd(rotate({20, 10}, {10, 20}, 1));
  const UIImagePtr edited = history.applycmd(animated);
  ASSERT_NE(edited, nullptr);
  ASSERT_EQ(edited->images().size(), 5u);
  EXPECT_DOUBLE_EQ(edited->duration(), 2.0);
  for (const UIImagePtr& frame : edited->images()) {
    EXPECT_EQ(frame->size().width, 10);
    // Each frame is turned by itself: with a width of 20, the top-left of a left turn is source
    // (19, 0).
    EXPECT_TRUE(isSource(frame, 0, 0, 19, 0));
  }
  // One frame is a still picture.
  const UIImagePtr single = UIImage::animatedImageWithImages({coordinateImage(20, 10)}, 1.0);
  const UIImagePtr one = history.applycmd(single);
  ASSERT_NE(one, nullptr);
  // The result has no frame list, and its height of 20 shows that the turn was still made.
  EXPECT_TRUE(one->images().empty());
  EXPECT_EQ(one->size().height, 20);
  EXPECT_EQ(history.applycmd(nullptr), nullptr);
}

TEST(PhotoEditCmdHistory, UndoRedoAndTheNewestOfAKind) {
  PhotoEditCmdHistory history;
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_EQ(history.redo(), nullptr);
  // A null command is ignored, so it leaves no entry to undo.
  history.doCmd(nullptr);
  EXPECT_FALSE(history.canUndo());
  const PhotoEditCmdPtr a = crop({10, 10}, CGRectMake(0, 0, 5, 5));
  const PhotoEditCmdPtr b = rotate({5, 5}, {5, 5}, 1);
  history.doCmd(a);
  history.doCmd(b);
  EXPECT_EQ(history.lastCmdofType(PhotoEditCmd::kCrop), a);
  // The number stands for a set of kinds: 3 matches crops and rotations alike and the newer wins,
  // while 4 matches neither.
  EXPECT_EQ(history.lastCmdofType(3), b);
  EXPECT_EQ(history.lastCmdofType(4), nullptr);
  EXPECT_EQ(history.undo(), b);
  EXPECT_TRUE(history.canRedo());
  // An undone command no longer counts, so the search falls back to the crop.
  EXPECT_EQ(history.lastCmdofType(3), a);
  EXPECT_EQ(history.redo(), b);
  EXPECT_FALSE(history.canRedo());
  EXPECT_EQ(history.undo(), b);
  history.doCmd(a);  // a new command drops the redo state
  EXPECT_FALSE(history.canRedo());
  // The undo left one entry and the new command adds another; the same command object may be in
  // the list twice.
  EXPECT_EQ(history.cmdlist().size(), 2u);
  history.clear();
  EXPECT_FALSE(history.canUndo());
  EXPECT_FALSE(history.canRedo());
}

TEST(PhotoEditCmdHistory, FittingASizeIntoThePreview) {
  PhotoEditCmdHistory history;
  // Until a preview rectangle is set, a unit square is used: 200 x 100 becomes 1 x 0.5, centred at
  // y = 0.25.
  const CGRect unset = history.getrc({200, 100});
  EXPECT_DOUBLE_EQ(unset.origin.x, 0);
  EXPECT_DOUBLE_EQ(unset.origin.y, 0.25);
  EXPECT_DOUBLE_EQ(unset.size.width, 1);
  EXPECT_DOUBLE_EQ(unset.size.height, 0.5);
  history.setPrc(CGRectMake(10, 74, 355, 449));
  // The width is the tighter side: 355 / 400 = 0.8875, and 300 * 0.8875 = 266.25. The height left
  // over is split evenly above and below.
  const CGRect fitted = history.getrc({400, 300});
  EXPECT_NEAR(fitted.size.width, 355, 1e-4);
  EXPECT_NEAR(fitted.size.height, 266.25, 1e-4);
  EXPECT_NEAR(fitted.origin.y, 74 + (449 - 266.25) / 2, 1e-4);
  // A zero or non-finite side counts as 1 x 1: never a NaN.
  const CGRect degenerate = photoEditFitRect({0, NAN}, CGRectMake(0, 0, 100, 50));
  // A 1 x 1 picture in 100 x 50 is limited by the height, which gives 50 x 50.
  EXPECT_DOUBLE_EQ(degenerate.size.width, 50);
  EXPECT_DOUBLE_EQ(degenerate.size.height, 50);
}

}  // namespace
