// Bitmap contexts drawn by cairo. Cairo renders only into its own native-endian ARGB32 /
// RGB24 words; a context whose bytes are in another order keeps a cairo shadow surface and
// pixman converts the affected rectangle between the caller's bytes and the shadow before
// and after every drawing operation, so the caller's memory is always current and changes
// the caller makes to it between operations are seen by the next one.

#include "platform/graphics/CGContext.h"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/graphics/detail/CGImageCairo.h"
#include "platform/graphics/detail/ContextCairo.h"
#include "platform/graphics/detail/FastDraw.h"

static_assert(std::endian::native == std::endian::little,
              "the pixel layouts below assume a little-endian host");

namespace {

// Where cairo's pixels are. Direct: the surface wraps the caller's bytes. Converted: 32-bit pixels
// in another byte order, swapped by pixman to and from a shadow surface. Gray: one byte a pixel,
// spread to and gathered from a shadow by the loops in importRegion and exportRegion.
enum class Storage { Direct, Converted, Gray };

// The part of the graphics state that is held here and given to cairo when something is drawn.
// Transform, clip, line style and dash live in the cairo_t instead, so saving or restoring the
// state has to act on both. Colours are red, green, blue, alpha, not premultiplied.
struct GState {
  double fill[4] = {0, 0, 0, 1};
  double stroke[4] = {0, 0, 0, 1};
  double alpha = 1;
  CGBlendMode blend = kCGBlendModeNormal;
  CGInterpolationQuality interpolation = kCGInterpolationDefault;
  bool shouldAntialias = true;
  bool allowsAntialiasing = true;
};

// Device pixels, y down, with x1 and y1 exclusive: {2, 3, 5, 4} is three pixels wide and one high.
// An inverted rectangle counts as empty, which intersect relies on.
struct IntRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

cairo_operator_t cairoOperator(CGBlendMode mode) {
  switch (mode) {
    case kCGBlendModeNormal:
      return CAIRO_OPERATOR_OVER;
    case kCGBlendModeMultiply:
      return CAIRO_OPERATOR_MULTIPLY;
    case kCGBlendModeScreen:
      return CAIRO_OPERATOR_SCREEN;
    case kCGBlendModeOverlay:
      return CAIRO_OPERATOR_OVERLAY;
    case kCGBlendModeDarken:
      return CAIRO_OPERATOR_DARKEN;
    case kCGBlendModeLighten:
      return CAIRO_OPERATOR_LIGHTEN;
    case kCGBlendModeColorDodge:
      return CAIRO_OPERATOR_COLOR_DODGE;
    case kCGBlendModeColorBurn:
      return CAIRO_OPERATOR_COLOR_BURN;
    case kCGBlendModeSoftLight:
      return CAIRO_OPERATOR_SOFT_LIGHT;
    case kCGBlendModeHardLight:
      return CAIRO_OPERATOR_HARD_LIGHT;
    case kCGBlendModeDifference:
      return CAIRO_OPERATOR_DIFFERENCE;
    case kCGBlendModeExclusion:
      return CAIRO_OPERATOR_EXCLUSION;
    case kCGBlendModeHue:
      return CAIRO_OPERATOR_HSL_HUE;
    case kCGBlendModeSaturation:
      return CAIRO_OPERATOR_HSL_SATURATION;
    case kCGBlendModeColor:
      return CAIRO_OPERATOR_HSL_COLOR;
    case kCGBlendModeLuminosity:
      return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case kCGBlendModeClear:
      return CAIRO_OPERATOR_CLEAR;
    case kCGBlendModeCopy:
      return CAIRO_OPERATOR_SOURCE;
    case kCGBlendModeSourceIn:
      return CAIRO_OPERATOR_IN;
    case kCGBlendModeSourceOut:
      return CAIRO_OPERATOR_OUT;
    case kCGBlendModeSourceAtop:
      return CAIRO_OPERATOR_ATOP;
    case kCGBlendModeDestinationOver:
      return CAIRO_OPERATOR_DEST_OVER;
    case kCGBlendModeDestinationIn:
      return CAIRO_OPERATOR_DEST_IN;
    case kCGBlendModeDestinationOut:
      return CAIRO_OPERATOR_DEST_OUT;
    case kCGBlendModeDestinationAtop:
      return CAIRO_OPERATOR_DEST_ATOP;
    case kCGBlendModeXOR:
      return CAIRO_OPERATOR_XOR;
    case kCGBlendModePlusDarker:
      return CAIRO_OPERATOR_OVER;  // no cairo counterpart
    case kCGBlendModePlusLighter:
      return CAIRO_OPERATOR_ADD;
  }
  // Reached for a value that has no case above; it draws as normal blending.
  return CAIRO_OPERATOR_OVER;
}

// Operators that change pixels outside the drawn shape (inside the clip).
bool unbounded(CGBlendMode mode) {
  // draw widens its rectangle to the whole bitmap for these. Source-in, for instance, also clears
  // what lies beside the shape, and writing back just the shape's own box would leave those
  // cleared pixels in the shadow but not in the caller's memory. Clear and Copy are not listed
  // because cairo bounds both by the shape.
  return mode == kCGBlendModeSourceIn || mode == kCGBlendModeSourceOut ||
         mode == kCGBlendModeDestinationIn || mode == kCGBlendModeDestinationAtop;
}

// Byte offsets within a pixel in memory, in the order red, green, blue, alpha, with -1 where there
// is no alpha. PIXMAN_b8g8r8a8 has blue in the word's high byte and alpha in its low byte, so
// memory holds A, R, G, B and the offsets are 1, 2, 3, 0.
platform_detail::PixelLayout layoutOf(pixman_format_code_t format) {
  switch (format) {
    case PIXMAN_a8b8g8r8:
      return {0, 1, 2, 3, false};
    case PIXMAN_x8b8g8r8:
      return {0, 1, 2, -1, false};
    case PIXMAN_b8g8r8a8:
      return {1, 2, 3, 0, false};
    case PIXMAN_b8g8r8x8:
      return {1, 2, 3, -1, false};
    case PIXMAN_r8g8b8a8:
      return {3, 2, 1, 0, false};
    case PIXMAN_r8g8b8x8:
      return {3, 2, 1, -1, false};
    case PIXMAN_x8r8g8b8:
      return {2, 1, 0, -1, false};
    default:
      return {2, 1, 0, 3, false};  // a8r8g8b8
  }
}

// The caller's byte order as a pixman format (pixman names the 32-bit word from the high
// byte down; on a little-endian host memory holds it low byte first).
bool pixmanFormatFor(CGBitmapInfo info, pixman_format_code_t* format, bool* hasAlpha) {
  const CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
  const CGBitmapInfo order = info & kCGBitmapByteOrderMask;
  const bool little = order == kCGBitmapByteOrder32Little;
  // The default order is read as big-endian, that is, bytes in memory in the order the alpha
  // constant names them. Orders other than these three are refused.
  if (!little && order != kCGBitmapByteOrderDefault && order != kCGBitmapByteOrder32Big)
    return false;
  switch (alpha) {
    case kCGImageAlphaPremultipliedLast:  // R,G,B,A (big) / A,B,G,R (little)
      *format = little ? PIXMAN_r8g8b8a8 : PIXMAN_a8b8g8r8;
      *hasAlpha = true;
      return true;
    case kCGImageAlphaPremultipliedFirst:  // A,R,G,B (big) / B,G,R,A (little)
      *format = little ? PIXMAN_a8r8g8b8 : PIXMAN_b8g8r8a8;
      *hasAlpha = true;
      return true;
    case kCGImageAlphaNoneSkipLast:
      *format = little ? PIXMAN_r8g8b8x8 : PIXMAN_x8b8g8r8;
      *hasAlpha = false;
      return true;
    case kCGImageAlphaNoneSkipFirst:
      *format = little ? PIXMAN_x8r8g8b8 : PIXMAN_b8g8r8x8;
      *hasAlpha = false;
      return true;
    default:
      // An alpha kind without a case, kCGImageAlphaNone among them, cannot be used for a colour
      // context.
      return false;
  }
}

}  // namespace

// One bitmap context. `data` is the memory the caller sees, and `cr` draws into `surface`, which
// either wraps that memory or is a shadow of it. Fills, strokes, gradients and images go through
// draw(), which refreshes the shadow from `data`, runs the step and writes the result back; the
// image fast path alone writes to `data` itself. CGBitmapContextCreate fills the fields and hands
// out a context only when `cr` works, so the functions below test the context for null and seldom
// `cr`.
class CGContext {
 public:
  // The null tests matter because CGBitmapContextCreate can give up halfway and drop a partly
  // filled object. The pixel block goes last, since the surface or callerImage may point into it.
  ~CGContext() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
    if (callerImage) pixman_image_unref(callerImage);
    if (shadowImage) pixman_image_unref(shadowImage);
    if (ownedData) std::free(ownedData);
  }

  // First byte of the top row. It belongs to the caller unless it equals ownedData, and a caller's
  // buffer must outlive the context.
  std::uint8_t* data = nullptr;
  // Set only when the caller passed no buffer; released with the context.
  void* ownedData = nullptr;
  std::size_t width = 0, height = 0, bytesPerRow = 0, bitsPerPixel = 32;
  CGBitmapInfo bitmapInfo = 0;
  Storage storage = Storage::Direct;
  bool hasAlpha = true;
  // Describes the bytes at `data`, not the shadow. For Gray it keeps this default and is not used.
  pixman_format_code_t format = PIXMAN_a8r8g8b8;
  platform_detail::PixelLayout layout;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // Both images exist for Converted alone: one is a view of `data`, the other a view of the shadow
  // surface's pixels. Neither owns the pixels it describes.
  pixman_image_t* callerImage = nullptr;
  pixman_image_t* shadowImage = nullptr;
  GState state;
  // One entry for each open cairo_save made by CGContextSaveGState. Functions below that call
  // cairo_save for themselves restore before they return, so the two stacks keep the same order.
  std::vector<GState> saved;

  IntRect bounds() const { return {0, 0, static_cast<int>(width), static_cast<int>(height)}; }

  // The whole-pixel box around a user-space rectangle, cut to the bitmap. All four corners are
  // transformed because under a rotation any of them can be the outermost. One pixel is added on
  // each side for antialiased edges: device x from 10.2 to 20.5 gives 9 to 22.
  IntRect toDevice(double x0, double y0, double x1, double y1) const {
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    // The limits start inverted. std::min and std::max keep their first argument when the second
    // is NaN, so if all corners are NaN the minimum stays above the maximum and the test below
    // catches it.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < 4; ++i) {
      cairo_user_to_device(cr, &xs[i], &ys[i]);
      minX = std::min(minX, xs[i]);
      maxX = std::max(maxX, xs[i]);
      minY = std::min(minY, ys[i]);
      maxY = std::max(maxY, ys[i]);
    }
    IntRect r = bounds();
    if (!(minX <= maxX) || !(minY <= maxY)) return r;  // NaN: take everything
    // Clamping happens in double, before the cast, because a far-off coordinate may not fit an
    // int.
    auto clampTo = [](double v, int lo, int hi) {
      return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
    };
    // r.x1 and r.y1 still hold the bitmap's size here, so the low edges have to be computed before
    // the high edges are overwritten.
    r.x0 = clampTo(std::floor(minX) - 1, 0, r.x1);
    r.y0 = clampTo(std::floor(minY) - 1, 0, r.y1);
    r.x1 = clampTo(std::ceil(maxX) + 1, 0, r.x1);
    r.y1 = clampTo(std::ceil(maxY) + 1, 0, r.y1);
    return r;
  }

  // cairo reports the clip in user space. Under a rotation the box that comes back can be larger
  // than the clip but not smaller, which is enough for choosing what to convert; cairo itself
  // still applies the exact clip.
  IntRect clipExtents() const {
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    return toDevice(x0, y0, x1, y1);
  }

  // Disjoint inputs give an inverted result: x from 0 to 4 and x from 6 to 9 give x0 = 6, x1 = 4,
  // which empty() reports as empty.
  static IntRect intersect(IntRect a, IntRect b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  }

  // Caller's bytes to shadow. The shadow is written behind cairo's back, so cairo requires the
  // flush before and the dirty mark after; without them it could use stale contents. Direct
  // storage has no shadow and returns at once.
  void importRegion(IntRect r) {
    if (storage == Storage::Direct || r.empty()) return;
    cairo_surface_flush(surface);
    if (storage == Storage::Converted) {
      // Source and destination offsets are equal because both images cover the whole bitmap.
      // PIXMAN_OP_SRC replaces the shadow's pixels, alpha included, rather than blending over what
      // an earlier operation left there.
      pixman_image_composite32(PIXMAN_OP_SRC, callerImage, nullptr, shadowImage, r.x0, r.y0, 0, 0,
                               r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    } else {
      std::uint8_t* shadow = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      for (int y = r.y0; y < r.y1; ++y) {
        const std::uint8_t* src = data + static_cast<std::size_t>(y) * bytesPerRow;
        auto* dst = reinterpret_cast<std::uint32_t*>(shadow + static_cast<std::size_t>(y) * stride);
        for (int x = r.x0; x < r.x1; ++x) {
          const std::uint32_t g = src[x];
          // Equal red, green and blue with full alpha: a grey byte of 0x80 becomes 0xFF808080.
          dst[x] = 0xFF000000u | (g << 16) | (g << 8) | g;
        }
      }
    }
    cairo_surface_mark_dirty_rectangle(surface, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  }

  // Shadow to caller's bytes, over the same rectangle that importRegion read. Pixels the step did
  // not touch are written back too, so the rectangle must have been imported first.
  void exportRegion(IntRect r) {
    if (r.empty()) return;
    cairo_surface_flush(surface);
    // The flush is all that Direct needs, since cairo has drawn into the caller's own memory.
    if (storage == Storage::Direct) return;
    if (storage == Storage::Converted) {
      pixman_image_composite32(PIXMAN_OP_SRC, shadowImage, nullptr, callerImage, r.x0, r.y0, 0, 0,
                               r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    } else {
      const std::uint8_t* shadow = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      for (int y = r.y0; y < r.y1; ++y) {
        const auto* src =
            reinterpret_cast<const std::uint32_t*>(shadow + static_cast<std::size_t>(y) * stride);
        std::uint8_t* dst = data + static_cast<std::size_t>(y) * bytesPerRow;
        for (int x = r.x0; x < r.x1; ++x) {
          const std::uint32_t p = src[x];
          // Luma with weights that add up to 256, and 128 added to round. A grey pixel comes back
          // unchanged (128 x 256 + 128, shifted right by 8, is 128), so repeated import and export
          // does not drift. Pure red, 255 x 77 + 128, becomes 77.
          dst[x] = static_cast<std::uint8_t>(
              (((p >> 16) & 0xFF) * 77u + ((p >> 8) & 0xFF) * 150u + (p & 0xFF) * 29u + 128u) >> 8);
        }
      }
    }
  }

  // Runs a drawing step that may touch `extent` (device pixels) with the caller's bytes kept
  // in step with the shadow.
  template <class Draw>
  void draw(IntRect extent, Draw&& drawStep) {
    if (unbounded(state.blend)) extent = bounds();
    // Nothing can change outside the clip, so a small clip also keeps the conversion small.
    extent = intersect(intersect(extent, clipExtents()), bounds());
    if (extent.empty()) {
      // The step is skipped, but cairo_fill or cairo_stroke would have used up the path, so it is
      // dropped here as well; otherwise it would join the next shape.
      cairo_new_path(cr);
      return;
    }
    // The order is the contract: import first, so that blending sees what the caller has written
    // since the last operation, and export last, so that the caller sees the result on return.
    importRegion(extent);
    drawStep();
    exportRegion(extent);
  }

  // Operator and antialiasing are kept in GState and handed over before each drawing, because
  // other code here changes them on the cairo_t. Antialiasing needs both flags; either one being
  // false turns it off.
  void applyCommonState() {
    cairo_set_operator(cr, cairoOperator(state.blend));
    cairo_set_antialias(cr, state.shouldAntialias && state.allowsAntialiasing
                                ? CAIRO_ANTIALIAS_DEFAULT
                                : CAIRO_ANTIALIAS_NONE);
  }

  // Context alpha scales the colour's own alpha alone, as cairo takes colours that are not
  // premultiplied: 0.5 and 0.5 give 0.25.
  void setSource(const double rgba[4]) {
    cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3] * state.alpha);
  }

  // The rule is set before the extents are asked for because cairo computes them for the current
  // rule. They come back in user space, hence toDevice. The path is gone afterwards, whatever the
  // step did; a caller that needs it again has to copy it first.
  void fill(bool evenOdd) {
    if (!cr) return;
    applyCommonState();
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    double x0, y0, x1, y1;
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    draw(toDevice(x0, y0, x1, y1), [&] {
      setSource(state.fill);
      cairo_fill(cr);
    });
    cairo_new_path(cr);
  }

  // Paints `pattern` over the whole clip, the extend and clip chosen by the caller.
  void paintPattern(cairo_pattern_t* pattern) {
    // A pattern carries its own colours, so context alpha cannot go through setSource and is given
    // to the paint call instead. The painted area is the clip, and the path plays no part in it.
    if (!cr || !pattern) return;
    applyCommonState();
    draw(clipExtents(), [&] {
      cairo_set_source(cr, pattern);
      cairo_paint_with_alpha(cr, state.alpha);
    });
  }

  // Works like fill, but the extents include line width, caps and joins, so a thick line is
  // converted and written back over its full breadth.
  void stroke() {
    if (!cr) return;
    applyCommonState();
    double x0, y0, x1, y1;
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    draw(toDevice(x0, y0, x1, y1), [&] {
      setSource(state.stroke);
      cairo_stroke(cr);
    });
    cairo_new_path(cr);
  }
};

// Callers share one immutable object, created on the first call; C++ makes that first
// initialisation thread-safe.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
  static const CGColorSpaceRef rgb =
      std::make_shared<const CGColorSpace>(CGColorSpace{CGColorSpaceModel::kCGColorSpaceModelRGB});
  return rgb;
}

CGColorSpaceRef CGColorSpaceCreateDeviceGray() {
  static const CGColorSpaceRef gray = std::make_shared<const CGColorSpace>(
      CGColorSpace{CGColorSpaceModel::kCGColorSpaceModelMonochrome});
  return gray;
}

// A null space counts as RGB, so CGGradientCreateWithColorComponents reads four components a
// colour for it.
CGColorSpaceModel CGColorSpaceGetModel(const CGColorSpaceRef& space) {
  return space ? space->model : CGColorSpaceModel::kCGColorSpaceModelRGB;
}

// Checks the layout, then builds the surface, the conversion images and the cairo context. A
// return with null on the way leaks nothing, because the destructor releases whatever has been
// set. A null `data` asks for a zeroed buffer owned by the context, and zero `bytesPerRow` for
// rows without padding.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height,
                                   std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                   const CGColorSpaceRef& space, CGBitmapInfo bitmapInfo) {
  if (!space || bitsPerComponent != 8 || width == 0 || height == 0) return nullptr;
  // The sides are compared before anything is cast, so the int conversions of width and height
  // further down cannot overflow.
  if (width > static_cast<std::size_t>(kCGImageMaxSide) ||
      height > static_cast<std::size_t>(kCGImageMaxSide) ||
      static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > kCGImageMaxPixels)
    return nullptr;

  auto c = std::make_shared<CGContext>();
  c->width = width;
  c->height = height;
  c->bitmapInfo = bitmapInfo;
  if (space->model == CGColorSpaceModel::kCGColorSpaceModelMonochrome) {
    // A grey bitmap has just the one byte a pixel, with no room for alpha, so other alpha settings
    // are refused.
    if ((bitmapInfo & kCGBitmapAlphaInfoMask) != kCGImageAlphaNone) return nullptr;
    c->storage = Storage::Gray;
    c->layout.grey = true;
    c->bitsPerPixel = 8;
    c->hasAlpha = false;
    if (bytesPerRow == 0) bytesPerRow = width;
    if (bytesPerRow < width) return nullptr;
  } else {
    if (!pixmanFormatFor(bitmapInfo, &c->format, &c->hasAlpha)) return nullptr;
    // For a width of 10, zero becomes 40 bytes.
    if (bytesPerRow == 0) bytesPerRow = width * 4;
    // pixman and cairo address whole 32-bit words.
    if (bytesPerRow < width * 4 || bytesPerRow % 4 != 0) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) return nullptr;
    // These are the two word layouts that cairo draws natively, in memory B, G, R and then alpha
    // or an unused byte. Other orders need the shadow and a conversion around each operation.
    const bool cairoNative = c->format == PIXMAN_a8r8g8b8 || c->format == PIXMAN_x8r8g8b8;
    c->storage = cairoNative ? Storage::Direct : Storage::Converted;
    c->layout = layoutOf(c->format);
  }
  c->bytesPerRow = bytesPerRow;
  // cairo and pixman take the stride as an int.
  if (static_cast<std::int64_t>(bytesPerRow) > INT32_MAX) return nullptr;
  if (!data) {
    // calloc makes the new bitmap start transparent, or black where the layout has no alpha.
    c->ownedData = std::calloc(bytesPerRow * height, 1);
    if (!c->ownedData) return nullptr;
    data = c->ownedData;
  }
  c->data = static_cast<std::uint8_t*>(data);

  // Grey and skip-alpha bitmaps draw on an opaque surface, so blending cannot make their pixels
  // translucent.
  const cairo_format_t cairoFormat = c->hasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (c->storage == Storage::Direct) {
    c->surface = cairo_image_surface_create_for_data(c->data, cairoFormat, w, h,
                                                     static_cast<int>(bytesPerRow));
  } else {
    // What the shadow holds at first does not matter, since draw imports the rectangle before each
    // step.
    c->surface = cairo_image_surface_create(cairoFormat, w, h);
  }
  if (cairo_surface_status(c->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  if (c->storage == Storage::Converted) {
    c->callerImage = pixman_image_create_bits(
        c->format, w, h, reinterpret_cast<std::uint32_t*>(c->data), static_cast<int>(bytesPerRow));
    // The shadow's stride is taken from cairo, which chooses it; it need not equal the caller's
    // bytesPerRow.
    c->shadowImage = pixman_image_create_bits(
        c->hasAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, w, h,
        reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(c->surface)),
        cairo_image_surface_get_stride(c->surface));
    if (!c->callerImage || !c->shadowImage) return nullptr;
  }
  c->cr = cairo_create(c->surface);
  if (cairo_status(c->cr) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Bitmap space is y-up with the origin at the bottom-left; cairo's device space is y-down.
  cairo_matrix_t flip;
  // With a height of 100, user (10, 0) lands on device (10, 100), the bottom edge, and user (10,
  // 100) on device (10, 0), the top row in memory. Later transforms are multiplied onto this flip,
  // and CGContextGetCTM takes it out again.
  cairo_matrix_init(&flip, 1, 0, 0, -1, 0, static_cast<double>(height));
  cairo_set_matrix(c->cr, &flip);
  return c;
}

// If the context allocated the buffer itself, this pointer dies with the context.
void* CGBitmapContextGetData(const CGContextRef& c) { return c ? c->data : nullptr; }
std::size_t CGBitmapContextGetWidth(const CGContextRef& c) { return c ? c->width : 0; }
std::size_t CGBitmapContextGetHeight(const CGContextRef& c) { return c ? c->height : 0; }
std::size_t CGBitmapContextGetBytesPerRow(const CGContextRef& c) { return c ? c->bytesPerRow : 0; }
std::size_t CGBitmapContextGetBitsPerPixel(const CGContextRef& c) {
  return c ? c->bitsPerPixel : 0;
}
CGBitmapInfo CGBitmapContextGetBitmapInfo(const CGContextRef& c) { return c ? c->bitmapInfo : 0; }
CGImageAlphaInfo CGBitmapContextGetAlphaInfo(const CGContextRef& c) {
  return c ? static_cast<CGImageAlphaInfo>(c->bitmapInfo & kCGBitmapAlphaInfoMask)
           : kCGImageAlphaNone;
}

// Copies the caller's bytes into a new image of R, G, B, A pixels, so later drawing does not alter
// the image. The bytes and not the shadow are read, because they are current after each operation.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& c) {
  if (!c) return nullptr;
  // For Direct storage this makes cairo finish any pending drawing in `data` before it is read.
  cairo_surface_flush(c->surface);
  const int w = static_cast<int>(c->width), h = static_cast<int>(c->height);
  std::uint8_t* out = nullptr;
  if (c->storage == Storage::Gray) {
    CGImageRef image = CGImageCreateBlank(c->width, c->height, kCGImageAlphaNone, &out,
                                          CGColorSpaceModel::kCGColorSpaceModelMonochrome);
    if (!image) return nullptr;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* src = c->data + static_cast<std::size_t>(y) * c->bytesPerRow;
      std::uint8_t* dst = out + static_cast<std::size_t>(y) * c->width * 4;
      for (int x = 0; x < w; ++x) {
        // Images hold four bytes a pixel even when grey, so the value is repeated three times and
        // made opaque.
        dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = src[x];
        dst[4 * x + 3] = 255;
      }
    }
    return image;
  }
  const auto alpha = static_cast<CGImageAlphaInfo>(c->bitmapInfo & kCGBitmapAlphaInfoMask);
  // The image inherits the context's alpha kind.
  CGImageRef image = CGImageCreateBlank(c->width, c->height, alpha, &out);
  if (!image) return nullptr;
  pixman_image_t* src = pixman_image_create_bits(
      c->format, w, h, reinterpret_cast<std::uint32_t*>(c->data), static_cast<int>(c->bytesPerRow));
  // PIXMAN_a8b8g8r8 is R, G, B, A in memory. Where the source format has no alpha, pixman reads it
  // as opaque and writes 255.
  pixman_image_t* dst =
      pixman_image_create_bits(PIXMAN_a8b8g8r8, w, h, reinterpret_cast<std::uint32_t*>(out), w * 4);
  if (src && dst)
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
  if (src) pixman_image_unref(src);
  if (dst) pixman_image_unref(dst);
  return image;
}

void CGContextSaveGState(const CGContextRef& c) {
  if (!c) return;
  // Both halves of the state are pushed together. The path belongs to neither and carries on
  // through save and restore.
  c->saved.push_back(c->state);
  cairo_save(c->cr);
}

void CGContextRestoreGState(const CGContextRef& c) {
  // An unmatched restore is ignored. Passed on, it would put the cairo_t into an error state that
  // it does not leave, and nothing would be drawn any more.
  if (!c || c->saved.empty()) return;
  c->state = c->saved.back();
  c->saved.pop_back();
  cairo_restore(c->cr);
}

void CGContextTranslateCTM(const CGContextRef& c, CGFloat tx, CGFloat ty) {
  if (c) cairo_translate(c->cr, tx, ty);
}
void CGContextScaleCTM(const CGContextRef& c, CGFloat sx, CGFloat sy) {
  // A zero scale would make cairo's matrix singular and put the context in an error state
  // for good; the platform just draws nothing, which a tiny scale reproduces.
  if (!c) return;
  if (sx == 0) sx = 1e-12;
  if (sy == 0) sy = 1e-12;
  cairo_scale(c->cr, sx, sy);
}
void CGContextRotateCTM(const CGContextRef& c, CGFloat angle) {
  if (c) cairo_rotate(c->cr, angle);
}
void CGContextConcatCTM(const CGContextRef& c, CGAffineTransform t) {
  if (!c) return;
  // A singular matrix leaves the transform as it was.
  if (t.a * t.d - t.b * t.c == 0) return;  // see CGContextScaleCTM
  cairo_matrix_t m;
  // cairo's order xx, yx, xy, yy is a, b, c, d here.
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(c->cr, &m);
}
CGAffineTransform CGContextGetCTM(const CGContextRef& c) {
  if (!c) return CGAffineTransformIdentity;
  cairo_matrix_t m;
  cairo_get_matrix(c->cr, &m);
  // Removes the initial flip by negating the y outputs and measuring the offset from the bottom.
  // For a fresh context of height 100 cairo holds yy = -1 and y0 = 100, which gives d = 1 and ty =
  // 0, the identity. After a translation by (5, 20) y0 is 80, so ty is 20.
  return {m.xx, -m.yx, m.xy, -m.yy, m.x0, static_cast<double>(c->height) - m.y0};
}

void CGContextBeginPath(const CGContextRef& c) {
  if (c) cairo_new_path(c->cr);
}
void CGContextMoveToPoint(const CGContextRef& c, CGFloat x, CGFloat y) {
  if (c) cairo_move_to(c->cr, x, y);
}
void CGContextAddLineToPoint(const CGContextRef& c, CGFloat x, CGFloat y) {
  if (!c) return;
  // Without a current point the line has no start, so the point opens a subpath instead.
  if (cairo_has_current_point(c->cr))
    cairo_line_to(c->cr, x, y);
  else
    cairo_move_to(c->cr, x, y);
}
void CGContextAddCurveToPoint(const CGContextRef& c, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                              CGFloat cp2y, CGFloat x, CGFloat y) {
  if (!c) return;
  // With no current point the curve starts at its first control point.
  if (!cairo_has_current_point(c->cr)) cairo_move_to(c->cr, cp1x, cp1y);
  cairo_curve_to(c->cr, cp1x, cp1y, cp2x, cp2y, x, y);
}
void CGContextAddQuadCurveToPoint(const CGContextRef& c, CGFloat cpx, CGFloat cpy, CGFloat x,
                                  CGFloat y) {
  if (!c) return;
  if (!cairo_has_current_point(c->cr)) cairo_move_to(c->cr, cpx, cpy);
  double x0, y0;
  cairo_get_current_point(c->cr, &x0, &y0);
  // cairo has cubic curves only. A quadratic is the same curve when each control point lies two
  // thirds of the way from an end to the quadratic's control point: for x from 0 to 6 with control
  // 3, the cubic's are 2 and 4.
  cairo_curve_to(c->cr, x0 + 2.0 / 3.0 * (cpx - x0), y0 + 2.0 / 3.0 * (cpy - y0),
                 x + 2.0 / 3.0 * (cpx - x), y + 2.0 / 3.0 * (cpy - y), x, y);
}
void CGContextAddArc(const CGContextRef& c, CGFloat x, CGFloat y, CGFloat radius,
                     CGFloat startAngle, CGFloat endAngle, int clockwise) {
  if (!c || radius < 0) return;
  // Angles grow counter-clockwise in the y-up space, which is cairo's positive direction in
  // user space.
  if (clockwise)
    cairo_arc_negative(c->cr, x, y, radius, startAngle, endAngle);
  else
    cairo_arc(c->cr, x, y, radius, startAngle, endAngle);
}
// Rounds the corner at (x1, y1) between the current point and (x2, y2). Example: from (0, 0),
// corner (10, 0), end (10, 10), radius 2. The tangent points are (8, 0) and (10, 2), the centre is
// (8, 2), and the path ends at (10, 2), not at (x2, y2).
void CGContextAddArcToPoint(const CGContextRef& c, CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2,
                            CGFloat radius) {
  if (!c) return;
  cairo_t* cr = c->cr;
  if (!cairo_has_current_point(cr)) cairo_move_to(cr, x1, y1);
  double x0, y0;
  cairo_get_current_point(cr, &x0, &y0);
  // Both vectors point away from the corner: in the example u = (-10, 0) and v = (0, 10).
  const double ux = x0 - x1, uy = y0 - y1, vx = x2 - x1, vy = y2 - y1;
  const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  const double cross = ux * vy - uy * vx;
  // No circle fits when a leg has no length or the legs lie on one line, and the divisions below
  // would fail, so the corner stays sharp. The cross product is compared with the product of the
  // lengths so that the test does not depend on scale.
  if (radius <= 0 || lu == 0 || lv == 0 || std::fabs(cross) < 1e-12 * lu * lv) {
    cairo_line_to(cr, x1, y1);
    return;
  }
  const double ax = ux / lu, ay = uy / lu, bx = vx / lv, by = vy / lv;
  const double cosTheta = std::clamp(ax * bx + ay * by, -1.0, 1.0);
  const double theta = std::acos(cosTheta);
  // theta is the angle between the legs. In the example it is 90 degrees, the tangent of half of
  // it is 1, and the arc touches each leg 2 away from the corner.
  const double tangentDistance = radius / std::tan(theta / 2);
  const double t1x = x1 + ax * tangentDistance, t1y = y1 + ay * tangentDistance;
  const double t2x = x1 + bx * tangentDistance, t2y = y1 + by * tangentDistance;
  double mx = ax + bx, my = ay + by;
  const double lm = std::hypot(mx, my);
  mx /= lm;
  my /= lm;
  // The centre lies on the bisector: 2 / sin(45 degrees) is about 2.83, which along the diagonal
  // is 2 left and 2 up from the corner.
  const double centreDistance = radius / std::sin(theta / 2);
  const double cx = x1 + mx * centreDistance, cy = y1 + my * centreDistance;
  const double a1 = std::atan2(t1y - cy, t1x - cx), a2 = std::atan2(t2y - cy, t2x - cx);
  // Brought into the range above -pi up to pi so that the arc goes the short way round. In the
  // example a1 is -90 degrees and a2 is 0, so delta is +90 degrees and the arc runs in the
  // positive direction.
  double delta = a2 - a1;
  while (delta > M_PI) delta -= 2 * M_PI;
  while (delta <= -M_PI) delta += 2 * M_PI;
  // The straight part up to the first tangent point; it also leaves the current point where the
  // arc begins.
  cairo_line_to(cr, t1x, t1y);
  if (delta > 0)
    cairo_arc(cr, cx, cy, radius, a1, a1 + delta);
  else
    cairo_arc_negative(cr, cx, cy, radius, a1, a1 + delta);
}
void CGContextAddRect(const CGContextRef& c, CGRect r) {
  if (c) cairo_rectangle(c->cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
}
void CGContextAddEllipseInRect(const CGContextRef& c, CGRect r) {
  if (!c) return;
  r = CGRectStandardize(r);
  // A side of zero would become a zero scale and break cairo's matrix, so an empty rectangle adds
  // nothing.
  if (r.size.width <= 0 || r.size.height <= 0) return;
  cairo_save(c->cr);
  cairo_translate(c->cr, CGRectGetMidX(r), CGRectGetMidY(r));
  cairo_scale(c->cr, r.size.width / 2, r.size.height / 2);
  // Starts afresh, so that cairo_arc does not draw a line from the current point to the circle.
  cairo_new_sub_path(c->cr);
  cairo_arc(c->cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(c->cr);
  // Only the transform goes back; path points were fixed in device space when added. Restoring
  // before any stroke keeps the line width from being stretched along with the unit circle.
  cairo_restore(c->cr);
}
void CGContextAddLines(const CGContextRef& c, const CGPoint* points, std::size_t count) {
  if (!c || !points || count == 0) return;
  // Opens a new subpath, so the points are not joined to what the path already holds.
  cairo_move_to(c->cr, points[0].x, points[0].y);
  for (std::size_t i = 1; i < count; ++i) cairo_line_to(c->cr, points[i].x, points[i].y);
}
void CGContextClosePath(const CGContextRef& c) {
  if (c) cairo_close_path(c->cr);
}
bool CGContextIsPathEmpty(const CGContextRef& c) {
  if (!c) return true;
  cairo_path_t* path = cairo_copy_path(c->cr);
  const bool empty = !path || path->num_data == 0;
  cairo_path_destroy(path);
  return empty;
}
CGPoint CGContextGetPathCurrentPoint(const CGContextRef& c) {
  // A context without a current point also gives (0, 0), so the result alone cannot tell the two
  // apart.
  if (!c || !cairo_has_current_point(c->cr)) return CGPointZero;
  double x, y;
  cairo_get_current_point(c->cr, &x, &y);
  return {x, y};
}

void CGContextFillPath(const CGContextRef& c) {
  if (c) c->fill(false);
}
void CGContextEOFillPath(const CGContextRef& c) {
  if (c) c->fill(true);
}
void CGContextStrokePath(const CGContextRef& c) {
  if (c) c->stroke();
}
void CGContextDrawPath(const CGContextRef& c, CGPathDrawingMode mode) {
  if (!c) return;
  cairo_path_t* path = nullptr;
  const bool both = mode == kCGPathFillStroke || mode == kCGPathEOFillStroke;
  // fill uses up the path, so for the combined modes a copy is taken first and put back for the
  // stroke. The fill comes first, so the line stays visible on top of it.
  if (both) path = cairo_copy_path(c->cr);
  if (mode != kCGPathStroke) c->fill(mode == kCGPathEOFill || mode == kCGPathEOFillStroke);
  if (both && path) cairo_append_path(c->cr, path);
  if (mode != kCGPathFill && mode != kCGPathEOFill) c->stroke();
  if (path) cairo_path_destroy(path);
}
void CGContextFillRect(const CGContextRef& c, CGRect rect) {
  if (!c) return;
  // Drops any path under construction; the shape is drawn alone, and afterwards the path is empty.
  cairo_new_path(c->cr);
  CGContextAddRect(c, rect);
  c->fill(false);
}
void CGContextStrokeRect(const CGContextRef& c, CGRect rect) {
  if (!c) return;
  cairo_new_path(c->cr);
  CGContextAddRect(c, rect);
  c->stroke();
}
void CGContextFillEllipseInRect(const CGContextRef& c, CGRect rect) {
  if (!c) return;
  cairo_new_path(c->cr);
  CGContextAddEllipseInRect(c, rect);
  c->fill(false);
}
void CGContextStrokeEllipseInRect(const CGContextRef& c, CGRect rect) {
  if (!c) return;
  cairo_new_path(c->cr);
  CGContextAddEllipseInRect(c, rect);
  c->stroke();
}
void CGContextStrokeLineSegments(const CGContextRef& c, const CGPoint* points, std::size_t count) {
  if (!c || !points) return;
  cairo_new_path(c->cr);
  // Points are taken in pairs, and an odd last one is ignored: five points give two segments.
  // Writing i + 1 < count, rather than subtracting from count, keeps zero points from wrapping
  // round.
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    cairo_move_to(c->cr, points[i].x, points[i].y);
    cairo_line_to(c->cr, points[i + 1].x, points[i + 1].y);
  }
  c->stroke();
}
// Erases whatever the fill colour, alpha and blend mode are, but still within the clip and under
// the current transform. It sets its own operator instead of calling applyCommonState, and the
// save and restore around it keep that operator from lasting.
void CGContextClearRect(const CGContextRef& c, CGRect rect) {
  if (!c) return;
  rect = CGRectStandardize(rect);
  cairo_save(c->cr);
  cairo_new_path(c->cr);
  cairo_rectangle(c->cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  double x0, y0, x1, y1;
  cairo_fill_extents(c->cr, &x0, &y0, &x1, &y1);
  c->draw(c->toDevice(x0, y0, x1, y1), [&] {
    cairo_set_operator(c->cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(c->cr);
  });
  cairo_restore(c->cr);
}

void CGContextClip(const CGContextRef& c) {
  if (!c) return;
  // fill may have left the even-odd rule set on the cairo_t, so it is chosen here again.
  // cairo_clip intersects with the clip in force and uses up the path; a clip can therefore only
  // shrink until the state is restored.
  cairo_set_fill_rule(c->cr, CAIRO_FILL_RULE_WINDING);
  cairo_clip(c->cr);
}
void CGContextEOClip(const CGContextRef& c) {
  if (!c) return;
  cairo_set_fill_rule(c->cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(c->cr);
  cairo_set_fill_rule(c->cr, CAIRO_FILL_RULE_WINDING);
}
void CGContextClipToRect(const CGContextRef& c, CGRect rect) {
  if (!c) return;
  // Clipping to a rectangle must not disturb a path being built, while cairo_clip clips to the
  // current path and then clears it. The path is therefore set aside and put back. A single
  // rectangle is the same area under both fill rules, so none is set.
  cairo_path_t* path = cairo_copy_path(c->cr);
  cairo_new_path(c->cr);
  cairo_rectangle(c->cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(c->cr);
  if (path) {
    cairo_append_path(c->cr, path);
    cairo_path_destroy(path);
  }
}
CGRect CGContextGetClipBoundingBox(const CGContextRef& c) {
  if (!c) return CGRectNull;
  double x0, y0, x1, y1;
  // In user space: under a rotation this is the box around the clip, not its outline.
  cairo_clip_extents(c->cr, &x0, &y0, &x1, &y1);
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

void CGContextSetRGBFillColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  if (!c) return;
  // Only recorded; setSource passes the colour to cairo at the next fill, so a change does not
  // affect what has been drawn.
  c->state.fill[0] = r;
  c->state.fill[1] = g;
  c->state.fill[2] = b;
  c->state.fill[3] = a;
}
void CGContextSetRGBStrokeColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  if (!c) return;
  c->state.stroke[0] = r;
  c->state.stroke[1] = g;
  c->state.stroke[2] = b;
  c->state.stroke[3] = a;
}
void CGContextSetGrayFillColor(const CGContextRef& c, CGFloat gray, CGFloat a) {
  CGContextSetRGBFillColor(c, gray, gray, gray, a);
}
void CGContextSetGrayStrokeColor(const CGContextRef& c, CGFloat gray, CGFloat a) {
  CGContextSetRGBStrokeColor(c, gray, gray, gray, a);
}
void CGContextSetLineWidth(const CGContextRef& c, CGFloat width) {
  // Negative widths and NaN leave the earlier width in place.
  if (c && width >= 0) cairo_set_line_width(c->cr, width);
}
void CGContextSetLineCap(const CGContextRef& c, CGLineCap cap) {
  if (!c) return;
  cairo_set_line_cap(c->cr, cap == kCGLineCapRound    ? CAIRO_LINE_CAP_ROUND
                            : cap == kCGLineCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_BUTT);
}
void CGContextSetLineJoin(const CGContextRef& c, CGLineJoin join) {
  if (!c) return;
  cairo_set_line_join(c->cr, join == kCGLineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                             : join == kCGLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                        : CAIRO_LINE_JOIN_MITER);
}
void CGContextSetMiterLimit(const CGContextRef& c, CGFloat limit) {
  if (c) cairo_set_miter_limit(c->cr, limit);
}
void CGContextSetLineDash(const CGContextRef& c, CGFloat phase, const CGFloat* lengths,
                          std::size_t count) {
  if (!c) return;
  // Without a pattern the line becomes solid again.
  if (!lengths || count == 0) {
    cairo_set_dash(c->cr, nullptr, 0, 0);
    return;
  }
  std::vector<double> dashes(lengths, lengths + count);
  cairo_set_dash(c->cr, dashes.data(), static_cast<int>(dashes.size()), phase);
  if (cairo_status(c->cr) != CAIRO_STATUS_SUCCESS) cairo_set_dash(c->cr, nullptr, 0, 0);
}
void CGContextSetAlpha(const CGContextRef& c, CGFloat alpha) {
  // Kept apart from the colours and multiplied in when drawing, so setting a new fill colour does
  // not reset it.
  if (c) c->state.alpha = std::clamp(alpha, 0.0, 1.0);
}
void CGContextSetBlendMode(const CGContextRef& c, CGBlendMode mode) {
  if (c) c->state.blend = mode;
}
void CGContextSetInterpolationQuality(const CGContextRef& c, CGInterpolationQuality quality) {
  if (c) c->state.interpolation = quality;
}
CGInterpolationQuality CGContextGetInterpolationQuality(const CGContextRef& c) {
  return c ? c->state.interpolation : kCGInterpolationDefault;
}
void CGContextSetShouldAntialias(const CGContextRef& c, bool shouldAntialias) {
  if (c) c->state.shouldAntialias = shouldAntialias;
}
void CGContextSetAllowsAntialiasing(const CGContextRef& c, bool allowsAntialiasing) {
  if (c) c->state.allowsAntialiasing = allowsAntialiasing;
}

namespace {

// True when `m` maps whole source pixels onto whole device pixels (a quarter turn or flip at
// scale 1 with an integer offset): then sampling is a plain copy, and nearest-neighbour is both
// exact and takes pixman's fast rotation paths.
bool pixelAligned(const cairo_matrix_t& m) {
  // The tolerances absorb rounding from chained transforms. In a bitmap 200 high, a 100 x 50 image
  // drawn into a 100 x 50 rectangle at (10, 20) gives xx = yy = 1 and offset (10, 130), which is
  // aligned; at x = 10.5 it is not.
  auto isInteger = [](double v) { return std::fabs(v - std::round(v)) < 1e-9; };
  auto unit = [](double v) { return std::fabs(std::fabs(v) - 1) < 1e-9; };
  auto zero = [](double v) { return std::fabs(v) < 1e-9; };
  const bool straight = unit(m.xx) && unit(m.yy) && zero(m.xy) && zero(m.yx);
  const bool turned = zero(m.xx) && zero(m.yy) && unit(m.xy) && unit(m.yx);
  return (straight || turned) && isInteger(m.x0) && isInteger(m.y0);
}

// True when the clip is no clip or one rectangle that contains `r` (device pixels).
bool clipContains(cairo_t* cr, IntRect r) {
  // Asked in device space: under a rotated CTM cairo cannot express the clip as rectangles.
  cairo_matrix_t saved;
  // The transform is swapped for the identity only while the list is made, and is put back before
  // anything else uses it.
  cairo_get_matrix(cr, &saved);
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  cairo_set_matrix(cr, &saved);
  bool contains = false;
  // cairo reports an error status for a clip that is not made of rectangles. Several rectangles
  // count as not containing `r`, even if they cover it together; the caller then just takes the
  // slower path.
  if (list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles == 1) {
    const cairo_rectangle_t& c = list->rectangles[0];
    contains = c.x <= r.x0 + 1e-6 && c.y <= r.y0 + 1e-6 && c.x + c.width >= r.x1 - 1e-6 &&
               c.y + c.height >= r.y1 - 1e-6;
  }
  cairo_rectangle_list_destroy(list);
  return contains;
}

}  // namespace

// Tries to write the pixels without cairo when nothing has to be blended or clipped, and otherwise
// paints the image as a cairo pattern through draw(). The save at the start covers the image
// transform and the clip set later, so each way out has to restore.
void CGContextDrawImage(const CGContextRef& c, CGRect rect, const CGImageRef& image) {
  if (!c || !image) return;
  rect = CGRectStandardize(rect);
  if (CGRectIsEmpty(rect)) return;
  cairo_t* cr = c->cr;
  cairo_save(cr);
  c->applyCommonState();
  cairo_new_path(cr);
  const double iw = static_cast<double>(image->width()), ih = static_cast<double>(image->height());
  // Image rows run downwards while user space runs upwards. Moving the origin to the rectangle's
  // top edge and scaling y by a negative factor puts image pixel (0, 0) at the top left, with one
  // unit for each source pixel.
  cairo_translate(cr, rect.origin.x, rect.origin.y + rect.size.height);
  cairo_scale(cr, rect.size.width / iw, -rect.size.height / ih);
  cairo_matrix_t toDevice;
  cairo_get_matrix(cr, &toDevice);
  const bool aligned = pixelAligned(toDevice);
  // The device pixels whose corners the image's corners land on (meaningful when they are
  // whole pixels, which the fast paths check).
  double xs[2] = {0, iw}, ys[2] = {0, ih};
  cairo_user_to_device(cr, &xs[0], &ys[0]);
  cairo_user_to_device(cr, &xs[1], &ys[1]);
  auto clampRound = [](double v) {
    // Clamped before rounding so that a huge coordinate fits an int. -1 is low enough, because the
    // result is then cut to the bitmap.
    return static_cast<int>(std::lround(std::clamp(v, -1.0, 1e9)));
  };
  const IntRect exact =
      CGContext::intersect({clampRound(std::min(xs[0], xs[1])), clampRound(std::min(ys[0], ys[1])),
                            clampRound(std::max(xs[0], xs[1])), clampRound(std::max(ys[0], ys[1]))},
                           c->bounds());

  // Nothing to blend (an opaque picture drawn normally, or the copy mode at full alpha): write
  // the pixels straight into the caller's bytes.
  const bool noBlend =
      c->state.alpha >= 1 && (c->state.blend == kCGBlendModeCopy ||
                              (c->state.blend == kCGBlendModeNormal && image->isOpaque()));
  // Area scaling stands in for the default and high qualities only. The other settings ask for a
  // particular filter and go to cairo unless the image is aligned.
  const bool smoothing = c->state.interpolation == kCGInterpolationDefault ||
                         c->state.interpolation == kCGInterpolationHigh;
  // The direct routines know nothing of cairo's clip, so the clip has to contain the whole target
  // box.
  if (noBlend && !exact.empty() && clipContains(cr, exact)) {
    const platform_detail::Affine m{toDevice.xx, toDevice.yx, toDevice.xy,
                                    toDevice.yy, toDevice.x0, toDevice.y0};
    const platform_detail::DeviceTarget target{c->data, c->bytesPerRow, c->layout};
    const platform_detail::Box box{exact.x0, exact.y0, exact.x1, exact.y1};
    // Pending cairo drawing has to land in `data` before it is overwritten. With a shadow no flush
    // is needed: `data` is already current, and the next draw imports the new pixels.
    if (c->storage == Storage::Direct) cairo_surface_flush(c->surface);
    bool done = false;
    if (aligned) {
      platform_detail::copyAligned(*image, m, target, box);
      done = true;
    } else if (smoothing) {
      // A false result means nothing is finished, and the cairo path below does the work.
      done = platform_detail::scaleByArea(*image, m, target, box);
    }
    if (done) {
      // Tells cairo that its surface's memory has changed. A shadow surface was not touched, so it
      // needs no mark.
      if (c->storage == Storage::Direct)
        cairo_surface_mark_dirty_rectangle(c->surface, box.x0, box.y0, box.x1 - box.x0,
                                           box.y1 - box.y0);
      cairo_restore(cr);
      return;
    }
  }

  cairo_surface_t* source = platform_detail::cairoSurfaceFromImage(*image);
  if (!source) {
    cairo_restore(cr);
    return;
  }
  cairo_rectangle(cr, 0, 0, iw, ih);
  double x0, y0, x1, y1;
  cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
  // An aligned image fills whole pixels exactly, so the extra margin from toDevice is not needed.
  const IntRect extent = aligned ? exact : c->toDevice(x0, y0, x1, y1);
  c->draw(extent, [&] {
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Padding keeps the edge pixels solid when the image is scaled; the rectangle clips.
    cairo_pattern_set_extend(pattern, aligned ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    cairo_filter_t filter = CAIRO_FILTER_GOOD;
    switch (c->state.interpolation) {
      case kCGInterpolationNone:
        filter = CAIRO_FILTER_NEAREST;
        break;
      case kCGInterpolationLow:
        filter = CAIRO_FILTER_FAST;
        break;
      case kCGInterpolationMedium:
        filter = CAIRO_FILTER_BILINEAR;
        break;
      default:
        filter = CAIRO_FILTER_GOOD;
        break;
    }
    // Each device pixel centre falls on a source pixel centre, so nearest gives the exact value
    // whatever quality was asked for.
    if (aligned) filter = CAIRO_FILTER_NEAREST;
    cairo_pattern_set_filter(pattern, filter);
    // Turns the image's rectangle into the clip, which stops the padded edge colours from running
    // on across the bitmap.
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, c->state.alpha);
  });
  cairo_restore(cr);
  cairo_surface_destroy(source);
}

// ---------------------------------------------------------------------------------------------
// Gradients

CGGradientRef CGGradientCreateWithColorComponents(const CGColorSpaceRef& space,
                                                  const CGFloat* components,
                                                  const CGFloat* locations, std::size_t count) {
  if (!components || count == 0) return nullptr;
  const bool grey = CGColorSpaceGetModel(space) == CGColorSpaceModel::kCGColorSpaceModelMonochrome;
  // Grey colours come as value and alpha, RGB colours as four components; the step has to match,
  // or later colours would be read from the wrong place.
  const std::size_t stride = grey ? 2 : 4;
  auto gradient = std::make_shared<CGGradient>();
  for (std::size_t i = 0; i < count; ++i) {
    const CGFloat* c = components + i * stride;
    std::array<double, 4> rgba = grey ? std::array<double, 4>{c[0], c[0], c[0], c[1]}
                                      : std::array<double, 4>{c[0], c[1], c[2], c[3]};
    for (double& v : rgba) v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    gradient->colors.push_back(rgba);
    // Without locations the colours are spread evenly: three of them land at 0, 0.5 and 1. A
    // single colour goes to 0, which avoids dividing by zero.
    double at = locations ? locations[i] : (count == 1 ? 0.0 : double(i) / double(count - 1));
    gradient->locations.push_back(std::isfinite(at) ? std::clamp(at, 0.0, 1.0) : 0.0);
  }
  return gradient;
}

namespace {
void addStops(cairo_pattern_t* pattern, const CGGradient& gradient) {
  // Both lists grow together in CGGradientCreateWithColorComponents, so one index serves for both.
  for (std::size_t i = 0; i < gradient.colors.size(); ++i) {
    const auto& c = gradient.colors[i];
    cairo_pattern_add_color_stop_rgba(pattern, gradient.locations[i], c[0], c[1], c[2], c[3]);
  }
}
}  // namespace

void CGContextDrawLinearGradient(const CGContextRef& c, const CGGradientRef& gradient,
                                 CGPoint startPoint, CGPoint endPoint,
                                 CGGradientDrawingOptions options) {
  if (!c || !gradient || !c->cr) return;
  cairo_t* cr = c->cr;
  cairo_pattern_t* pattern =
      cairo_pattern_create_linear(startPoint.x, startPoint.y, endPoint.x, endPoint.y);
  addStops(pattern, *gradient);
  const bool before = options & kCGGradientDrawsBeforeStartLocation;
  const bool after = options & kCGGradientDrawsAfterEndLocation;
  // cairo has one extend setting for both ends. If just one side is to be drawn, padding is
  // switched on for both and the other side is clipped away below.
  cairo_pattern_set_extend(pattern, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  cairo_save(cr);
  if (before != after) {
    // Keep the half-plane on the drawn side of the line through the omitted end.
    double dx = endPoint.x - startPoint.x, dy = endPoint.y - startPoint.y;
    double length = std::hypot(dx, dy);
    // With equal points there is no direction to build a half-plane from, so no clip is added.
    if (length > 0) {
      const double far = 1e5;  // well inside cairo's fixed-point range
      double ux = dx / length, uy = dy / length;
      // From (0, 0) to (10, 0) with only the start side extended, the edge is x = 10 and sign is
      // -1. The four corners then enclose what lies to the left of x = 10, from y = -100000 to
      // 100000.
      CGPoint edge = before ? endPoint : startPoint;
      double sign = before ? -1 : 1;
      double px = -uy, py = ux;
      cairo_new_path(cr);
      cairo_move_to(cr, edge.x + px * far, edge.y + py * far);
      cairo_line_to(cr, edge.x - px * far, edge.y - py * far);
      cairo_line_to(cr, edge.x - px * far + sign * ux * far, edge.y - py * far + sign * uy * far);
      cairo_line_to(cr, edge.x + px * far + sign * ux * far, edge.y + py * far + sign * uy * far);
      cairo_close_path(cr);
      cairo_clip(cr);
    }
  }
  c->paintPattern(pattern);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
}

void CGContextDrawRadialGradient(const CGContextRef& c, const CGGradientRef& gradient,
                                 CGPoint startCenter, CGFloat startRadius, CGPoint endCenter,
                                 CGFloat endRadius, CGGradientDrawingOptions options) {
  if (!c || !gradient || !c->cr) return;
  // Written as negated comparisons so that NaN is turned away along with negative radii.
  if (!(startRadius >= 0) || !(endRadius >= 0)) return;
  cairo_t* cr = c->cr;
  cairo_pattern_t* pattern = cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius,
                                                         endCenter.x, endCenter.y, endRadius);
  addStops(pattern, *gradient);
  const bool before = options & kCGGradientDrawsBeforeStartLocation;
  const bool after = options & kCGGradientDrawsAfterEndLocation;
  cairo_pattern_set_extend(pattern, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  cairo_save(cr);
  // Extending the start alone means that nothing may appear outside the end circle, so that circle
  // becomes the clip.
  if (before && !after) {
    cairo_new_path(cr);
    cairo_arc(cr, endCenter.x, endCenter.y, endRadius, 0, 2 * M_PI);
    cairo_clip(cr);
  } else if (after && !before && startRadius > 0) {
    // The start circle is cut out of a large rectangle: under the even-odd rule a point inside
    // both shapes counts as outside. With a start radius of zero there is nothing to cut out, and
    // this branch is not taken.
    const double far = 1e5;  // well inside cairo's fixed-point range
    cairo_new_path(cr);
    cairo_rectangle(cr, -far, -far, 2 * far, 2 * far);
    cairo_new_sub_path(cr);
    cairo_arc(cr, startCenter.x, startCenter.y, startRadius, 0, 2 * M_PI);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
  }
  cairo_new_path(cr);
  c->paintPattern(pattern);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
}

// ---------------------------------------------------------------------------------------------
// Drawing steps of other platform sources (text with attributes)

namespace platform_detail {

// Lets other code draw on the cairo_t while the caller's bytes are kept in step. The callback gets
// the context alpha as a number and has to apply it itself; operator and antialiasing are already
// set. An empty or non-finite extent means that the callback is not run.
void drawWithCairo(const CGContextRef& c, CGRect userExtent,
                   const std::function<void(void* cairoContext, double alpha)>& draw) {
  if (!c || !c->cr || !draw) return;
  userExtent = CGRectStandardize(userExtent);
  if (CGRectIsEmpty(userExtent) || !std::isfinite(userExtent.origin.x) ||
      !std::isfinite(userExtent.origin.y) || !std::isfinite(userExtent.size.width) ||
      !std::isfinite(userExtent.size.height)) {
    return;
  }
  cairo_t* cr = c->cr;
  cairo_save(cr);
  c->applyCommonState();
  cairo_new_path(cr);
  cairo_rectangle(cr, userExtent.origin.x, userExtent.origin.y, userExtent.size.width,
                  userExtent.size.height);
  // Holds the callback to the declared extent. Just that area is imported and exported, so with a
  // shadow surface marks outside it would not reach the caller's memory.
  cairo_clip(cr);
  const IntRect extent = c->toDevice(userExtent.origin.x, userExtent.origin.y,
                                     userExtent.origin.x + userExtent.size.width,
                                     userExtent.origin.y + userExtent.size.height);
  c->draw(extent, [&] { draw(cr, c->state.alpha); });
  // cairo_restore does not bring back or clear the path, so leftovers from the callback are
  // dropped here.
  cairo_new_path(cr);
  cairo_restore(cr);
}

}  // namespace platform_detail
