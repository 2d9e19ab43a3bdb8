// The magnifier drawn on the CPU: the photo and the mask sampled as a GL texture would be
// (linear filtering, edges clamped), with the same rectangles and blending, over a few
// threads. It stands in where GL is missing and is the reference the GL pixels are held to.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/pointeditor/MagnifierRenderer.h"
#include "parallel/ParallelFor.h"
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

// RGBA premultiplied, rows top to bottom, packed.
struct Texture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  bool empty() const { return pixels.empty(); }
};

// The image upright at its pixel size in the texture layout, whatever its bitmap layout.
Texture textureFrom(const UIImagePtr& image) {
  Texture t;
  if (!image || !image->CGImage()) return t;
  const CGSize size = image->size();
  const int w = static_cast<int>(std::lround(size.width * image->scale()));
  const int h = static_cast<int>(std::lround(size.height * image->scale()));
  if (w <= 0 || h <= 0) return t;
  t.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  CGContextRef c = CGBitmapContextCreate(
      t.pixels.data(), static_cast<std::size_t>(w), static_cast<std::size_t>(h), 8,
      static_cast<std::size_t>(w) * 4, CGColorSpaceCreateDeviceRGB(),
      kCGImageAlphaPremultipliedLast | kCGBitmapByteOrder32Big);
  if (!c) return Texture{};
  // Drawn through the image context conventions (y down) so the orientation is applied.
  CGContextTranslateCTM(c, 0, h);
  CGContextScaleCTM(c, 1, -1);
  UIGraphicsPushContext(c);
  image->drawInRect(CGRectMake(0, 0, w, h));
  UIGraphicsPopContext();
  c = nullptr;
  t.width = w;
  t.height = h;
  return t;
}

// Linear filtering with clamped edges along one axis: for each frame pixel, the two texels
// it falls between and the weight (0..256) of the second.
struct AxisTaps {
  std::vector<int> first, second, weight;
};

// Frame pixels [from, to) of a destination span starting at `dest` and `destLength` long,
// showing the texture span starting at `source` and `sourceLength` long (units of the whole
// texture, `size` texels).
AxisTaps axisTaps(int from, int to, float dest, float destLength, float source, float sourceLength,
                  int size) {
  AxisTaps taps;
  const int count = std::max(0, to - from);
  taps.first.resize(static_cast<std::size_t>(count));
  taps.second.resize(static_cast<std::size_t>(count));
  taps.weight.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const float centre = static_cast<float>(from + i) + 0.5f;
    const float texel =
        (source + (centre - dest) / destLength * sourceLength) * static_cast<float>(size) - 0.5f;
    const float base = std::floor(texel);
    const int b = static_cast<int>(base);
    taps.first[static_cast<std::size_t>(i)] = std::clamp(b, 0, size - 1);
    taps.second[static_cast<std::size_t>(i)] = std::clamp(b + 1, 0, size - 1);
    taps.weight[static_cast<std::size_t>(i)] = static_cast<int>((texel - base) * 256 + 0.5f);
  }
  return taps;
}

// The filtered texel (premultiplied, 0..255 scaled by 65536) at column taps i and row taps j.
inline void sample(const Texture& tex, const AxisTaps& cols, std::size_t i, const AxisTaps& rows,
                   std::size_t j, int out[4]) {
  const std::size_t stride = static_cast<std::size_t>(tex.width) * 4;
  const std::uint8_t* r0 = tex.pixels.data() + static_cast<std::size_t>(rows.first[j]) * stride;
  const std::uint8_t* r1 = tex.pixels.data() + static_cast<std::size_t>(rows.second[j]) * stride;
  const std::size_t c0 = static_cast<std::size_t>(cols.first[i]) * 4;
  const std::size_t c1 = static_cast<std::size_t>(cols.second[i]) * 4;
  const int wx = cols.weight[i], wy = rows.weight[j];
  for (int k = 0; k < 4; ++k) {
    const int top = r0[c0 + k] * (256 - wx) + r0[c1 + k] * wx;
    const int bottom = r1[c0 + k] * (256 - wx) + r1[c1 + k] * wx;
    out[k] = top * (256 - wy) + bottom * wy;
  }
}

inline std::uint8_t toByte(int scaled) {
  return static_cast<std::uint8_t>(std::clamp((scaled + 32768) >> 16, 0, 255));
}

// A rectangle in view points as pixels of the frame, y down.
struct PixelRect {
  float x, y, w, h;
};
PixelRect pixelsOf(CGRect r, float cs) {
  return {static_cast<float>(r.origin.x) * cs, static_cast<float>(r.origin.y) * cs,
          static_cast<float>(r.size.width) * cs, static_cast<float>(r.size.height) * cs};
}

class SoftwareMagnifierRenderer : public MagnifierRenderer {
 public:
  void setPhoto(const UIImagePtr& photo) override {
    photo_ = textureFrom(photo);
    ++photoSerial_;
  }
  bool hasPhoto() const override { return !photo_.empty(); }
  bool hasMask() const override { return !mask_.empty(); }
  void setMask(const UIImagePtr& mask) override { mask_ = textureFrom(mask); }

  UIImagePtr render(const MagnifierFrame& f) override {
    if (f.width <= 0 || f.height <= 0) return nullptr;
    if (static_cast<std::int64_t>(f.width) * f.height > kCGImageMaxPixels) return nullptr;
    const PixelRect photoRect = pixelsOf(f.rc0, f.contentScale);
    const PixelRect magnified = pixelsOf(f.rc1, f.contentScale);
    const PixelRect circle = pixelsOf(f.rc2, f.contentScale);
    const bool drawPhoto = hasPhoto() && !f.rc0isnull && f.rc0src.size.width > 0 &&
                           f.rc0src.size.height > 0 && photoRect.w > 0 && photoRect.h > 0;
    const bool drawMagnifier = hasPhoto() && hasMask() && f.rctype == 1 && magnified.w > 0 &&
                               magnified.h > 0 && circle.w > 0 && circle.h > 0;
    // The frame pixels whose centres each rectangle covers.
    auto span = [](float start, float length, int limit, int* from, int* to) {
      *from = std::clamp(static_cast<int>(std::ceil(start - 0.5f)), 0, limit);
      *to = std::clamp(static_cast<int>(std::ceil(start + length - 0.5f)), *from, limit);
    };
    Layer photo, lens;
    if (drawPhoto) {
      span(photoRect.x, photoRect.w, f.width, &photo.x0, &photo.x1);
      span(photoRect.y, photoRect.h, f.height, &photo.y0, &photo.y1);
      const CGRect src = f.rc0src;
      photo.cols =
          axisTaps(photo.x0, photo.x1, photoRect.x, photoRect.w, static_cast<float>(src.origin.x),
                   static_cast<float>(src.size.width), photo_.width);
      photo.rows =
          axisTaps(photo.y0, photo.y1, photoRect.y, photoRect.h, static_cast<float>(src.origin.y),
                   static_cast<float>(src.size.height), photo_.height);
    }
    if (drawMagnifier) {
      int cx0, cx1, cy0, cy1;
      span(magnified.x, magnified.w, f.width, &lens.x0, &lens.x1);
      span(magnified.y, magnified.h, f.height, &lens.y0, &lens.y1);
      span(circle.x, circle.w, f.width, &cx0, &cx1);
      span(circle.y, circle.h, f.height, &cy0, &cy1);
      lens.x0 = std::max(lens.x0, cx0);
      lens.x1 = std::max(lens.x0, std::min(lens.x1, cx1));
      lens.y0 = std::max(lens.y0, cy0);
      lens.y1 = std::max(lens.y0, std::min(lens.y1, cy1));
      lens.cols = axisTaps(lens.x0, lens.x1, magnified.x, magnified.w, 0, 1, photo_.width);
      lens.rows = axisTaps(lens.y0, lens.y1, magnified.y, magnified.h, 0, 1, photo_.height);
      lens.maskCols = axisTaps(lens.x0, lens.x1, circle.x, circle.w, 0, 1, mask_.width);
      lens.maskRows = axisTaps(lens.y0, lens.y1, circle.y, circle.h, 0, 1, mask_.height);
    }
    const std::size_t stride = static_cast<std::size_t>(f.width) * 4;
    // The photo under the magnifier only changes with zoom, pan or a new photo: while a
    // point is dragged it is kept and only the circle is drawn again.
    const BaseKey key{f.width, f.height, f.contentScale, f.rc0, f.rc0src, drawPhoto, photoSerial_};
    if (!(key == baseKey_) || base_.empty()) {
      base_.assign(stride * static_cast<std::size_t>(f.height), 255);
      if (drawPhoto) {
        parallel::parallelFor(photo.y1 - photo.y0, 64, [&](long begin, long end) {
          for (long row = photo.y0 + begin; row < photo.y0 + end; ++row) {
            drawRow(base_.data() + static_cast<std::size_t>(row) * stride, static_cast<int>(row),
                    photo);
          }
        });
      }
      baseKey_ = key;
    }
    auto frame = std::make_shared<std::vector<std::uint8_t>>(base_);
    if (drawMagnifier) {
      for (int row = lens.y0; row < lens.y1; ++row) {
        maskRow(frame->data() + static_cast<std::size_t>(row) * stride, row, lens);
      }
    }
    // Every pixel is opaque (white below everything), which lets the view copy it straight.
    auto bitmap = std::make_shared<CGImage>(static_cast<std::size_t>(f.width),
                                            static_cast<std::size_t>(f.height), stride, frame,
                                            frame->data(), kCGImageAlphaNoneSkipLast);
    return UIImage::imageWithCGImage(bitmap);
  }

  void release() override {
    photo_ = Texture{};
    mask_ = Texture{};
    base_.clear();
    base_.shrink_to_fit();
    ++photoSerial_;
  }

 private:
  // Where one draw lands in the frame and the taps it samples with.
  struct Layer {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    AxisTaps cols, rows, maskCols, maskRows;
  };

  // The photo's part into its rectangle, blending off: its pixels replace the frame's.
  void drawRow(std::uint8_t* line, int row, const Layer& l) const {
    if (row < l.y0 || row >= l.y1) return;
    const auto j = static_cast<std::size_t>(row - l.y0);
    int c[4];
    for (int x = l.x0; x < l.x1; ++x) {
      sample(photo_, l.cols, static_cast<std::size_t>(x - l.x0), l.rows, j, c);
      std::uint8_t* p = line + static_cast<std::size_t>(x) * 4;
      for (int k = 0; k < 4; ++k) p[k] = toByte(c[k]);
    }
  }

  // The whole photo into its rectangle where the mask stretched over the circle's square has
  // an alpha of at least one half: colour times mask alpha, premultiplied "over" the frame.
  void maskRow(std::uint8_t* line, int row, const Layer& l) const {
    if (row < l.y0 || row >= l.y1) return;
    const auto j = static_cast<std::size_t>(row - l.y0);
    int c[4], m[4];
    for (int x = l.x0; x < l.x1; ++x) {
      const auto i = static_cast<std::size_t>(x - l.x0);
      sample(mask_, l.maskCols, i, l.maskRows, j, m);
      const int alpha = toByte(m[3]);
      if (alpha < 128) continue;
      sample(photo_, l.cols, i, l.rows, j, c);
      std::uint8_t* p = line + static_cast<std::size_t>(x) * 4;
      for (int k = 0; k < 4; ++k) {
        const int source = k < 3 ? toByte(c[k]) : 255;
        p[k] = static_cast<std::uint8_t>(
            std::min(255, (source * alpha + p[k] * (255 - alpha) + 127) / 255));
      }
    }
  }

  // What the kept photo layer was drawn from.
  struct BaseKey {
    int width = 0, height = 0;
    float contentScale = 0;
    CGRect rc0{}, rc0src{};
    bool drawn = false;
    unsigned serial = 0;
    bool operator==(const BaseKey& o) const {
      return width == o.width && height == o.height && contentScale == o.contentScale &&
             CGRectEqualToRect(rc0, o.rc0) && CGRectEqualToRect(rc0src, o.rc0src) &&
             drawn == o.drawn && serial == o.serial;
    }
  };

  Texture photo_;
  Texture mask_;
  unsigned photoSerial_ = 0;
  std::vector<std::uint8_t> base_;
  BaseKey baseKey_;
};

}  // namespace

std::unique_ptr<MagnifierRenderer> makeSoftwareMagnifierRenderer() {
  return std::make_unique<SoftwareMagnifierRenderer>();
}
