#pragma once
// The recording screen's and the capture manager's arithmetic as plain functions: the merge's
// render size, the device orientation's recording orientation and screen side, the elapsed
// time label, the preview framing, the screen's metrics and the permission table. The screen
// and the manager only apply what these return.

#include <optional>
#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/AVCaptureDevice.h"
#include "platform/media/AVCaptureSession.h"

// The device's physical orientation, as the platform numbers it.
enum UIDeviceOrientation : int {
  UIDeviceOrientationUnknown = 0,
  UIDeviceOrientationPortrait = 1,
  UIDeviceOrientationPortraitUpsideDown = 2,
  UIDeviceOrientationLandscapeLeft = 3,
  UIDeviceOrientationLandscapeRight = 4,
  UIDeviceOrientationFaceUp = 5,
  UIDeviceOrientationFaceDown = 6,
};

// Framing modes of a merge and of the screen's `is169`.
inline constexpr int kFramingSquare = 0;
inline constexpr int kFramingBand = 1;  // a 16:9 band
inline constexpr int kFramingFull = 2;

// The merged movie's size and the shift that centres the first piece in it.
struct MergeRenderSize {
  CGSize renderSize = CGSizeZero;
  CGPoint shift = CGPointZero;
  // A side that is not a multiple of 4 (the one kept as the piece shows it); logged, kept.
  bool widthNotMultipleOf4 = false;
  bool heightNotMultipleOf4 = false;
};
// From the first piece's natural size and preferred transform: landscape-shaped pieces keep
// their height (mode 0 square, 1 and 2 as wide as 16:9), portrait ones their width (mode 0
// square, 1 a 9:16-high band, 2 a 16:9-high frame); the computed side truncated to a multiple
// of 4. Nothing for a size or transform that is not finite or shows an empty picture.
std::optional<MergeRenderSize> mergeRenderSize(CGSize naturalSize, CGAffineTransform transform,
                                               int mode);

// The recording orientation for a device orientation: portrait as is, landscape left and
// right swapped (the camera looks the other way than the screen), face up and down portrait;
// an unknown orientation keeps `current`.
AVCaptureVideoOrientation recordingOrientation(UIDeviceOrientation device,
                                               AVCaptureVideoOrientation current);

// The screen's `island`: 0 portrait (also upside down, face up and down), 1 landscape left,
// 2 anything else.
int islandForOrientation(UIDeviceOrientation device);

// "MM:SS.T" of a count of tenths of a second (65.3 s is "01:05.3"); negative counts read as 0.
std::string elapsedTimeLabel(long long tenths);

// Where the preview sits and how far it reaches.
struct ScreenMetrics {
  bool istall = true;
  CGFloat previewTop = 95;
  CGFloat buttonRowTop = 0;
};
ScreenMetrics screenMetrics(CGFloat width, CGFloat height);

struct PreviewFraming {
  CGRect viewFrame = CGRectZero;
  CGRect layerFrame = CGRectZero;
};
// The preview view's frame and its layer's for a framing mode (`is169`) and `island`, on a
// screen of `width` x `height` points.
PreviewFraming previewFraming(int is169, int island, CGFloat width, CGFloat height);

// The alert text when recording may not start: the camera's refusal first, then the
// microphone's; nothing when both may be used (an undetermined status passes).
std::optional<std::string> permissionRefusal(AVAuthorizationStatus camera,
                                             AVAuthorizationStatus microphone);
inline constexpr const char* kCameraDisabledMessage =
    "The camera is disabled in privacy settings. Please enable it.";
inline constexpr const char* kMicrophoneDisabledMessage =
    "The microphone is disabled in privacy settings. Please enable it.";
