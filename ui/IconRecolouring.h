#pragma once
// Recolouring of tab bar icons on their RGBA pixels. Each returns a new image over its own
// buffer, or null when the icon is missing or cannot be converted.

#include <cstdint>

#include "platform/graphics/UIImage.h"

// R, G, B and A all become 255 - R: dark strokes turn into opaque white, white into nothing.
UIImagePtr invertIconGray(const UIImagePtr& image);
// With k = 255 - R: the colour (r, g, b) at coverage k, premultiplied.
UIImagePtr tintIconMask(const UIImagePtr& image, int r, int g, int b);
// Each channel is the colour's channel scaled by R / 255; alpha unchanged.
UIImagePtr multiplyIconColor(const UIImagePtr& image, int r, int g, int b);
// The icon drawn centred on a purple disc in a width x height bitmap, as an image of scale 2.
UIImagePtr drawIconOnCircle(const UIImagePtr& image, int width, int height, int iconWidth,
                            int iconHeight);
