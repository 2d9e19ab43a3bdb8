// The pango text engine: one font map and context for the process (main thread), with
// pinned font options (greyscale antialiasing, no hinting, unhinted metrics) so that text
// measures and renders identically whatever the machine's font settings.
#include "platform/graphics/TextLayout.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "platform/graphics/NSStringDrawing.h"
#include "platform/graphics/UIFont.h"

namespace platform_detail {
namespace {

// Measuring and drawing share this one context, which is what keeps a measured size true when the
// text is painted.
struct Engine {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  // Keyed by style, limits and text. The map holds the one reference to each layout, so a pointer
  // taken from it is good only until the map is emptied.
  std::unordered_map<std::string, PangoLayout*> layouts;

  Engine() {
    fontMap = pango_cairo_font_map_new();
    context = pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // One point is one user unit.
    pango_cairo_context_set_resolution(context, 72);
    // Glyphs keep fractional positions; rounded ones would shift the advances and make a line's
    // width depend on the rounding.
    pango_context_set_round_glyph_positions(context, FALSE);
  }
};

Engine& engine() {
  static Engine* e = new Engine;  // reachable for the life of the process
  return *e;
}

// The caller frees the result. A null font gives regular Liberation Sans at 17, and a size that is
// zero, negative, infinite or not a number also becomes 17; the negated test is what catches the
// last of these.
PangoFontDescription* describe(const UIFont* font) {
  PangoFontDescription* d = pango_font_description_new();
  std::string family = font ? font->renderFamily() : std::string("Liberation Sans");
  pango_font_description_set_family(d, family.c_str());
  pango_font_description_set_weight(
      d, font && font->isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(
      d, font && font->isItalic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  double size = font ? font->pointSize() : 17.0;
  if (!(size > 0) || !std::isfinite(size)) size = 17.0;
  // An absolute size is not scaled by the context's resolution. Pango counts 1024 units to the
  // point, so 12 points become 12288.
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  return d;
}

// A layout for the text and style at a width and height limit, cached by all of them.
PangoLayout* layoutFor(const std::string& text, const TextStyle& style, CGFloat width,
                       CGFloat height) {
  Engine& e = engine();
  const UIFont* font = style.font;
  char key[256];
  std::snprintf(key, sizeof key, "%s|%d%d|%.3f|%.3f|%.3f|%d|%d|%d",
                font ? font->renderFamily().c_str() : "", font && font->isBold(),
                font && font->isItalic(), font ? font->pointSize() : 17.0, width, height,
                static_cast<int>(style.alignment), static_cast<int>(style.lineBreakMode),
                style.numberOfLines);
  // Colours and shadow are left out of the key because they do not change the layout: the same
  // text in another colour reuses it. Anything new that does affect the layout must be added.
  // Limits are compared to three decimals, so widths of 100.0001 and 100.0002 share an entry.
  std::string fullKey = std::string(key) + '\x1f' + text;
  auto it = e.layouts.find(fullKey);
  if (it != e.layouts.end()) return it->second;
  // The test comes before the insertion, so the map can reach 513 entries before it is emptied
  // whole. That frees layouts returned earlier, so a caller must finish with one before asking for
  // the next.
  if (e.layouts.size() > 512) {
    for (auto& [k, layout] : e.layouts) g_object_unref(layout);
    e.layouts.clear();
  }

  PangoLayout* layout = pango_layout_new(e.context);
  PangoFontDescription* description = describe(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.c_str(), -1);
  // A width of 0 or less leaves pango's default, no limit, and lines then break only where the
  // text itself does.
  if (width > 0) pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  switch (style.lineBreakMode) {
    case NSLineBreakByCharWrapping:
      pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
      break;
    default:
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      break;
  }
  // Without a width there is nothing to shorten against, so truncation is set up only here.
  if (width > 0) {
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    if (style.lineBreakMode == NSLineBreakByTruncatingTail) ellipsize = PANGO_ELLIPSIZE_END;
    if (style.lineBreakMode == NSLineBreakByTruncatingHead) ellipsize = PANGO_ELLIPSIZE_START;
    if (style.lineBreakMode == NSLineBreakByTruncatingMiddle) ellipsize = PANGO_ELLIPSIZE_MIDDLE;
    pango_layout_set_ellipsize(layout, ellipsize);
    if (ellipsize != PANGO_ELLIPSIZE_NONE) {
      if (style.numberOfLines > 0) {
        // Pango reads a negative height as a number of lines for each paragraph: -2 keeps two. A
        // positive one is a distance in pango units.
        pango_layout_set_height(layout, -style.numberOfLines);
      } else if (height > 0) {
        pango_layout_set_height(layout, static_cast<int>(height * PANGO_SCALE));
      } else {
        // Any number of lines and no height limit: pango's default (-1) would cut at one line.
        pango_layout_set_height(layout, G_MAXINT);
      }
    }
  }
  switch (style.alignment) {
    case NSTextAlignmentCenter:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case NSTextAlignmentRight:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    case NSTextAlignmentJustified:
      // The alignment stays at pango's initial left, which places a paragraph's last line, as
      // pango does not stretch that one.
      pango_layout_set_justify(layout, TRUE);
      break;
    default:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
  }
  e.layouts.emplace(std::move(fullKey), layout);
  return layout;
}

// The height the first `lines` lines take (all lines when 0), in points.
CGFloat linesHeight(PangoLayout* layout, int lines) {
  int count = pango_layout_get_line_count(layout);
  PangoRectangle logical;
  // Logical extents are used, not ink, so a line without descenders takes the same height as one
  // with them.
  if (lines <= 0 || count <= lines) {
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<CGFloat>(logical.height) / PANGO_SCALE;
  }
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  int bottom = 0;
  for (int i = 0; i < lines; ++i) {
    int y0, y1;
    pango_layout_iter_get_line_yrange(iter, &y0, &y1);
    // The bottom of the last line visited is the height, as the ranges start from the layout's
    // top. Two lines of three, each 14 points high, end at 28672 units and give 28.
    bottom = y1;
    if (!pango_layout_iter_next_line(iter)) break;
  }
  pango_layout_iter_free(iter);
  return static_cast<CGFloat>(bottom) / PANGO_SCALE;
}

}  // namespace

// The text is centred vertically: in a rectangle at y 10 and 40 high, text 20 high starts at 20.
// Text 60 high starts at 0, spilling equally above and below.
void drawTextInCairo(void* cairoContext, const std::string& text, const TextStyle& style,
                     CGRect rect) {
  if (text.empty()) return;
  cairo_t* cr = static_cast<cairo_t*>(cairoContext);
  PangoLayout* layout = layoutFor(text, style, rect.size.width, rect.size.height);
  CGFloat textHeight = linesHeight(layout, style.numberOfLines);
  CGFloat top = rect.origin.y + (rect.size.height - textHeight) / 2;
  cairo_save(cr);
  // The clip reaches 10000 units past both sides, so it cuts by height alone and spares glyphs or
  // shadows that lean out sideways. It lasts until the restore.
  if (style.numberOfLines > 0) {
    // Wrapping modes do not stop pango after n lines: clip to them.
    cairo_rectangle(cr, rect.origin.x - 1e4, top, rect.size.width + 2e4, textHeight);
    cairo_clip(cr);
  }
  auto show = [&](const UIColorPtr& color, CGFloat dx, CGFloat dy) {
    if (color) {
      cairo_set_source_rgba(cr, color->red(), color->green(), color->blue(), color->alpha());
    } else {
      cairo_set_source_rgba(cr, 0, 0, 0, 1);
    }
    // Pango takes the current point as the layout's top left corner, not as a baseline.
    cairo_move_to(cr, rect.origin.x + dx, top + dy);
    pango_cairo_show_layout(cr, layout);
  };
  // The shadow goes first so that the text covers it.
  if (style.shadowColor)
    show(style.shadowColor, style.shadowOffset.width, style.shadowOffset.height);
  show(style.color, 0, 0);
  cairo_restore(cr);
}

// The description is looked up in the shared context, so the pinned font options count here too.
// Line height is ascent plus descent with no extra gap. All three pointers are written unchecked
// and must not be null.
void fontMetrics(const UIFont& font, CGFloat* ascent, CGFloat* descent, CGFloat* lineHeight) {
  Engine& e = engine();
  PangoFontDescription* description = describe(&font);
  PangoFontMetrics* metrics = pango_context_get_metrics(e.context, description, nullptr);
  *ascent = static_cast<CGFloat>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
  *descent = static_cast<CGFloat>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
  *lineHeight = *ascent + *descent;
  pango_font_metrics_unref(metrics);
  pango_font_description_free(description);
}

// Builds a new layout on every call, outside the cache, and the caller must release it with
// g_object_unref. Only font, alignment, underline and width go into it; colours, stroke, slant and
// shadow are left to whoever paints it.
void* newAttributedLayout(const std::string& text, const NSTextAttributes& attrs, CGFloat width) {
  Engine& e = engine();
  PangoLayout* layout = pango_layout_new(e.context);
  // Keeps the substitute font alive while the plain pointer below refers to it.
  UIFontPtr fallback;
  const UIFont* font = attrs.font.get();
  if (!font) {
    fallback = UIFont::systemFontOfSize(12);
    font = fallback.get();
  }
  PangoFontDescription* description = describe(font);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_text(layout, text.c_str(), -1);
  // An infinite width means no limit, and converting it to an int would be undefined.
  if (width > 0 && std::isfinite(width)) {
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  }
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  switch (attrs.alignment) {
    case NSTextAlignmentCenter:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case NSTextAlignmentRight:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    case NSTextAlignmentJustified:
      pango_layout_set_justify(layout, TRUE);
      break;
    default:
      pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
      break;
  }
  if (attrs.underline) {
    PangoAttrList* list = pango_attr_list_new();
    // The list takes over the attribute, which by default spans the whole text. The layout holds
    // its own reference to the list, so ours can go.
    pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
  }
  return layout;
}

// Pointers from layoutFor are dead after this. The font map and context stay, and layouts are
// built again on demand.
void clearTextLayoutCache() {
  Engine& e = engine();
  for (auto& [k, layout] : e.layouts) g_object_unref(layout);
  e.layouts.clear();
}

}  // namespace platform_detail

// Height comes from the same helper that drawing uses, so both agree on the line limit. The width
// is capped first and rounded up after: text 120.3 wide under a limit of 100.5 gives 101, so the
// result can pass a fractional limit by less than one.
CGSize measureText(const std::string& text, const TextStyle& style, CGFloat maxWidth,
                   CGFloat maxHeight) {
  if (text.empty()) return {0, 0};
  PangoLayout* layout = platform_detail::layoutFor(text, style, maxWidth, maxHeight);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  CGFloat width = static_cast<CGFloat>(logical.width) / PANGO_SCALE;
  CGFloat height = platform_detail::linesHeight(layout, style.numberOfLines);
  if (maxWidth > 0) width = std::min(width, maxWidth);
  return {std::ceil(width), std::ceil(height)};
}

// Asks fontconfig which family it would really use. It picks the nearest match, so a result does
// not mean the requested family is installed; comparing the two names tells. Empty when the name
// cannot be parsed or nothing matches.
std::string resolvedFontFamily(const std::string& family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  if (!pattern) return {};
  // Both substitutions must come before the match, which expects a pattern already filled in by
  // the configuration and the defaults.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string resolved;
  if (match) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name) {
      // The name points into the match, so it is copied before the match is destroyed.
      resolved = reinterpret_cast<const char*>(name);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return resolved;
}
