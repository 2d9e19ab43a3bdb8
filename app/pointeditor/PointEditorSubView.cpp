#include "app/pointeditor/PointEditorSubView.h"

#include <cstdio>

#include "faceswap/PathInterpolation.h"
#include "platform/graphics/CGContext.h"

namespace {

std::vector<CGPoint> locationsIn(const UITouchSet& touches, const UIView* view) {
  std::vector<CGPoint> locations;
  for (const auto& touch : touches) locations.push_back(touch->locationInView(view));
  return locations;
}

void addPath(const CGContextRef& c, const BezierPath& path) {
  for (const BezierPathElement& e : path.elements) {
    switch (e.kind) {
      case BezierPathElement::Kind::MoveTo:
        CGContextMoveToPoint(c, e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::CurveTo:
        CGContextAddCurveToPoint(c, e.control1.x, e.control1.y, e.control2.x, e.control2.y,
                                 e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::Close:
        CGContextClosePath(c);
        break;
    }
  }
}

CGRect dotRect(CGPoint centre) { return CGRectMake(centre.x - 3, centre.y - 3, 6, 6); }

}  // namespace

PointEditorSubView::PointEditorSubView(CGRect frame)
    : UIView(frame),
      model_(static_cast<float>(frame.size.width), static_cast<float>(frame.size.height)) {
  setClipsToBounds(true);
  pan_ = std::make_shared<UIPanGestureRecognizer>(
      [this](UIGestureRecognizer& r) { move(static_cast<UIPanGestureRecognizer&>(r)); });
  // A drag on a point must stay a drag: the pan is switched off while a point is held, and
  // never takes the touch away from the view.
  pan_->setCancelsTouchesInView(false);
  addGestureRecognizer(pan_);
  doubleTap_ = std::make_shared<UITapGestureRecognizer>([](UIGestureRecognizer&) {});
  doubleTap_->setNumberOfTapsRequired(2);
  doubleTap_->setCancelsTouchesInView(false);
  addGestureRecognizer(doubleTap_);
  mask_ = UIImage::imageNamed("circle.png");
}

void PointEditorSubView::setImage(const UIImagePtr& image) {
  image_ = image;
  if (image) model_.setImageSize(image->size());
}

void PointEditorSubView::setArrpoint(PointArray points) { model_.setPoints(std::move(points)); }

void PointEditorSubView::UpdateFaceRect(CGRect rect) { model_.updateFaceRect(rect); }

void PointEditorSubView::UseMovePoint(CGPoint point) { model_.useMovePoint(point); }

void PointEditorSubView::setAnimateValue(float scale, float offx, float offy) {
  if (!model_.setMapping(scale, offx, offy)) return;
  std::printf("%f\n", static_cast<double>(model_.scale()));
  redraw();
}

void PointEditorSubView::updateGestures() {
  pinchEnabled_ = model_.gesturesEnabled();
  pan_->setEnabled(model_.gesturesEnabled());
}

void PointEditorSubView::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  touchesBeganAt(locationsIn(event ? event->allTouches() : touches, this));
}

void PointEditorSubView::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  touchesMovedAt(locationsIn(event ? event->allTouches() : touches, this));
}

void PointEditorSubView::touchesEnded(const UITouchSet&, UIEvent*) { touchesEndedAt(); }

void PointEditorSubView::touchesCancelled(const UITouchSet&, UIEvent*) { touchesCancelledAt(); }

void PointEditorSubView::touchesBeganAt(const std::vector<CGPoint>& locations) {
  std::printf("touches began\n");
  model_.touchesBegan(locations);
  updateGestures();
  if (locations.size() < 2) redraw();
}

void PointEditorSubView::touchesMovedAt(const std::vector<CGPoint>& locations) {
  std::printf("touches moved,%d\n", static_cast<int>(locations.size()));
  if (model_.touchesMoved(locations)) redraw();
}

void PointEditorSubView::touchesEndedAt() {
  std::printf("touches end\n");
  model_.touchesEnded();
  updateGestures();
  redraw();
}

void PointEditorSubView::touchesCancelledAt() {
  std::printf("touches cancelled\n");
  model_.touchesCancelled();
  redraw();
}

void PointEditorSubView::scale(UIGestureRecognizerState state, double recognizerScale,
                               CGPoint centroid) {
  if (!pinchEnabled_) return;
  if (state == UIGestureRecognizerStateBegan) {
    model_.pinchBegan(centroid);
  } else if (state == UIGestureRecognizerStateChanged) {
    model_.pinchChanged(recognizerScale, centroid);
    redraw();
  }
}

void PointEditorSubView::move(UIPanGestureRecognizer& pan) {
  std::printf("move\n");
  if (!model_.gesturesEnabled()) return;
  const CGPoint translation = pan.translationInView(this);
  if (pan.state() == UIGestureRecognizerStateBegan) {
    model_.panBegan(translation);
  } else if (pan.state() == UIGestureRecognizerStateChanged) {
    model_.panChanged(translation);
    redraw();
  }
}

bool PointEditorSubView::desktopGesture(const DesktopGesture& gesture) {
  const CGPoint at = convertPointFromView(gesture.location, nullptr);
  switch (gesture.kind) {
    case DesktopGesture::Zoom:
      // Each wheel step is a short pinch of its own about the pointer.
      if (model_.pointselected() != PointEditorModel::kNothing) return true;
      scale(UIGestureRecognizerStateBegan, 1, at);
      scale(UIGestureRecognizerStateChanged, gesture.zoomFactor, at);
      scale(UIGestureRecognizerStateEnded, gesture.zoomFactor, at);
      return true;
    case DesktopGesture::ScaleBegan: {
      // The handle is the first finger; the pointer is the second, so its distance from the
      // handle sets the scale exactly as two fingers would.
      if (!model_.hasMovePoint()) return false;
      const CGPoint handle = model_.realtoscreen(model_.movePoint());
      model_.grabHandle(handle);
      updateGestures();
      model_.touchesMoved({handle, at});
      redraw();
      return true;
    }
    case DesktopGesture::ScaleMoved:
      if (model_.pointselected() != PointEditorModel::kHandle) return true;
      touchesMovedAt({model_.realtoscreen(model_.movePoint()), at});
      return true;
    case DesktopGesture::ScaleEnded:
      touchesEndedAt();
      return true;
    case DesktopGesture::PanBegan:
      if (model_.pointselected() != PointEditorModel::kNothing) return false;
      model_.panBegan(at);
      return true;
    case DesktopGesture::PanMoved:
      model_.panChanged(at);
      redraw();
      return true;
    case DesktopGesture::PanEnded:
      return true;
  }
  return false;
}

void PointEditorSubView::redraw() {
  if (auto gl = glview_.lock()) {
    gl->makeRect0(model_.imageRect(), CGRectMake(0, 0, 1, 1), 0);
    MagnifierGeometry magnifier;
    if (model_.magnifier(&magnifier)) {
      gl->makeRect2(magnifier.circle);
      gl->makeRect1(magnifier.imageRect);
      gl->makeRectType(1);
    } else {
      gl->makeRectType(0);
    }
    gl->redraw();
  }
  contentChanged();
}

void PointEditorSubView::drawClip(const CGContextRef& c, const ViewMapping& mapping) const {
  CGContextSetLineWidth(c, 1);
  const CGFloat dash[] = {3, 3, 3, 3};
  const auto groups = model_.contourScreenPoints(mapping);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto path = interpolateCGPointsWithHermite(groups[g], contourGroups()[g].closed != 0);
    if (!path) continue;
    CGContextBeginPath(c);
    addPath(c, *path);
    CGContextSaveGState(c);
    CGContextSetLineDash(c, 0, dash, 4);
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextStrokePath(c);
    CGContextRestoreGState(c);
  }
  CGContextSetRGBStrokeColor(c, 0.8, 0.8, 0.8, 1);
  const PointArray& points = model_.points();
  for (std::size_t i = 0; i < model_.pointCount(); ++i) {
    if (!model_.isDrawable(i)) continue;
    if (static_cast<int>(i) == model_.pointselected()) {
      CGContextSetRGBFillColor(c, 0.7, 0.3, 0.3, 1);
    } else {
      CGContextSetRGBFillColor(c, 0.3, 0.6, 0.7, 1);
    }
    CGContextBeginPath(c);
    CGContextAddEllipseInRect(c, dotRect(mapping.toScreen((*points)[i])));
    CGContextDrawPath(c, kCGPathFillStroke);
  }
  if (model_.hasMovePoint()) {
    CGContextSetRGBFillColor(c, 1, 1, 0, 1);
    CGContextBeginPath(c);
    CGContextAddEllipseInRect(c, dotRect(mapping.toScreen(model_.movePoint())));
    CGContextDrawPath(c, kCGPathFillStroke);
  }
}

void PointEditorSubView::drawContent(ViewPainter& painter) {
  painter.drawWithCoreGraphics([this](const CGContextRef& c) {
    CGContextSaveGState(c);
    CGContextClipToRect(c, bounds());
    MagnifierGeometry magnifier;
    const bool magnifying = model_.magnifier(&magnifier);
    if (magnifying) {
      // The circle shows the magnified drawing alone: the normal one stays outside it.
      CGContextBeginPath(c);
      CGContextAddRect(c, bounds());
      CGContextAddEllipseInRect(c, magnifier.circle);
      CGContextEOClip(c);
    }
    drawClip(c, model_.mapping());
    CGContextRestoreGState(c);
    if (!magnifying) return;
    CGContextSaveGState(c);
    CGContextBeginPath(c);
    CGContextAddEllipseInRect(c, magnifier.circle);
    CGContextClip(c);
    drawClip(c, magnifier.mapping);
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextSetLineWidth(c, 5);
    CGContextStrokeEllipseInRect(c, magnifier.circle);
    CGContextRestoreGState(c);
  });
}
