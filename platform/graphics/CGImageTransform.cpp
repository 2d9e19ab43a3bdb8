#include "platform/graphics/CGImageTransform.h"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

static_assert(std::endian::native == std::endian::little,
              "the renderer's native words are read as bytes B, G, R, A");

namespace {

// Bands of rows small enough to spread over a few cores and to keep each band's scratch in
// cache-friendly sizes, large enough that the per-band set-up does not show.
constexpr long kRowsPerBand = 64;

bool finite(CGAffineTransform t) {
  return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
         std::isfinite(t.tx) && std::isfinite(t.ty);
}

bool finite(CGRect r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

cairo_filter_t filterFor(CGInterpolationQuality quality) {
  switch (quality) {
    case kCGInterpolationNone:
      return CAIRO_FILTER_NEAREST;
    case kCGInterpolationLow:
      return CAIRO_FILTER_FAST;
    case kCGInterpolationMedium:
      return CAIRO_FILTER_BILINEAR;
    default:
      return CAIRO_FILTER_GOOD;
  }
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Bytes R, G, B, A read as a little-endian word and the renderer's B, G, R, A differ only in
// the places of red and blue.
inline std::uint32_t swapRedBlue(std::uint32_t v) {
  return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

// R, G, B, A bytes to the renderer's native 0xAARRGGBB words (little-endian: B, G, R, A).
void convertRows(const std::uint8_t* from, std::size_t fromStride, std::uint8_t* to,
                 std::size_t toStride, int width, int rows, bool opaque) {
  const std::uint32_t alpha = opaque ? 0xFF000000u : 0;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* s = from + static_cast<std::size_t>(y) * fromStride;
    std::uint8_t* d = to + static_cast<std::size_t>(y) * toStride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, s + static_cast<std::size_t>(x) * 4, 4);
      v = swapRedBlue(v) | alpha;
      std::memcpy(d + static_cast<std::size_t>(x) * 4, &v, 4);
    }
  }
}

}  // namespace

CGImageRef CGImageCreateByDrawingTransformed(const CGImageRef& image, CGRect rect,
                                             CGAffineTransform transform, std::size_t width,
                                             std::size_t height, CGInterpolationQuality quality,
                                             const CGBandRunner& runner) {
  if (!image || !finite(transform) || !finite(rect)) return nullptr;
  rect = CGRectStandardize(rect);
  std::uint8_t* out = nullptr;
  CGImageRef result = CGImageCreateBlank(width, height, kCGImageAlphaPremultipliedLast, &out);
  if (!result) return nullptr;
  if (CGRectIsEmpty(rect)) return result;
  auto run = [&](long count, const std::function<void(long, long)>& fn) {
    if (runner && count > 1) {
      runner(count, fn);
    } else {
      fn(0, count);
    }
  };

  // The renderer reads only its native words: the source converted once, in bands of rows.
  const int iw = static_cast<int>(image->width()), ih = static_cast<int>(image->height());
  const bool opaque = image->isOpaque();
  const std::size_t sourceStride = static_cast<std::size_t>(iw) * 4;
  std::unique_ptr<std::uint8_t, decltype(&std::free)> source(
      static_cast<std::uint8_t*>(std::malloc(sourceStride * static_cast<std::size_t>(ih))),
      &std::free);
  if (!source) return nullptr;
  const long sourceBands = (ih + kRowsPerBand - 1) / kRowsPerBand;
  run(sourceBands, [&](long first, long last) {
    for (long band = first; band < last; ++band) {
      const int y0 = static_cast<int>(band * kRowsPerBand);
      const int rows = static_cast<int>(std::min<long>(kRowsPerBand, ih - y0));
      convertRows(image->row(static_cast<std::size_t>(y0)), image->bytesPerRow(),
                  source.get() + static_cast<std::size_t>(y0) * sourceStride, sourceStride, iw,
                  rows, opaque);
    }
  });

  // Image pixels (rows top first) -> user space (y-up) -> bitmap (y-up) -> device (y-down).
  CGAffineTransform toDevice =
      CGAffineTransformMake(rect.size.width / iw, 0, 0, -rect.size.height / ih, rect.origin.x,
                            rect.origin.y + rect.size.height);
  toDevice = CGAffineTransformConcat(toDevice, transform);
  toDevice = CGAffineTransformConcat(
      toDevice, CGAffineTransformMake(1, 0, 0, -1, 0, static_cast<double>(height)));
  const cairo_filter_t filter = filterFor(quality);
  const cairo_format_t sourceFormat = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  const std::size_t outStride = width * 4;
  std::atomic<bool> failed{false};

  // Each band draws straight into its rows of the result as the renderer's words, then turns
  // them into R, G, B, A bytes in place. Each reads the source through a surface of its own:
  // the renderer's reference counts on one shared surface are not safe across threads.
  const long bands = (static_cast<long>(height) + kRowsPerBand - 1) / kRowsPerBand;
  run(bands, [&](long first, long last) {
    for (long band = first; band < last && !failed; ++band) {
      const int y0 = static_cast<int>(band * kRowsPerBand);
      const int rows =
          static_cast<int>(std::min<long>(kRowsPerBand, static_cast<long>(height) - y0));
      std::uint8_t* rowsOut = out + static_cast<std::size_t>(y0) * outStride;
      Surface target(cairo_image_surface_create_for_data(rowsOut, CAIRO_FORMAT_ARGB32,
                                                         static_cast<int>(width), rows,
                                                         static_cast<int>(outStride)));
      Surface reader(cairo_image_surface_create_for_data(source.get(), sourceFormat, iw, ih,
                                                         static_cast<int>(sourceStride)));
      if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS ||
          cairo_surface_status(reader.get()) != CAIRO_STATUS_SUCCESS) {
        failed = true;
        return;
      }
      cairo_t* cr = cairo_create(target.get());
      cairo_matrix_t m;
      cairo_matrix_init(&m, toDevice.a, toDevice.b, toDevice.c, toDevice.d, toDevice.tx,
                        toDevice.ty - y0);
      cairo_set_matrix(cr, &m);
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(reader.get());
      // Padding keeps the edge pixels solid under interpolation; the rectangle cuts them.
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
      cairo_pattern_set_filter(pattern, filter);
      cairo_set_source(cr, pattern);
      cairo_rectangle(cr, 0, 0, iw, ih);
      cairo_fill(cr);
      cairo_pattern_destroy(pattern);
      const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
      cairo_destroy(cr);
      cairo_surface_flush(target.get());
      if (!ok) {
        failed = true;
        return;
      }
      // Rows are whole words (the stride is width * 4), so the band is one run of words.
      auto* words = reinterpret_cast<std::uint32_t*>(rowsOut);
      const std::size_t count = static_cast<std::size_t>(rows) * width;
      for (std::size_t i = 0; i < count; ++i) words[i] = swapRedBlue(words[i]);
    }
  });
  if (failed) return nullptr;
  return result;
}
