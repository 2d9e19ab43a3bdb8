#pragma once
// The pixel bookkeeping of a face transfer, kept apart from any drawing so it can be checked
// on tiny buffers: the colour offset along the jaw, the columns of the face that are read, the
// mask's box and cut-out, the margin rule of the blended region and the size limit applied
// before blending.

#include <array>
#include <cstdint>
#include <vector>

#include "faceswap/PointSet.h"

// Bounding box of the non-zero pixels of `mask`; every pixel of `face` where the mask is zero
// becomes transparent (0). `empty` when no mask pixel is set, the box then meaningless.
struct MaskBox {
  std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool empty = true;
};
MaskBox cutOutWithMask(std::uint32_t* face, const std::uint32_t* mask, std::int32_t width,
                       std::int32_t height);

// The blended region: the box widened by 2 pixels on every side that has the room (a side 2
// pixels or less from the image edge gets no margin). Never extends beyond the image.
struct PixelRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
PixelRect cloneRegion(const MaskBox& box, std::int32_t width, std::int32_t height);

// A rectangle of a picture held on its own: rect.width x rect.height words, row after row,
// standing for the picture's pixels from (rect.x, rect.y).
struct PixelWindow {
  const std::uint32_t* pixels = nullptr;
  PixelRect rect;
};

// The jaw: the first 17 points of an outline.
inline constexpr int kJawPointCount = 17;

// The pixel the colour offset reads for jaw point k of `jaw` in a width x height picture:
// truncated toward zero and clamped into the picture, a non-finite coordinate counting as 0.
struct PixelPoint {
  std::int32_t x = 0, y = 0;
};
PixelPoint jawPixel(const mm& jaw, int k, std::int32_t width, std::int32_t height);

// The columns [begin, end) of one row; empty when begin >= end.
struct ColumnSpan {
  std::int32_t begin = 0, end = 0;
};

// Where the drawn face is read: the mask's pixels, which the cut-out keeps, and the jaw points,
// which the colour offset reads before the cut-out. For each row of the mask window, the
// columns from its first set pixel to its last, widened to take in the jaw points on the row
// (a row with neither is empty). `mask` is a window of a width x height picture.
std::vector<ColumnSpan> faceColumns(const PixelWindow& mask, std::int32_t width,
                                    std::int32_t height, const mm& jaw);

// Per-channel sums over the 17 jaw points of `jaw` (an outline in the base frame) of
// (warped base - drawn face), and how many points were summed. Points are truncated toward zero
// and clamped into the image; a non-finite coordinate counts as 0. A point where the drawn face
// is transparent (its photo ends before the jaw, or the point lies outside the drawn window)
// has no face colour to compare and is left out.
struct ChannelSums {
  std::int32_t r = 0, g = 0, b = 0;
  std::int32_t count = kJawPointCount;
};
ChannelSums jawColorSums(const std::uint32_t* warpedBase, std::int32_t width, std::int32_t height,
                         const PixelWindow& drawnFace, const mm& jaw);
// The same with the drawn face as large as the picture.
ChannelSums jawColorSums(const std::uint32_t* warpedBase, const std::uint32_t* drawnFace,
                         std::int32_t width, std::int32_t height, const mm& jaw);
// The drawn face's pixels at the jaw points (transparent outside its window), taken before the
// cut-out clears them, and the sums against them: jawColorSums in two steps, so that the face's
// part can be read before the warped base exists.
using JawPixels = std::array<std::uint32_t, kJawPointCount>;
JawPixels jawFacePixels(const PixelWindow& drawnFace, std::int32_t width, std::int32_t height,
                        const mm& jaw);
ChannelSums jawColorSums(const std::uint32_t* warpedBase, std::int32_t width, std::int32_t height,
                         const JawPixels& face, const mm& jaw);

// The face-minus-base mean over the summed points, rounded toward zero; none when no point was
// summed.
rgbfix colorOffsetFromSums(const ChannelSums& sums);

// The size a region is blended at: unchanged up to `limit` pixels on its longer side, else
// the longer side becomes `limit` and the other is scaled and rounded down to a multiple of 4,
// but never below 1.
struct PixelSize {
  std::int32_t width = 0, height = 0;
};
PixelSize limitedRegionSize(std::int32_t width, std::int32_t height, std::int32_t limit);
