#pragma once
// Poisson blending of a cut-out face into a base crop: OpenCV's normal clone, solved by our
// own parallel solver (faceswap/PoissonClone.h) with the same maths over the same domain, the
// bounding box of the mask, so that the result is OpenCV's up to the truncation of nearly
// whole values.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "faceswap/PoissonClone.h"

enum class BlendStatus {
  Blended,
  EmptyMask,       // no pixel of the cut-out is opaque enough to blend
  RegionTooSmall,  // fewer than kMinBlendSide pixels on a side: OpenCV cannot clone it
  CloneFailed,     // the solver (OpenCV underneath) reported an error
};

inline constexpr int kMinBlendSide = 5;

struct BlendResult {
  BlendStatus status = BlendStatus::CloneFailed;
  std::string message;
  // width x height RGBA pixels, alpha 255; empty unless status is Blended.
  std::vector<std::uint32_t> pixels;
};

// base and face: width x height RGBA premultiplied pixels; the face's alpha (>= 128) marks
// the pixels to blend, never its outermost rows and columns. Mixed guidance blends as OpenCV's
// mixed clone does.
BlendResult seamlessBlendPixels(const std::uint32_t* base, const std::uint32_t* face,
                                std::int32_t width, std::int32_t height,
                                CloneGuidance guidance = CloneGuidance::Normal);

// The same blend of base and face, CV_8UC4 views of one size whose rows may lie apart, written
// into out, which becomes (or already is) a CV_8UC4 picture of that size; every pixel of it is
// written, so it needs no clearing. The result carries the status and message; its pixels stay
// empty.
BlendResult seamlessBlend(const cv::Mat& base, const cv::Mat& face, cv::Mat& out,
                          CloneGuidance guidance = CloneGuidance::Normal);

// The clone mask of a cut-out: 255 where alpha >= 128, 0 elsewhere and on the border.
cv::Mat cloneMaskFromAlpha(const std::uint32_t* face, std::int32_t width, std::int32_t height);

// The same mask of a CV_8UC4 cut-out whose rows may lie apart, and box, the bounding box of the
// mask's set pixels as cv::boundingRect gives it (empty for an empty mask). A picture of
// another type gives an empty mask.
cv::Mat cloneMaskFromAlpha(const cv::Mat& face, cv::Rect& box);
