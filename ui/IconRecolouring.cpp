/*
 * Recolours icons pixel by pixel and draws an icon over a disc. The three recolouring functions
 * pass a per-pixel change to recolour, which unpacks the image, applies the change in place and
 * wraps the same buffer in a new image. They take the red channel as the grey level, so coloured
 * icons lose their other channels. drawIconOnCircle works separately, through a bitmap context.
 */
#include "ui/IconRecolouring.h"

#include <algorithm>

#include "faceswap/RGBABuffer.h"
#include "platform/graphics/CGContext.h"

namespace {

// The icon's pixels (upright, flipped both ways), rewritten by `change`, as a new image that
// owns them.
template <typename Change>
UIImagePtr recolour(const UIImagePtr& image, Change change) {
  RGBABuffer buffer;
  if (!image || imageToRGBA(image, &buffer, 1) != 0 || !buffer.pixels) return nullptr;
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.pixels);
  std::size_t count = static_cast<std::size_t>(buffer.width) * buffer.height;
  for (std::size_t i = 0; i < count; ++i) change(bytes + i * 4);
  UIImagePtr result = imageFromRGBA(buffer, 1, 1);
  // On success the new image owns the pixels, so they are freed here only when none was made.
  if (!result) freeRGBAData(nullptr, buffer.pixels);
  return result;
}

std::uint8_t channel(int colour, int scale) {
  // Out-of-range colours are clamped so the result stays a valid premultiplied pixel.
  colour = std::clamp(colour, 0, 255);
  // For example, 200 at scale 128 gives 25600 / 255 = 100. The result never exceeds scale, as
  // premultiplied colour requires when scale is the alpha.
  return static_cast<std::uint8_t>(colour * scale / 255);
}

}  // namespace

UIImagePtr invertIconGray(const UIImagePtr& image) {
  return recolour(image, [](std::uint8_t* p) {
    std::uint8_t v = static_cast<std::uint8_t>(255 - p[0]);
    p[0] = p[1] = p[2] = p[3] = v;
  });
}

UIImagePtr tintIconMask(const UIImagePtr& image, int r, int g, int b) {
  return recolour(image, [=](std::uint8_t* p) {
    // Taken before p[0] is overwritten. With R = 55, k is 200, and the colour (236, 88, 78)
    // becomes (185, 69, 61) with alpha 200.
    int k = 255 - p[0];
    p[0] = channel(r, k);
    p[1] = channel(g, k);
    p[2] = channel(b, k);
    p[3] = static_cast<std::uint8_t>(k);
  });
}

UIImagePtr multiplyIconColor(const UIImagePtr& image, int r, int g, int b) {
  return recolour(image, [=](std::uint8_t* p) {
    // Copied first, because p[0] changes before the other channels need it.
    int c = p[0];
    p[0] = channel(r, c);
    p[1] = channel(g, c);
    p[2] = channel(b, c);
  });
}

UIImagePtr drawIconOnCircle(const UIImagePtr& image, int width, int height, int iconWidth,
                            int iconHeight) {
  if (width <= 0 || height <= 0) return nullptr;
  CGContextRef context = CGBitmapContextCreate(
      nullptr, static_cast<std::size_t>(width), static_cast<std::size_t>(height), 8, 0,
      CGColorSpaceCreateDeviceRGB(), kCGBitmapByteOrder32Big | kCGImageAlphaPremultipliedLast);
  if (!context) return nullptr;
  CGContextSetShouldAntialias(context, true);
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  // Leaves a rim of 5 pixels at the sides: width 60 gives radius 25, and widths up to 10 get no
  // disc.
  float radius = static_cast<float>(width * 0.5 - 5);
  if (radius > 0) {
    CGContextSetRGBFillColor(context, 148 / 255.0, 0, 211 / 255.0, 1);
    CGContextFillEllipseInRect(context, CGRectMake(width / 2.0 - radius, height / 2.0 - radius,
                                                   2.0 * radius, 2.0 * radius));
  }
  if (image && image->CGImage()) {
    CGContextDrawImage(
        context,
        CGRectMake((width - iconWidth) / 2, (height - iconHeight) / 2, iconWidth, iconHeight),
        image->CGImage());
  }
  CGImageRef drawn = CGBitmapContextCreateImage(context);
  // At scale 2, a 60 x 60 bitmap measures 30 x 30 points.
  return UIImage::imageWithCGImage(drawn, 2, UIImageOrientationUp);
}
