#include "faceswap/FaceTransfer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "faceswap/FaceAlign.h"
#include "faceswap/FaceOutline.h"
#include "faceswap/MLSWarp.h"
#include "faceswap/ParallelFor.h"
#include "faceswap/PathInterpolation.h"
#include "faceswap/RGBABuffer.h"
#include "faceswap/TransferRegion.h"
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

// Draws the face through the alignment transform as a bitmap context would with high-quality
// interpolation: every target pixel centre is taken back through the transform into the face
// image and sampled bilinearly, premultiplied, transparent beyond the face image's edges. A face
// shrunk by the alignment is first reduced by area averaging so that it does not alias. OpenCV
// runs it on several threads with the same output as one.
void drawAlignedFace(const RGBABuffer& target, const OwnedBuffer& facePixels,
                     CGAffineTransform transform) {
  const double H = target.height;
  const double fw = facePixels.buffer.width, fh = facePixels.buffer.height;
  cv::Mat face(facePixels.buffer.height, facePixels.buffer.width, CV_8UC4, facePixels.buffer.pixels);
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
  const cv::Matx23d map(a * sx, -c * sx, X0 * sx - 0.5,
                        -b * sy, d * sy, (fh - Y0) * sy - 0.5);
  cv::Mat out(target.height, target.width, CV_8UC4, target.pixels);
  cv::warpAffine(face, out, map, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

// The closed Catmull-Rom loop through the mask outline, filled red.
void drawMask(const RGBABuffer& target, const mm& outline) {
  CGContextRef context = bitmapContextForBuffer(target);
  if (!context) return;
  CGContextSetInterpolationQuality(context, kCGInterpolationHigh);
  std::vector<CGPoint> points;
  points.reserve(27);
  const float top = static_cast<float>(target.height - 1);
  for (int i = 0; i < 27; ++i) points.push_back({outline.x[i], top - outline.y[i]});
  const auto path = interpolateCGPointsWithCatmullRom(points, true, 1.0f);
  if (!path) return;
  CGContextSetRGBFillColor(context, 1, 0, 0, 1);
  CGContextBeginPath(context);
  for (const BezierPathElement& e : path->elements) {
    switch (e.kind) {
      case BezierPathElement::Kind::MoveTo:
        CGContextMoveToPoint(context, e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::CurveTo:
        CGContextAddCurveToPoint(context, e.control1.x, e.control1.y, e.control2.x,
                                 e.control2.y, e.point.x, e.point.y);
        break;
      case BezierPathElement::Kind::Close:
        CGContextClosePath(context);
        break;
    }
  }
  CGContextFillPath(context);
}

cv::Mat regionOf(const RGBABuffer& buffer, const PixelRect& r) {
  const cv::Mat whole(buffer.height, buffer.width, CV_8UC4, buffer.pixels);
  return whole(cv::Rect(r.x, r.y, r.width, r.height));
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
  if (baseOutline.np < 27 || faceOutline.np < 27) return fail("an outline has fewer than 27 points");
  if (i0 < 0 || i1 < 0 || i0 >= 27 || i1 >= 27) return fail("the alignment points are not on the outline");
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

  OwnedBuffer warped, facePixels;
  if (!readUpright(base, warped)) return fail("the base image cannot be read");
  if (!readUpright(face, facePixels)) return fail("the face image cannot be read");
  const int W = warped.buffer.width, H = warped.buffer.height;

  // Resampled outlines: the base's moves onto the face's, mapped into the base frame.
  mm baseSmooth{}, faceSmooth{}, target{};
  const int n = smoothOutline(baseOutline.x, baseOutline.y, 27, true, baseSmooth.x, baseSmooth.y);
  smoothOutline(faceOutline.x, faceOutline.y, 27, true, faceSmooth.x, faceSmooth.y);
  for (int i = 0; i < n; ++i)
    faceAlignMapPoint(align, faceSmooth.x[i], faceSmooth.y[i], target.x[i], target.y[i]);
  mm maskOutline = faceOutline;
  shrinkFaceOutline(maskOutline);
  for (int i = 0; i < 27; ++i)
    faceAlignMapPoint(align, maskOutline.x[i], maskOutline.y[i], maskOutline.x[i], maskOutline.y[i]);
  if (!pointsAreFinite(target, n) || !pointsAreFinite(maskOutline, 27))
    return fail("the aligned outline has non-finite points");
  // Sound outlines can still map far away when the face's alignment pair is much shorter
  // than the rest of its outline; the mask would then be filled through absurd points.
  if (!pointsNearImage(target, n, W, H) || !pointsNearImage(maskOutline, 27, W, H))
    return fail("the aligned face lies far outside the base image");
  const CGAffineTransform drawing =
      faceAlignTransform(align, static_cast<float>(H), static_cast<float>(facePixels.buffer.height));

  auto stage = Clock::now();
  warpPixelsByPoints(warped.buffer.pixels, warped.buffer.pixels, W, H, baseSmooth.x,
                     baseSmooth.y, target.x, target.y, n);
  out.timings.warpMs = msSince(stage);

  stage = Clock::now();
  OwnedBuffer drawn, mask;
  allocImageBuffer(&drawn.buffer, W, H);
  allocImageBuffer(&mask.buffer, W, H);
  if (!drawn.buffer.pixels || !mask.buffer.pixels) return fail("out of memory for the face layers");
  drawAlignedFace(drawn.buffer, facePixels, drawing);
  out.timings.drawMs = msSince(stage);

  stage = Clock::now();
  drawMask(mask.buffer, maskOutline);
  fix = colorOffsetFromSums(
      jawColorSums(warped.buffer.pixels, drawn.buffer.pixels, W, H, maskOutline));
  const MaskBox box = cutOutWithMask(drawn.buffer.pixels, mask.buffer.pixels, W, H);
  out.timings.maskMs = msSince(stage);

  auto finish = [&](TransferStatus status, std::string message) {
    out.status = status;
    out.message = std::move(message);
    UIImagePtr image = imageFromRGBA(warped.buffer, 0, 1);
    if (image) warped.release();
    out.timings.totalMs = msSince(start);
    return image;
  };
  if (!options.blendFace) return finish(TransferStatus::WarpedBaseOnly, "blending was not asked for");
  if (box.empty) return finish(TransferStatus::WarpedBaseOnly, "the face mask is empty");
  const PixelRect region = cloneRegion(box, W, H);
  if (region.width < kMinBlendSide || region.height < kMinBlendSide)
    return finish(TransferStatus::WarpedBaseOnly, "the face region is too small to blend");

  stage = Clock::now();
  const PixelSize limited = limitedRegionSize(region.width, region.height, kMaxBlendSide);
  const bool scaled = limited.width != region.width || limited.height != region.height;
  cv::Mat baseCrop = regionOf(warped.buffer, region).clone();
  cv::Mat faceCrop = regionOf(drawn.buffer, region).clone();
  if (scaled) {
    cv::resize(baseCrop, baseCrop, cv::Size(limited.width, limited.height), 0, 0, cv::INTER_AREA);
    cv::resize(faceCrop, faceCrop, cv::Size(limited.width, limited.height), 0, 0, cv::INTER_AREA);
  }
  BlendResult blended = seamlessBlendPixels(reinterpret_cast<const std::uint32_t*>(baseCrop.data),
                                            reinterpret_cast<const std::uint32_t*>(faceCrop.data),
                                            limited.width, limited.height);
  out.timings.blendMs = msSince(stage);
  if (blended.status != BlendStatus::Blended)
    return finish(TransferStatus::WarpedBaseOnly, blended.message);

  stage = Clock::now();
  cv::Mat result(limited.height, limited.width, CV_8UC4, blended.pixels.data());
  cv::Mat into = regionOf(warped.buffer, region);
  if (scaled)
    cv::resize(result, into, into.size(), 0, 0, cv::INTER_LINEAR);
  else
    result.copyTo(into);
  out.timings.pasteMs = msSince(stage);
  out.regionX = region.x;
  out.regionY = region.y;
  out.regionWidth = region.width;
  out.regionHeight = region.height;
  return finish(TransferStatus::Blended, "");
}
