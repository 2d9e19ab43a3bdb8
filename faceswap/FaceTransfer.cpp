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
#include "faceswap/FaceMask.h"
#include "faceswap/FaceOutline.h"
#include "faceswap/LinearResize.h"
#include "faceswap/MLSWarp.h"
#include "faceswap/PathInterpolation.h"
#include "faceswap/RGBABuffer.h"
#include "faceswap/TransferRegion.h"
#include "faceswap/WarpAffineWindow.h"
#include "parallel/ParallelFor.h"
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
  OwnedBuffer(OwnedBuffer&& other) noexcept : buffer(other.release()) {}
  OwnedBuffer& operator=(OwnedBuffer&& other) noexcept {
    if (this != &other) {
      std::free(buffer.pixels);
      buffer = other.release();
    }
    return *this;
  }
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

// Why the inputs cannot be swapped, or null when they can be.
const char* inputProblem(const UIImagePtr& base, const mm& baseOutline, const UIImagePtr& face,
                         const mm& faceOutline, std::int32_t i0, std::int32_t i1) {
  if (!base || !face) return "a face image is missing";
  if (baseOutline.np < 27 || faceOutline.np < 27) return "an outline has fewer than 27 points";
  if (i0 < 0 || i1 < 0 || i0 >= 27 || i1 >= 27)
    return "the alignment points are not on the outline";
  if (!pointsAreFinite(baseOutline, 27) || !pointsAreFinite(faceOutline, 27))
    return "an outline has non-finite points";
  // Outlines far off their pictures are damage; drawing through them could take minutes.
  const CGSize baseSize = base->size(), faceSize = face->size();
  if (!pointsNearImage(baseOutline, 27, baseSize.width, baseSize.height))
    return "the base outline lies far outside the base image";
  if (!pointsNearImage(faceOutline, 27, faceSize.width, faceSize.height))
    return "the face outline lies far outside the face image";
  return nullptr;
}

// The outlines in the base's frame: the base's resampled outline and the face's it moves onto
// (`count` points each), the shrunk face outline the mask is drawn through, and the transform
// that draws the face image into the base's y-up space.
struct AlignedOutlines {
  mm baseSmooth{}, target{};
  int count = 0;
  mm maskOutline{};
  CGAffineTransform drawing{};
};

// Null when the outlines are aligned into `out`; else why they cannot be.
const char* alignOutlines(const mm& baseOutline, const mm& faceOutline, const FaceAlign& align,
                          const UprightPixels& base, const UprightPixels& face,
                          AlignedOutlines& out) {
  const int W = base.width, H = base.height;
  mm faceSmooth{};
  out.count =
      smoothOutline(baseOutline.x, baseOutline.y, 27, true, out.baseSmooth.x, out.baseSmooth.y);
  smoothOutline(faceOutline.x, faceOutline.y, 27, true, faceSmooth.x, faceSmooth.y);
  for (int i = 0; i < out.count; ++i)
    faceAlignMapPoint(align, faceSmooth.x[i], faceSmooth.y[i], out.target.x[i], out.target.y[i]);
  out.maskOutline = faceOutline;
  mm& mask = out.maskOutline;
  shrinkFaceOutline(mask);
  for (int i = 0; i < 27; ++i) faceAlignMapPoint(align, mask.x[i], mask.y[i], mask.x[i], mask.y[i]);
  if (!pointsAreFinite(out.target, out.count) || !pointsAreFinite(mask, 27))
    return "the aligned outline has non-finite points";
  // Sound outlines can still map far away when the face's alignment pair is much shorter
  // than the rest of its outline; the mask would then be filled through absurd points.
  if (!pointsNearImage(out.target, out.count, W, H) || !pointsNearImage(mask, 27, W, H))
    return "the aligned face lies far outside the base image";
  out.drawing = faceAlignTransform(align, static_cast<float>(H), static_cast<float>(face.height));
  return nullptr;
}

// Where the face's layers are made: only near the mask outline can the mask be set, so both
// layers cover that window of the width x height base alone (none when the curve is missing).
struct LayerFrame {
  int width = 0, height = 0;
  std::optional<BezierPath> path;
  PixelRect window;
};

LayerFrame layerFrameFor(const AlignedOutlines& aligned, int width, int height) {
  LayerFrame frame;
  frame.width = width;
  frame.height = height;
  frame.path = maskPath(aligned.maskOutline, height);
  if (frame.path) frame.window = pathPixels(*frame.path, width, height, 4);
  return frame;
}

// The face's side of the transfer, none of which needs the warped base: the mask and the drawn
// face over the layer window, the face's jaw pixels (read before the cut-out clears the face
// outside the mask), the mask's box in base pixels, and the face's crop for the blend when it
// could be made here.
struct FaceLayers {
  OwnedBuffer drawn, mask;
  JawPixels jawFace{};
  MaskBox box;
  cv::Mat faceCrop;
  std::string maskProblem;  // why the mask could not be drawn; empty when it was
  double maskMs = 0, drawMs = 0;
};

// Fills the mask; a fill that fails or throws leaves it empty, its reason kept.
std::string fillMask(const LayerFrame& frame, const TransferOptions& options, OwnedBuffer& mask) {
  std::string problem;
  try {
    problem =
        options.fillMask
            ? options.fillMask(mask.buffer, frame.window, frame.width, frame.height, *frame.path)
            : drawMask(mask.buffer, frame.window, frame.width, frame.height, *frame.path);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (!problem.empty()) std::memset(mask.buffer.pixels, 0, mask.count() * 4);
  return problem;
}

// The mask comes first, so that the face is drawn only where it is wanted. The drawn face needs
// no clearing, every one of its pixels is written. Either layer stays without pixels when there
// is no memory for it.
FaceLayers drawFaceLayers(const LayerFrame& frame, const AlignedOutlines& aligned,
                          const UprightPixels& face, const TransferOptions& options) {
  FaceLayers layers;
  const PixelRect& window = frame.window;
  const int W = frame.width, H = frame.height;
  if (window.width <= 0) return layers;
  auto stage = Clock::now();
  allocImageBuffer(&layers.mask.buffer, window.width, window.height);
  if (!layers.mask.buffer.pixels) return layers;
  layers.maskProblem = fillMask(frame, options, layers.mask);
  layers.maskMs = msSince(stage);
  stage = Clock::now();
  OwnedBuffer& drawn = layers.drawn;
  drawn.buffer.pixels = static_cast<std::uint32_t*>(std::malloc(
      static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height) * 4));
  if (!drawn.buffer.pixels) return layers;
  drawn.buffer.width = window.width;
  drawn.buffer.height = window.height;
  try {
    drawAlignedFace(
        drawn.buffer, window, H, face, aligned.drawing,
        faceColumns(PixelWindow{layers.mask.buffer.pixels, window}, W, H, aligned.maskOutline));
  } catch (const std::exception&) {  // no memory for the columns: as a face that failed
    std::memset(drawn.buffer.pixels, 0, drawn.count() * 4);
  }
  layers.drawMs = msSince(stage);
  stage = Clock::now();
  layers.jawFace =
      jawFacePixels(PixelWindow{drawn.buffer.pixels, window}, W, H, aligned.maskOutline);
  MaskBox& box = layers.box;
  box = cutOutWithMask(drawn.buffer.pixels, layers.mask.buffer.pixels, window.width, window.height);
  box.minX += window.x;
  box.maxX += window.x;
  box.minY += window.y;
  box.maxY += window.y;
  layers.maskMs += msSince(stage);
  if (!options.blendFace || box.empty || !layers.maskProblem.empty()) return layers;
  const PixelRect region = cloneRegion(box, W, H);
  const PixelSize limited = limitedRegionSize(region.width, region.height, kMaxBlendSide);
  try {
    layers.faceCrop = faceCropOf(drawn.buffer.pixels, window, region,
                                 limited.width != region.width || limited.height != region.height,
                                 cv::Size(limited.width, limited.height));
  } catch (const std::exception&) {  // made again, or failed, after the warp
    layers.faceCrop = cv::Mat();
  }
  return layers;
}

// The base warped so that its outline takes the face's shape: a new picture, every one of its
// pixels written; no pixels when there is no memory or no threads for it.
struct WarpedBase {
  OwnedBuffer pixels;
  double ms = 0;
};

WarpedBase warpBase(const UprightPixels& base, const AlignedOutlines& aligned) {
  WarpedBase out;
  const auto stage = Clock::now();
  const int W = base.width, H = base.height;
  RGBABuffer& warped = out.pixels.buffer;
  warped.pixels = static_cast<std::uint32_t*>(
      std::malloc(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4));
  if (!warped.pixels) return out;
  warped.width = W;
  warped.height = H;
  const float *fromX = aligned.baseSmooth.x, *fromY = aligned.baseSmooth.y;
  const float *toX = aligned.target.x, *toY = aligned.target.y;
  try {
    if (base.stride == static_cast<std::size_t>(W)) {
      warpPixelsByPoints(base.pixels, warped.pixels, W, H, fromX, fromY, toX, toY, aligned.count);
    } else {
      for (int y = 0; y < H; ++y)
        std::memcpy(warped.pixels + static_cast<std::size_t>(y) * W,
                    base.pixels + static_cast<std::size_t>(y) * base.stride,
                    static_cast<std::size_t>(W) * 4);
      warpPixelsByPoints(warped.pixels, warped.pixels, W, H, fromX, fromY, toX, toY, aligned.count);
    }
  } catch (const std::exception&) {  // no memory or threads for the grid: no warped base
    std::free(out.pixels.release().pixels);
  }
  out.ms = msSince(stage);
  return out;
}

// How the blend of the face into the warped base ended: Blended with its region, or
// WarpedBaseOnly with the reason (the warped base then unchanged, or partly pasted when the
// paste itself failed).
struct BlendOutcome {
  TransferStatus status = TransferStatus::WarpedBaseOnly;
  std::string message;
  PixelRect region;
  double blendMs = 0, pasteMs = 0;
};

BlendOutcome blendIntoBase(const RGBABuffer& warped, const FaceLayers& layers,
                           const PixelRect& window) {
  BlendOutcome outcome;
  const PixelRect region = cloneRegion(layers.box, warped.width, warped.height);
  if (region.width < kMinBlendSide || region.height < kMinBlendSide) {
    outcome.message = "the face region is too small to blend";
    return outcome;
  }
  auto stage = Clock::now();
  const PixelSize limited = limitedRegionSize(region.width, region.height, kMaxBlendSide);
  const bool scaled = limited.width != region.width || limited.height != region.height;
  const cv::Size size(limited.width, limited.height);
  const cv::Mat baseRegion = regionOf(warped, region);
  // The region lies inside the window (the box plus at most 2 pixels, the window the outline
  // plus 4). Unscaled, the blend reads both crops in place: it writes its result apart from the
  // warped base. The face's crop is normally made already.
  cv::Mat baseCrop, faceCrop = layers.faceCrop;
  try {
    if (faceCrop.empty())
      faceCrop = faceCropOf(layers.drawn.buffer.pixels, window, region, scaled, size);
    if (scaled)
      resizeAreaDown(baseRegion, baseCrop, size);
    else
      baseCrop = baseRegion;
  } catch (const std::exception& e) {  // no memory or threads: the warped base is kept
    outcome.message = std::string("the face region could not be cropped: ") + e.what();
    return outcome;
  }
  cv::Mat result;
  const BlendResult blended = seamlessBlend(baseCrop, faceCrop, result);
  outcome.blendMs = msSince(stage);
  if (blended.status != BlendStatus::Blended) {
    outcome.message = blended.message;
    return outcome;
  }
  stage = Clock::now();
  // Enlarged back to the region, or copied when it was blended at its own size.
  cv::Mat into = baseRegion;
  try {
    resizeLinearUp(result, into);
  } catch (const std::exception& e) {  // no memory or threads: part of the region may be pasted
    outcome.message = std::string("the blended face could not be pasted back: ") + e.what();
    return outcome;
  }
  outcome.pasteMs = msSince(stage);
  outcome.status = TransferStatus::Blended;
  outcome.region = region;
  return outcome;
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

  if (const char* problem = inputProblem(base, baseOutline, face, faceOutline, i0, i1))
    return fail(problem);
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
  AlignedOutlines aligned;
  if (const char* problem =
          alignOutlines(baseOutline, faceOutline, align, basePixels, facePixels, aligned))
    return fail(problem);

  // The face's layers are made beside the warp, sharing its cores: the jaw points the colour
  // offset reads lie on the outline, and nothing of the face's side needs the warped base.
  const LayerFrame frame = layerFrameFor(aligned, W, H);
  FaceLayers layers;
  WarpedBase warped;
  parallel::runBeside([&] { layers = drawFaceLayers(frame, aligned, facePixels, options); },
                      [&] { warped = warpBase(basePixels, aligned); });
  out.timings.maskMs = layers.maskMs;
  out.timings.drawMs = layers.drawMs;
  out.timings.warpMs = warped.ms;
  if (frame.window.width > 0 && (!layers.drawn.buffer.pixels || !layers.mask.buffer.pixels))
    return fail("out of memory for the face layers");
  if (!warped.pixels.buffer.pixels) return fail("out of memory for the warped base");

  // The face's jaw pixels were read beside the warp, before its cut-out.
  fix = colorOffsetFromSums(
      jawColorSums(warped.pixels.buffer.pixels, W, H, layers.jawFace, aligned.maskOutline));

  auto finish = [&](TransferStatus status, std::string message) {
    out.status = status;
    out.message = std::move(message);
    UIImagePtr image = imageFromRGBA(warped.pixels.buffer, 0, 1);
    if (image) warped.pixels.release();
    out.timings.totalMs = msSince(start);
    return image;
  };
  if (!options.blendFace)
    return finish(TransferStatus::WarpedBaseOnly, "blending was not asked for");
  if (!layers.maskProblem.empty())
    return finish(TransferStatus::WarpedBaseOnly,
                  "the face mask could not be drawn: " + layers.maskProblem);
  if (layers.box.empty) return finish(TransferStatus::WarpedBaseOnly, "the face mask is empty");
  const BlendOutcome blended = blendIntoBase(warped.pixels.buffer, layers, frame.window);
  out.timings.blendMs = blended.blendMs;
  out.timings.pasteMs = blended.pasteMs;
  if (blended.status == TransferStatus::Blended) {
    out.regionX = blended.region.x;
    out.regionY = blended.region.y;
    out.regionWidth = blended.region.width;
    out.regionHeight = blended.region.height;
  }
  return finish(blended.status, blended.message);
}
