/*
 * Pastes a patch picture into a background, either drawn flat or blended by a gradient-domain
 * solver. A paste straightens both pictures, fits the rectangle into the background, cuts out the
 * target area, shrinks patch and crop together if they exceed a pixel budget, and solves the blend
 * on BGR matrices. The result is turned back into an image and drawn over the area it was cut
 * from, which also undoes the shrinking. When the blend yields nothing, the patch is drawn flat
 * instead. The one piece of shared state is the atomic clone mode.
 */
#include "faceswap/ImageClone.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "faceswap/FaceTransfer.h"
#include "faceswap/ImageOperations.h"
#include "faceswap/SeamlessBlend.h"

namespace {

// Set by the editor on the main thread, read by pastes on render threads.
std::atomic<std::int32_t> currentCloneMode{kCloneModeMixed};

// placePatch adds this margin to the crop and solverClone uses it to find the patch within the
// crop, so both must use the same value.
constexpr int kMargin = 2;
// Two margins take 4 pixels, so a side of 5 still leaves a patch of 1 pixel.
constexpr int kMinBackgroundSide = 5;
constexpr double kFastBudget = 16384, kFullBudget = 65536;

void log(const char* line) { std::fprintf(stderr, "%s\n", line); }

// A rectangle coordinate truncated to an integer the image code can hold.
int truncated(double value) { return static_cast<int>(std::clamp(value, -1e9, 1e9)); }

// The clone through the engine's own solver: the patch sits 2 pixels inside the crop and, as
// OpenCV does with a full mask, blends its inside, its own outermost pixels taking the crop's
// place on the boundary. Normal guidance takes the patch's gradients, mixed the stronger of the
// two as OpenCV's mixed clone picks them.
cv::Mat solverClone(const cv::Mat& patchBGR, const cv::Mat& cropBGR, CloneGuidance guidance) {
  // face starts fully transparent. The colour conversion gives patch pixels alpha 255, so after
  // the copy only the patch's inside is opaque.
  cv::Mat base, face(cropBGR.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0)), patchRGBA;
  cv::cvtColor(cropBGR, base, cv::COLOR_BGR2RGBA);
  cv::cvtColor(patchBGR, patchRGBA, cv::COLOR_BGR2RGBA);
  // A 10 x 8 patch has a 14 x 12 crop, and its 8 x 6 inside starts at (3, 3). Patch pixel (1, 1)
  // lands there, which keeps the whole patch offset by exactly the margin.
  const cv::Rect inside(kMargin + 1, kMargin + 1, patchBGR.cols - 2, patchBGR.rows - 2);
  patchRGBA(cv::Rect(1, 1, inside.width, inside.height)).copyTo(face(inside));
  // The solver takes bare pointers without a row stride. Both matrices were allocated whole here,
  // so their rows follow each other without gaps.
  const BlendResult blended = seamlessBlendPixels(reinterpret_cast<const std::uint32_t*>(base.data),
                                                  reinterpret_cast<const std::uint32_t*>(face.data),
                                                  base.cols, base.rows, guidance);
  if (blended.status != BlendStatus::Blended) return {};
  // This header only borrows the solver's pixels. The conversion below copies them into bgr before
  // blended goes out of scope.
  const cv::Mat rgba(base.rows, base.cols, CV_8UC4,
                     const_cast<std::uint32_t*>(blended.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

}  // namespace

// An oversized patch is squeezed to fit, and one that overhangs is shifted inwards. With a 100 x
// 100 background and a patch at (95, -10) of 20 x 200, the size becomes 20 x 96, x moves to 78 and
// y to 2, and region is (76, 0, 24, 100).
PatchPlacement placePatch(int W, int H, int x, int y, int width, int height, bool fast) {
  PatchPlacement p;
  p.patchWidth = std::min(W - 2 * kMargin, width);
  p.patchHeight = std::min(H - 2 * kMargin, height);
  int x0 = std::max(x, kMargin);
  // truncated limits both terms to 1e9, so their sum stays within an int.
  if (x0 + p.patchWidth > W - kMargin) x0 = W - p.patchWidth - kMargin;
  int y0 = std::max(y, kMargin);
  if (y0 + p.patchHeight > H - kMargin) y0 = H - p.patchHeight - kMargin;
  p.place = CGRectMake(x0, y0, p.patchWidth, p.patchHeight);
  p.region = CGRectMake(x0 - kMargin, y0 - kMargin, p.patchWidth + 2 * kMargin,
                        p.patchHeight + 2 * kMargin);
  p.cloneWidth = p.patchWidth;
  p.cloneHeight = p.patchHeight;
  const double budget = fast ? kFastBudget : kFullBudget;
  const double pixels = static_cast<double>(p.patchWidth) * p.patchHeight;
  if (pixels > budget) {
    // Dividing both sides by the root of the excess keeps the proportions. At the full budget 512
    // x 512 gives k = 2 and clones at 256 x 256; at the fast budget k = 4 gives 128 x 128.
    const auto k = static_cast<float>(std::sqrt(pixels / budget));
    // A very thin patch would otherwise be divided down to zero width.
    p.cloneWidth = std::max(1, static_cast<int>(static_cast<float>(p.patchWidth) / k));
    p.cloneHeight = std::max(1, static_cast<int>(static_cast<float>(p.patchHeight) / k));
  }
  return p;
}

void setCloneMode(std::int32_t mode) { currentCloneMode.store(mode); }

std::int32_t cloneMode() { return currentCloneMode.load(); }

UIImagePtr pasteImagePatch(const UIImagePtr& background, const UIImagePtr& patch, int fast,
                           double x, double y, double width, double height) {
  // Read once: a mode changed during the paste takes effect with the next one.
  const std::int32_t mode = currentCloneMode.load();
  const UIImagePtr G = fixOrientation(background);
  if (!G) return nullptr;
  const UIImagePtr P = fixOrientation(patch);
  if (!P || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) ||
      !std::isfinite(height))
    return G;
  // The finite checks must come first, because clamp passes NaN through and converting NaN to int
  // is undefined. A width of 0.9 becomes 0 and leaves the background as it is.
  const int xi = truncated(x), yi = truncated(y), w = truncated(width), h = truncated(height);
  if (w < 1 || h < 1) return G;

  // A flat paste skips placePatch, so the patch keeps the requested rectangle even where it
  // reaches past the background's edge.
  if (mode != kCloneModeMixed && mode != kCloneModeNormal)
    return mergeImage(G, CGRectMake(xi, yi, w, h), P);

  const CGSize size = G->size();
  const int W = truncated(size.width), H = truncated(size.height);
  if (W < kMinBackgroundSide || H < kMinBackgroundSide) return G;
  const int quality = fast ? kCGInterpolationMedium : kCGInterpolationHigh;
  const PatchPlacement placement = placePatch(W, H, xi, yi, w, h, fast != 0);

  UIImagePtr resizedPatch =
      resizedImage(P, CGSizeMake(placement.patchWidth, placement.patchHeight), quality);
  log("resize 1");
  UIImagePtr crop = cropImage(G, placement.region);
  log("crop 1");
  if (placement.cloneWidth != placement.patchWidth ||
      placement.cloneHeight != placement.patchHeight) {
    // The margin is added after shrinking, so it is still 2 pixels in the solver's grid: a 516 x
    // 516 crop becomes 260 x 260 around a 256 x 256 patch.
    crop = resizedImage(
        crop, CGSizeMake(placement.cloneWidth + 2 * kMargin, placement.cloneHeight + 2 * kMargin),
        quality);
    resizedPatch = resizedImage(resizedPatch,
                                CGSizeMake(placement.cloneWidth, placement.cloneHeight), quality);
  }
  log("resize 2");

  const cv::Mat Pm = cloneMatFromUIImage(resizedPatch), Qm = cloneMatFromUIImage(crop);
  cv::Mat cloned;
  // A patch without an inside (under 3 pixels a side) has nothing to clone.
  if (!Pm.empty() && !Qm.empty() && Pm.cols >= 3 && Pm.rows >= 3) {
    log("begin seam");
    try {
      cloned = solverClone(Pm, Qm,
                           mode == kCloneModeNormal ? CloneGuidance::Normal : CloneGuidance::Mixed);
    } catch (const cv::Exception& error) {
      std::fprintf(stderr, "seamless paste failed: %s\n", error.what());
      cloned.release();
    }
    log("end seam");
  }
  // What could not be cloned is still pasted where it was asked for.
  if (cloned.empty()) return mergeImage(G, placement.place, resizedPatch ? resizedPatch : P);
  // The solver's result is BGR, while cloneImageFromMat reads R first, hence the swap. Drawing
  // into region rather than place puts the margin back and stretches a reduced clone to full size.
  return mergeImage(G, placement.region, cloneImageFromMat(cloneConvertMat(cloned)));
}

cv::Mat cloneMatFromUIImage(const UIImagePtr& image) { return bgrMatFromUIImage(image); }

cv::Mat cloneConvertMat(const cv::Mat& mat) {
  if (mat.empty() || mat.channels() != 3) return {};
  try {
    cv::Mat out;
    // Swapping the outer channels is its own inverse, so this constant also serves BGR to RGB.
    cv::cvtColor(mat, out, cv::COLOR_RGB2BGR);
    return out;
  } catch (const cv::Exception&) {
    return {};
  }
}

UIImagePtr cloneImageFromMat(const cv::Mat& mat) {
  if (mat.empty() || mat.depth() != CV_8U || mat.dims != 2) return nullptr;
  const int channels = mat.channels();
  if (channels != 1 && channels != 3 && channels != 4) return nullptr;
  std::uint8_t* pixels = nullptr;
  CGImageRef image =
      CGImageCreateBlank(static_cast<std::size_t>(mat.cols), static_cast<std::size_t>(mat.rows),
                         kCGImageAlphaNoneSkipLast, &pixels,
                         channels == 1 ? CGColorSpaceModel::kCGColorSpaceModelMonochrome
                                       : CGColorSpaceModel::kCGColorSpaceModelRGB);
  if (!image) return nullptr;
  for (int y = 0; y < mat.rows; ++y) {
    const std::uint8_t* in = mat.ptr<std::uint8_t>(y);
    // The image's rows are packed at 4 bytes a pixel, while the matrix's may be padded, so the
    // input goes through ptr for each row.
    std::uint8_t* out =
        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(mat.cols) * 4;
    for (int x = 0; x < mat.cols; ++x, in += channels, out += 4) {
      out[0] = in[0];
      out[1] = in[channels == 1 ? 0 : 1];
      out[2] = in[channels == 1 ? 0 : 2];
      out[3] = 255;
    }
  }
  return UIImage::imageWithCGImage(std::move(image));
}
