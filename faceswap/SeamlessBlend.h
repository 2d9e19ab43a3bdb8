#pragma once
// Poisson blending of a cut-out face into a base crop: OpenCV's normal clone, solved by our
// own parallel solver (faceswap/PoissonClone.h) with the same maths.
//
// The clone is solved over the bounding box of the mask with DFTs whose lengths follow that
// box's size; a side with a large prime factor makes the solve several times slower. The
// solver-friendly mode widens the box, by at most a few pixels per side, to the next size that
// factors into 2, 3, 5 and 7. It does so with isolated mask pixels at the new box's corners,
// which the clone's erosion of the mask removes from the guidance field, so only the solve
// domain grows.

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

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

struct BlendOptions {
  bool solverFriendly = true;
};

// base and face: width x height RGBA premultiplied pixels; the face's alpha (>= 128) marks
// the pixels to blend, never its outermost rows and columns.
BlendResult seamlessBlendPixels(const std::uint32_t* base, const std::uint32_t* face,
                                std::int32_t width, std::int32_t height,
                                const BlendOptions& options = {});

// The smallest side >= size whose solve factors into 2, 3, 5 and 7 (size - 1 is 7-smooth).
int solverFriendlySide(int size);

// The clone mask of a cut-out: 255 where alpha >= 128, 0 elsewhere and on the border.
cv::Mat cloneMaskFromAlpha(const std::uint32_t* face, std::int32_t width, std::int32_t height);
