/*
 * Checks the capture screen's rules as plain functions, with no camera, view or run loop: the size
 * of a merged movie, the orientation of a recording, the time label, the preview frames and the
 * permission messages. Most tests are tables of inputs and exact results. The numbers were chosen
 * to hit the rounding steps and the fallback cases, which are the parts most easily changed by
 * accident.
 */
#include "app/camera/CaptureRules.h"

#include <gtest/gtest.h>

namespace {

// Maps (x, y) to (1080 - y, x): a quarter turn, with the 1080 bringing the picture back to
// positive coordinates. A 1920 x 1080 frame comes out as 1080 x 1920, since its corner (1920, 0)
// lands on (1080, 1920).
constexpr CGAffineTransform kPortraitTurn{0, 1, -1, 0, 1080, 0};

// Each mode works on the size after the turn. The portrait band shows the rounding: 1080 * 9 / 16
// = 607.5, cut to 607 and then down to 604, the next multiple of 4.
TEST(MergeRenderSizeTest, LandscapeAndPortraitPiecesInEachMode) {
  struct Row {
    CGAffineTransform transform;
    int mode;
    CGFloat width, height;
  } rows[] = {
      {CGAffineTransformIdentity, kFramingSquare, 1080, 1080},
      {CGAffineTransformIdentity, kFramingBand, 1920, 1080},
      {CGAffineTransformIdentity, kFramingFull, 1920, 1080},
      {kPortraitTurn, kFramingSquare, 1080, 1080},
      {kPortraitTurn, kFramingBand, 1080, 604},
      {kPortraitTurn, kFramingFull, 1080, 1920},
  };
  for (const auto& row : rows) {
    const auto size = mergeRenderSize(CGSizeMake(1920, 1080), row.transform, row.mode);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->renderSize.width, row.width) << "mode " << row.mode;
    EXPECT_EQ(size->renderSize.height, row.height) << "mode " << row.mode;
    EXPECT_FALSE(size->widthNotMultipleOf4 || size->heightNotMultipleOf4);
  }
  // The square of a landscape piece is centred by moving it left by half the cut.
  const auto square = mergeRenderSize(CGSizeMake(1920, 1080), CGAffineTransformIdentity, 0);
  // The cut is 1920 - 1080 = 840, half of it on each side.
  EXPECT_EQ(square->shift.x, -420);
  EXPECT_EQ(square->shift.y, 0);
  const auto band = mergeRenderSize(CGSizeMake(1920, 1080), kPortraitTurn, kFramingBand);
  // The band sits in the middle of the turned picture: (604 - 1920) / 2 moves it up by 658.
  EXPECT_EQ(band->shift.y, (604 - 1920) / 2.0);
}

TEST(MergeRenderSizeTest, ASideNotAMultipleOf4IsFlaggedAndKept) {
  // 642 x 362: the kept height 362 is no multiple of 4; the computed width is cut to one.
  const auto size = mergeRenderSize(CGSizeMake(642, 362), CGAffineTransformIdentity, 1);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->renderSize.width, 640);  // 362 * 16 / 9 = 643.6 -> 643 -> 640
  EXPECT_EQ(size->renderSize.height, 362);
  EXPECT_FALSE(size->widthNotMultipleOf4);
  EXPECT_TRUE(size->heightNotMultipleOf4);
  // A size that is empty or not a number gives no result at all, so callers must test the optional
  // before reading it.
  EXPECT_FALSE(mergeRenderSize(CGSizeMake(0, 0), CGAffineTransformIdentity, 0));
  EXPECT_FALSE(mergeRenderSize(CGSizeMake(NAN, 10), CGAffineTransformIdentity, 0));
}

TEST(RecordingOrientationTest, DeviceOrientationTable) {
  // Not portrait on purpose: the lying-flat cases must give portrait whatever came before, and
  // only an unknown orientation keeps the current one.
  const auto current = AVCaptureVideoOrientationLandscapeLeft;
  EXPECT_EQ(recordingOrientation(UIDeviceOrientationPortrait, current),
            AVCaptureVideoOrientationPortrait);
  EXPECT_EQ(recordingOrientation(UIDeviceOrientationPortraitUpsideDown, current),
            AVCaptureVideoOrientationPortraitUpsideDown);
  // Left and right change places, because the device and the video orientation name the landscape
  // positions from opposite sides. Passing the name straight through would turn the movie upside
  // down.
  EXPECT_EQ(recordingOrientation(UIDeviceOrientationLandscapeLeft, current),
            AVCaptureVideoOrientationLandscapeRight);
  EXPECT_EQ(recordingOrientation(UIDeviceOrientationLandscapeRight, current),
            AVCaptureVideoOrientationLandscapeLeft);
  EXPECT_EQ(recordingOrientation(UIDeviceOrientationFaceUp, current),
            AVCaptureVideoOrientationPortrait);
  EXPECT_EQ(recordingOrientation(UIDeviceOrientationFaceDown, current),
            AVCaptureVideoOrientationPortrait);
  EXPECT_EQ(recordingOrientation(UIDeviceOrientationUnknown, current), current);

  // 0 stands for upright or flat, 1 for landscape left and 2 for landscape right. An unknown
  // orientation gives 2 here, although it keeps the current video orientation above.
  EXPECT_EQ(islandForOrientation(UIDeviceOrientationFaceUp), 0);
  EXPECT_EQ(islandForOrientation(UIDeviceOrientationPortraitUpsideDown), 0);
  EXPECT_EQ(islandForOrientation(UIDeviceOrientationLandscapeLeft), 1);
  EXPECT_EQ(islandForOrientation(UIDeviceOrientationLandscapeRight), 2);
  EXPECT_EQ(islandForOrientation(UIDeviceOrientationUnknown), 2);
}

// The argument counts tenths of a second: 653 is 65.3 s, shown as 01:05.3. Minutes go on past 59
// because there is no hour field, so 36000 becomes 60:00.0, and negative values are shown as zero.
TEST(ElapsedTimeLabelTest, MinutesSecondsAndTenths) {
  EXPECT_EQ(elapsedTimeLabel(0), "00:00.0");
  EXPECT_EQ(elapsedTimeLabel(32), "00:03.2");
  EXPECT_EQ(elapsedTimeLabel(653), "01:05.3");
  EXPECT_EQ(elapsedTimeLabel(36000), "60:00.0");
  EXPECT_EQ(elapsedTimeLabel(-5), "00:00.0");
}

// The 16:9 frame is centred in the square. On a width of 375 it is 375 * 9 / 16 = 210.9375 high
// and starts (375 - 210.9375) / 2 = 82.03125 below the square's top at 95. With `island` 1 the
// same numbers apply sideways. The layer frame starts at zero because it is relative to the view.
TEST(PreviewFramingTest, FramingModesOnTwoScreens) {
  struct Row {
    int is169, island;
    CGFloat w, h;
    CGRect view, layer;
  } rows[] = {
      {2, 0, 375, 667, {{0, 0}, {375, 667}}, {{0, 0}, {375, 667}}},
      {0, 0, 375, 667, {{0, 95}, {375, 375}}, {{0, 0}, {375, 375}}},
      {1, 0, 375, 667, {{0, 95 + 82.03125}, {375, 210.9375}}, {{0, 0}, {375, 210.9375}}},
      {1, 1, 375, 667, {{82.03125, 95}, {210.9375, 375}}, {{0, 0}, {210.9375, 375}}},
      {2, 0, 320, 568, {{0, 0}, {320, 568}}, {{0, 0}, {320, 568}}},
      {0, 0, 320, 568, {{0, 95}, {320, 320}}, {{0, 0}, {320, 320}}},
      {1, 0, 320, 568, {{0, 165}, {320, 180}}, {{0, 0}, {320, 180}}},
      {0, 0, 320, 480, {{0, 45}, {320, 320}}, {{0, 0}, {320, 320}}},
  };
  for (const auto& row : rows) {
    const PreviewFraming framing = previewFraming(row.is169, row.island, row.w, row.h);
    // Exact comparison works here because all these values are sums of halves, quarters and so on,
    // which floating point holds without rounding.
    EXPECT_TRUE(CGRectEqualToRect(framing.viewFrame, row.view))
        << row.is169 << " " << row.island << " " << row.w;
    EXPECT_TRUE(CGRectEqualToRect(framing.layerFrame, row.layer))
        << row.is169 << " " << row.island << " " << row.w;
  }
  // The button row starts 70 points above the bottom on the 480 screen and 88 above it on the two
  // taller ones.
  EXPECT_EQ(screenMetrics(320, 480).buttonRowTop, 410);
  EXPECT_EQ(screenMetrics(320, 568).buttonRowTop, 480);
  EXPECT_EQ(screenMetrics(375, 667).buttonRowTop, 579);
  EXPECT_FALSE(screenMetrics(320, 480).istall);
}

TEST(PermissionRefusalTest, TheCameraComesFirst) {
  const auto denied = AVAuthorizationStatusDenied, restricted = AVAuthorizationStatusRestricted,
             allowed = AVAuthorizationStatusAuthorized,
             undecided = AVAuthorizationStatusNotDetermined;
  // When both are refused the camera's message wins, so the user sees one reason at a time.
  EXPECT_EQ(permissionRefusal(denied, denied), kCameraDisabledMessage);
  EXPECT_EQ(permissionRefusal(restricted, allowed), kCameraDisabledMessage);
  EXPECT_EQ(permissionRefusal(allowed, denied), kMicrophoneDisabledMessage);
  // Only denied and restricted count as refusals. An undecided camera is passed over here, and the
  // microphone's message is given instead.
  EXPECT_EQ(permissionRefusal(undecided, restricted), kMicrophoneDisabledMessage);
  EXPECT_FALSE(permissionRefusal(allowed, allowed));
  EXPECT_FALSE(permissionRefusal(undecided, undecided));
}

}  // namespace
