#pragma once
// What the point editor knows without any view: the mapping between image units and view
// points, which points are shown and can be picked, and what touches, pinches and pans do to
// the points and the zoom. The drawing view is thin glue over it, and tests drive it directly
// with as many fingers as they like.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/CGGeometry.h"

// The points under edit, in image units and landmark order. The editor changes the caller's
// array in place, so the caller and the editor share it.
using PointArray = std::shared_ptr<std::vector<CGPoint>>;

// One contour of the face: the point indices it joins, in order.
struct ContourGroup {
  std::int32_t indices[32];
  std::int32_t count;
  std::int32_t closed;
};
// Jaw, the two brows, the two eyes and the nose top (which only marks its point as shown).
const std::array<ContourGroup, 6>& contourGroups();

// screen = real * scale + offset on both axes, in 32-bit floats.
struct ViewMapping {
  float scale = 1;
  float offx = 0;
  float offy = 0;
  CGPoint toScreen(CGPoint real) const {
    return {static_cast<float>(real.x) * scale + offx, static_cast<float>(real.y) * scale + offy};
  }
};

// The magnifier's place while a point is held: a 120-point circle whose centre sits 100 points
// above the finger's point, showing the photo at one and a half times the current zoom.
struct MagnifierGeometry {
  CGPoint finger;       // the held point, view points
  CGRect circle;        // the circle's square, view points
  ViewMapping mapping;  // the magnified mapping
  CGRect imageRect;     // where the whole photo lies under the magnified mapping
};

class PointEditorModel {
 public:
  static constexpr int kNothing = -1;
  static constexpr int kHandle = -2;
  // A touch picks a point or the handle only within this many view points.
  static constexpr float kPickRadius = 20;
  // A zoom is kept within these factors of the whole-image fit, so that no pinch, face
  // rectangle or animation can make the mapping degenerate (and with it the points).
  static constexpr float kZoomRange = 1000;

  PointEditorModel(float viewWidth, float viewHeight);

  // Mapping. screen = real * scale + offset, in 32-bit floats like the drawing.
  float scale() const { return scale_; }
  float offx() const { return offx_; }
  float offy() const { return offy_; }
  ViewMapping mapping() const { return {scale_, offx_, offy_}; }
  float viewWidth() const { return sw_; }
  float viewHeight() const { return sh_; }
  float imageWidth() const { return iw_; }
  float imageHeight() const { return ih_; }
  float realxtoscreen(float x) const { return x * scale_ + offx_; }
  float realytoscreen(float y) const { return y * scale_ + offy_; }
  float screenxtoreal(float x) const { return (x - offx_) / scale_; }
  float screenytoreal(float y) const { return (y - offy_) / scale_; }
  CGPoint realtoscreen(CGPoint real) const;
  CGPoint screentoreal(CGPoint screen) const;
  // Where the whole photo lies in view points.
  CGRect imageRect() const;

  // The view's size (the drawing view's frame).
  void setViewSize(float width, float height);
  // Fits the whole image into the view, centred. An empty or non-finite size is ignored.
  void setImageSize(CGSize size);
  // Stores the rectangle; with an image and a rectangle of non-zero width and height, zooms
  // so that it fills the view, centred.
  void updateFaceRect(CGRect rect);
  CGRect faceRect() const { return facerect_; }
  // Sets the mapping as an animation would; a non-finite or non-positive scale, or a
  // non-finite offset, is refused (false).
  bool setMapping(float scale, float offx, float offy);

  // Points and the move handle.
  void setPoints(PointArray points);
  const PointArray& points() const { return points_; }
  std::size_t pointCount() const { return points_ ? points_->size() : 0; }
  void useMovePoint(CGPoint point);
  bool hasMovePoint() const { return hasMovePoint_; }
  CGPoint movePoint() const { return movepoint_; }
  // One flag per point: shown with a dot and pickable. Only points that a contour group
  // reaches are drawable; the flags grow and shrink with the point count.
  bool isDrawable(std::size_t index) const;
  const std::vector<std::uint8_t>& drawableFlags() const { return drawable_; }
  // The screen positions of each group's points, stopping at the first missing index.
  std::vector<std::vector<CGPoint>> contourScreenPoints() const {
    return contourScreenPoints(mapping());
  }
  std::vector<std::vector<CGPoint>> contourScreenPoints(const ViewMapping& mapping) const;

  // Touches, view points; a touch set is given as its locations in enumeration order.
  void touchesBegan(const std::vector<CGPoint>& locations);
  // True when points moved (and so a redraw is due).
  bool touchesMoved(const std::vector<CGPoint>& locations);
  void touchesEnded();
  void touchesCancelled();
  // Takes hold of the move handle at `location`, as a finger landing on it does.
  void grabHandle(CGPoint location);
  // The index nearest to `location` among drawable points within the pick radius, or -1.
  int pickPoint(CGPoint location, float* bestDistanceSquared = nullptr) const;

  // Two-finger pinch about the fingers' centroid, and one-finger pan; the recognisers'
  // values as they report them.
  void pinchBegan(CGPoint centroid);
  void pinchChanged(double recognizerScale, CGPoint centroid);
  void panBegan(CGPoint translation);
  void panChanged(CGPoint translation);
  // Whether the pinch and pan recognisers may act (a finger on a point or the handle stops
  // them, so that the finger drags).
  bool gesturesEnabled() const { return gesturesEnabled_; }

  int pointselected() const { return pointselected_; }
  int ischanged() const { return ischanged_; }
  float tscale() const { return tscale_; }
  // Present only while a point (not the handle) is held.
  bool magnifier(MagnifierGeometry* geometry) const;

 private:
  void refreshDrawableFlags();
  void fixMove();
  float clampScale(float scale) const;
  void setPointAt(std::size_t index, CGPoint point);
  CGPoint keepNearImage(CGPoint point) const;

  float offx_ = 0, offy_ = 0, scale_ = 1;
  float sw_, sh_;
  float iw_ = 0, ih_ = 0;
  float fitScale_ = 1;  // the whole-image fit: the zoom limits are factors of it
  int pointselected_ = kNothing;
  CGPoint ptstart_, realptstart_;
  CGPoint panptstart_;
  float panstartoffx_ = 0, panstartoffy_ = 0;
  CGPoint pinptstart_;
  float pinstartoffx_ = 0, pinstartoffy_ = 0, pinscale_ = 1;
  CGRect facerect_{};
  bool hasMovePoint_ = false;
  CGPoint movepoint_;
  float tdist_ = 1;
  bool tinit_ = false;
  float toffx_ = 0, toffy_ = 0, tscale_ = 1;
  int ischanged_ = 0;
  bool gesturesEnabled_ = true;
  PointArray points_;
  std::vector<CGPoint> moveArray_;
  std::vector<std::uint8_t> drawable_;
};
