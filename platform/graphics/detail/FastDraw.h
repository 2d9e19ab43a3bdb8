#pragma once
// Private to the platform's sources: image draws that need no blending (an opaque picture, or
// the copy blend mode) done straight into the context's bytes. Cairo/pixman take the general
// path for such draws, which is far slower for the two cases the imaging code lives on:
// quarter-turn/flip redraws at scale 1 and high-quality downscales.

#include <cstddef>
#include <cstdint>

#include "platform/graphics/CGImage.h"

namespace platform_detail {

// Byte offsets of R, G, B and A within a 4-byte pixel (a = -1: a skipped byte, written 255),
// or a one-byte grey pixel.
struct PixelLayout {
  int r = 0, g = 1, b = 2, a = 3;
  bool grey = false;
};

struct DeviceTarget {
  std::uint8_t* data;
  std::size_t bytesPerRow;
  PixelLayout layout;
};

struct Box {
  int x0, y0, x1, y1;
};

// Image space to device space (rows top first): x' = xx x + xy y + x0, y' = yx x + yy y + y0.
struct Affine {
  double xx, yx, xy, yy, x0, y0;
};

// For a mapping whose entries are 0 or +-1 with integer offsets: copies, for every device
// pixel of `box`, the image pixel it covers (which must exist).
void copyAligned(const CGImage& image, const Affine& imageToDevice, const DeviceTarget& target,
                 Box box);

// For an axis-aligned mapping with positive scales of at most 1 whose image rectangle has
// integer device corners: the area average of the image over each device pixel of `box`.
// False (nothing written) when the mapping is not of that kind.
bool scaleByArea(const CGImage& image, const Affine& imageToDevice, const DeviceTarget& target,
                 Box box);

}  // namespace platform_detail
