#pragma once
// The face mask of a transfer: the shrunk face outline, aligned into the base, as a closed
// curve filled red into a window of the base around it. Only which mask pixels are set is
// read; they must be exactly those a fill over the whole base picture would set.

#include <optional>
#include <string>

#include "faceswap/PathInterpolation.h"
#include "faceswap/PointSet.h"
#include "faceswap/RGBABuffer.h"
#include "faceswap/TransferRegion.h"

// The closed Catmull-Rom loop through the 27 mask outline points, in the base's Core Graphics
// space (y up, `height` rows); nothing when the points give no curve.
std::optional<BezierPath> maskPath(const mm& outline, int height);

// The pixels the path can touch, widened by `margin`, within the width x height picture; an
// empty rectangle (width 0) when none. The curves lie inside the hull of their control points.
PixelRect pathPixels(const BezierPath& path, int width, int height, int margin);

// Fills the path into `window` (zeroed words in the layout of RGBABuffer, covering `rect` of
// the width x height picture) setting exactly the pixels a fill over the whole picture sets.
// Empty when it is drawn; otherwise why not (no drawing context, no memory), the window then
// left without the fill.
std::string drawMask(const RGBABuffer& window, const PixelRect& rect, int width, int height,
                     const BezierPath& path);
