/*
 * Computes the numbers behind the recording screen and the merge, without touching a view, a
 * session or a device. The functions share no state; previewFraming takes its top edge from
 * screenMetrics, and the rest stand alone. Degenerate merge input comes back as an empty optional,
 * which the caller has to check. In permissionRefusal an empty optional means the opposite of
 * trouble: recording may start.
 */
#include "app/camera/CaptureRules.h"

#include <cmath>
#include <cstdio>

namespace {

// Truncated to a whole number, then down to a multiple of 4 (H.264's macroblock rows and
// columns split evenly, so no green edge appears).
CGFloat multipleOf4(double side) {
  // The fraction goes first because the remainder needs a whole number: 607.5 becomes 607, and 607
  // - 3 gives 604.
  const auto whole = static_cast<long long>(side);
  return static_cast<CGFloat>(whole - whole % 4);
}

bool isMultipleOf4(CGFloat side) { return std::fmod(static_cast<double>(side), 4.0) == 0.0; }

}  // namespace

std::optional<MergeRenderSize> mergeRenderSize(CGSize naturalSize, CGAffineTransform t, int mode) {
  const double W = naturalSize.width, H = naturalSize.height;
  // The size as displayed, after the transform's rotation; its translation plays no part. A
  // quarter turn (a 0, b 1, c -1, d 0) of 1920 x 1080 gives w = |-1080| = 1080 and h = 1920, so
  // the absolute value matters.
  const double w = std::fabs(W * t.a + H * t.c), h = std::fabs(W * t.b + H * t.d);
  // Checked before any division or cast: converting NaN or infinity to an integer in multipleOf4
  // would be undefined behaviour.
  if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || h < 1) return std::nullopt;
  MergeRenderSize size;
  if (w > h) {
    // Shown as 1920 x 1080, mode 0 gives 1080 x 1080 with a shift of (1080 - 1920) / 2 = -420,
    // which cuts both sides equally.
    const bool wide = mode == kFramingBand || mode == kFramingFull;
    size.renderSize = CGSizeMake(multipleOf4(wide ? h * 16 / 9 : h), h);
    size.shift = CGPointMake((size.renderSize.width - w) / 2, 0);
  } else {
    // Equal sides land here too. Shown as 1080 x 1920, the band is 607.5 high, cut to 604, and the
    // shift is (604 - 1920) / 2 = -658.
    double height = w;
    if (mode == kFramingFull) height = w * 16 / 9;
    if (mode == kFramingBand) height = w * 9 / 16;
    size.renderSize = CGSizeMake(w, multipleOf4(height));
    size.shift = CGPointMake(0, (size.renderSize.height - h) / 2);
  }
  size.widthNotMultipleOf4 = !isMultipleOf4(size.renderSize.width);
  size.heightNotMultipleOf4 = !isMultipleOf4(size.renderSize.height);
  return size;
}

AVCaptureVideoOrientation recordingOrientation(UIDeviceOrientation device,
                                               AVCaptureVideoOrientation current) {
  switch (device) {
    case UIDeviceOrientationPortrait:
    case UIDeviceOrientationFaceUp:
    case UIDeviceOrientationFaceDown:
      return AVCaptureVideoOrientationPortrait;
    case UIDeviceOrientationPortraitUpsideDown:
      return AVCaptureVideoOrientationPortraitUpsideDown;
    case UIDeviceOrientationLandscapeLeft:
      return AVCaptureVideoOrientationLandscapeRight;
    case UIDeviceOrientationLandscapeRight:
      return AVCaptureVideoOrientationLandscapeLeft;
    case UIDeviceOrientationUnknown:
    default:
      return current;
  }
}

int islandForOrientation(UIDeviceOrientation device) {
  switch (device) {
    case UIDeviceOrientationPortrait:
    case UIDeviceOrientationPortraitUpsideDown:
    case UIDeviceOrientationFaceUp:
    case UIDeviceOrientationFaceDown:
      return 0;
    case UIDeviceOrientationLandscapeLeft:
      return 1;
    default:
      return 2;
  }
}

std::string elapsedTimeLabel(long long tenths) {
  const long long e = tenths < 0 ? 0 : tenths;
  char text[80];
  // 6125 tenths give 10 minutes, 612 - 600 = 12 seconds and 5 tenths: "10:12.5". Minutes run on
  // past 59, there being no hours field.
  std::snprintf(text, sizeof text, "%02lld:%02lld.%01lld", e / 600, e / 10 - (e / 600) * 60,
                e % 10);
  return text;
}

ScreenMetrics screenMetrics(CGFloat width, CGFloat height) {
  ScreenMetrics metrics;
  // At width 320, height tells the two layouts apart: 480 takes the short one, 568 the tall one.
  // Other widths hang the button row 88 points above the bottom edge.
  if (width == 320) {
    metrics.istall = height > 500;
    metrics.previewTop = metrics.istall ? 95 : 45;
    metrics.buttonRowTop = metrics.istall ? 480 : 410;
  } else {
    metrics.istall = true;
    metrics.previewTop = 95;
    metrics.buttonRowTop = std::trunc(height - 88);
  }
  return metrics;
}

PreviewFraming previewFraming(int is169, int island, CGFloat width, CGFloat height) {
  const CGFloat top = screenMetrics(width, height).previewTop;
  PreviewFraming framing;
  if (is169 == kFramingBand) {
    const auto band = static_cast<CGFloat>(static_cast<float>(width) * 9.0f / 16.0f);
    // Centres the band in the width x width square below `top`: 375 gives a band of 210.9375 and
    // an offset of 82.03125. At 320 the band is 180, so the fixed 70 equals (320 - 180) / 2.
    const CGFloat offset = width == 320 ? 70 : (width - band) / 2;
    if (island != 0) {
      framing.viewFrame = CGRectMake(offset, top, band, width);
      framing.layerFrame = CGRectMake(0, 0, band, width);
    } else {
      framing.viewFrame = CGRectMake(0, top + offset, width, band);
      framing.layerFrame = CGRectMake(0, 0, width, band);
    }
  } else if (is169 == kFramingFull) {
    framing.viewFrame = CGRectMake(0, 0, width, height);
    framing.layerFrame = CGRectMake(0, 0, width, height);
  } else {
    framing.viewFrame = CGRectMake(0, top, width, width);
    framing.layerFrame = CGRectMake(0, 0, width, width);
  }
  return framing;
}

std::optional<std::string> permissionRefusal(AVAuthorizationStatus camera,
                                             AVAuthorizationStatus microphone) {
  auto refused = [](AVAuthorizationStatus status) {
    return status == AVAuthorizationStatusRestricted || status == AVAuthorizationStatusDenied;
  };
  if (refused(camera)) return std::string(kCameraDisabledMessage);
  if (refused(microphone)) return std::string(kMicrophoneDisabledMessage);
  return std::nullopt;
}
