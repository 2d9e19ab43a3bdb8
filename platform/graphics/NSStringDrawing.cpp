// Styled text through pango: each line is drawn at its baseline (slanted about it when asked),
// its glyphs filled through the font's glyph cache and outlined through their path; a shadow is
// the drawn text's coverage, blurred and painted in the shadow's colour beneath; the context's
// alpha applies to everything as one group.
#include "platform/graphics/NSStringDrawing.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/TextLayout.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/detail/ContextCairo.h"

namespace {

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

Layout layoutFor(const std::string& text, const NSTextAttributes& attrs, CGFloat width) {
  return Layout(
      static_cast<PangoLayout*>(platform_detail::newAttributedLayout(text, attrs, width)));
}

CGFloat fontSize(const NSTextAttributes& attrs) {
  return attrs.font ? attrs.font->pointSize() : 12.0;
}

bool finiteRect(CGRect r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

// Runs `step` for every line with the current point at the line's baseline origin, the line
// slanted about its baseline when asked.
template <class Step>
void forEachLine(cairo_t* cr, PangoLayout* layout, CGPoint origin, double obliqueness,
                 Step&& step) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const double x = origin.x + static_cast<double>(logical.x) / PANGO_SCALE;
    const double y =
        origin.y + static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    if (obliqueness != 0) {
      // y grows downwards: what lies above the baseline moves right.
      cairo_matrix_t shear;
      cairo_matrix_init(&shear, 1, 0, -obliqueness, 1, 0, 0);
      cairo_transform(cr, &shear);
    }
    cairo_move_to(cr, 0, 0);
    step(line);
    cairo_restore(cr);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

void setColour(cairo_t* cr, const UIColorPtr& colour, double r, double g, double b, double a) {
  if (colour) {
    cairo_set_source_rgba(cr, colour->red(), colour->green(), colour->blue(), colour->alpha());
  } else {
    cairo_set_source_rgba(cr, r, g, b, a);
  }
}

// Fills (through the font's glyph cache) and outlines (through the glyphs' path) the text.
void paintText(cairo_t* cr, PangoLayout* layout, CGPoint origin, const NSTextAttributes& attrs) {
  const double width = std::fabs(attrs.strokeWidth) * fontSize(attrs) / 100;
  const bool fill = attrs.strokeWidth <= 0;
  const bool outline = attrs.strokeWidth != 0 && width > 0;
  if (fill) {
    setColour(cr, attrs.foregroundColor, 0, 0, 0, 1);
    forEachLine(cr, layout, origin, attrs.obliqueness,
                [&](PangoLayoutLine* line) { pango_cairo_show_layout_line(cr, line); });
  }
  if (outline) {
    cairo_new_path(cr);
    forEachLine(cr, layout, origin, attrs.obliqueness,
                [&](PangoLayoutLine* line) { pango_cairo_layout_line_path(cr, line); });
    setColour(cr, attrs.strokeColor ? attrs.strokeColor : attrs.foregroundColor, 0, 0, 0, 1);
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
}

// A window's sum divided by the window's size, rounded. Up to 255 pixels wide it is a multiply
// and a shift instead of a division per pixel: with 24 fraction bits the product stays within 32
// bits and its error stays below the distance of any quotient of an odd window from a half, so
// the result is the division's.
class WindowAverage {
 public:
  explicit WindowAverage(int window)
      : window_(static_cast<std::uint32_t>(window)),
        reciprocal_(static_cast<std::uint32_t>(std::lround(16777216.0 / window))) {}
  std::uint8_t operator()(std::uint32_t sum) const {
    if (window_ > 255) return static_cast<std::uint8_t>((sum + window_ / 2) / window_);
    return static_cast<std::uint8_t>((sum * reciprocal_ + (1u << 23)) >> 24);
  }

 private:
  std::uint32_t window_;
  std::uint32_t reciprocal_;
};

// One box pass of `radius` along each row of an 8-bit mask, through a running sum.
void boxRows(std::uint8_t* data, int width, int height, int stride, int radius,
             std::vector<std::uint8_t>& line) {
  const WindowAverage average(2 * radius + 1);
  line.resize(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = data + static_cast<std::ptrdiff_t>(y) * stride;
    std::copy(p, p + width, line.begin());
    std::uint32_t sum = 0;
    for (int j = 0; j <= radius && j < width; ++j) sum += line[static_cast<std::size_t>(j)];
    for (int x = 0; x < width; ++x) {
      p[x] = average(sum);
      const int out = x - radius, in = x + radius + 1;
      if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
      if (in < width) sum += line[static_cast<std::size_t>(in)];
    }
  }
}

// Adds (or takes away) one row of the mask to the running column sums. The pointers never
// overlap; saying so lets the compiler do it many columns at a time.
void addRow(std::uint32_t* __restrict sums, const std::uint8_t* __restrict row, int width) {
  for (int x = 0; x < width; ++x) sums[x] += row[x];
}
void subtractRow(std::uint32_t* __restrict sums, const std::uint8_t* __restrict row, int width) {
  for (int x = 0; x < width; ++x) sums[x] -= row[x];
}
void averageRow(std::uint8_t* __restrict out, const std::uint32_t* __restrict sums, int width,
                const WindowAverage& average) {
  for (int x = 0; x < width; ++x) out[x] = average(sums[x]);
}

// The same down each column, a whole row of running sums at a time so memory is read in order.
void boxColumns(std::uint8_t* data, int width, int height, int stride, int radius,
                std::vector<std::uint8_t>& copy, std::vector<std::uint32_t>& sums) {
  const WindowAverage average(2 * radius + 1);
  copy.assign(data, data + static_cast<std::ptrdiff_t>(height) * stride);
  sums.assign(static_cast<std::size_t>(width), 0);
  auto row = [&](int y) { return copy.data() + static_cast<std::ptrdiff_t>(y) * stride; };
  for (int j = 0; j <= radius && j < height; ++j) addRow(sums.data(), row(j), width);
  for (int y = 0; y < height; ++y) {
    averageRow(data + static_cast<std::ptrdiff_t>(y) * stride, sums.data(), width, average);
    const int out = y - radius, in = y + radius + 1;
    if (out >= 0) subtractRow(sums.data(), row(out), width);
    if (in < height) addRow(sums.data(), row(in), width);
  }
}

// The alpha of an ARGB image surface as an A8 surface at the same device place; null when the
// surface is not one.
cairo_surface_t* alphaOf(cairo_surface_t* surface) {
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    return nullptr;
  }
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return nullptr;
  }
  const std::uint8_t* from = cairo_image_surface_get_data(surface);
  const int fromStride = cairo_image_surface_get_stride(surface);
  std::uint8_t* to = cairo_image_surface_get_data(mask);
  const int toStride = cairo_image_surface_get_stride(mask);
  for (int y = 0; y < h; ++y) {
    const auto* words =
        reinterpret_cast<const std::uint32_t*>(from + static_cast<std::ptrdiff_t>(y) * fromStride);
    std::uint8_t* row = to + static_cast<std::ptrdiff_t>(y) * toStride;
    for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(words[x] >> 24);
  }
  cairo_surface_mark_dirty(mask);
  double ox = 0, oy = 0;
  cairo_surface_get_device_offset(surface, &ox, &oy);
  cairo_surface_set_device_offset(mask, ox, oy);
  return mask;
}

// Three box passes each way: close to a Gaussian of `sigma` device pixels.
void blurMask(cairo_surface_t* surface, double sigma) {
  if (!(sigma > 0.3) || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_A8) {
    return;
  }
  cairo_surface_flush(surface);
  std::uint8_t* data = cairo_image_surface_get_data(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int radius =
      std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  std::vector<std::uint8_t> line, copy;
  std::vector<std::uint32_t> sums;
  for (int pass = 0; pass < 3; ++pass) {
    boxRows(data, w, h, stride, radius, line);
    boxColumns(data, w, h, stride, radius, copy, sums);
  }
  cairo_surface_mark_dirty(surface);
}

// Fills, outlines and shadows the text onto the current target.
void paintFinishedText(cairo_t* cr, PangoLayout* layout, CGPoint origin,
                       const NSTextAttributes& attrs) {
  if (!attrs.shadow) {
    paintText(cr, layout, origin, attrs);
    return;
  }
  // The shadow is the drawn text's own coverage, offset and blurred: the glyphs are filled and
  // outlined once.
  cairo_push_group(cr);
  paintText(cr, layout, origin, attrs);
  cairo_pattern_t* text = cairo_pop_group(cr);
  cairo_surface_t* drawn = nullptr;
  if (cairo_pattern_get_surface(text, &drawn) == CAIRO_STATUS_SUCCESS) {
    const NSShadow& s = *attrs.shadow;
    cairo_surface_t* mask = alphaOf(drawn);
    if (mask) {
      double blurX = s.shadowBlurRadius, blurY = 0;
      cairo_user_to_device_distance(cr, &blurX, &blurY);
      blurMask(mask, std::hypot(blurX, blurY) / 2);
      double dx = s.shadowOffset.width, dy = s.shadowOffset.height;
      cairo_user_to_device_distance(cr, &dx, &dy);
      cairo_save(cr);
      cairo_identity_matrix(cr);
      setColour(cr, s.shadowColor, 0, 0, 0, 1.0 / 3);
      cairo_mask_surface(cr, mask, dx, dy);
      cairo_restore(cr);
      cairo_surface_destroy(mask);
    }
  }
  cairo_set_source(cr, text);
  cairo_paint(cr);
  cairo_pattern_destroy(text);
}

// The finished text at the context's alpha: as one group below full alpha.
void paintTextWithAlpha(cairo_t* cr, PangoLayout* layout, CGPoint origin,
                        const NSTextAttributes& attrs, double alpha) {
  if (alpha <= 0) return;
  const bool fade = alpha < 1;
  if (fade) cairo_push_group(cr);
  paintFinishedText(cr, layout, origin, attrs);
  if (fade) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
}

// Everything the drawing of a laid-out text at `rect` may touch (user space): the ink, the
// slant, the outline, the shadow's offset and blur.
CGRect drawingExtent(PangoLayout* layout, CGRect rect, const NSTextAttributes& attrs) {
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  const CGFloat size = fontSize(attrs);
  CGFloat pad =
      std::fabs(attrs.obliqueness) * size * 1.5 + std::fabs(attrs.strokeWidth) * size / 100 + 2;
  if (attrs.shadow) {
    const NSShadow& s = *attrs.shadow;
    pad += std::fabs(s.shadowOffset.width) + std::fabs(s.shadowOffset.height) +
           3 * std::fabs(s.shadowBlurRadius);
  }
  const double inkX0 = std::min(ink.x, logical.x) / static_cast<double>(PANGO_SCALE);
  const double inkY0 = std::min(ink.y, logical.y) / static_cast<double>(PANGO_SCALE);
  const double inkX1 =
      std::max(ink.x + ink.width, logical.x + logical.width) / static_cast<double>(PANGO_SCALE);
  const double inkY1 =
      std::max(ink.y + ink.height, logical.y + logical.height) / static_cast<double>(PANGO_SCALE);
  return CGRectMake(rect.origin.x + inkX0 - pad, rect.origin.y + inkY0 - pad,
                    inkX1 - inkX0 + 2 * pad, inkY1 - inkY0 + 2 * pad);
}

// The extent grown to whole device pixels when the transform only scales and moves, so that
// the drawing's clip is a list of rectangles the layer can compare. The extent's edges are
// blank padding: the pixels drawn do not change.
CGRect alignedToPixels(CGRect extent, CGAffineTransform ctm) {
  if (ctm.b != 0 || ctm.c != 0 || ctm.a == 0 || ctm.d == 0) return extent;
  double x0 = ctm.a * extent.origin.x + ctm.tx;
  double x1 = ctm.a * (extent.origin.x + extent.size.width) + ctm.tx;
  double y0 = ctm.d * extent.origin.y + ctm.ty;
  double y1 = ctm.d * (extent.origin.y + extent.size.height) + ctm.ty;
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  x0 = std::floor(x0);
  y0 = std::floor(y0);
  x1 = std::ceil(x1);
  y1 = std::ceil(y1);
  const double ux0 = (x0 - ctm.tx) / ctm.a, ux1 = (x1 - ctm.tx) / ctm.a;
  const double uy0 = (y0 - ctm.ty) / ctm.d, uy1 = (y1 - ctm.ty) / ctm.d;
  return CGRectStandardize(CGRectMake(ux0, uy0, ux1 - ux0, uy1 - uy0));
}

bool sameRect(CGRect a, CGRect b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

void appendNumber(std::string& key, double value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void appendText(std::string& key, const std::string& text) {
  appendNumber(key, static_cast<double>(text.size()));
  key += text;
}

void appendColour(std::string& key, const UIColorPtr& colour) {
  if (!colour) {
    key += 'n';
    return;
  }
  key += 'c';
  for (double v : {colour->red(), colour->green(), colour->blue(), colour->alpha()}) {
    appendNumber(key, v);
  }
  appendNumber(key,
               static_cast<double>(reinterpret_cast<std::uintptr_t>(colour->patternImage().get())));
}

// Everything of the attributes the drawing reads, by value: colours and fonts held by pointer
// may be new objects with the same values, or the same object changed.
std::string attributeKey(const NSTextAttributes& attrs) {
  std::string key;
  if (attrs.font) {
    appendText(key, attrs.font->fontName());
    appendText(key, attrs.font->familyName());
    appendText(key, attrs.font->renderFamily());
    appendNumber(key, attrs.font->pointSize());
    key += attrs.font->isBold() ? 'b' : '-';
    key += attrs.font->isItalic() ? 'i' : '-';
  } else {
    key += 'n';
  }
  appendNumber(key, static_cast<double>(attrs.alignment));
  appendColour(key, attrs.foregroundColor);
  key += attrs.underline ? 'u' : '-';
  appendNumber(key, attrs.strokeWidth);
  appendColour(key, attrs.strokeColor);
  appendNumber(key, attrs.obliqueness);
  if (attrs.shadow) {
    key += 's';
    appendNumber(key, attrs.shadow->shadowOffset.width);
    appendNumber(key, attrs.shadow->shadowOffset.height);
    appendNumber(key, attrs.shadow->shadowBlurRadius);
    appendColour(key, attrs.shadow->shadowColor);
  }
  return key;
}

// What a picture drawn into a group depends on besides the text: the transform, the clip, the
// blend mode and antialiasing, and where the drawing's surface lies. Empty when the clip is not
// a list of rectangles.
std::vector<double> placementKey(cairo_t* cr) {
  std::vector<double> key;
  cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr);
  if (clips->status != CAIRO_STATUS_SUCCESS) {
    cairo_rectangle_list_destroy(clips);
    return key;
  }
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  key = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  cairo_surface_t* target = cairo_get_group_target(cr);
  double ox = 0, oy = 0, sx = 1, sy = 1;
  cairo_surface_get_device_offset(target, &ox, &oy);
  cairo_surface_get_device_scale(target, &sx, &sy);
  const bool image = cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE;
  key.insert(key.end(), {ox, oy, sx, sy, image ? cairo_image_surface_get_width(target) : -1.0,
                         image ? cairo_image_surface_get_height(target) : -1.0,
                         static_cast<double>(cairo_get_operator(cr)),
                         static_cast<double>(cairo_get_antialias(cr)),
                         static_cast<double>(clips->num_rectangles)});
  for (int i = 0; i < clips->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clips->rectangles[i];
    key.insert(key.end(), {r.x, r.y, r.width, r.height});
  }
  cairo_rectangle_list_destroy(clips);
  return key;
}

}  // namespace

CGRect NSStringBoundingRect(const std::string& text, CGSize size, const NSTextAttributes& attrs) {
  if (text.empty()) return CGRectZero;
  Layout layout = layoutFor(text, attrs, size.width);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  // The widest line, whatever the paragraph alignment placed it at.
  double width = 0;
  PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
  do {
    PangoRectangle line;
    pango_layout_iter_get_line_extents(iter, nullptr, &line);
    width = std::max(width, static_cast<double>(line.width) / PANGO_SCALE);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return CGRectMake(0, 0, width, static_cast<double>(logical.height) / PANGO_SCALE);
}

void NSStringDrawInRect(const std::string& text, CGRect rect, const NSTextAttributes& attrs) {
  const CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context || text.empty() || !finiteRect(rect)) return;
  Layout layout = layoutFor(text, attrs, rect.size.width);
  const CGRect extent = drawingExtent(layout.get(), rect, attrs);
  platform_detail::drawWithCairo(context, extent, [&](void* opaque, double alpha) {
    paintTextWithAlpha(static_cast<cairo_t*>(opaque), layout.get(), rect.origin, attrs, alpha);
  });
}

struct CachedTextLayer::Kept {
  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept() {
    if (picture) cairo_pattern_destroy(picture);
  }
  void forgetPicture() {
    if (picture) cairo_pattern_destroy(picture);
    picture = nullptr;
    placement.clear();
  }

  std::string text;
  CGRect rect = CGRectZero;
  std::string attributes;  // attributeKey's
  CGRect extent = CGRectZero;
  // What the picture was drawn for (placementKey's) and the picture, the group drawn then.
  std::vector<double> placement;
  cairo_pattern_t* picture = nullptr;
};

CachedTextLayer::CachedTextLayer() = default;
CachedTextLayer::~CachedTextLayer() = default;
CachedTextLayer::CachedTextLayer(const CachedTextLayer&) {}
CachedTextLayer& CachedTextLayer::operator=(const CachedTextLayer& other) {
  if (this != &other) clear();
  return *this;
}
int CachedTextLayer::freshDrawings() const { return freshDrawings_; }
void CachedTextLayer::clear() { kept_.reset(); }

void NSStringDrawInRect(const std::string& text, CGRect rect, const NSTextAttributes& attrs,
                        CachedTextLayer& layer) {
  const CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context || text.empty() || !finiteRect(rect)) return;
  std::string attributes = attributeKey(attrs);
  Layout layout;
  if (!layer.kept_ || layer.kept_->text != text || !sameRect(layer.kept_->rect, rect) ||
      layer.kept_->attributes != attributes) {
    layer.kept_ = std::make_unique<CachedTextLayer::Kept>();
    layout = layoutFor(text, attrs, rect.size.width);
    layer.kept_->text = text;
    layer.kept_->rect = rect;
    layer.kept_->attributes = std::move(attributes);
    layer.kept_->extent = drawingExtent(layout.get(), rect, attrs);
  }
  CachedTextLayer::Kept& kept = *layer.kept_;
  const CGRect extent = alignedToPixels(kept.extent, CGContextGetCTM(context));
  bool uncomparable = false;
  platform_detail::drawWithCairo(context, extent, [&](void* opaque, double alpha) {
    cairo_t* cr = static_cast<cairo_t*>(opaque);
    if (alpha <= 0) return;
    std::vector<double> placement = placementKey(cr);
    if (!layout && (placement.empty() || !kept.picture || placement != kept.placement)) {
      layout = layoutFor(text, attrs, rect.size.width);
    }
    if (placement.empty()) {
      uncomparable = true;
      return;
    }
    if (!kept.picture || placement != kept.placement) {
      kept.forgetPicture();
      cairo_push_group(cr);
      paintFinishedText(cr, layout.get(), rect.origin, attrs);
      kept.picture = cairo_pop_group(cr);
      kept.placement = std::move(placement);
      ++layer.freshDrawings_;
    }
    cairo_set_source(cr, kept.picture);
    cairo_paint_with_alpha(cr, alpha);
  });
  if (uncomparable) {
    // A clip that is not rectangles cannot be compared: drawn as without the layer.
    platform_detail::drawWithCairo(context, kept.extent, [&](void* opaque, double alpha) {
      paintTextWithAlpha(static_cast<cairo_t*>(opaque), layout.get(), rect.origin, attrs, alpha);
    });
  }
}
