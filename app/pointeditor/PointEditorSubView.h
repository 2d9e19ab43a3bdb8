#pragma once
// The transparent view over the magnifier view: it draws the face contours, the point dots
// and the move handle, and turns touches and gestures into edits of the caller's points.
// The editing rules live in PointEditorModel; this view feeds it touches and paints it.

#include <memory>
#include <vector>

#include "app/pointeditor/PointEditorModel.h"
#include "app/pointeditor/PointGLView.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIView.h"

class PointEditorSubView : public UIView {
 public:
  explicit PointEditorSubView(CGRect frame);

  UIImagePtr image() const { return image_; }
  // Fits the whole image into the view, centred.
  void setImage(const UIImagePtr& image);
  PointArray arrpoint() const { return model_.points(); }
  void setArrpoint(PointArray points);
  std::weak_ptr<PointGLView> glview() const { return glview_; }
  void setGlview(std::weak_ptr<PointGLView> glview) { glview_ = std::move(glview); }
  int ischanged() const { return model_.ischanged(); }
  UIImagePtr mask() const { return mask_; }
  const std::shared_ptr<UIPanGestureRecognizer>& pan() const { return pan_; }

  void UpdateFaceRect(CGRect rect);
  void UseMovePoint(CGPoint point);
  void setAnimateValue(float scale, float offx, float offy);
  float getAnimateValue() const { return model_.scale(); }
  float getAnimateValue1() const { return model_.offx(); }
  float getAnimateValue2() const { return model_.offy(); }

  CGPoint realtoscreen(CGPoint p) const { return model_.realtoscreen(p); }
  CGPoint screentoreal(CGPoint p) const { return model_.screentoreal(p); }
  float realxtoscreen(float x) const { return model_.realxtoscreen(x); }
  float realytoscreen(float y) const { return model_.realytoscreen(y); }
  float screenxtoreal(float x) const { return model_.screenxtoreal(x); }
  float screenytoreal(float y) const { return model_.screenytoreal(y); }
  const PointEditorModel& model() const { return model_; }

  // The window's one finger.
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  // Any number of fingers, in view points and enumeration order: what a multi-touch screen
  // delivers. The window's finger and the desktop gestures arrive through here as well.
  void touchesBeganAt(const std::vector<CGPoint>& locations);
  void touchesMovedAt(const std::vector<CGPoint>& locations);
  void touchesEndedAt();
  void touchesCancelledAt();
  // A pinch as its recogniser reports it: state, scale since it began, fingers' centroid.
  void scale(UIGestureRecognizerState state, double recognizerScale, CGPoint centroid);
  // The wheel pinches about the pointer, Ctrl + drag spreads a second finger from the handle,
  // right or Shift + drag pans.
  bool desktopGesture(const DesktopGesture& gesture) override;

  // Hands the magnifier view its rectangles, renders it, and repaints the contours.
  void redraw();
  // The same when only `changed` (view points) can look different.
  void redrawInRect(CGRect changed);
  void drawContent(ViewPainter& painter) override;

 private:
  void move(UIPanGestureRecognizer& pan);
  void updateGestures();
  void passRectangles(PointGLView& gl) const;
  // What a held point's drawing covers: its contour, its dot and the magnifier circle.
  CGRect heldPointRegion() const;
  // Redraws what a change of the held point touches: its region before and after.
  void redrawHeld(CGRect before);
  // The contours, dots and handle under `mapping`, skipping what cannot reach `visible` (the
  // part being repainted) and trimming curves to `shown` (all that can ever be seen).
  void drawClip(const CGContextRef& c, const ViewMapping& mapping, CGRect shown,
                CGRect visible) const;
  void drawMagnified(const CGContextRef& c, const PointGLView& gl, CGRect circle) const;

  PointEditorModel model_;
  UIImagePtr image_;
  UIImagePtr mask_;
  std::weak_ptr<PointGLView> glview_;
  std::shared_ptr<UIPanGestureRecognizer> pan_;
  std::shared_ptr<UITapGestureRecognizer> doubleTap_;
  bool pinchEnabled_ = true;
};
