#pragma once
// What the photo editor's crop tool knows without any view: where the displayed image lies,
// the aspect chosen in its row, the rectangle the user framed, and the crop command Apply
// records. The tool's screen glue shows the rectangle (NCropRectView) at `rectangle()`, tells
// the model when the user moved it, and animates to what a choice returns.
//
// The rectangle exists only once the tool's 0.3 s slide-in has finished; Apply before that
// records nothing (there is nothing framed to measure), and an aspect chosen before it applies
// when the rectangle appears.

#include <optional>

#include "overlay/photoedit/PhotoEditCmd.h"
#include "platform/graphics/CGGeometry.h"

class PhotoCropToolModel {
 public:
  // The height of the tool's bottom panel in points.
  static constexpr float kBarHeight = 80;
  // The editor's bar and status area above the preview, which the dimming leaves alone.
  static constexpr float kTopBarsHeight = 64;

  // `prc`: the editor's preview area (screen points); `isc`: the size of the image shown
  // there, the result of all earlier commands.
  PhotoCropToolModel(CGRect prc, CGSize isc);

  // Where the displayed image lies on the screen: `isc` fitted into `prc`, centred.
  CGRect getrc() const;
  // The area the dimming strips cover on a screen of `screen` points, its bars moved by the
  // editor's safe insets (`down` below a taller status area, `bottom` above the home indicator).
  static CGRect wholeRect(CGSize screen, CGFloat down, CGFloat bottom);

  // The slide-in finished: the rectangle now covers the whole displayed image (or the largest
  // rectangle of an aspect chosen meanwhile). The limit is `getrc()`.
  void rectangleAppeared();
  bool hasRectangle() const { return rectangle_.has_value(); }
  CGRect rectangle() const { return rectangle_.value_or(getrc()); }
  // The frame the user dragged the rectangle to (the view keeps it inside the limit).
  void setRectangle(CGRect frame);

  // An aspect tap (tags of the crop row): Custom frees the ratio, Original keeps the displayed
  // image's, the others their table ratio. Every choice resets the rectangle to the largest of
  // the ratio centred on the displayed image, which it returns.
  CGRect barButtonClicked(int tag);
  int selectedTag() const { return tag_; }
  bool keepingAspectRatio() const { return keeping_; }
  // Width / height for the rectangle view; 1 when free.
  float aspect() const { return aspect_; }

  // The rectangle in image units, origin top-left; not clamped to the image.
  CGRect getcroprc() const;
  // The crop command for the current rectangle; null before the rectangle exists.
  PhotoEditCmdPtr nowCmd() const;

 private:
  CGRect choose(int tag);

  CGRect prc_;
  CGSize isc_;
  std::optional<CGRect> rectangle_;
  int tag_ = 0;
  bool keeping_ = false;
  float aspect_ = 1;
};
