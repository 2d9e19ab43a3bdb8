// Painting the view tree with cairo. Each view is drawn in its layer's local space: shadow,
// background (rounded), clip, own content, subviews, border on top; a view with alpha below 1
// is composited as one group, as Core Animation does.
#include "platform/ui/ViewRenderer.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/TextLayout.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/graphics/UIImage.h"
#include "platform/graphics/detail/CGImageCairo.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIWindow.h"

namespace {

// Only adds the path; the caller fills, strokes or clips. The radius is limited to half the
// shorter side, so a 100 by 20 rectangle with radius 50 gets 10 and becomes a pill.
void roundedRectPath(cairo_t* cr, CGRect r, CGFloat radius) {
  radius = std::min({radius, r.size.width / 2, r.size.height / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    return;
  }
  CGFloat x0 = r.origin.x, y0 = r.origin.y;
  CGFloat x1 = x0 + r.size.width, y1 = y0 + r.size.height;
  // Without a new sub-path, cairo would draw a line from the previous point to the first arc. The
  // straight edges come from cairo joining the end of one arc to the start of the next.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void setColor(cairo_t* cr, const UIColor& c) {
  cairo_set_source_rgba(cr, c.red(), c.green(), c.blue(), c.alpha());
}

// Compares against the box around the clip, so true means the rectangle may be visible, not that
// it is. Touching only along an edge counts as outside.
bool intersectsClip(cairo_t* cr, CGRect r) {
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  return r.origin.x < x2 && r.origin.x + r.size.width > x1 && r.origin.y < y2 &&
         r.origin.y + r.size.height > y1;
}

// Three box blurs approximate a gaussian; Core Animation's shadow radius acts like a
// gaussian of sigma radius / 2.
void blurAlpha(std::uint8_t* data, int width, int height, int stride, double sigma) {
  // The narrowest box used is three pixels wide, which would be too strong for so small a sigma,
  // so the mask is left sharp.
  if (sigma < 0.3 || width <= 0 || height <= 0) return;
  // The box width whose variance, applied three times, adds up to sigma squared, then made odd so
  // that it has a centre. For sigma 4: the root of 65 is 8 after rounding down, half is 4 and the
  // window is 9.
  int box = static_cast<int>(std::floor(std::sqrt(12 * sigma * sigma / 3 + 1)));
  int half = std::max(1, box / 2);
  int window = 2 * half + 1;
  // sum / window as a multiply and shift: divisions would dominate the blur.
  const std::uint32_t reciprocal = (1u << 16) / static_cast<std::uint32_t>(window) + 1;
  // The added 1 keeps full coverage full. For a window of 9 the reciprocal is 7282, and a sum of
  // 2295 gives 255; with 7281 it would give 254, and solid areas would darken with each pass.
  auto average = [reciprocal](int sum) {
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(sum) * reciprocal) >> 16);
  };
  std::vector<std::uint8_t> copy(static_cast<std::size_t>(width) * height);
  std::vector<int> sums(static_cast<std::size_t>(width));
  for (int round = 0; round < 3; ++round) {
    // Rows: a running sum along each row (zeros beyond the edges).
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      std::uint8_t* saved = copy.data() + static_cast<std::size_t>(y) * width;
      // The row is overwritten as it is averaged, while the sum still has to subtract old values
      // further left, so those are read from the copy.
      std::memcpy(saved, row, static_cast<std::size_t>(width));
      int sum = 0;
      // The sum for x = 0 covers pixels 0 to half. Each step then adds the pixel entering on the
      // right and drops the one leaving on the left.
      for (int i = 0; i <= half && i < width; ++i) sum += saved[i];
      for (int x = 0; x < width; ++x) {
        row[x] = average(sum);
        if (x + half + 1 < width) sum += saved[x + half + 1];
        if (x - half >= 0) sum -= saved[x - half];
      }
    }
    // Columns: running sums of whole rows, so memory is read in order.
    for (int y = 0; y < height; ++y) {
      // The whole picture is copied, because the column pass subtracts rows that it has already
      // overwritten.
      std::memcpy(copy.data() + static_cast<std::size_t>(y) * width,
                  data + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(width));
    }
    // One running sum for each column, moved down a row at a time in the same way as the row pass.
    std::fill(sums.begin(), sums.end(), 0);
    for (int i = 0; i <= half && i < height; ++i) {
      const std::uint8_t* r = copy.data() + static_cast<std::size_t>(i) * width;
      for (int x = 0; x < width; ++x) sums[x] += r[x];
    }
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x) row[x] = average(sums[x]);
      if (y + half + 1 < height) {
        const std::uint8_t* r = copy.data() + static_cast<std::size_t>(y + half + 1) * width;
        for (int x = 0; x < width; ++x) sums[x] += r[x];
      }
      if (y - half >= 0) {
        const std::uint8_t* r = copy.data() + static_cast<std::size_t>(y - half) * width;
        for (int x = 0; x < width; ++x) sums[x] -= r[x];
      }
    }
  }
}

// Image surfaces kept between frames: each image's pixels in cairo's layout, and resampled
// copies at the pixel sizes they are shown at.
struct ImageCache {
  // The address is the key, and the weak pointer tells whether the picture it was made for still
  // exists: a new picture may get the address of a dead one.
  std::unordered_map<const CGImage*, std::pair<std::weak_ptr<const CGImage>, cairo_surface_t*>>
      originals;
  struct Scaled {
    std::weak_ptr<const CGImage> image;
    const CGImage* key;
    int orientation, width, height;
    cairo_surface_t* surface;
    // A stretchable image's copy is also keyed by its caps and mode (mode -1: a plain image).
    UIEdgeInsets caps{};
    int mode = -1;
  };
  std::vector<Scaled> scaled;

  // The cache owns one reference to each surface in both collections.
  ~ImageCache() {
    for (auto& [key, entry] : originals) cairo_surface_destroy(entry.second);
    for (auto& entry : scaled) cairo_surface_destroy(entry.surface);
  }
};

// A thin layer over a borrowed cairo context. It is made afresh for each view painted, while the
// surfaces it looks up stay in the shared cache.
class CairoPainter final : public ViewPainter {
 public:
  CairoPainter(cairo_t* cr, ImageCache& cache) : cr_(cr), images_(cache.originals), cache_(cache) {}

  void fillRect(CGRect r, const UIColor& color) override {
    if (!setSource(color)) return;
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr_);
  }
  // A plain colour, or a pattern colour's image repeating from the user space's origin; false
  // when there is nothing to paint.
  bool setSource(const UIColor& color) {
    const UIImage* image = color.patternImage().get();
    if (!image) {
      setColor(cr_, color);
      return true;
    }
    cairo_surface_t* surface = image->CGImage() ? originalSurface(image->CGImage()) : nullptr;
    if (!surface) return false;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    // Pattern space is image pixels: one point of user space is `scale` of them.
    cairo_matrix_t m;
    // At scale 2, an image 20 pixels wide repeats every 10 points.
    cairo_matrix_init_scale(&m, image->scale(), image->scale());
    cairo_pattern_set_matrix(pattern, &m);
    cairo_set_source(cr_, pattern);
    // cairo_set_source took its own reference, so this one can go.
    cairo_pattern_destroy(pattern);
    return true;
  }
  void fillEllipse(CGRect r, const UIColor& color) override {
    // A zero width or height would make the scale below singular and put the cairo context into an
    // error state.
    if (r.size.width <= 0 || r.size.height <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
    cairo_scale(cr_, r.size.width / 2, r.size.height / 2);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    // The path is not part of cairo's saved state. The unit circle stays as the ellipse it was
    // scaled to, and the fill runs with the original matrix.
    cairo_restore(cr_);
    setColor(cr_, color);
    cairo_fill(cr_);
  }
  void strokeRect(CGRect r, const UIColor& color, CGFloat lineWidth) override {
    setColor(cr_, color);
    cairo_set_line_width(cr_, lineWidth);
    // The line is centred on the edge, so half its width falls outside the rectangle.
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_stroke(cr_);
  }
  void strokeLine(CGPoint a, CGPoint b, const UIColor& color, CGFloat lineWidth) override {
    setColor(cr_, color);
    cairo_set_line_width(cr_, lineWidth);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    cairo_stroke(cr_);
  }
  void drawImage(const UIImage& image, CGRect rect) override;
  void drawText(const std::string& text, const TextStyle& style, CGRect rect) override {
    platform_detail::drawTextInCairo(cr_, text, style, rect);
  }
  void save() override { cairo_save(cr_); }
  void restore() override { cairo_restore(cr_); }
  void clipToRect(CGRect r) override {
    cairo_rectangle(cr_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    // A clip can only shrink the current one; the caller brackets it with save and restore to get
    // the larger area back.
    cairo_clip(cr_);
  }
  void translate(CGFloat dx, CGFloat dy) override { cairo_translate(cr_, dx, dy); }
  void concat(const CGAffineTransform& t) override {
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_transform(cr_, &m);
  }
  void drawWithCoreGraphics(const std::function<void(const CGContextRef&)>& draw) override;

 private:
  cairo_surface_t* scaledImage(const CGImageRef& image, int orientation, int width, int height,
                               UIEdgeInsets caps = {}, int mode = -1) {
    // A linear search is enough because keepScaledImage limits the list to 64 entries. The expired
    // test keeps a new picture at an old address from getting the dead one's pixels.
    for (auto& entry : cache_.scaled) {
      if (entry.key == image.get() && !entry.image.expired() && entry.orientation == orientation &&
          entry.width == width && entry.height == height && entry.mode == mode &&
          UIEdgeInsetsEqualToEdgeInsets(entry.caps, caps)) {
        return entry.surface;
      }
    }
    return nullptr;
  }
  cairo_surface_t* originalSurface(const CGImageRef& cg);
  void drawNineSlice(const UIImage& image, cairo_surface_t* original, CGRect rect);
  void keepScaledImage(const CGImageRef& image, int orientation, int width, int height,
                       cairo_surface_t* surface, UIEdgeInsets caps = {}, int mode = -1) {
    // Takes over the caller's reference to the surface, which is destroyed when its picture dies,
    // when it is pushed out as the oldest or when the cache goes.
    auto& list = cache_.scaled;
    // Dead images first, then the oldest, so the list stays short.
    for (auto i = list.begin(); i != list.end();) {
      if (i->image.expired()) {
        cairo_surface_destroy(i->surface);
        i = list.erase(i);
      } else {
        ++i;
      }
    }
    if (list.size() >= 64) {
      cairo_surface_destroy(list.front().surface);
      list.erase(list.begin());
    }
    list.push_back({image, image.get(), orientation, width, height, surface, caps, mode});
  }

  cairo_t* cr_;
  std::unordered_map<const CGImage*, std::pair<std::weak_ptr<const CGImage>, cairo_surface_t*>>&
      images_;
  ImageCache& cache_;
};

void CairoPainter::drawWithCoreGraphics(const std::function<void(const CGContextRef&)>& draw) {
  // The bitmap context draws straight into the surface cairo is painting (the canvas, or the
  // group of a translucent ancestor), in cairo's own byte layout.
  cairo_surface_t* target = cairo_get_group_target(cr_);
  // Only an image surface has pixels in memory for the bitmap context to write to; on another kind
  // of target nothing is drawn.
  if (!draw || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return;
  // Cairo has to finish pending drawing before its memory is written directly, and be told
  // afterwards that the pixels changed.
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  int width = cairo_image_surface_get_width(target);
  int height = cairo_image_surface_get_height(target);
  int stride = cairo_image_surface_get_stride(target);
  if (!data || width <= 0 || height <= 0) return;
  CGContextRef context =
      CGBitmapContextCreate(data, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                            8, static_cast<std::size_t>(stride), CGColorSpaceCreateDeviceRGB(),
                            kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
  if (!context) return;
  double offsetX = 0, offsetY = 0;
  // A group's surface may cover only the clipped part of the canvas. Its device offset turns
  // canvas positions into positions within that smaller surface.
  cairo_surface_get_device_offset(target, &offsetX, &offsetY);
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // User space to surface pixels (y down), then into the context's y-up pixel space.
  CGAffineTransform toPixels{m.xx, m.yx, m.xy, m.yy, m.x0 + offsetX, m.y0 + offsetY};
  // Turns y around: in a surface 100 high, y 10 becomes 90.
  CGAffineTransform flip{1, 0, 0, -1, 0, static_cast<CGFloat>(height)};
  CGContextConcatCTM(context, CGAffineTransformConcat(toPixels, flip));
  double x1, y1, x2, y2;
  cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
  // The new context knows nothing of cairo's clip, so the box around it is carried over. This also
  // keeps a partial repaint from drawing outside the box around its dirty area.
  CGContextClipToRect(context, CGRectMake(x1, y1, x2 - x1, y2 - y1));
  UIGraphicsPushContext(context);
  draw(context);
  UIGraphicsPopContext();
  context.reset();
  cairo_surface_mark_dirty(target);
}

// Raw grid pixel (x, y) to the upright picture's pixel, y down, for a W x H grid.
cairo_matrix_t orientationMatrix(UIImageOrientation o, double W, double H) {
  switch (o) {
    case UIImageOrientationDown:
      return {-1, 0, 0, -1, W, H};
    case UIImageOrientationLeft:
      return {0, -1, 1, 0, 0, W};
    // For a grid 4 wide and 2 high this sends (x, y) to (2 - y, x): the top left corner lands at
    // the top right of a picture 2 wide and 4 high.
    case UIImageOrientationRight:
      return {0, 1, -1, 0, H, 0};
    case UIImageOrientationUpMirrored:
      return {-1, 0, 0, 1, W, 0};
    case UIImageOrientationDownMirrored:
      return {1, 0, 0, -1, 0, H};
    // EXIF 5: the grid's rows are the picture's columns, left to right (a transpose).
    case UIImageOrientationLeftMirrored:
      return {0, 1, 1, 0, 0, 0};
    // EXIF 7: the grid's rows are the picture's columns from the right, its columns the
    // picture's rows from the bottom.
    case UIImageOrientationRightMirrored:
      return {0, -1, -1, 0, H, W};
    default:
      return {1, 0, 0, 1, 0, 0};
  }
}

cairo_surface_t* CairoPainter::originalSurface(const CGImageRef& cg) {
  auto it = images_.find(cg.get());
  if (it != images_.end() && !it->second.first.expired()) return it->second.second;
  // Surfaces of pictures no longer held (one at this address too) go before a new one is made:
  // a video's frames come one after another, and the last frame's memory is then the next
  // one's instead of new pages faulted in.
  for (auto i = images_.begin(); i != images_.end();) {
    if (i->second.first.expired()) {
      cairo_surface_destroy(i->second.second);
      i = images_.erase(i);
    } else {
      ++i;
    }
  }
  cairo_surface_t* surface = platform_detail::cairoSurfaceFromImage(*cg);
  // A failure is not remembered, so the next draw tries again.
  if (!surface) return nullptr;
  // emplace would keep an existing entry, but a stale one at this address was erased by the loop
  // above.
  images_.emplace(cg.get(), std::make_pair(std::weak_ptr<const CGImage>(cg), surface));
  return surface;
}

// Paints the nine cells of a stretchable image into `rect`: corners at their own size, edges
// and middle stretched or tiled from their own pixels only (each cell is cut out first, so no
// sample reaches across into a neighbour). Drawn axis-aligned, the result is kept at its
// on-screen pixel size, so a border redrawn every frame costs one copy.
void CairoPainter::drawNineSlice(const UIImage& image, cairo_surface_t* original, CGRect rect) {
  const CGImageRef& cg = image.CGImage();
  const double scale = image.scale();
  const double W = static_cast<double>(cg->width()), H = static_cast<double>(cg->height());
  const UIEdgeInsets caps = image.capInsets();
  const int mode = image.resizingMode();

  cairo_matrix_t ctm;
  cairo_get_matrix(cr_, &ctm);
  double x0 = rect.origin.x, y0 = rect.origin.y;
  double x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
  cairo_user_to_device(cr_, &x0, &y0);
  cairo_user_to_device(cr_, &x1, &y1);
  // True only without rotation, skew or mirroring; only then can a picture composed upright at
  // device size be copied straight onto the screen.
  const bool axisAligned = ctm.xy == 0 && ctm.yx == 0 && ctm.xx > 0 && ctm.yy > 0;
  // Size in device pixels, rounded to the nearest. Drawing the same image at another zoom gives
  // another size and so another cache entry.
  const int pw = static_cast<int>(std::lround(std::fabs(x1 - x0)));
  const int ph = static_cast<int>(std::lround(std::fabs(y1 - y0)));

  // Draws the cells into `cr` for a destination of `width` x `height` in `cr`'s user units,
  // `unit` device pixels per user unit.
  auto paintCells = [&](cairo_t* cr, double width, double height) {
    // Destination cuts in user units, source cuts in pixels. Caps larger than the destination
    // are cut back to meet in the middle, keeping their outer pixels unscaled: a corner is
    // never squeezed, only trimmed.
    double dl = caps.left, dr = caps.right, dt = caps.top, db = caps.bottom;
    // With caps of 20 and 20 in a width of 30, k is 0.75 and both become 15. The middle column is
    // then 0 wide and is skipped below.
    if (dl + dr > width && dl + dr > 0) {
      const double k = width / (dl + dr);
      dl *= k;
      dr *= k;
    }
    if (dt + db > height && dt + db > 0) {
      const double k = height / (dt + db);
      dt *= k;
      db *= k;
    }
    // The source cuts follow the trimmed caps: 15 points at scale 2 take 30 pixels, measured from
    // the picture's outer edges.
    const double sl = std::round(dl * scale), sr = std::round(dr * scale);
    const double st = std::round(dt * scale), sb = std::round(db * scale);
    const double sx[4] = {0, sl, W - sr, W}, sy[4] = {0, st, H - sb, H};
    const double dx[4] = {0, dl, width - dr, width}, dy[4] = {0, dt, height - db, height};
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 3; ++i) {
        const double sw = sx[i + 1] - sx[i], sh = sy[j + 1] - sy[j];
        const double dw = dx[i + 1] - dx[i], dh = dy[j + 1] - dy[j];
        // Caps that use up the picture or the destination leave empty or negative cells, which
        // cannot become a surface or a scale.
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) continue;
        cairo_surface_t* cell = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, static_cast<int>(sw), static_cast<int>(sh));
        cairo_t* cc = cairo_create(cell);
        cairo_set_operator(cc, CAIRO_OPERATOR_SOURCE);
        // The negative offset brings the cell's top left corner to 0, 0, and the small surface
        // cuts off the rest.
        cairo_set_source_surface(cc, original, -sx[i], -sy[j]);
        cairo_paint(cc);
        cairo_destroy(cc);
        cairo_save(cr);
        // cairo_paint fills the whole clip, so this rectangle is what confines the padded or
        // repeated cell to its place.
        cairo_rectangle(cr, dx[i], dy[j], dw, dh);
        cairo_clip(cr);
        cairo_translate(cr, dx[i], dy[j]);
        // Index 1 is the middle column or row, so a corner is a cell that is in neither.
        const bool corner = i != 1 && j != 1;
        if (mode == UIImageResizingModeStretch || corner) {
          cairo_scale(cr, dw / sw, dh / sh);
        } else {
          // Tiled cells repeat at their own size along the edge (and both ways in the middle);
          // across the edge they still fill the cap.
          cairo_scale(cr, i == 1 ? 1 / scale : dw / sw, j == 1 ? 1 / scale : dh / sh);
        }
        cairo_set_source_surface(cr, cell, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), mode == UIImageResizingModeStretch || corner
                                                           ? CAIRO_EXTEND_PAD
                                                           : CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(cell);
      }
    }
  };

  // Larger results are painted directly below instead of being kept; at four bytes a pixel, the
  // limit is 64 million bytes for one surface.
  if (axisAligned && pw > 0 && ph > 0 && static_cast<double>(pw) * ph <= 16.0e6) {
    cairo_surface_t* composed = scaledImage(cg, 0, pw, ph, caps, mode);
    if (!composed) {
      composed = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
      cairo_t* sc = cairo_create(composed);
      // Spreads the rounding over the whole width: 10.2 points at scale 2 are 20.4 pixels, rounded
      // to 20, and 20 / 10.2 makes the cells fill those 20 exactly.
      const double unitX = pw / rect.size.width, unitY = ph / rect.size.height;
      cairo_scale(sc, unitX, unitY);
      paintCells(sc, rect.size.width, rect.size.height);
      cairo_destroy(sc);
      // The cache owns the surface from here on. It was added last, so it is still there for the
      // copy below.
      keepScaledImage(cg, 0, pw, ph, composed, caps, mode);
    }
    cairo_save(cr_);
    // Position and size are already in device pixels, so the current matrix must not apply again.
    // The scale below only makes up for rounding, 1.02 in the case of 20.4 over 20.
    cairo_identity_matrix(cr_);
    cairo_translate(cr_, std::min(x0, x1), std::min(y0, y1));
    cairo_scale(cr_, std::fabs(x1 - x0) / pw, std::fabs(y1 - y0) / ph);
    cairo_set_source_surface(cr_, composed, 0, 0);
    cairo_rectangle(cr_, 0, 0, pw, ph);
    cairo_fill(cr_);
    cairo_restore(cr_);
    return;
  }
  // Rotated, mirrored or very large: the cells are cut and painted directly on every draw.
  cairo_save(cr_);
  cairo_translate(cr_, rect.origin.x, rect.origin.y);
  paintCells(cr_, rect.size.width, rect.size.height);
  cairo_restore(cr_);
}

void CairoPainter::drawImage(const UIImage& image, CGRect rect) {
  const CGImageRef& cg = image.CGImage();
  if (!cg || rect.size.width <= 0 || rect.size.height <= 0) return;
  cairo_surface_t* surface = originalSurface(cg);
  if (!surface) return;
  // Caps are honoured only for upright images; a resizable image in another orientation is
  // stretched as a whole.
  if (image.isResizable() && image.imageOrientation() == UIImageOrientationUp) {
    drawNineSlice(image, surface, rect);
    return;
  }
  double W = static_cast<double>(cg->width()), H = static_cast<double>(cg->height());
  UIImageOrientation o = image.imageOrientation();
  bool transposed = o == UIImageOrientationLeft || o == UIImageOrientationRight ||
                    o == UIImageOrientationLeftMirrored || o == UIImageOrientationRightMirrored;
  // Width and height as the upright picture has them: swapped for the four orientations that turn
  // rows into columns.
  double dw = transposed ? H : W, dh = transposed ? W : H;
  cairo_matrix_t m = orientationMatrix(o, W, H);

  // Drawn axis-aligned at a size other than its own, the image is resampled once into a
  // surface of the on-screen pixel size and kept: good-quality downscaling is costly per frame.
  cairo_matrix_t ctm;
  cairo_get_matrix(cr_, &ctm);
  double x0 = rect.origin.x, y0 = rect.origin.y;
  double x1 = x0 + rect.size.width, y1 = y0 + rect.size.height;
  cairo_user_to_device(cr_, &x0, &y0);
  cairo_user_to_device(cr_, &x1, &y1);
  int pw = static_cast<int>(std::lround(std::fabs(x1 - x0)));
  int ph = static_cast<int>(std::lround(std::fabs(y1 - y0)));
  bool axisAligned = ctm.xy == 0 && ctm.yx == 0 && ctm.xx > 0 && ctm.yy > 0;
  // An upright image already at its own pixel size needs no resampling and takes the direct path
  // at the end.
  if (axisAligned && pw > 0 && ph > 0 && (pw != dw || ph != dh || o != UIImageOrientationUp) &&
      static_cast<double>(pw) * ph <= 16.0e6) {
    cairo_surface_t* scaled = scaledImage(cg, o, pw, ph);
    if (!scaled) {
      scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
      cairo_t* sc = cairo_create(scaled);
      // Cairo applies the later transform to the image first: pixels are turned upright by the
      // orientation matrix and then scaled to the target size.
      cairo_scale(sc, pw / dw, ph / dh);
      cairo_transform(sc, &m);
      cairo_set_source_surface(sc, surface, 0, 0);
      // Samples beyond the border repeat the edge pixel; otherwise the edges would blend with
      // transparency and look faded.
      cairo_pattern_set_extend(cairo_get_source(sc), CAIRO_EXTEND_PAD);
      // Bilinear sampling loses nothing down to half size; below that it would alias.
      bool mild = pw >= dw / 2 && ph >= dh / 2;
      cairo_pattern_set_filter(cairo_get_source(sc),
                               mild ? CAIRO_FILTER_BILINEAR : CAIRO_FILTER_GOOD);
      cairo_paint(sc);
      cairo_destroy(sc);
      keepScaledImage(cg, o, pw, ph, scaled);
    }
    cairo_save(cr_);
    // The clip is set while the user matrix still applies, and cairo keeps it in device space when
    // the matrix is replaced. Without it the padded image would be painted over everything around
    // it.
    cairo_rectangle(cr_, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr_);
    cairo_identity_matrix(cr_);
    cairo_translate(cr_, std::min(x0, x1), std::min(y0, y1));
    cairo_scale(cr_, std::fabs(x1 - x0) / pw, std::fabs(y1 - y0) / ph);
    cairo_set_source_surface(cr_, scaled, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr_);
    cairo_restore(cr_);
    return;
  }

  // Rotated, mirrored, very large or unscaled images are sampled straight from the original on
  // every draw.
  cairo_save(cr_);
  cairo_rectangle(cr_, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
  cairo_clip(cr_);
  cairo_translate(cr_, rect.origin.x, rect.origin.y);
  cairo_scale(cr_, rect.size.width / dw, rect.size.height / dh);
  cairo_transform(cr_, &m);
  cairo_set_source_surface(cr_, surface, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

}  // namespace

// What outlives a single frame: the canvas, the image surfaces and the shadow masks. A partial
// repaint depends on the canvas still holding the last frame.
struct ViewRenderer::Impl {
  cairo_surface_t* surface = nullptr;
  int width = 0;
  int height = 0;
  ImageCache images;
  // Blurred shadow masks of solid views, kept while the shape that casts them stays the same:
  // blurring is by far the dearest step of a frame.
  struct ShadowMask {
    // The map's key is only the view's address; this shows whether the view that cast the shadow
    // still exists.
    std::weak_ptr<UIResponder> view;
    // The values the blurred shape depends on. Colour, opacity and offset are left out because
    // they are applied when the mask is drawn, so changing them needs no new blur.
    double width, height, corner, blur, scale, alpha;
    cairo_surface_t* mask;
  };
  std::unordered_map<const UIView*, ShadowMask> shadows;

  ~Impl() {
    if (surface) cairo_surface_destroy(surface);
    for (auto& [key, entry] : shadows) cairo_surface_destroy(entry.mask);
  }

  cairo_surface_t* cachedShadow(const UIView& v, const ShadowMask& wanted) {
    auto it = shadows.find(&v);
    if (it == shadows.end()) return nullptr;
    const ShadowMask& m = it->second;
    // One mask is kept for each view, so any difference throws the old one away. In a resize
    // animation this means a new blur at each new size.
    if (m.view.expired() || m.width != wanted.width || m.height != wanted.height ||
        m.corner != wanted.corner || m.blur != wanted.blur || m.scale != wanted.scale ||
        m.alpha != wanted.alpha) {
      cairo_surface_destroy(m.mask);
      shadows.erase(it);
      return nullptr;
    }
    return m.mask;
  }

  void keepShadow(const UIView& v, ShadowMask entry) {
    // Only masks of views that no longer exist are dropped, so the map can pass this size while
    // more views with shadows are alive.
    if (shadows.size() > 256) {
      for (auto i = shadows.begin(); i != shadows.end();) {
        if (i->second.view.expired()) {
          cairo_surface_destroy(i->second.mask);
          i = shadows.erase(i);
        } else {
          ++i;
        }
      }
    }
    // The map gets its own reference and the caller keeps the one it had. Overwriting loses no
    // mask, because cachedShadow has already removed an outdated entry for this view.
    cairo_surface_reference(entry.mask);
    shadows[&v] = entry;
  }

  // True when the canvas had to be (re)made.
  bool ensureCanvas(int w, int h) {
    // An empty view still gets a canvas of one pixel.
    w = std::max(1, w);
    h = std::max(1, h);
    // At an unchanged size the old pixels stay. A new canvas is blank, which the result reports so
    // that everything gets repainted.
    if (surface && w == width && h == height) return false;
    if (surface) cairo_surface_destroy(surface);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    width = w;
    height = h;
    return true;
  }

  void drawBody(cairo_t* cr, UIView& v, const UIView::Presentation& p, CGRect local) {
    const CALayer& layer = v.layer();
    if (p.backgroundColor && p.backgroundColor->alpha() > 0) {
      roundedRectPath(cr, local, layer.cornerRadius());
      CairoPainter painter(cr, images);
      if (painter.setSource(*p.backgroundColor)) cairo_fill(cr);
      // When the pattern has no surface nothing is filled, and the leftover path would join the
      // next shape drawn.
      cairo_new_path(cr);
    }
    // The clip covers only content and subviews: the background is already down, and the border is
    // stroked after the restore.
    cairo_save(cr);
    if (layer.masksToBounds()) {
      roundedRectPath(cr, local, layer.cornerRadius());
      cairo_clip(cr);
    }
    // A bounds origin scrolls what is inside: with an origin y of 100, content at 100 appears at
    // the view's top edge, while background and border stay put.
    cairo_translate(cr, -p.bounds.origin.x, -p.bounds.origin.y);
    CairoPainter painter(cr, images);
    v.drawContent(painter);
    // A copy, so the children stay alive and the loop stays valid if drawing one of them changes
    // the tree.
    std::vector<std::shared_ptr<UIView>> children = v.subviews();
    for (auto& child : children) drawView(cr, *child);
    cairo_restore(cr);
    if (layer.borderWidth() > 0 && layer.borderColor()) {
      CGFloat bw = layer.borderWidth();
      // Moved in by half the line width so that the whole stroke lies inside the view. With a
      // border of 2 on 100 by 50 the path is 98 by 48 at 1, 1, and a corner radius of 8 becomes 7.
      CGRect inner = CGRectMake(local.origin.x + bw / 2, local.origin.y + bw / 2,
                                local.size.width - bw, local.size.height - bw);
      if (inner.size.width > 0 && inner.size.height > 0) {
        roundedRectPath(cr, inner, std::max<CGFloat>(0, layer.cornerRadius() - bw / 2));
        setColor(cr, *layer.borderColor());
        cairo_set_line_width(cr, bw);
        cairo_stroke(cr);
      }
    }
  }

  void drawShadow(cairo_t* cr, UIView& v, const UIView::Presentation& p, CGRect local,
                  double deviceScale) {
    const CALayer& layer = v.layer();
    double blur = layer.shadowRadius();
    // Room for the blur to fade out on each side. With radius 4 the margin is 9, so a view of 100
    // by 50 at scale 2 gets a mask of 236 by 136 pixels.
    double margin = std::ceil(blur * 2 + 1);
    int mw = static_cast<int>(std::ceil((local.size.width + 2 * margin) * deviceScale));
    int mh = static_cast<int>(std::ceil((local.size.height + 2 * margin) * deviceScale));
    // A mask with a side above 8192 pixels is not made, and the view is drawn without its shadow.
    if (mw <= 0 || mh <= 0 || mw > 8192 || mh > 8192) return;
    // With a visible background the shadow is that of the rounded rectangle and can be cached.
    // Otherwise it depends on everything the view shows and is made anew on each draw.
    bool solid = p.backgroundColor && p.backgroundColor->alpha() > 0;
    ShadowMask key{v.weak_from_this(),
                   local.size.width,
                   local.size.height,
                   layer.cornerRadius(),
                   blur,
                   deviceScale,
                   solid ? p.backgroundColor->alpha() : 0,
                   nullptr};
    cairo_surface_t* mask = solid ? cachedShadow(v, key) : nullptr;
    if (mask) {
      // After either branch this function holds one reference of its own, which the destroy at the
      // end releases.
      cairo_surface_reference(mask);
    } else {
      mask = makeShadowMask(v, p, local, blur, margin, deviceScale, mw, mh, solid);
      if (solid) {
        key.mask = mask;
        keepShadow(v, key);
      }
    }
    cairo_save(cr);
    CGSize offset = layer.shadowOffset();
    // The mask's corner lies one margin outside the view, so it is moved back by that much along
    // with the shadow's offset.
    cairo_translate(cr, offset.width - margin, offset.height - margin);
    cairo_scale(cr, 1 / deviceScale, 1 / deviceScale);
    const UIColor& color = *layer.shadowColor();
    cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(),
                          color.alpha() * layer.shadowOpacity());
    // The mask supplies only coverage; the colour set above is painted through it.
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
  }

  cairo_surface_t* makeShadowMask(UIView& v, const UIView::Presentation& p, CGRect local,
                                  double blur, double margin, double deviceScale, int mw, int mh,
                                  bool solid) {
    const CALayer& layer = v.layer();
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
    cairo_t* mc = cairo_create(mask);
    cairo_scale(mc, deviceScale, deviceScale);
    cairo_translate(mc, margin, margin);
    if (solid) {
      roundedRectPath(mc, local, layer.cornerRadius());
      cairo_set_source_rgba(mc, 0, 0, 0, p.backgroundColor->alpha());
      cairo_fill(mc);
    } else {
      // The shadow of whatever the layer shows: its content and sublayers.
      cairo_push_group(mc);
      // Without a solid background the view and its subviews are painted once for the shadow and
      // again for the picture. Only the alpha of this first pass reaches the mask.
      drawBody(mc, v, p, local);
      cairo_pop_group_to_source(mc);
      cairo_paint(mc);
    }
    cairo_destroy(mc);
    cairo_surface_flush(mask);
    // The blur writes cairo's memory directly, hence the flush before and the mark after. Sigma is
    // converted from points to pixels: radius 4 at scale 2 gives 4.
    blurAlpha(cairo_image_surface_get_data(mask), mw, mh, cairo_image_surface_get_stride(mask),
              blur / 2 * deviceScale);
    cairo_surface_mark_dirty(mask);
    return mask;
  }

  void drawView(cairo_t* cr, UIView& v) {
    UIView::Presentation p = v.presentation();
    // The subviews are drawn from within their parent, so skipping a view skips everything under
    // it.
    if (v.isHidden() || p.alpha <= 0) return;
    cairo_save(cr);
    // The transform turns and scales about the view's centre, so the origin goes there first and
    // back to the top left corner afterwards. A view of 20 by 10 centred at 50, 50 without a
    // transform starts at 40, 45.
    cairo_translate(cr, p.center.x, p.center.y);
    cairo_matrix_t m{p.transform.a, p.transform.b,  p.transform.c,
                     p.transform.d, p.transform.tx, p.transform.ty};
    cairo_transform(cr, &m);
    cairo_translate(cr, -p.bounds.size.width / 2, -p.bounds.size.height / 2);
    drawLocal(cr, v, p);
    cairo_restore(cr);
  }

  // Draws `v` with the context already in its layer's local space.
  void drawLocal(cairo_t* cr, UIView& v, const UIView::Presentation& p) {
    const CALayer& layer = v.layer();
    CGRect local = CGRectMake(0, 0, p.bounds.size.width, p.bounds.size.height);
    CGFloat outset = layer.paintOutset();
    // A view may be skipped only if nothing can reach beyond it: subviews that are not clipped may
    // be visible even when the view is not. The rectangle is grown by the layer's outset and one
    // more unit.
    if ((layer.masksToBounds() || v.subviews().empty()) &&
        !intersectsClip(cr, CGRectInset(local, -outset - 1, -outset - 1))) {
      return;
    }
    bool group = p.alpha < 1;
    // The shadow is part of the group as well, so it fades together with the view and does not
    // show through it.
    if (group) cairo_push_group(cr);
    if (layer.shadowOpacity() > 0 && layer.shadowColor()) {
      cairo_matrix_t ctm;
      cairo_get_matrix(cr, &ctm);
      // The length of one horizontal unit in device pixels, which stays right under rotation: a
      // quarter turn at scale 2 has xx 0 and yx 2. The lower limit keeps the later division from
      // being by zero.
      double deviceScale = std::max(std::hypot(ctm.xx, ctm.yx), 1e-3);
      drawShadow(cr, v, p, local, deviceScale);
    }
    drawBody(cr, v, p, local);
    if (group) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, p.alpha);
    }
  }

  void paint(UIView& root, double scale, const std::vector<CGRect>* regions) {
    cairo_t* cr = cairo_create(surface);
    // Null means the whole canvas. An empty list would clip everything away, so renderDirty does
    // not call with one.
    if (regions) {
      for (const CGRect& r : *regions) {
        // Rounded outwards to whole pixels, before the scale is set: x 10.3 with width 5 at scale
        // 2 covers pixels 20 to 31. A clip edge inside a pixel would blend old and new content
        // there.
        double x0 = std::floor(r.origin.x * scale), y0 = std::floor(r.origin.y * scale);
        double x1 = std::ceil((r.origin.x + r.size.width) * scale);
        double y1 = std::ceil((r.origin.y + r.size.height) * scale);
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
      }
      cairo_clip(cr);
    }
    // Old pixels are erased within the clip only; drawing translucent views over the last frame
    // would make them denser each time.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    UIView::Presentation p = root.presentation();
    if (!root.isHidden() && p.alpha > 0) {
      // The root's centre and transform are left out, so its top left corner falls at 0, 0
      // wherever it sits in its own parent.
      drawLocal(cr, root, p);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
};

// A scale that is zero, negative, infinite or not a number falls back to 1.
ViewRenderer::ViewRenderer(CGFloat scale)
    : impl_(std::make_unique<Impl>()), scale_(std::isfinite(scale) && scale > 0 ? scale : 1) {}

ViewRenderer::~ViewRenderer() = default;

void ViewRenderer::renderFull(UIView& root) {
  // Layout comes first because it may change the sizes that are read next.
  root.layoutIfNeeded();
  CGRect b = root.bounds();
  impl_->ensureCanvas(static_cast<int>(std::ceil(b.size.width * scale_)),
                      static_cast<int>(std::ceil(b.size.height * scale_)));
  impl_->paint(root, scale_, nullptr);
}

std::vector<CGRect> ViewRenderer::renderDirty(UIWindow& window) {
  window.layoutIfNeeded();
  // Both layout and running animations may add dirty rectangles, so they come before the region is
  // taken; added later, they would wait for the next frame.
  UIView::invalidateAnimatingViews();
  CGRect b = window.bounds();
  bool fresh = impl_->ensureCanvas(static_cast<int>(std::ceil(b.size.width * scale_)),
                                   static_cast<int>(std::ceil(b.size.height * scale_)));
  std::vector<CGRect> dirty = window.takeDirtyRegion();
  // A new canvas has none of the old picture, so the whole window replaces the reported region.
  // The result is in window points and is empty when nothing was painted.
  if (fresh) dirty.assign(1, CGRectMake(0, 0, b.size.width, b.size.height));
  if (!dirty.empty()) impl_->paint(window, scale_, &dirty);
  return dirty;
}

int ViewRenderer::pixelWidth() const { return impl_->width; }
int ViewRenderer::pixelHeight() const { return impl_->height; }

RGBAPixel ViewRenderer::pixelAt(int x, int y) const {
  if (!impl_->surface || x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return {};
  const std::uint8_t* data = cairo_image_surface_get_data(impl_->surface);
  int stride = cairo_image_surface_get_stride(impl_->surface);
  // Cairo stores a pixel as one 32-bit word with alpha in the top byte, so reading it as a word
  // works in either byte order. The colours are still multiplied by alpha.
  std::uint32_t word;
  std::memcpy(&word, data + y * stride + x * 4, 4);
  return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 24)};
}

std::vector<std::uint8_t> ViewRenderer::rgbaPixels() const {
  std::vector<std::uint8_t> out;
  if (!impl_->surface) return out;
  // Four bytes a pixel with no padding between rows, unlike the canvas, whose rows follow cairo's
  // stride.
  out.resize(static_cast<std::size_t>(impl_->width) * impl_->height * 4);
  std::size_t i = 0;
  for (int y = 0; y < impl_->height; ++y) {
    for (int x = 0; x < impl_->width; ++x) {
      RGBAPixel p = pixelAt(x, y);
      out[i++] = p.r;
      out[i++] = p.g;
      out[i++] = p.b;
      out[i++] = p.a;
    }
  }
  return out;
}

UIImagePtr ViewRenderer::image() const {
  // There is no picture until a first render has made the canvas.
  if (!impl_->surface) return nullptr;
  std::vector<std::uint8_t> pixels = rgbaPixels();
  return UIImage::imageWithRGBA(pixels.data(), impl_->width, impl_->height, 0, true, scale_);
}

bool ViewRenderer::writePNG(const std::string& path) const {
  if (!impl_->surface) return false;
  // Encoded in memory, then written as every file the system keeps is: a temporary file,
  // flushed, renamed into place.
  std::vector<std::uint8_t> png;
  const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    // Cairo hands over the encoded data in pieces, which are collected in the vector passed as
    // closure.
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  // If encoding fails, the file at the path is not touched.
  if (cairo_surface_write_to_png_stream(impl_->surface, append, &png) != CAIRO_STATUS_SUCCESS)
    return false;
  return writeFileAtomically(path, png);
}

const std::uint8_t* ViewRenderer::nativeData() const {
  // The pointer is into the live canvas: a render at another size replaces that memory, and
  // destroying the renderer frees it.
  return impl_->surface ? cairo_image_surface_get_data(impl_->surface) : nullptr;
}

std::size_t ViewRenderer::nativeStride() const {
  return impl_->surface ? static_cast<std::size_t>(cairo_image_surface_get_stride(impl_->surface))
                        : 0;
}

UIImagePtr renderViewToImage(UIView& view, CGFloat scale) {
  // The renderer lasts for this one picture, so image and shadow caches start empty on each call.
  ViewRenderer renderer(scale);
  renderer.renderFull(view);
  return renderer.image();
}

bool writeViewPNG(UIView& view, CGFloat scale, const std::string& path) {
  ViewRenderer renderer(scale);
  renderer.renderFull(view);
  return renderer.writePNG(path);
}
