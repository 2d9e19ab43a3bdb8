#pragma once
// The simulated device: main screen metrics (375 x 667 points at scale 2 unless set), the
// interface idiom and the status-bar orientation. They are settings rather than facts, so
// tests and the window host can switch device metrics; the application reads them each time.

#include <string>

#include "platform/graphics/CGGeometry.h"

class UIScreen {
 public:
  static UIScreen& mainScreen();

  CGRect bounds() const { return CGRectMake(0, 0, size_.width, size_.height); }
  CGFloat scale() const { return scale_; }
  // Whether the screen answers `scale` (old systems did not).
  bool respondsToScale() const { return respondsToScale_; }
  CGRect nativeBounds() const {
    return CGRectMake(0, 0, size_.width * scale_, size_.height * scale_);
  }

  // Settings. Non-finite or non-positive values are ignored.
  void setSize(CGSize points);
  void setScale(CGFloat scale);
  void setRespondsToScale(bool responds) { respondsToScale_ = responds; }
  // Reads "WIDTHxHEIGHT" or "WIDTHxHEIGHT@SCALE" (e.g. "375x812@3"); false when malformed.
  bool applySetting(const std::string& setting);
  // Back to 375 x 667 points at scale 2, answering `scale`.
  void reset();

 private:
  UIScreen() = default;
  CGSize size_{375, 667};
  CGFloat scale_ = 2;
  bool respondsToScale_ = true;
};

enum UIUserInterfaceIdiom : int {
  UIUserInterfaceIdiomUnspecified = -1,
  UIUserInterfaceIdiomPhone = 0,
  UIUserInterfaceIdiomPad = 1,
};

enum UIInterfaceOrientation : int {
  UIInterfaceOrientationUnknown = 0,
  UIInterfaceOrientationPortrait = 1,
  UIInterfaceOrientationPortraitUpsideDown = 2,
  UIInterfaceOrientationLandscapeLeft = 4,
  UIInterfaceOrientationLandscapeRight = 3,
};

using UIInterfaceOrientationMask = unsigned;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortrait = 1 << 1;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortraitUpsideDown = 1 << 2;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeRight = 1 << 3;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeLeft = 1 << 4;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscape =
    (1 << 3) | (1 << 4);
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAll = 30;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAllButUpsideDown = 26;

class UIDevice {
 public:
  static UIDevice& currentDevice();

  UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
  // Whether the device answers `userInterfaceIdiom` (old systems did not).
  bool respondsToUserInterfaceIdiom() const { return respondsToIdiom_; }
  std::string systemName() const { return "Linux"; }
  // The running kernel's release (e.g. "6.1.0-18-amd64") unless one was set.
  std::string systemVersion() const;
  std::string model() const;
  // The orientation the status bar shows; the application runs portrait only.
  UIInterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }

  void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }
  void setRespondsToUserInterfaceIdiom(bool responds) { respondsToIdiom_ = responds; }
  void setSystemVersion(std::string version) { systemVersion_ = std::move(version); }
  void setStatusBarOrientation(UIInterfaceOrientation o) { statusBarOrientation_ = o; }
  void reset();

 private:
  UIDevice() = default;
  UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomPhone;
  bool respondsToIdiom_ = true;
  std::string systemVersion_;
  UIInterfaceOrientation statusBarOrientation_ = UIInterfaceOrientationPortrait;
};
