#pragma once
// What the resize dialog knows without any view: the width and height being edited, kept at the
// starting aspect ratio and between 16 pixels and a largest side of 1280; the sliders' values
// (a side / 1280), the labels' texts and whether the size controls are enabled. The dialog's
// screen glue (interface file, sliders, switch, step buttons) only forwards to it.
//
// As the dialog always behaved, a change of one side clamps that side and the other follows
// without a second clamp: a very wide start such as 1280 x 10 ends at 2048 x 16.

#include <string>

#include "platform/graphics/UIImage.h"

class ResizeDialogModel {
 public:
  // The largest side the dialog offers: the overlay editor's layers need no more.
  static constexpr int kLargestSide = 1280;
  // The smallest side: below it a picture no longer shows anything useful.
  static constexpr int kSmallestSide = 16;

  // The caller's starting size and options, as set before the dialog loads. `aspect` is used
  // unchanged when `keepaspect` is set; otherwise it comes from the starting size.
  ResizeDialogModel(int width, int height, int forcewh = 0, int keepaspect = 0, float aspect = 0);

  int width() const { return width_; }
  int height() const { return height_; }
  float aspect() const { return aspect_; }
  // Whether the switch shows on when the dialog loads (the caller's `forcewh`).
  bool switchShownOn() const { return switchShownOn_; }
  // Sliders, step buttons: enabled while `forcewh` is set (always at load).
  bool controlsEnabled() const { return forcewh_ != 0; }
  float slider1() const { return slider1_; }
  float slider2() const { return slider2_; }
  std::string lable1() const { return std::to_string(width_); }
  std::string lable2() const { return std::to_string(height_); }

  void switched(bool on) { forcewh_ = on ? 1 : 0; }
  // Slider moved to `value` (0 to 1 of the largest side).
  void v1change(float value);
  void v2change(float value);
  void btnsub1();
  void btnadd1();
  void btnsub2();
  void btnadd2();

  void widthChanged();
  void heightChanged();

 private:
  void show();

  int width_;
  int height_;
  int forcewh_;
  float aspect_;
  bool switchShownOn_;
  float slider1_ = 0;
  float slider2_ = 0;
};

// The resize dialog's starting size for an edited image of `width` x `height` pixels: each
// rounded, and when either exceeds 1280 the longer side (the height when they are equal) made
// 1280 with the other in proportion.
void photoResizeStartSize(double width, double height, int* outWidth, int* outHeight);

// The edited image rescaled to exactly `width` x `height` pixels with the high-quality rescale;
// when that fails (a size the rescale refuses, no memory), the image unchanged.
UIImagePtr photoEditRescaled(const UIImagePtr& image, int width, int height);
