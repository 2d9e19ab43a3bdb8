#include "faceswap/FaceTransfer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "faceswap/AreaResize.h"
#include "faceswap/FaceAlign.h"
#include "faceswap/FaceOutline.h"
#include "faceswap/LinearResize.h"
#include "faceswap/MLSWarp.h"
#include "faceswap/ParallelFor.h"
#include "faceswap/PathInterpolation.h"
#include "faceswap/RGBABuffer.h"
#include "faceswap/TransferRegion.h"
#include "faceswap/WarpAffineWindow.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIGraphics.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A pixel buffer that frees its bytes unless handed over.
class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() { std::free(buffer.pixels); }
  RGBABuffer release() {
    RGBABuffer out = buffer;
    buffer = {};
    return out;
  }
  std::size_t count() const {
    return static_cast<std::size_t>(buffer.width) * static_cast<std::size_t>(buffer.height);
  }
  RGBABuffer buffer;
};

// The image's pixels as they are seen (orientation applied). Images inside the engine are
// upright already; one that is not is redrawn rather than read sideways.
bool readUpright(const UIImagePtr& image, OwnedBuffer& out) {
  if (!image || !image->CGImage()) return false;
  if (image->imageOrientation() == UIImageOrientationUp)
    return imageToRGBA(image, &out.buffer, 0) == 0 && out.buffer.pixels;
  const CGSize size = image->size();
  const auto w = static_cast<std::int32_t>(size.width * image->scale());
  const auto h = static_cast<std::int32_t>(size.height * image->scale());
  allocImageBuffer(&out.buffer, w, h);
  if (!out.buffer.pixels) return false;
  CGContextRef context = bitmapContextForBuffer(out.buffer);
  if (!context) return false;
  CGContextTranslateCTM(context, 0, h);
  CGContextScaleCTM(context, 1, -1);
  UIGraphicsPushContext(context);
  image->drawInRect(CGRectMake(0, 0, w, h));
  UIGraphicsPopContext();
  return true;
}

bool pointsAreFinite(const mm& points, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(points.x[i]) || !std::isfinite(points.y[i])) return false;
  return true;
}

// An upright image's pixels as RGBA words: its own rows when it is stored upright (no copy),
// else a redrawn copy.
struct UprightPixels {
  OwnedBuffer copy;
  const std::uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  std::size_t stride = 0;  // words from one row to the next
};

bool viewUpright(const UIImagePtr& image, UprightPixels& out) {
  if (!image || !image->CGImage()) return false;
  const CGImage& raw = *image->CGImage();
  if (image->imageOrientation() == UIImageOrientationUp && raw.bytesPerRow() % 4 == 0 &&
      reinterpret_cast<std::uintptr_t>(raw.row(0)) % 4 == 0 && raw.width() > 0 &&
      raw.height() > 0) {
    out.pixels = reinterpret_cast<const std::uint32_t*>(raw.row(0));
    out.width = static_cast<int>(raw.width());
    out.height = static_cast<int>(raw.height());
    out.stride = raw.bytesPerRow() / 4;
    return true;
  }
  if (!readUpright(image, out.copy)) return false;
  out.pixels = out.copy.buffer.pixels;
  out.width = out.copy.buffer.width;
  out.height = out.copy.buffer.height;
  out.stride = static_cast<std::size_t>(out.width);
  return true;
}

// Draws the face through the alignment transform as a bitmap context would with high-quality
// interpolation: every target pixel centre is taken back through the transform into the face
// image and sampled bilinearly, premultiplied, transparent beyond the face image's edges. A face
// shrunk by the alignment is first reduced by area averaging so that it does not alias. Only
// the pixels of `out`, the rectangle `rect` of the base's frame, are drawn, and of those only
// the columns `columns` gives each row; the others are transparent.
void drawFaceWindow(cv::Mat& out, const PixelRect& rect, int H, const UprightPixels& facePixels,
                    CGAffineTransform transform, const std::vector<ColumnSpan>& columns) {
  const double fw = facePixels.width, fh = facePixels.height;
  cv::Mat face(facePixels.height, facePixels.width, CV_8UC4,
               const_cast<std::uint32_t*>(facePixels.pixels), facePixels.stride * 4);
  // Target pixel (i, j) has its centre at (i + 0.5, H - j - 0.5) in the target's y-up space;
  // the inverse transform takes it to the face's y-up space, where face pixel (u, v) has its
  // centre at (u + 0.5, fh - v - 0.5).
  const CGAffineTransform inverse = CGAffineTransformInvert(transform);
  const double scale = std::sqrt(std::fabs(transform.a * transform.d - transform.b * transform.c));
  cv::Mat reduced;
  if (scale < 0.8 && scale > 0) {
    const int w = std::max(1, static_cast<int>(std::lround(fw * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(fh * scale)));
    cv::resize(face, reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    face = reduced;
  }
  const double sx = face.cols / fw, sy = face.rows / fh;
  // (i, j) -> y-up target point (i + 0.5, H - j - 0.5) -> face y-up (X, Y) by `inverse` ->
  // face pixel (X * sx - 0.5, (fh - Y) * sy - 0.5).
  const double a = inverse.a, b = inverse.b, c = inverse.c, d = inverse.d;
  const double tx = inverse.tx, ty = inverse.ty;
  // X = a*xu + c*yu + tx, Y = b*xu + d*yu + ty with xu = i + 0.5, yu = H - j - 0.5.
  const double X0 = a * 0.5 + c * (H - 0.5) + tx;  // X at (i, j) = X0 + a*i - c*j
  const double Y0 = b * 0.5 + d * (H - 0.5) + ty;  // Y at (i, j) = Y0 + b*i - d*j
  const cv::Matx23d map(a * sx, -c * sx, X0 * sx - 0.5, -b * sy, d * sy, (fh - Y0) * sy - 0.5);
  warpAffineWindow(face, out, cv::Point(rect.x, rect.y), map, columns);
}

// The face drawn into `window`; when OpenCV, memory or threads fail it stays transparent, as
// the face layer does when no context can be made for it.
void drawAlignedFace(const RGBABuffer& window, const PixelRect& rect, int H,
                     const UprightPixels& facePixels, CGAffineTransform transform,
                     const std::vector<ColumnSpan>& columns) {
  cv::Mat out(window.height, window.width, CV_8UC4, window.pixels);
  try {
    drawFaceWindow(out, rect, H, facePixels, transform, columns);
  } catch (const std::exception&) {
    out.setTo(cv::Scalar::all(0));
  }
}

// The closed Catmull-Rom loop through the mask outline, in the base's Core Graphics space
// (y up, `height` rows).
std::optional<BezierPath> maskPath(const mm& outline, int height) {
  std::vector<CGPoint> points;
  points.reserve(27);
  const float top = static_cast<float>(height - 1);
  for (int i = 0; i < 27; ++i) points.push_back({outline.x[i], top - outline.y[i]});
  return interpolateCGPointsWithCatmullRom(points, true, 1.0f);
}

// The pixels the path can touch, widened by `margin`, within the W x H picture. The curves
// lie inside the hull of their control points.
PixelRect pathPixels(const BezierPath& path, int W, int H, int margin) {
  const CGRect box = path.controlBounds();
  if (CGRectIsNull(box)) return {};
  const double minX = box.origin.x, maxX = box.origin.x + box.size.width;
  const double minY = box.origin.y, maxY = box.origin.y + box.size.height;
  // Rows counted from the top: y up becomes H - y.
  auto clampTo = [](double v, int hi) {
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(hi)));
  };
  const int x0 = clampTo(std::floor(minX) - margin, W), x1 = clampTo(std::ceil(maxX) + margin, W);
  const int y0 = clampTo(std::floor(H - maxY) - margin, H);
  const int y1 = clampTo(std::ceil(H - minY) + margin, H);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

void fillPath(const CGContextRef& context, const BezierPath& path) {
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  CGContextSetRGBFillColor(context, 1, 0, 0, 1);
  CGContextBeginPath(context);
  for (const BezierPathElement& e : path.elements) {
    switch (e.kind) {
      case BezierPathElement::Kind::MoveTo:
        CGContextMoveToPoint(context, e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::CurveTo:
        CGContextAddCurveToPoint(context, e.control1.x, e.control1.y, e.control2.x, e.control2.y,
                                 e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::Close:
        CGContextClosePath(context);
        break;
    }
  }
  CGContextFillPath(context);
}

// True when a context over `rect` with its origin moved by (-rect.x, -rect.y) pixels places
// every point of the path at the same fixed-point device position as a context over the whole
// picture, less exactly that shift. Each context forms its device coordinates by one sum from
// the point (x, H - y against x - rect.x, (H - rect.y) - y) and rounds them to 1/256 of a
// pixel; from there the rasteriser works in whole fixed-point steps relative to the points, so
// the filled pixels are then the same, only shifted. The sums round differently in rare cases
// (a point very close to a rounding step); those are drawn over the whole picture.
bool shiftIsExact(const BezierPath& path, int H, const PixelRect& rect) {
  auto fixedPoint = [](double v) { return std::nearbyint(v * 256); };
  auto exact = [&](CGPoint p) {
    const volatile double wholeX = p.x;
    const volatile double partX = p.x + static_cast<double>(-rect.x);
    const volatile double wholeY = -p.y + static_cast<double>(H);
    const volatile double partY = -p.y + static_cast<double>(H - rect.y);
    return fixedPoint(wholeX) - 256.0 * rect.x == fixedPoint(partX) &&
           fixedPoint(wholeY) - 256.0 * rect.y == fixedPoint(partY);
  };
  for (const BezierPathElement& e : path.elements) {
    if (e.kind == BezierPathElement::Kind::Close) continue;
    if (!exact(e.point)) return false;
    if (e.kind == BezierPathElement::Kind::CurveTo && (!exact(e.control1) || !exact(e.control2)))
      return false;
  }
  return true;
}

// Only which mask pixels are set is read. Drawn in cairo's own word order (the same
// premultiplied values as RGBA, the bytes swapped) the fill goes straight into the buffer,
// without a shadow picture to clear, fill from the buffer and copy back.
CGContextRef maskContextForBuffer(const RGBABuffer& buffer) {
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (!space || !buffer.pixels || buffer.width <= 0 || buffer.height <= 0) return nullptr;
  const auto width = static_cast<std::size_t>(buffer.width);
  return CGBitmapContextCreate(buffer.pixels, width, static_cast<std::size_t>(buffer.height), 8,
                               width * 4, space,
                               kCGBitmapByteOrder32Little | kCGImageAlphaPremultipliedFirst);
}

// Fills the mask path red into `window` (zeroed, covering `rect` of the W x H picture) as a
// context over the whole picture would. When a point would land differently through the
// shifted origin, the whole picture is drawn and the window copied out of it.
void drawMask(const RGBABuffer& window, const PixelRect& rect, int W, int H,
              const BezierPath& path) {
  if (shiftIsExact(path, H, rect)) {
    CGContextRef context = maskContextForBuffer(window);
    if (!context) return;
    // The picture's y-up space seen from the window: its bottom edge lies
    // H - rect.height - rect.y rows below the window's.
    CGContextTranslateCTM(context, -rect.x, -(H - rect.height - rect.y));
    fillPath(context, path);
    return;
  }
  OwnedBuffer whole;
  allocImageBuffer(&whole.buffer, W, H);
  if (!whole.buffer.pixels) return;
  CGContextRef context = maskContextForBuffer(whole.buffer);
  if (!context) return;
  fillPath(context, path);
  context.reset();
  for (int y = 0; y < rect.height; ++y)
    std::memcpy(window.pixels + static_cast<std::size_t>(y) * rect.width,
                whole.buffer.pixels + static_cast<std::size_t>(rect.y + y) * W + rect.x,
                static_cast<std::size_t>(rect.width) * 4);
}

cv::Mat regionOf(const RGBABuffer& buffer, const PixelRect& r) {
  const cv::Mat whole(buffer.height, buffer.width, CV_8UC4, buffer.pixels);
  return whole(cv::Rect(r.x, r.y, r.width, r.height));
}

// The face's part of the blend: the region of the drawn window (read in place when the region
// lies inside the window, else copied onto transparent), shrunk to `size` when `scaled`.
// Throws when there is no memory or no threads.
cv::Mat faceCropOf(const std::uint32_t* drawn, const PixelRect& window, const PixelRect& region,
                   bool scaled, cv::Size size) {
  const cv::Rect regionRect(region.x, region.y, region.width, region.height);
  const cv::Rect inWindow = regionRect & cv::Rect(window.x, window.y, window.width, window.height);
  const cv::Mat drawnWindow(window.height, window.width, CV_8UC4,
                            const_cast<std::uint32_t*>(drawn));
  const cv::Mat drawnPart = drawnWindow(inWindow - cv::Point(window.x, window.y));
  cv::Mat faceRegion;
  if (inWindow == regionRect) {
    faceRegion = drawnPart;
  } else {
    faceRegion = cv::Mat(region.height, region.width, CV_8UC4, cv::Scalar::all(0));
    drawnPart.copyTo(faceRegion(inWindow - cv::Point(region.x, region.y)));
  }
  if (!scaled) return faceRegion;
  cv::Mat crop;
  resizeAreaDown(faceRegion, crop, size);
  return crop;
}

}  // namespace

cv::Mat bgrMatFromUIImage(const UIImagePtr& image) {
  OwnedBuffer pixels;
  if (!readUpright(image, pixels)) return {};
  try {
    const cv::Mat rgba(pixels.buffer.height, pixels.buffer.width, CV_8UC4, pixels.buffer.pixels);
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    return bgr;
  } catch (const cv::Exception&) {
    return {};
  }
}

UIImagePtr seamlessBlend(const UIImagePtr& baseCrop, const UIImagePtr& faceCrop,
                         BlendStatus* status) {
  if (status) *status = BlendStatus::CloneFailed;
  OwnedBuffer base, face;
  if (!readUpright(baseCrop, base) || !readUpright(faceCrop, face)) return nullptr;
  if (base.buffer.width != face.buffer.width || base.buffer.height != face.buffer.height)
    return nullptr;
  BlendResult blended = seamlessBlendPixels(base.buffer.pixels, face.buffer.pixels,
                                            base.buffer.width, base.buffer.height);
  if (status) *status = blended.status;
  if (blended.status != BlendStatus::Blended) return nullptr;
  return UIImage::imageWithRGBA(reinterpret_cast<const std::uint8_t*>(blended.pixels.data()),
                                base.buffer.width, base.buffer.height);
}

UIImagePtr transferFace(const UIImagePtr& base, const mm& baseOutline, const UIImagePtr& face,
                        const mm& faceOutline, std::int32_t i0, std::int32_t i1, rgbfix& fix,
                        TransferReport* report, const TransferOptions& options) {
  TransferReport local;
  TransferReport& out = report ? *report : local;
  out = {};
  const auto start = Clock::now();
  auto fail = [&](const char* why) -> UIImagePtr {
    out.status = TransferStatus::NoResult;
    out.message = why;
    out.timings.totalMs = msSince(start);
    return nullptr;
  };

  if (!base || !face) return fail("a face image is missing");
  if (baseOutline.np < 27 || faceOutline.np < 27)
    return fail("an outline has fewer than 27 points");
  if (i0 < 0 || i1 < 0 || i0 >= 27 || i1 >= 27)
    return fail("the alignment points are not on the outline");
  if (!pointsAreFinite(baseOutline, 27) || !pointsAreFinite(faceOutline, 27))
    return fail("an outline has non-finite points");
  // Outlines far off their pictures are damage; drawing through them could take minutes.
  const CGSize baseSize = base->size(), faceSize = face->size();
  if (!pointsNearImage(baseOutline, 27, baseSize.width, baseSize.height))
    return fail("the base outline lies far outside the base image");
  if (!pointsNearImage(faceOutline, 27, faceSize.width, faceSize.height))
    return fail("the face outline lies far outside the face image");

  FaceAlign align;
  computeFaceAlign(align, baseOutline.x[i0], baseOutline.y[i0], baseOutline.x[i1],
                   baseOutline.y[i1], faceOutline.x[i0], faceOutline.y[i0], faceOutline.x[i1],
                   faceOutline.y[i1]);
  if (!faceAlignIsUsable(align) || !(align.length1 > 0))
    return fail("a face has zero width between its alignment points");

  UprightPixels basePixels, facePixels;
  if (!viewUpright(base, basePixels)) return fail("the base image cannot be read");
  if (!viewUpright(face, facePixels)) return fail("the face image cannot be read");
  const int W = basePixels.width, H = basePixels.height;

  // Resampled outlines: the base's moves onto the face's, mapped into the base frame.
  mm baseSmooth{}, faceSmooth{}, target{};
  const int n = smoothOutline(baseOutline.x, baseOutline.y, 27, true, baseSmooth.x, baseSmooth.y);
  smoothOutline(faceOutline.x, faceOutline.y, 27, true, faceSmooth.x, faceSmooth.y);
  for (int i = 0; i < n; ++i)
    faceAlignMapPoint(align, faceSmooth.x[i], faceSmooth.y[i], target.x[i], target.y[i]);
  mm maskOutline = faceOutline;
  shrinkFaceOutline(maskOutline);
  for (int i = 0; i < 27; ++i)
    faceAlignMapPoint(align, maskOutline.x[i], maskOutline.y[i], maskOutline.x[i],
                      maskOutline.y[i]);
  if (!pointsAreFinite(target, n) || !pointsAreFinite(maskOutline, 27))
    return fail("the aligned outline has non-finite points");
  // Sound outlines can still map far away when the face's alignment pair is much shorter
  // than the rest of its outline; the mask would then be filled through absurd points.
  if (!pointsNearImage(target, n, W, H) || !pointsNearImage(maskOutline, 27, W, H))
    return fail("the aligned face lies far outside the base image");
  const CGAffineTransform drawing =
      faceAlignTransform(align, static_cast<float>(H), static_cast<float>(facePixels.height));

  // The face and its mask matter only where the mask can be set, near the mask outline: both
  // are made for that window alone. Beyond it the mask is empty and the cut-out face
  // transparent, and the jaw points the colour offset reads lie on the outline. Neither
  // needs the warped base, so they are drawn beside the warp, sharing its cores.
  const std::optional<BezierPath> outlinePath = maskPath(maskOutline, H);
  const PixelRect window = outlinePath ? pathPixels(*outlinePath, W, H, 4) : PixelRect{};
  // The layers are allocated beside the warp too: clearing the mask's megabytes there keeps it
  // off the warp's path. The mask comes first, so that the face is drawn only where it is wanted.
  // The drawn face needs no clearing, every one of its pixels is written.
  OwnedBuffer drawn, mask;
  JawPixels jawFace{};
  MaskBox box;
  cv::Mat earlyFaceCrop;
  auto drawLayers = [&] {
    if (window.width <= 0) return;
    auto stage = Clock::now();
    allocImageBuffer(&mask.buffer, window.width, window.height);
    if (!mask.buffer.pixels) return;
    try {
      drawMask(mask.buffer, window, W, H, *outlinePath);
    } catch (const std::exception&) {  // no memory: the mask stays empty
    }
    out.timings.maskMs = msSince(stage);
    stage = Clock::now();
    drawn.buffer.pixels = static_cast<std::uint32_t*>(std::malloc(
        static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height) * 4));
    if (!drawn.buffer.pixels) return;
    drawn.buffer.width = window.width;
    drawn.buffer.height = window.height;
    try {
      drawAlignedFace(drawn.buffer, window, H, facePixels, drawing,
                      faceColumns(PixelWindow{mask.buffer.pixels, window}, W, H, maskOutline));
    } catch (const std::exception&) {  // no memory for the columns: as a face that failed
      std::memset(drawn.buffer.pixels, 0, drawn.count() * 4);
    }
    out.timings.drawMs = msSince(stage);
    // Nothing of the face's side needs the warped base: its jaw pixels are read before the
    // cut-out clears the face outside the mask, and the face's crop is made here too.
    stage = Clock::now();
    jawFace = jawFacePixels(PixelWindow{drawn.buffer.pixels, window}, W, H, maskOutline);
    box = cutOutWithMask(drawn.buffer.pixels, mask.buffer.pixels, window.width, window.height);
    box.minX += window.x;
    box.maxX += window.x;
    box.minY += window.y;
    box.maxY += window.y;
    out.timings.maskMs += msSince(stage);
    if (!options.blendFace || box.empty) return;
    const PixelRect region = cloneRegion(box, W, H);
    const PixelSize limited = limitedRegionSize(region.width, region.height, kMaxBlendSide);
    try {
      earlyFaceCrop = faceCropOf(drawn.buffer.pixels, window, region,
                                 limited.width != region.width || limited.height != region.height,
                                 cv::Size(limited.width, limited.height));
    } catch (const std::exception&) {  // made again, or failed, after the warp
      earlyFaceCrop = cv::Mat();
    }
  };
  // The warped base is a new picture; every one of its pixels is written.
  OwnedBuffer warped;
  auto warpBase = [&] {
    const auto stage = Clock::now();
    warped.buffer.pixels = static_cast<std::uint32_t*>(
        std::malloc(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4));
    if (!warped.buffer.pixels) return;
    warped.buffer.width = W;
    warped.buffer.height = H;
    try {
      if (basePixels.stride == static_cast<std::size_t>(W)) {
        warpPixelsByPoints(basePixels.pixels, warped.buffer.pixels, W, H, baseSmooth.x,
                           baseSmooth.y, target.x, target.y, n);
      } else {
        for (int y = 0; y < H; ++y)
          std::memcpy(warped.buffer.pixels + static_cast<std::size_t>(y) * W,
                      basePixels.pixels + static_cast<std::size_t>(y) * basePixels.stride,
                      static_cast<std::size_t>(W) * 4);
        warpPixelsByPoints(warped.buffer.pixels, warped.buffer.pixels, W, H, baseSmooth.x,
                           baseSmooth.y, target.x, target.y, n);
      }
    } catch (const std::exception&) {  // no memory or threads for the grid: no warped base
      std::free(warped.release().pixels);
    }
    out.timings.warpMs = msSince(stage);
  };
  faceswap_detail::runBeside(drawLayers, warpBase);
  if (window.width > 0 && (!drawn.buffer.pixels || !mask.buffer.pixels))
    return fail("out of memory for the face layers");
  if (!warped.buffer.pixels) return fail("out of memory for the warped base");

  // The face's jaw pixels were read beside the warp, before its cut-out.
  fix = colorOffsetFromSums(jawColorSums(warped.buffer.pixels, W, H, jawFace, maskOutline));

  auto finish = [&](TransferStatus status, std::string message) {
    out.status = status;
    out.message = std::move(message);
    UIImagePtr image = imageFromRGBA(warped.buffer, 0, 1);
    if (image) warped.release();
    out.timings.totalMs = msSince(start);
    return image;
  };
  if (!options.blendFace)
    return finish(TransferStatus::WarpedBaseOnly, "blending was not asked for");
  if (box.empty) return finish(TransferStatus::WarpedBaseOnly, "the face mask is empty");
  const PixelRect region = cloneRegion(box, W, H);
  if (region.width < kMinBlendSide || region.height < kMinBlendSide)
    return finish(TransferStatus::WarpedBaseOnly, "the face region is too small to blend");

  auto stage = Clock::now();
  const PixelSize limited = limitedRegionSize(region.width, region.height, kMaxBlendSide);
  const bool scaled = limited.width != region.width || limited.height != region.height;
  const cv::Size size(limited.width, limited.height);
  const cv::Mat baseRegion = regionOf(warped.buffer, region);
  // The region lies inside the window (the box plus at most 2 pixels, the window the outline
  // plus 4). Unscaled, the blend reads both crops in place: it writes its result apart from the
  // warped base. The face's crop is normally made already.
  cv::Mat baseCrop, faceCrop = earlyFaceCrop;
  try {
    if (faceCrop.empty()) faceCrop = faceCropOf(drawn.buffer.pixels, window, region, scaled, size);
    if (scaled)
      resizeAreaDown(baseRegion, baseCrop, size);
    else
      baseCrop = baseRegion;
  } catch (const std::exception& e) {  // no memory or threads: the warped base is kept
    return finish(TransferStatus::WarpedBaseOnly,
                  std::string("the face region could not be cropped: ") + e.what());
  }
  cv::Mat result;
  BlendResult blended = seamlessBlend(baseCrop, faceCrop, result);
  out.timings.blendMs = msSince(stage);
  if (blended.status != BlendStatus::Blended)
    return finish(TransferStatus::WarpedBaseOnly, blended.message);

  stage = Clock::now();
  // Enlarged back to the region, or copied when it was blended at its own size.
  cv::Mat into = baseRegion;
  try {
    resizeLinearUp(result, into);
  } catch (const std::exception& e) {  // no memory or threads: part of the region may be pasted
    return finish(TransferStatus::WarpedBaseOnly,
                  std::string("the blended face could not be pasted back: ") + e.what());
  }
  out.timings.pasteMs = msSince(stage);
  out.regionX = region.x;
  out.regionY = region.y;
  out.regionWidth = region.width;
  out.regionHeight = region.height;
  return finish(TransferStatus::Blended, "");
}
