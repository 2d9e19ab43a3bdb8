#pragma once
// One image drawn once through an affine transform into a new transparent image: what a bitmap
// context with the transform concatenated and the image drawn would give, without keeping a
// context. The transform is in the bitmap's y-up space (origin bottom-left, as CGContext's);
// it is turned into the renderer's y-down space once, here. The output is 8-bit RGBA with
// premultiplied alpha; what no source pixel covers stays transparent, and the image's edges
// are antialiased where they do not fall on pixel boundaries.
//
// Large outputs are drawn in bands of rows that a caller-supplied runner may spread over
// threads: the platform layer has no thread pool of its own.

#include <cstddef>
#include <functional>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"

// Runs fn(begin, end) over chunks covering [0, count); chunks may run at the same time.
using CGBandRunner = std::function<void(long count, const std::function<void(long, long)>& fn)>;

// `image` is drawn into `rect` (user space, y-up: its first row at the rectangle's top), the
// user space mapped to the bitmap by `transform`. Interpolation: high (and default) is the
// renderer's good filter, medium bilinear, low fast, none nearest.
// Null when the image is null, the size is 0 or beyond the image limits, the rectangle or the
// transform is not finite, or the memory cannot be had. `runner` null: one band after another.
CGImageRef CGImageCreateByDrawingTransformed(const CGImageRef& image, CGRect rect,
                                             CGAffineTransform transform, std::size_t width,
                                             std::size_t height, CGInterpolationQuality quality,
                                             const CGBandRunner& runner = nullptr);
