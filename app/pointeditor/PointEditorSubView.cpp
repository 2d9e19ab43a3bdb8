#include "app/pointeditor/PointEditorSubView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "faceswap/PathInterpolation.h"
#include "platform/graphics/CGContext.h"

namespace {

std::vector<CGPoint> locationsIn(const UITouchSet& touches, const UIView* view) {
  std::vector<CGPoint> locations;
  for (const auto& touch : touches) locations.push_back(touch->locationInView(view));
  return locations;
}

// Adds the path's curves that can reach `visible`: a dashed stroke costs as much off screen as
// on it, and the magnified contours run far outside their small circle.
void addPath(const CGContextRef& c, const BezierPath& path, CGRect visible) {
  CGPoint pen{};
  bool penValid = false;  // the context's current point is `pen`
  bool allKept = true;
  CGPoint start{};
  for (const BezierPathElement& e : path.elements) {
    switch (e.kind) {
      case BezierPathElement::Kind::MoveTo:
        start = pen = e.point;
        penValid = false;
        break;
      case BezierPathElement::Kind::CurveTo: {
        // A cubic segment stays inside the box of its four points.
        const CGFloat x0 = std::min({pen.x, e.control1.x, e.control2.x, e.point.x});
        const CGFloat x1 = std::max({pen.x, e.control1.x, e.control2.x, e.point.x});
        const CGFloat y0 = std::min({pen.y, e.control1.y, e.control2.y, e.point.y});
        const CGFloat y1 = std::max({pen.y, e.control1.y, e.control2.y, e.point.y});
        if (CGRectIntersectsRect(CGRectMake(x0 - 2, y0 - 2, x1 - x0 + 4, y1 - y0 + 4), visible)) {
          if (!penValid) CGContextMoveToPoint(c, pen.x, pen.y);
          CGContextAddCurveToPoint(c, e.control1.x, e.control1.y, e.control2.x, e.control2.y,
                                   e.point.x, e.point.y);
          penValid = true;
        } else {
          penValid = false;
          allKept = false;
        }
        pen = e.point;
        break;
      }
      case BezierPathElement::Kind::Close:
        if (allKept && penValid) CGContextClosePath(c);
        pen = start;
        penValid = false;
        break;
    }
  }
}

// A box holding the whole path (its points and control points), with room for the stroke.
CGRect pathBounds(const BezierPath& path) {
  const CGRect box = path.controlBounds();
  if (CGRectIsNull(box)) return CGRectNull;
  return CGRectMake(box.origin.x - 2, box.origin.y - 2, box.size.width + 4, box.size.height + 4);
}

// The smallest rectangle holding both; a null rectangle holds nothing.
CGRect unite(CGRect a, CGRect b) {
  if (CGRectIsNull(a)) return b;
  if (CGRectIsNull(b)) return a;
  const CGFloat x0 = std::min(CGRectGetMinX(a), CGRectGetMinX(b));
  const CGFloat y0 = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
  const CGFloat x1 = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
  const CGFloat y1 = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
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
  const CGRect before = heldPointRegion();
  model_.touchesBegan(locations);
  updateGestures();
  if (locations.size() >= 2) return;
  // Taking hold of a point changes its dot and shows the magnifier, nothing else.
  redrawHeld(before);
}

void PointEditorSubView::touchesMovedAt(const std::vector<CGPoint>& locations) {
  std::printf("touches moved,%d\n", static_cast<int>(locations.size()));
  if (model_.pointselected() >= 0 && locations.size() == 1) {
    // Dragging one point changes only its own contour, its dot and the magnifier.
    const CGRect before = heldPointRegion();
    if (model_.touchesMoved(locations)) redrawInRect(unite(before, heldPointRegion()));
    return;
  }
  if (model_.touchesMoved(locations)) redraw();
}

void PointEditorSubView::touchesEndedAt() {
  std::printf("touches end\n");
  const CGRect before = heldPointRegion();
  model_.touchesEnded();
  updateGestures();
  redrawHeld(before);
}

void PointEditorSubView::touchesCancelledAt() {
  std::printf("touches cancelled\n");
  const CGRect before = heldPointRegion();
  model_.touchesCancelled();
  redrawHeld(before);
}

void PointEditorSubView::redrawHeld(CGRect before) {
  const CGRect after = heldPointRegion();
  if (CGRectIsNull(before) && CGRectIsNull(after)) {
    redraw();
  } else {
    redrawInRect(unite(before, after));
  }
}

void PointEditorSubView::scale(UIGestureRecognizerState state, double recognizerScale,
                               CGPoint centroid) {
  std::printf("scale,count=%d\n", 2);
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

void PointEditorSubView::passRectangles(PointGLView& gl) const {
  gl.makeRect0(model_.imageRect(), CGRectMake(0, 0, 1, 1), 0);
  MagnifierGeometry magnifier;
  if (model_.magnifier(&magnifier)) {
    gl.makeRect2(magnifier.circle);
    gl.makeRect1(magnifier.imageRect);
    gl.makeRectType(1);
  } else {
    gl.makeRectType(0);
  }
}

void PointEditorSubView::redraw() {
  if (auto gl = glview_.lock()) {
    passRectangles(*gl);
    gl->redraw();
  }
  contentChanged();
}

void PointEditorSubView::redrawInRect(CGRect changed) {
  if (auto gl = glview_.lock()) {
    passRectangles(*gl);
    gl->redrawInRect(changed);
  }
  setNeedsDisplayInRect(changed);
}

CGRect PointEditorSubView::heldPointRegion() const {
  const int held = model_.pointselected();
  if (held < 0 || static_cast<std::size_t>(held) >= model_.pointCount()) return CGRectNull;
  const PointArray& points = model_.points();
  CGRect region = CGRectNull;
  auto add = [&](CGPoint p) { region = unite(region, CGRectMake(p.x, p.y, 0, 0)); };
  add(model_.realtoscreen((*points)[static_cast<std::size_t>(held)]));
  // The held point's whole contour: besides the curve next to it, the dashes all along the
  // contour shift when its length changes.
  for (const ContourGroup& g : contourGroups()) {
    bool member = false;
    for (std::int32_t k = 0; k < g.count; ++k) member = member || g.indices[k] == held;
    if (!member) continue;
    for (std::int32_t k = 0; k < g.count; ++k) {
      const auto index = static_cast<std::size_t>(g.indices[k]);
      if (index >= model_.pointCount()) break;
      add(model_.realtoscreen((*points)[index]));
    }
  }
  // A Hermite curve swings out past its points by a fraction of its extent; dots and the
  // stroke add a few points more.
  const CGFloat margin = 8 + 0.25 * std::max(region.size.width, region.size.height);
  region = CGRectInset(region, -margin, -margin);
  MagnifierGeometry magnifier;
  if (model_.magnifier(&magnifier)) {
    region = unite(region, CGRectInset(magnifier.circle, -4, -4));
  }
  // A dashed curve cut by the edge of a repaint comes out with its dashes shifted a little
  // against the same curve drawn whole, so every contour the region reaches is taken whole.
  const auto groups = model_.contourScreenPoints();
  for (bool grown = true; grown;) {
    grown = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      auto path = interpolateCGPointsWithHermite(groups[g], contourGroups()[g].closed != 0);
      if (!path) continue;
      const CGRect box = CGRectIntersection(pathBounds(*path), bounds());
      if (CGRectIsEmpty(box) || !CGRectIntersectsRect(box, region)) continue;
      const CGRect grownRegion = unite(region, box);
      if (!CGRectEqualToRect(grownRegion, region)) {
        region = grownRegion;
        grown = true;
      }
    }
  }
  // Whole points, so the repaint's edges fall between pixels and nothing there is painted
  // twice with partial coverage.
  return CGRectIntegral(region);
}

void PointEditorSubView::drawClip(const CGContextRef& c, const ViewMapping& mapping, CGRect shown,
                                  CGRect visible) const {
  // Each contour is stroked on its own, so that its dashes depend on it alone; the dots of one
  // colour go in one path, as each drawing operation has a fixed cost.
  CGContextSetLineWidth(c, 1);
  const CGFloat dash[] = {3, 3, 3, 3};
  const auto groups = model_.contourScreenPoints(mapping);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto path = interpolateCGPointsWithHermite(groups[g], contourGroups()[g].closed != 0);
    // Curves are trimmed to what can be shown at all, never to the part being repainted, or
    // the dashes there would shift against the rest of the contour.
    if (!path || !CGRectIntersectsRect(pathBounds(*path), visible)) continue;
    CGContextBeginPath(c);
    addPath(c, *path, shown);
    if (CGContextIsPathEmpty(c)) continue;
    CGContextSaveGState(c);
    CGContextSetLineDash(c, 0, dash, 4);
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextStrokePath(c);
    CGContextRestoreGState(c);
  }
  CGContextSetRGBStrokeColor(c, 0.8, 0.8, 0.8, 1);
  const PointArray& points = model_.points();
  CGContextBeginPath(c);
  for (std::size_t i = 0; i < model_.pointCount(); ++i) {
    if (!model_.isDrawable(i) || static_cast<int>(i) == model_.pointselected()) continue;
    const CGRect dot = dotRect(mapping.toScreen((*points)[i]));
    // The ring is stroked half a point outside the dot's square.
    if (CGRectIntersectsRect(CGRectInset(dot, -1, -1), visible)) CGContextAddEllipseInRect(c, dot);
  }
  if (!CGContextIsPathEmpty(c)) {
    CGContextSetRGBFillColor(c, 0.3, 0.6, 0.7, 1);
    CGContextDrawPath(c, kCGPathFillStroke);
  }
  const int selected = model_.pointselected();
  if (selected >= 0 && model_.isDrawable(static_cast<std::size_t>(selected))) {
    CGContextBeginPath(c);
    CGContextAddEllipseInRect(
        c, dotRect(mapping.toScreen((*points)[static_cast<std::size_t>(selected)])));
    CGContextSetRGBFillColor(c, 0.7, 0.3, 0.3, 1);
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
    // Only what reaches the part being repainted is drawn (the view clips to its bounds).
    const CGRect repainted = CGRectIntersection(CGContextGetClipBoundingBox(c), bounds());
    if (CGRectIsEmpty(repainted)) return;
    drawClip(c, model_.mapping(), bounds(), repainted);
    MagnifierGeometry magnifier;
    if (!model_.magnifier(&magnifier) || !CGRectIntersectsRect(magnifier.circle, repainted)) {
      return;
    }
    // The circle shows the magnified photo from the magnifier view beneath with the drawing
    // magnified over it; the normal-size drawing is covered there. Clipping only to the
    // circle keeps the clip (and so the cost) the circle's size.
    CGContextSaveGState(c);
    CGContextBeginPath(c);
    CGContextAddEllipseInRect(c, magnifier.circle);
    CGContextClip(c);
    if (auto gl = glview_.lock()) drawMagnified(c, *gl, magnifier.circle);
    drawClip(c, magnifier.mapping, magnifier.circle,
             CGRectIntersection(magnifier.circle, repainted));
    CGContextSetRGBStrokeColor(c, 1, 1, 1, 1);
    CGContextSetLineWidth(c, 5);
    CGContextStrokeEllipseInRect(c, magnifier.circle);
    CGContextRestoreGState(c);
  });
}

void PointEditorSubView::drawMagnified(const CGContextRef& c, const PointGLView& gl,
                                       CGRect circle) const {
  // The magnifier view lies under this one with the same frame: its pixels for the circle go
  // back exactly where they came from.
  const CGRect square = CGRectIntersection(circle, bounds());
  if (!CGRectIsEmpty(square)) gl.drawFrame(square);
}
