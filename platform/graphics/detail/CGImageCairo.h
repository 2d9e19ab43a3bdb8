#pragma once
// Private to the platform's sources: CGImage pixels as a cairo surface. Not for use
// outside platform/.

#include <cairo.h>

#include "platform/graphics/CGImage.h"

namespace platform_detail {

// A new cairo image surface (ARGB32, or RGB24 for opaque images) holding a copy of the
// image's pixels; the caller destroys it. Null when cairo cannot make it.
cairo_surface_t* cairoSurfaceFromImage(const CGImage& image);

}  // namespace platform_detail
