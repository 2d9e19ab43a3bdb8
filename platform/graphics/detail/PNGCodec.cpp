// PNG through libpng's simplified interface, which folds grey, palette, 16-bit and tRNS
// sources into 8-bit RGBA and keeps its longjmp error handling to itself.

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/graphics/detail/ImageCodecs.h"

namespace platform_detail {

DecodedImage decodePNG(const std::uint8_t* bytes, std::size_t length, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes, length)) {
    error = std::string("PNG data could not be decoded: ") + image.message;
    png_image_free(&image);
    return {};
  }
  const std::string tooLarge = checkImageSize(image.width, image.height);
  if (!tooLarge.empty()) {
    png_image_free(&image);
    error = tooLarge;
    DecodedImage refused;
    refused.tooLarge = true;
    return refused;
  }
  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  // 16-bit files without gAMA/sRGB are sRGB-encoded in practice; taking them as linear would
  // brighten every such picture. (Set here: begin_read clears the flags.)
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  const std::size_t w = image.width, h = image.height;
  auto* pixels = static_cast<std::uint8_t*>(std::malloc(w * h * 4));
  if (!pixels) {
    png_image_free(&image);
    error = "not enough memory to decode the PNG image";
    return {};
  }
  if (!png_image_finish_read(&image, nullptr, pixels, static_cast<png_int_32>(w * 4), nullptr)) {
    error = std::string("PNG data could not be decoded: ") + image.message;
    std::free(pixels);
    png_image_free(&image);
    return {};
  }
  png_image_free(&image);
  if (hasAlpha) {
    for (std::size_t i = 0; i < w * h; ++i) {
      std::uint8_t* p = pixels + 4 * i;
      const unsigned a = p[3];
      if (a == 255) continue;
      p[0] = static_cast<std::uint8_t>((p[0] * a + 127) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * a + 127) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * a + 127) / 255);
    }
  }
  std::shared_ptr<const void> owner(pixels, [](const void* p) { std::free(const_cast<void*>(p)); });
  DecodedImage result;
  result.image = std::make_shared<const CGImage>(
      w, h, w * 4, std::move(owner), pixels,
      hasAlpha ? kCGImageAlphaPremultipliedLast : kCGImageAlphaNoneSkipLast);
  return result;
}

bool encodePNG(const std::uint8_t* rgba, int width, int height, bool opaque,
               std::vector<std::uint8_t>& out) {
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const int channels = opaque ? 3 : 4;
  std::vector<std::uint8_t> straight(w * h * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < w * h; ++i) {
    const std::uint8_t* p = rgba + 4 * i;
    std::uint8_t* q = straight.data() + channels * i;
    const unsigned a = p[3];
    if (opaque || a == 255) {
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    } else if (a == 0) {
      q[0] = q[1] = q[2] = 0;
    } else {
      for (int k = 0; k < 3; ++k)
        q[k] = static_cast<std::uint8_t>(std::min(255u, (p[k] * 255u + a / 2) / a));
    }
    if (!opaque) q[3] = p[3];
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  const png_int_32 stride = static_cast<png_int_32>(w * static_cast<std::size_t>(channels));
  // Compressing is most of the work, so it runs once into a buffer of half the raw size, which
  // screens and drawn art fit in many times over; only a picture that compresses worse is
  // written a second time, into the size the first attempt reported.
  out.resize(straight.size() / 2 + 1024);
  for (int attempt = 0; attempt < 2; ++attempt) {
    png_alloc_size_t size = out.size();
    if (png_image_write_to_memory(&image, out.data(), &size, 0, straight.data(), stride, nullptr)) {
      out.resize(size);
      return true;
    }
    // An unchanged size means an error rather than a buffer too small.
    if (size <= out.size()) break;
    out.resize(size);
  }
  out.clear();
  return false;
}

}  // namespace platform_detail
