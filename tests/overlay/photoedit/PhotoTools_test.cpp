/*
 * Exercises the number work behind the Crop and Rotate tools without any view. A model gets the
 * preview area and the image size, is told when its rectangle or grid has appeared, takes the same
 * taps and slider values as the screen, and turns its state into a command through nowCmd.
 * Rectangles are in screen points while commands are in image units, so many expected values are
 * one scaled to the other. Several tests skip the appearing step to check what an early tap does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "overlay/photoedit/PhotoCropToolModel.h"
#include "overlay/photoedit/PhotoRatioTable.h"
#include "overlay/photoedit/PhotoRotateToolModel.h"

namespace {

// The editor's preview area in a tool on a 375 x 667 screen with an 80 or 120 point panel.
CGRect toolArea(float barHeight) { return CGRectMake(10, 74, 355, 667 - 44 - barHeight - 40); }

// The tolerance applies to each of the four numbers separately, so a failure names the side that
// is off.
void expectRect(CGRect actual, CGRect expected, double tolerance, const std::string& where = "") {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance) << where;
  EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance) << where;
  EXPECT_NEAR(actual.size.width, expected.size.width, tolerance) << where;
  EXPECT_NEAR(actual.size.height, expected.size.height, tolerance) << where;
}

bool finite(CGAffineTransform t) {
  return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
         std::isfinite(t.tx) && std::isfinite(t.ty);
}

TEST(PhotoRatioTable, ItemsAndRatios) {
  EXPECT_STREQ(photoCropAspectItems()[0].title, "Custom");
  // The crop choices are looked up by position, counted from 0, while the rotate choices carry
  // tags that start at 1.
  EXPECT_STREQ(photoCropAspectItems()[5].icon, "16_9.png");
  EXPECT_STREQ(photoRotateAspectItems()[0].title, "Original");
  EXPECT_EQ(photoRotateAspectItems()[0].tag, 1);
  EXPECT_EQ(photoRotateAspectItems()[9].tag, 10);
  EXPECT_EQ(photoAspectRatio(5).width, 16);
  EXPECT_EQ(photoAspectRatio(10).height, 5);
  // 11 is past the last rotate tag and still gives a ratio with a usable width.
  EXPECT_EQ(photoAspectRatio(11).width, 1);
  // A square is limited by the height of 225, which leaves (300 - 225) / 2 = 37.5 on each side.
  expectRect(photoLargestRectOfRatio({1, 1}, CGRectMake(0, 0, 300, 225)),
             CGRectMake(37.5, 0, 225, 225), 1e-4);
  // The full width of 100 gives a height of 100 * 9 / 16 = 56.25, centred at 10 + 43.75 / 2 =
  // 31.875.
  expectRect(photoLargestRectOfRatio({16, 9}, CGRectMake(10, 10, 100, 100)),
             CGRectMake(10, 31.875, 100, 56.25), 1e-4);
}

TEST(PhotoCropTool, ApplyRecordsTheFramedPartOfTheDisplayedImage) {
  PhotoCropToolModel tool(toolArea(PhotoCropToolModel::kBarHeight), {400, 300});
  // Before the slide-in has finished there is no rectangle, and Apply records nothing.
  EXPECT_EQ(tool.nowCmd(), nullptr);
  tool.rectangleAppeared();
  // Untouched, the crop is the whole image.
  PhotoEditCmdPtr whole = tool.nowCmd();
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->cmdtype, PhotoEditCmd::kCrop);
  EXPECT_EQ(whole->beforeds.width, 400);
  expectRect(whole->croprc, CGRectMake(0, 0, 400, 300), 1e-3);
  // A rectangle the user moved: its place in image units.
  const CGRect r = tool.getrc();
  // Starts a quarter of the way across and takes half of each side, so in the 400 x 300 image it
  // is x = 100, 200 wide and 150 high.
  tool.setRectangle(
      CGRectMake(r.origin.x + r.size.width / 4, r.origin.y, r.size.width / 2, r.size.height / 2));
  expectRect(tool.nowCmd()->croprc, CGRectMake(100, 0, 200, 150), 1e-3);
}

TEST(PhotoCropTool, AspectChoicesResetTheRectangle) {
  // A 400 x 300 image shown at 300 x 225.
  PhotoCropToolModel tool(CGRectMake(0, 0, 300, 225), {400, 300});
  tool.rectangleAppeared();
  const CGRect square = tool.barButtonClicked(2);
  expectRect(square, CGRectMake(37.5, 0, 225, 225), 1e-4);
  EXPECT_TRUE(tool.keepingAspectRatio());
  EXPECT_FLOAT_EQ(tool.aspect(), 1);
  // The image is shown at 300 / 400 = 0.75, so 37.5 points are 50 image units and 225 points are
  // 300.
  expectRect(tool.nowCmd()->croprc, CGRectMake(50, 0, 300, 300), 1e-3);
  // Original keeps the displayed image's ratio; Custom frees it; both cover the whole image.
  expectRect(tool.barButtonClicked(1), tool.getrc(), 1e-4);
  EXPECT_TRUE(tool.keepingAspectRatio());
  EXPECT_NEAR(tool.aspect(), 4.0 / 3.0, 1e-6);
  // Another ratio is picked first, so Custom has a locked rectangle to free and enlarge.
  tool.barButtonClicked(6);
  expectRect(tool.barButtonClicked(0), tool.getrc(), 1e-4);
  EXPECT_FALSE(tool.keepingAspectRatio());
  expectRect(tool.nowCmd()->croprc, CGRectMake(0, 0, 400, 300), 1e-3);
}

TEST(PhotoCropTool, AnAspectChosenDuringTheSlideInAppliesWhenTheRectangleAppears) {
  PhotoCropToolModel tool(CGRectMake(0, 0, 300, 225), {400, 300});
  // No rectangle exists yet, so the model has to remember the choice until rectangleAppeared.
  tool.barButtonClicked(2);
  EXPECT_FALSE(tool.hasRectangle());
  tool.rectangleAppeared();
  expectRect(tool.rectangle(), CGRectMake(37.5, 0, 225, 225), 1e-4);
  // 64 points above and the 80 point panel below leave 667 - 64 - 80 = 523. In the next line the
  // insets of 24 and 34 come off as well: 812 - 88 - 80 - 34 = 610.
  expectRect(PhotoCropToolModel::wholeRect({375, 667}, 0, 0), CGRectMake(0, 64, 375, 523), 0);
  expectRect(PhotoCropToolModel::wholeRect({375, 812}, 24, 34), CGRectMake(0, 88, 375, 610), 0);
}

TEST(PhotoRotateTool, OrientationButtons) {
  PhotoRotateToolModel tool(toolArea(PhotoRotateToolModel::kBarHeight), {400, 300});
  // The turn count wraps at 4, so a full circle leaves no trace in the state.
  for (int i = 0; i < 4; ++i) tool.rotatel();
  EXPECT_EQ(tool.rst(), 0);
  tool.rotatel();
  tool.rotater();
  EXPECT_EQ(tool.rst(), 0);
  // Both mirrors are a half turn.
  tool.hmirror();
  tool.vmirror();
  // The pair is stored as two quarter turns with both flags cleared, so one orientation does not
  // have two descriptions.
  EXPECT_EQ(tool.hst(), 0);
  EXPECT_EQ(tool.vst(), 0);
  EXPECT_EQ(tool.rst(), 2);
  // A horizontal mirror then a left turn is a left turn then a vertical mirror.
  PhotoRotateToolModel turned(toolArea(PhotoRotateToolModel::kBarHeight), {400, 300});
  turned.hmirror();
  // The state means turn first and mirror second. Turning a picture that is already mirrored
  // therefore has to swap which mirror flag is set.
  turned.rotatel();
  EXPECT_EQ(turned.hst(), 0);
  EXPECT_EQ(turned.vst(), 1);
  EXPECT_EQ(turned.rst(), 1);
  EXPECT_TRUE(turned.canreset());
}

TEST(PhotoRotateTool, AQuarterTurnRecordsTheTurnedSize) {
  PhotoRotateToolModel tool(toolArea(PhotoRotateToolModel::kBarHeight), {400, 300});
  tool.gridAppeared();
  tool.rotatel();
  EXPECT_EQ(tool.rotatesize().width, 300);
  EXPECT_EQ(tool.rotatesize().height, 400);
  expectRect(tool.gridRect(), tool.getrc(), 1e-9);
  const PhotoEditCmdPtr cmd = tool.nowCmd();
  EXPECT_EQ(cmd->cmdtype, PhotoEditCmd::kRotate);
  EXPECT_EQ(cmd->rst, 1);
  // beforeds is the size before the turn; the turned size goes into the rectangle.
  EXPECT_EQ(cmd->beforeds.width, 400);
  expectRect(cmd->croprc, CGRectMake(0, 0, 300, 400), 1e-3);
  // The preview turns the shown picture and scales it to the turned fit.
  const CGRect shown = PhotoRotateToolModel(toolArea(120), {400, 300}).getrc();
  const CGRect previewed = CGRectApplyAffineTransform(
      CGRectMake(0, 0, shown.size.width, shown.size.height), tool.previewTransform());
  // Upright the picture is 355 x 266.25 points. Turned, the height of 463 is the limit and the fit
  // is 347.25 x 463, so the transform has to enlarge by 463 / 355 as well as turn.
  EXPECT_NEAR(previewed.size.width, tool.getrc().size.width, 1e-3);
  EXPECT_NEAR(previewed.size.height, tool.getrc().size.height, 1e-3);
}

TEST(PhotoRotateTool, StraighteningZoomsSoThePictureCoversTheGrid) {
  PhotoRotateToolModel square(toolArea(PhotoRotateToolModel::kBarHeight), {400, 400});
  square.gridAppeared();
  EXPECT_EQ(square.iscale(), 1);
  // The slider runs from -1 to 1 for -45 to 45 degrees. The label keeps the slider's sign, while
  // the preview angle has the opposite one.
  square.sliderValue(1);
  EXPECT_EQ(square.label(), "45.0\u00B0");
  EXPECT_FLOAT_EQ(square.ialpha(), static_cast<float>(-M_PI / 4));
  // A square turned by 45 degrees must grow by the square root of 2 before it covers its old
  // outline again.
  EXPECT_NEAR(square.iscale(), std::sqrt(2.0), 1e-4);
  // The command's size is the grid in image units divided by the zoom.
  EXPECT_NEAR(square.nowCmd()->croprc.size.width, 400 / std::sqrt(2.0), 1e-2);
  square.sliderValue(-0.5f);
  EXPECT_EQ(square.label(), "-22.5\u00B0");
  EXPECT_GT(square.ialpha(), 0);  // the preview turns the other way
  square.sliderValue(0);
  EXPECT_EQ(square.iscale(), 1);

  // For any angle and ratio, the grid turned back by the angle and shrunk by the zoom lies
  // inside the displayed picture: what the result shows is all picture.
  for (CGSize image : {CGSize{400, 300}, CGSize{300, 400}, CGSize{1000, 200}}) {
    for (int tag : {1, 2, 5, 6}) {
      for (float value : {-1.0f, -0.5f, -0.1f, 0.2f, 0.7f, 1.0f}) {
        PhotoRotateToolModel tool(toolArea(PhotoRotateToolModel::kBarHeight), image);
        tool.gridAppeared();
        tool.barButtonClicked(tag);
        tool.sliderValue(value);
        const CGRect grid = tool.gridRect();
        const CGRect r = tool.getrc();
        // The opposite angle and division by the zoom undo what the preview does, so each grid
        // corner lands on the unturned picture, with the centre as origin.
        const double a = -tool.ialpha(), k = tool.iscale();
        for (int corner = 0; corner < 4; ++corner) {
          // Bit 0 of the counter picks left or right and bit 1 top or bottom, so 0 to 3 visit the
          // four corners.
          const double x = (corner & 1 ? 0.5 : -0.5) * grid.size.width;
          const double y = (corner & 2 ? 0.5 : -0.5) * grid.size.height;
          const double u = (x * std::cos(a) - y * std::sin(a)) / k;
          const double v = (x * std::sin(a) + y * std::cos(a)) / k;
          // One point of slack allows for rounding.
          EXPECT_LE(std::fabs(u), r.size.width / 2 + 1)
              << image.width << "x" << image.height << " tag " << tag << " value " << value;
          EXPECT_LE(std::fabs(v), r.size.height / 2 + 1)
              << image.width << "x" << image.height << " tag " << tag << " value " << value;
        }
      }
    }
  }
}

TEST(PhotoRotateTool, RatiosRestrictTheResult) {
  PhotoRotateToolModel tool(toolArea(PhotoRotateToolModel::kBarHeight), {400, 400});
  tool.gridAppeared();
  tool.barButtonClicked(5);
  EXPECT_EQ(tool.ratioTitle(), "Ratio: 16:9");
  const CGRect out = tool.nowCmd()->croprc;
  // 16:9 across the full width of 400 gives 400 * 9 / 16 = 225.
  EXPECT_NEAR(out.size.width, 400, 0.05);
  EXPECT_NEAR(out.size.height, 225, 0.05);
  // An orientation change goes back to the original ratio and no angle.
  tool.sliderValue(0.3f);
  tool.rotater();
  EXPECT_EQ(tool.ratioTitle(), "Ratio: original");
  EXPECT_EQ(tool.slider(), 0);
  EXPECT_EQ(tool.iscale(), 1);
  expectRect(tool.gridRect(), tool.getrc(), 1e-9);
}

TEST(PhotoRotateTool, ResetRestoresTheStartAndDisablesItself) {
  PhotoRotateToolModel tool(toolArea(PhotoRotateToolModel::kBarHeight), {400, 300});
  tool.gridAppeared();
  EXPECT_FALSE(tool.canreset());
  // A turn, a mirror, a ratio and an angle are all set, so the reset has something of each kind to
  // clear.
  tool.rotatel();
  tool.hmirror();
  tool.barButtonClicked(3);
  tool.sliderValue(0.4f);
  tool.reset();
  EXPECT_EQ(tool.rst(), 0);
  EXPECT_EQ(tool.hst(), 0);
  EXPECT_EQ(tool.vst(), 0);
  EXPECT_EQ(tool.ialpha(), 0);
  EXPECT_EQ(tool.iscale(), 1);
  EXPECT_EQ(tool.label(), "0.0\u00B0");
  EXPECT_EQ(tool.ratioTitle(), "Ratio: original");
  EXPECT_FALSE(tool.canreset());
  // No turn, mirror or zoom is left, so the preview shows the picture exactly as it was opened.
  EXPECT_TRUE(CGAffineTransformIsIdentity(tool.previewTransform()));
}

TEST(PhotoRotateTool, BeforeTheGridExistsTheDisplayedImageCountsAsTheGrid) {
  PhotoRotateToolModel tool(toolArea(PhotoRotateToolModel::kBarHeight), {400, 300});
  tool.sliderValue(0.5f);
  tool.barButtonClicked(2);
  EXPECT_FALSE(tool.hasGrid());
  EXPECT_TRUE(std::isfinite(tool.iscale()));
  // A tilt needs a zoom above 1 even now, measured against the displayed image in place of the
  // grid.
  EXPECT_GT(tool.iscale(), 1);
  EXPECT_TRUE(finite(tool.previewTransform()));
  const PhotoEditCmdPtr cmd = tool.nowCmd();
  EXPECT_TRUE(std::isfinite(cmd->croprc.size.width));
  EXPECT_TRUE(std::isfinite(cmd->croprc.size.height));
  tool.gridAppeared();
  // Once the grid is there it covers the whole displayed image, although a ratio was tapped
  // before.
  expectRect(tool.gridRect(), tool.getrc(), 1e-9);

  // Zero sides give zoom 1, never a NaN.
  EXPECT_EQ(photoStraightenZoom({0, 100}, {200, 100}, 0.3f), 1);
  EXPECT_EQ(photoStraightenZoom({100, 100}, {0, 0}, 0.3f), 1);
  PhotoRotateToolModel empty(CGRectZero, {0, 0});
  empty.sliderValue(1);
  empty.rotatel();
  // A slider value that is not a number must not get into the angle, the transform or the command,
  // even for an empty picture in an empty area.
  empty.sliderValue(std::nanf(""));
  EXPECT_TRUE(finite(empty.previewTransform()));
  const PhotoEditCmdPtr none = empty.nowCmd();
  EXPECT_TRUE(std::isfinite(none->angle));
  EXPECT_TRUE(std::isfinite(none->croprc.size.width));
  EXPECT_TRUE(std::isfinite(none->croprc.size.height));
}

}  // namespace
