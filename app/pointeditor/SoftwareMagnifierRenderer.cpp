// The magnifier drawn on the CPU with bitmap contexts: where there is no GL, and the
// reference the GL pixels are compared with.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/pointeditor/MagnifierRenderer.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"

CGRect magnifierPixelRect(CGRect points, float contentScale, int height) {
  const float cs = contentScale;
  return CGRectMake(static_cast<float>(points.origin.x) * cs,
                    static_cast<float>(height) - static_cast<float>(points.origin.y) * cs -
                        static_cast<float>(points.size.height) * cs,
                    static_cast<float>(points.size.width) * cs,
                    static_cast<float>(points.size.height) * cs);
}

namespace {

constexpr CGBitmapInfo kRGBA = kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big;

CGContextRef makeContext(int width, int height) {
  return CGBitmapContextCreate(nullptr, static_cast<std::size_t>(width),
                               static_cast<std::size_t>(height), 8, 0,
                               CGColorSpaceCreateDeviceRGB(), kRGBA);
}

// The photo upright at its pixel size, whatever orientation it carries.
CGImageRef uprightBitmap(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return nullptr;
  if (image->imageOrientation() == UIImageOrientationUp) return image->CGImage();
  const CGSize size = image->size();
  UIGraphicsBeginImageContextWithOptions(size, false, image->scale());
  image->drawInRect(CGRectMake(0, 0, size.width, size.height));
  UIImagePtr upright = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  return upright ? upright->CGImage() : nullptr;
}

// Draws the part `source` (units of the whole image, origin top left) of the image into
// `destination` (pixels, y up), clipped to it.
void drawPart(const CGContextRef& c, const CGImageRef& image, CGRect source, CGRect destination) {
  if (!(source.size.width > 0) || !(source.size.height > 0)) return;
  const double w = destination.size.width / source.size.width;
  const double h = destination.size.height / source.size.height;
  const double x = destination.origin.x - source.origin.x * w;
  // y up: the part's bottom edge sits (1 - y - height) of the image above the image's bottom.
  const double y = destination.origin.y - (1 - source.origin.y - source.size.height) * h;
  CGContextSaveGState(c);
  CGContextClipToRect(c, destination);
  CGContextDrawImage(c, CGRectMake(x, y, w, h), image);
  CGContextRestoreGState(c);
}

class SoftwareMagnifierRenderer : public MagnifierRenderer {
 public:
  void setPhoto(const UIImagePtr& photo) override { photo_ = uprightBitmap(photo); }
  bool hasPhoto() const override { return photo_ != nullptr; }
  bool hasMask() const override { return mask_ != nullptr; }
  void setMask(const UIImagePtr& mask) override { mask_ = uprightBitmap(mask); }

  UIImagePtr render(const MagnifierFrame& f) override {
    if (f.width <= 0 || f.height <= 0) return nullptr;
    if (!frame_ || width_ != f.width || height_ != f.height) {
      frame_ = makeContext(f.width, f.height);
      layer_ = makeContext(f.width, f.height);
      maskLayer_ = makeContext(f.width, f.height);
      width_ = f.width;
      height_ = f.height;
      if (!frame_ || !layer_ || !maskLayer_) {
        frame_ = nullptr;
        return nullptr;
      }
      CGContextSetInterpolationQuality(frame_, kCGInterpolationLow);
      CGContextSetInterpolationQuality(layer_, kCGInterpolationLow);
    }
    CGContextSetRGBFillColor(frame_, 1, 1, 1, 1);
    CGContextFillRect(frame_, CGRectMake(0, 0, f.width, f.height));
    if (photo_ && !f.rc0isnull) {
      drawPart(frame_, photo_, f.rc0src, magnifierPixelRect(f.rc0, f.contentScale, f.height));
    }
    if (photo_ && mask_ && f.rctype == 1) drawMagnifier(f);
    return UIImage::imageWithCGImage(CGBitmapContextCreateImage(frame_));
  }

  void release() override {
    photo_ = nullptr;
    mask_ = nullptr;
    frame_ = layer_ = maskLayer_ = nullptr;
  }

 private:
  // The magnified photo over the frame, premultiplied "over", only where the mask stretched
  // over its square has an alpha of at least one half (weaker mask pixels count as none).
  void drawMagnifier(const MagnifierFrame& f) {
    const CGRect circle = magnifierPixelRect(f.rc2, f.contentScale, f.height);
    const CGRect all = CGRectMake(0, 0, f.width, f.height);
    CGContextClearRect(layer_, all);
    CGContextClearRect(maskLayer_, all);
    drawPart(layer_, photo_, CGRectMake(0, 0, 1, 1),
             magnifierPixelRect(f.rc1, f.contentScale, f.height));
    CGContextDrawImage(maskLayer_, circle, mask_);
    // Only the mask's square can change: walk its rows (bitmap rows run top to bottom).
    const int x0 = std::max(0, static_cast<int>(std::floor(circle.origin.x)));
    const int x1 = std::min(f.width, static_cast<int>(std::ceil(CGRectGetMaxX(circle))));
    const int top = std::max(0, f.height - static_cast<int>(std::ceil(CGRectGetMaxY(circle))));
    const int bottom = std::min(f.height, f.height - static_cast<int>(std::floor(circle.origin.y)));
    auto* out = static_cast<std::uint8_t*>(CGBitmapContextGetData(frame_));
    const auto* in = static_cast<const std::uint8_t*>(CGBitmapContextGetData(layer_));
    const auto* m = static_cast<const std::uint8_t*>(CGBitmapContextGetData(maskLayer_));
    const std::size_t stride = CGBitmapContextGetBytesPerRow(frame_);
    for (int row = top; row < bottom; ++row) {
      for (int col = x0; col < x1; ++col) {
        const std::size_t i =
            static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(col) * 4;
        const int maskAlpha = m[i + 3];
        if (maskAlpha < 128 || in[i + 3] == 0) continue;
        const int srcAlpha = in[i + 3] * maskAlpha / 255;
        for (int k = 0; k < 3; ++k) {
          out[i + k] = static_cast<std::uint8_t>(
              std::min(255, in[i + k] * maskAlpha / 255 + out[i + k] * (255 - srcAlpha) / 255));
        }
        out[i + 3] = static_cast<std::uint8_t>(
            std::min(255, srcAlpha + out[i + 3] * (255 - srcAlpha) / 255));
      }
    }
  }

  CGImageRef photo_;
  CGImageRef mask_;
  CGContextRef frame_, layer_, maskLayer_;
  int width_ = 0, height_ = 0;
};

}  // namespace

std::unique_ptr<MagnifierRenderer> makeSoftwareMagnifierRenderer() {
  return std::make_unique<SoftwareMagnifierRenderer>();
}
