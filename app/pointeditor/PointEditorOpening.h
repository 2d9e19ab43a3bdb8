#pragma once
// How callers open the point editor on a face and read the result back: the point array made
// from a point set, the face rectangle to zoom to, the move handle on the nose, and the point
// set made from the edited array.

#include <memory>
#include <optional>

#include "app/pointeditor/PointEditorViewController.h"
#include "faceswap/PointSet.h"

// The move handle sits on this landmark (the lowest point of the nose bridge).
inline constexpr int kMoveHandlePoint = 30;

// One point value per point in use (a count outside 0..256 is clamped to it).
PointArray pointArrayFromPointSet(const mm& points);
// The point set of an edited array; nothing when it holds more than 256 points or a
// coordinate that is not finite, so that no such point set reaches a point file.
std::optional<mm> pointSetFromPointArray(const PointArray& points);
// The points' bounding box grown to 2.2 times its half extents about its centre; empty
// without points.
CGRect faceRectOfPoints(const PointArray& points);

// A configured editor screen for `points` on `image`: the array, the face rectangle and, when
// the point set reaches the nose (more than 30 points), the move handle. Null when there is
// no image or no point set to edit.
std::shared_ptr<PointEditorViewController> makePointEditor(const UIImagePtr& image,
                                                           const mm* points,
                                                           std::weak_ptr<PointDelegate> delegate);
