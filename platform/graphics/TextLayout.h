#pragma once
// Private to the platform's sources: the shared pango text engine behind UIFont, measureText
// and the renderer. No pango type appears here; the renderer reaches the layouts through
// TextLayout.cpp's functions taking an opaque cairo pointer.

#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/ViewPainter.h"

struct NSTextAttributes;

namespace platform_detail {

// Draws `text` laid out in `rect` (vertically centred) into the cairo context passed as an
// opaque pointer, whose user space is the view's points.
void drawTextInCairo(void* cairoContext, const std::string& text, const TextStyle& style,
                     CGRect rect);
// Font metrics in points: ascent, descent (positive), line height.
void fontMetrics(const UIFont& font, CGFloat* ascent, CGFloat* descent, CGFloat* lineHeight);
// A new layout (a PangoLayout, which the caller releases with g_object_unref) of text with
// one set of attributes, wrapping at word boundaries in `width` points (0 or less: unbounded).
void* newAttributedLayout(const std::string& text, const NSTextAttributes& attrs, CGFloat width);
// Drops cached layouts (tests, memory pressure).
void clearTextLayoutCache();

}  // namespace platform_detail
