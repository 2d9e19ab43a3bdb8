#pragma once
// What the photo editor's rotate tool knows without any view: quarter turns, mirrors, the
// straighten angle and its covering zoom, the ratio the result is restricted to, the grid
// rectangle that marks what the result will contain, the transform the preview shows, and the
// rotate command Apply records. Nothing is redrawn while the user works: the screen glue sets
// `previewTransform()` on the preview image view and shows the grid at `gridRect()`.
//
// The grid rectangle appears when the tool's 0.3 s slide-in completes (finished or not). Until
// then the grid counts as the whole displayed image, so a slider move or a ratio chosen early
// still gives a finite zoom and command.

#include <optional>
#include <string>

#include "overlay/photoedit/PhotoEditCmd.h"
#include "platform/graphics/CGGeometry.h"

class PhotoRotateToolModel {
 public:
  // The height of the tool's bottom panel in points.
  static constexpr float kBarHeight = 120;
  // The editor's bar and status area above the preview, which the dimming leaves alone.
  static constexpr float kTopBarsHeight = 64;
  // The slider's full travel straightens by this many degrees either way.
  static constexpr float kMaxDegrees = 45;

  // `prc`: the editor's preview area (screen points); `isc`: the size of the image shown
  // there, which the command turns.
  PhotoRotateToolModel(CGRect prc, CGSize isc);

  // The turned image fitted into the preview area.
  CGRect getrc() const;
  // The area the dimming strips cover on a screen of `screen` points, its bars moved by the
  // editor's safe insets (`down` below a taller status area, `bottom` above the home indicator).
  static CGRect wholeRect(CGSize screen, CGFloat down, CGFloat bottom);

  // The slide-in completed: the grid appears over the whole turned image.
  void gridAppeared();
  bool hasGrid() const { return grid_.has_value(); }
  // The grid's frame, or the whole displayed image before it exists.
  CGRect gridRect() const { return grid_.value_or(getrc()); }
  bool showsMinorGrid() const { return minorGrid_; }

  // Orientation buttons; each resets the angle and the ratio ("Original").
  void rotatel();
  void rotater();
  void hmirror();
  void vmirror();
  // Back to no turn, no mirror, no angle, the original ratio; Reset is then disabled.
  void reset();

  // A ratio tap (tags of the ratio bar): the grid becomes the largest rectangle of that ratio
  // centred on the turned image, and the zoom is recomputed for the current angle. Returns the
  // new grid rectangle.
  CGRect barButtonClicked(int tag);
  // The straighten slider, -1 to 1 (a value that is not finite counts as 0).
  void sliderValue(float value);
  void sliderDown() { minorGrid_ = true; }
  void sliderUp() { minorGrid_ = false; }

  // The preview image view's transform (acting about the displayed image's centre).
  CGAffineTransform previewTransform() const;
  // The output size in image units: the grid in image units divided by the zoom.
  CGRect getcroprc() const;
  PhotoEditCmdPtr nowCmd() const;

  int rst() const { return rst_; }
  int hst() const { return hst_; }
  int vst() const { return vst_; }
  float ialpha() const { return ialpha_; }
  float iscale() const { return iscale_; }
  float slider() const { return slider_; }
  CGSize rotatesize() const { return rotatesize_; }
  bool canreset() const { return canreset_; }
  int ratioTag() const { return ratioTag_; }
  // "0.0°", "45.0°", ...: the angle the label shows.
  const std::string& label() const { return label_; }
  // The Ratio button's title (untranslated key and numbers).
  const std::string& ratioTitle() const { return ratioTitle_; }

 private:
  void updater();
  float turnedScale() const;

  CGRect prc_;
  CGSize orgsize_;
  CGRect orgrc_;
  CGSize rotatesize_;
  std::optional<CGRect> grid_;
  int rst_ = 0, hst_ = 0, vst_ = 0;
  float ialpha_ = 0;
  float iscale_ = 1;
  float slider_ = 0;
  int ratioTag_ = 1;
  bool canreset_ = false;
  bool minorGrid_ = false;
  std::string label_ = "0.0\u00B0";
  std::string ratioTitle_ = "Ratio: original";
};

// The zoom that makes a grid of `grid` size, turned by `radians`, stay covered by the turned
// image of `image` size (the displayed image): s1 or s2 by which one covers. A side that is 0 or
// not finite gives 1.
float photoStraightenZoom(CGSize grid, CGSize image, float radians);
