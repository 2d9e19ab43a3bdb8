#pragma once
// Image warp by moving least squares (similarity deformation, weights 1/d^2): the content at
// each source point moves to its target point, the image border stays put. The map is solved
// on a 5-pixel grid and interpolated bilinearly in between.

#include <cstdint>

#include "platform/graphics/UIImage.h"

// The warp table holds eight border anchors ahead of the caller's points.
inline constexpr int kWarpAnchorCount = 8;
inline constexpr int kWarpMaxPoints = 255 - kWarpAnchorCount;

// dst (W x H 32-bit RGBA pixels) shows, at each target q_i, the source content found at p_i.
// Alpha of every output pixel is 255. src and dst may be the same buffer. m may be 0 (the
// identity); non-finite controls never make an out-of-range read.
void mlsWarpPixels(const std::uint32_t* src, std::uint32_t* dst, std::int32_t width,
                   std::int32_t height, const float* px, const float* py, const float* qx,
                   const float* qy, std::int32_t m);

// The anchored warp of an RGBA pixel array: the eight border anchors (corners and edge
// midpoints, fixed) plus n caller points moving from (fromX, fromY) to (toX, toY). False,
// with dst untouched, when n is outside 0..kWarpMaxPoints or the size is not positive.
bool warpPixelsByPoints(const std::uint32_t* src, std::uint32_t* dst, std::int32_t width,
                        std::int32_t height, const float* fromX, const float* fromY,
                        const float* toX, const float* toY, std::int32_t n);

// The anchored warp of an image's pixels (raw grid, no flip); a new upright image with alpha
// 255, or null when the image cannot be read or n is out of range.
UIImagePtr warpImageByPoints(const UIImagePtr& image, const float* fromX, const float* fromY,
                             const float* toX, const float* toY, std::int32_t n);
