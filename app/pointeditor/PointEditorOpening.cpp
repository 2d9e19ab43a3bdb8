/*
 * Converts between the fixed-size point set and the shared array that the editor changes in place,
 * and builds a configured editor screen from them. makePointEditor copies the set into a new
 * array, derives the face rectangle and handle from that array, then gives it to the screen. Edits
 * therefore do not touch the caller's set; pointSetFromPointArray turns the edited array back into
 * one.
 */
#include "app/pointeditor/PointEditorOpening.h"

#include <algorithm>
#include <cmath>

#include "faceswap/PointFile.h"

PointArray pointArrayFromPointSet(const mm& points) {
  auto array = std::make_shared<std::vector<CGPoint>>();
  const int count = std::clamp(points.np, 0, kPointCapacity);
  for (int i = 0; i < count; ++i) array->push_back(CGPointMake(points.x[i], points.y[i]));
  return array;
}

std::optional<mm> pointSetFromPointArray(const PointArray& points) {
  mm set{};
  // A null array gives an empty set, not nullopt, just as an array without points does.
  if (!points) return set;
  if (points->size() > static_cast<std::size_t>(kPointCapacity)) return std::nullopt;
  for (std::size_t i = 0; i < points->size(); ++i) {
    const auto x = static_cast<float>((*points)[i].x);
    const auto y = static_cast<float>((*points)[i].y);
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    set.x[i] = x;
    set.y[i] = y;
  }
  set.np = static_cast<std::int32_t>(points->size());
  return set;
}

CGRect faceRectOfPoints(const PointArray& points) {
  if (!points || points->empty()) return CGRectZero;
  double minx = (*points)[0].x, maxx = minx, miny = (*points)[0].y, maxy = miny;
  for (const CGPoint& p : *points) {
    minx = std::min(minx, double(p.x));
    maxx = std::max(maxx, double(p.x));
    miny = std::min(miny, double(p.y));
    maxy = std::max(maxy, double(p.y));
  }
  const double hw = (maxx - minx) / 2, hh = (maxy - miny) / 2;
  const double cx = minx + hw, cy = miny + hh;
  // Points spanning x 100 to 200 give hw 50 and cx 150, so the rectangle starts at 95 and is 110
  // wide. A single point gives a rectangle of zero size.
  return CGRectMake(cx - 1.1 * hw, cy - 1.1 * hh, 2.2 * hw, 2.2 * hh);
}

std::shared_ptr<PointEditorViewController> makePointEditor(const UIImagePtr& image,
                                                           const mm* points,
                                                           std::weak_ptr<PointDelegate> delegate) {
  if (!image || !points) return nullptr;
  auto screen = std::make_shared<PointEditorViewController>();
  screen->setImage(image);
  screen->setDelegate(std::move(delegate));
  PointArray array = pointArrayFromPointSet(*points);
  screen->setFacerect(faceRectOfPoints(array));
  // A short point set has no nose to put the handle on: the editor opens without one.
  if (array->size() > static_cast<std::size_t>(kMoveHandlePoint)) {
    screen->UseMovePoint((*array)[kMoveHandlePoint]);
  }
  // Moved last, because the face rectangle and the handle are read from the array first.
  screen->setArrpoint(std::move(array));
  return screen;
}
