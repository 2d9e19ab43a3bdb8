/*
 * Converts a picture's R, G, B, A bytes into the 32-bit words cairo draws from, in a fresh buffer
 * whose lifetime is tied to the returned surface. pixman does the conversion when the source is
 * aligned to words; otherwise a plain loop writes the same words.
 */
#include "platform/graphics/detail/CGImageCairo.h"

#include <pixman.h>

#include <cstdint>
#include <cstdlib>

namespace platform_detail {

cairo_surface_t* cairoSurfaceFromImage(const CGImage& image) {
  const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
  const bool opaque = image.isOpaque();
  const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
  const int dstStride = cairo_format_stride_for_width(format, w);
  // cairo reports a stride of -1 for a width it cannot handle, which must not reach the size
  // computation below.
  if (w <= 0 || h <= 0 || dstStride <= 0) return nullptr;
  // Every pixel is written below, so the buffer is not cleared first: a cleared one costs a
  // pass over the whole picture, and the video editor draws frames many times a second.
  auto* dst = static_cast<std::uint8_t*>(
      std::malloc(static_cast<std::size_t>(dstStride) * static_cast<std::size_t>(h)));
  if (!dst) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(dst, format, w, h, dstStride);
  // cairo identifies user data by the key's address, hence the static. Once attached, the buffer
  // is freed along with the surface.
  static cairo_user_data_key_t ownedPixels;
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface, &ownedPixels, dst, std::free) != CAIRO_STATUS_SUCCESS) {
    // The buffer was never attached on this path, so destroying the surface leaves it to be freed
    // by hand.
    cairo_surface_destroy(surface);
    std::free(dst);
    return nullptr;
  }
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(image.pixels()) % 4 == 0 && image.bytesPerRow() % 4 == 0;
  pixman_image_t* src = nullptr;
  pixman_image_t* out = nullptr;
  if (aligned) {
    // pixman only reads the source for a SRC composite.
    src = pixman_image_create_bits(
        opaque ? PIXMAN_x8b8g8r8 : PIXMAN_a8b8g8r8, w, h,
        reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(image.pixels())),
        static_cast<int>(image.bytesPerRow()));
    out = pixman_image_create_bits(opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, w, h,
                                   reinterpret_cast<std::uint32_t*>(dst), dstStride);
  }
  if (src && out) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, out, 0, 0, 0, 0, 0, 0, w, h);
  } else {
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* s = image.row(static_cast<std::size_t>(y));
      auto* d = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dstStride);
      // Bytes 10, 20, 30, FF (hex) become the word FF102030.
      for (int x = 0; x < w; ++x, s += 4)
        d[x] = (std::uint32_t{opaque ? std::uint8_t{255} : s[3]} << 24) |
               (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
    }
  }
  if (src) pixman_image_unref(src);
  if (out) pixman_image_unref(out);
  // The pixels were written without cairo's knowledge, so it must be told to drop anything it
  // holds about them.
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace platform_detail
