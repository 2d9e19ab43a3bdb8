/*
 * Turns touches, pinches and pans into changes of one shared mapping (scale and offset) and of the
 * caller's point array. A touch first selects a point, the handle or nothing; later moves are
 * measured from the values saved at that moment, not from the previous move, so rounding does not
 * build up. Pinch and pan work the same way from their own saved starts, so each began call must
 * come before its changed calls. The view size has to be set before the image size, and the image
 * size before a face rectangle, because each step computes from the one before.
 */
#include "app/pointeditor/PointEditorModel.h"

#include <algorithm>
#include <cmath>

#include "faceswap/PointSet.h"

namespace {

// Fills a run of consecutive indices: group(17, 5, false) gives 17 to 21. The count must not
// exceed the 32 slots of ContourGroup.
ContourGroup group(std::int32_t first, std::int32_t count, bool closed) {
  ContourGroup g{};
  for (std::int32_t i = 0; i < count; ++i) g.indices[i] = first + i;
  g.count = count;
  g.closed = closed ? 1 : 0;
  return g;
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

const std::array<ContourGroup, 6>& contourGroups() {
  // Indices 28 to 35 and those from 48 up are in no group, so they get no dot and cannot be
  // picked, yet dragging the handle still moves them.
  static const std::array<ContourGroup, 6> groups = {
      group(0, 17, false), group(17, 5, false), group(22, 5, false),
      group(36, 6, true),  group(42, 6, true),  group(27, 1, false),
  };
  return groups;
}

PointEditorModel::PointEditorModel(float viewWidth, float viewHeight)
    : sw_(viewWidth), sh_(viewHeight) {}

CGPoint PointEditorModel::realtoscreen(CGPoint real) const {
  return {realxtoscreen(static_cast<float>(real.x)), realytoscreen(static_cast<float>(real.y))};
}

CGPoint PointEditorModel::screentoreal(CGPoint screen) const {
  return {screenxtoreal(static_cast<float>(screen.x)), screenytoreal(static_cast<float>(screen.y))};
}

CGRect PointEditorModel::imageRect() const {
  return CGRectMake(offx_, offy_, iw_ * scale_, ih_ * scale_);
}

// Does not refit: the current mapping stands until something sets it again.
void PointEditorModel::setViewSize(float width, float height) {
  sw_ = width;
  sh_ = height;
}

void PointEditorModel::setImageSize(CGSize size) {
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  // A zero or broken size would give an infinite fit; such an image keeps the old mapping.
  if (!(w > 0) || !(h > 0) || !finite(w) || !finite(h) || !(sw_ > 0) || !(sh_ > 0)) return;
  iw_ = w;
  ih_ = h;
  // The smaller ratio decides, so the whole image fits. A 600 x 400 image in a 300 x 400 view
  // gives 0.5 against 1: scale 0.5, offx 0, offy (400 - 200) / 2 = 100.
  if (sw_ / iw_ < sh_ / ih_) {
    scale_ = sw_ / iw_;
    offx_ = 0;
    offy_ = (sh_ - ih_ * scale_) / 2;
  } else {
    scale_ = sh_ / ih_;
    offx_ = (sw_ - iw_ * scale_) / 2;
    offy_ = 0;
  }
  fitScale_ = scale_;
}

void PointEditorModel::updateFaceRect(CGRect rect) {
  facerect_ = rect;
  // The rectangle is stored even when it cannot be applied yet; setImageSize does not apply it
  // later.
  if (iw_ == 0 || rect.size.width == 0 || rect.size.height == 0) return;
  const float w = static_cast<float>(rect.size.width);
  const float h = static_cast<float>(rect.size.height);
  const float scale = clampScale(std::min(sw_ / w, sh_ / h));
  // Solves screen = real * scale + offset for the rectangle's centre landing on the view's centre.
  // With a view 300 wide, scale 2 and a centre at 100, offx is 150 - 200 = -50.
  const float offx = sw_ / 2 - scale * static_cast<float>(rect.origin.x + rect.size.width / 2);
  const float offy = sh_ / 2 - scale * static_cast<float>(rect.origin.y + rect.size.height / 2);
  setMapping(scale, offx, offy);
}

bool PointEditorModel::setMapping(float scale, float offx, float offy) {
  if (!finite(scale) || !(scale > 0) || !finite(offx) || !finite(offy)) return false;
  // Clamping leaves the offsets alone, so callers that derive offsets from a zoom clamp it first;
  // otherwise the two would not match.
  scale_ = clampScale(scale);
  offx_ = offx;
  offy_ = offy;
  return true;
}

// An unusable scale falls back to the current zoom. With a fit of 0.5 the limits are 0.0005 and
// 500.
float PointEditorModel::clampScale(float scale) const {
  if (!finite(scale) || !(scale > 0)) return scale_;
  return std::clamp(scale, fitScale_ / kZoomRange, fitScale_ * kZoomRange);
}

void PointEditorModel::setPoints(PointArray points) {
  points_ = std::move(points);
  refreshDrawableFlags();
}

void PointEditorModel::useMovePoint(CGPoint point) {
  hasMovePoint_ = true;
  movepoint_ = point;
}

void PointEditorModel::refreshDrawableFlags() {
  const std::size_t count = pointCount();
  drawable_.assign(count, 0);
  for (const ContourGroup& g : contourGroups()) {
    for (std::int32_t k = 0; k < g.count; ++k) {
      const auto index = static_cast<std::size_t>(g.indices[k]);
      // Indices rise within a group, so the first one out of range ends it.
      if (index >= count) break;
      drawable_[index] = 1;
    }
  }
}

bool PointEditorModel::isDrawable(std::size_t index) const {
  return index < drawable_.size() && drawable_[index] != 0;
}

std::vector<std::vector<CGPoint>> PointEditorModel::contourScreenPoints(
    const ViewMapping& mapping) const {
  std::vector<std::vector<CGPoint>> paths;
  const std::size_t count = pointCount();
  for (const ContourGroup& g : contourGroups()) {
    std::vector<CGPoint> path;
    for (std::int32_t k = 0; k < g.count; ++k) {
      const auto index = static_cast<std::size_t>(g.indices[k]);
      if (index >= count) break;
      path.push_back(mapping.toScreen((*points_)[index]));
    }
    // A group with no points still adds an empty path, which keeps the result parallel to
    // contourGroups().
    paths.push_back(std::move(path));
  }
  return paths;
}

int PointEditorModel::pickPoint(CGPoint location, float* bestDistanceSquared) const {
  // Starts at 20 squared, 400, and needs a strictly smaller distance: a point exactly 20 away is
  // missed, and on a tie the lower index wins. With no hit, 400 is what the caller gets back.
  float best = kPickRadius * kPickRadius;
  int picked = kNothing;
  // The array is shared and may have been resized since the flags were built; the smaller count
  // keeps both lookups in range.
  const std::size_t count = std::min(pointCount(), drawable_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!drawable_[i]) continue;
    const CGPoint p = realtoscreen((*points_)[i]);
    const float dx = static_cast<float>(p.x - location.x);
    const float dy = static_cast<float>(p.y - location.y);
    const float d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      picked = static_cast<int>(i);
    }
  }
  if (bestDistanceSquared) *bestDistanceSquared = best;
  return picked;
}

void PointEditorModel::touchesBegan(const std::vector<CGPoint>& locations) {
  // The selection is left as it is, so a handle already held can go on to two-finger scaling.
  if (locations.size() >= 2) {
    gesturesEnabled_ = true;
    return;
  }
  if (locations.empty()) return;
  const CGPoint location = locations.front();
  float best = 0;
  const int picked = pickPoint(location, &best);
  bool handleWins = false;
  if (hasMovePoint_) {
    const CGPoint h = realtoscreen(movepoint_);
    const float dx = static_cast<float>(h.x - location.x);
    const float dy = static_cast<float>(h.y - location.y);
    // The handle must beat the nearest point, or lie within the pick radius when no point was hit.
    // On a tie the point wins.
    handleWins = dx * dx + dy * dy < best;
  }
  if (handleWins) {
    grabHandle(location);
  } else if (picked < 0) {
    pointselected_ = kNothing;
    gesturesEnabled_ = true;
  } else {
    pointselected_ = picked;
    ptstart_ = location;
    realptstart_ = (*points_)[static_cast<std::size_t>(picked)];
    gesturesEnabled_ = false;
  }
}

void PointEditorModel::grabHandle(CGPoint location) {
  if (!hasMovePoint_) return;
  // A copy of all points at the grab, from which fixMove recomputes every position.
  moveArray_ = points_ ? *points_ : std::vector<CGPoint>();
  toffx_ = toffy_ = 0;
  tscale_ = 1;
  tinit_ = false;
  pointselected_ = kHandle;
  ptstart_ = location;
  realptstart_ = movepoint_;
  gesturesEnabled_ = false;
}

// For an image 600 wide, x is held between -600 and 1200.
CGPoint PointEditorModel::keepNearImage(CGPoint p) const {
  // The rule every stored point set passes: within the image widened by its own size on each
  // side (without an image, within the largest coordinate a point file takes). A point pushed
  // further stops at the edge, so an edit can always be saved.
  const double x0 = iw_ > 0 ? -double(iw_) : -double(kMaxPointCoordinate);
  const double x1 = iw_ > 0 ? 2 * double(iw_) : double(kMaxPointCoordinate);
  const double y0 = ih_ > 0 ? -double(ih_) : -double(kMaxPointCoordinate);
  const double y1 = ih_ > 0 ? 2 * double(ih_) : double(kMaxPointCoordinate);
  return {std::clamp(double(p.x), x0, x1), std::clamp(double(p.y), y0, y1)};
}

void PointEditorModel::setPointAt(std::size_t index, CGPoint point) {
  if (!points_ || index >= points_->size()) return;
  (*points_)[index] = keepNearImage(point);
}

bool PointEditorModel::touchesMoved(const std::vector<CGPoint>& locations) {
  if (locations.size() == 1) {
    const CGPoint l = locations.front();
    // Dividing by the zoom turns view points into image units: 10 view points at scale 0.5 are 20
    // units.
    const float dx = static_cast<float>(l.x - ptstart_.x) / scale_;
    const float dy = static_cast<float>(l.y - ptstart_.y) / scale_;
    if (pointselected_ >= 0) {
      setPointAt(static_cast<std::size_t>(pointselected_),
                 CGPointMake(realptstart_.x + dx, realptstart_.y + dy));
      ischanged_ = 1;
      return true;
    }
    if (pointselected_ == kHandle && hasMovePoint_) {
      toffx_ = dx;
      toffy_ = dy;
      fixMove();
      return true;
    }
  } else if (locations.size() == 2 && pointselected_ == kHandle) {
    const float dx = static_cast<float>(locations[0].x - locations[1].x);
    const float dy = static_cast<float>(locations[0].y - locations[1].y);
    const float distance = std::sqrt(dx * dx + dy * dy);
    if (tinit_) {
      // The first two-finger move only records the distance; later ones scale by the ratio to it,
      // so fingers 100 apart and then 150 give 1.5. The recorded distance is at least 1, which
      // avoids dividing by zero.
      tscale_ = distance / tdist_;
      fixMove();
      return true;
    }
    tinit_ = true;
    tdist_ = distance < 1 ? 1 : distance;
  }
  return false;
}

// Shifts the saved points with the handle, then scales them about it. A handle grabbed at 100 and
// moved by 10 sits at 110; a point saved at 120 goes to 130, and at scale 2 to 110 + 20 * 2 = 150.
// Starting from the saved copy lets points stopped at the edge regain their shape when dragged
// back.
void PointEditorModel::fixMove() {
  const CGPoint handle = CGPointMake(realptstart_.x + toffx_, realptstart_.y + toffy_);
  movepoint_ = handle;
  const std::size_t count = std::min(pointCount(), moveArray_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const CGPoint s = moveArray_[i];
    const float x = static_cast<float>(handle.x + ((s.x + toffx_) - handle.x) * tscale_);
    const float y = static_cast<float>(handle.y + ((s.y + toffy_) - handle.y) * tscale_);
    (*points_)[i] = keepNearImage(CGPointMake(x, y));
  }
  ischanged_ = 1;
}

void PointEditorModel::touchesEnded() {
  // Makes the next two-finger drag measure its own starting distance.
  tinit_ = false;
  pointselected_ = kNothing;
  gesturesEnabled_ = true;
}

void PointEditorModel::touchesCancelled() { pointselected_ = kNothing; }

void PointEditorModel::pinchBegan(CGPoint centroid) {
  pinptstart_ = centroid;
  pinstartoffx_ = offx_;
  pinstartoffy_ = offy_;
  pinscale_ = scale_;
}

void PointEditorModel::pinchChanged(double recognizerScale, CGPoint centroid) {
  const float factor = static_cast<float>(recognizerScale);
  if (!finite(factor) || !(factor > 0)) return;
  const float scale = clampScale(factor * pinscale_);
  // Keeps the image spot that was under the starting centroid under the current one. Start 100,
  // offset 20 and zoom 2 mean image x 40; at zoom 3 with the centroid at 110, offx is 110 - 120 =
  // -10.
  const float offx = static_cast<float>(centroid.x) -
                     scale * (static_cast<float>(pinptstart_.x) - pinstartoffx_) / pinscale_;
  const float offy = static_cast<float>(centroid.y) -
                     scale * (static_cast<float>(pinptstart_.y) - pinstartoffy_) / pinscale_;
  setMapping(scale, offx, offy);
}

void PointEditorModel::panBegan(CGPoint translation) {
  // The translation may already be non-zero here, so panChanged subtracts it to avoid a jump.
  panptstart_ = translation;
  panstartoffx_ = offx_;
  panstartoffy_ = offy_;
}

void PointEditorModel::panChanged(CGPoint translation) {
  setMapping(scale_, panstartoffx_ + static_cast<float>(translation.x - panptstart_.x),
             panstartoffy_ + static_cast<float>(translation.y - panptstart_.y));
}

bool PointEditorModel::magnifier(MagnifierGeometry* geometry) const {
  // The negative test covers both kNothing and kHandle.
  if (pointselected_ < 0 || static_cast<std::size_t>(pointselected_) >= pointCount()) {
    return false;
  }
  const CGPoint real = (*points_)[static_cast<std::size_t>(pointselected_)];
  const CGPoint p = realtoscreen(real);
  MagnifierGeometry g;
  g.finger = p;
  g.circle = CGRectMake(p.x - 60, p.y - 160, 120, 120);
  // The screen point taken back to image units, as the drawing does, so the magnified point
  // lands exactly at the circle's centre.
  const CGPoint q = screentoreal(p);
  ViewMapping& m = g.mapping;
  m.scale = 1.5f * scale_;
  // Chooses the offset that puts the held point at the circle's centre: with q.x 150, magnified
  // scale 3 and centre 200, offx is 200 - 450 = -250.
  m.offx = static_cast<float>(g.circle.origin.x + g.circle.size.width / 2) -
           static_cast<float>(q.x) * m.scale;
  m.offy = static_cast<float>(g.circle.origin.y + g.circle.size.height / 2) -
           static_cast<float>(q.y) * m.scale;
  g.imageRect = CGRectMake(m.offx, m.offy, iw_ * m.scale, ih_ * m.scale);
  if (geometry) *geometry = g;
  return true;
}
