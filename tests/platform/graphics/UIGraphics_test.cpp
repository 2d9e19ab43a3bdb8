// Drawing a flagged image into an image context shows the upright picture, whatever the flag.

#include "platform/graphics/UIGraphics.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Coordinates are raw pixels, not points: at scale 2 the point (1, 1) begins at pixel (2, 2).
std::array<int, 4> at(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(static_cast<std::size_t>(y)) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// Gives each of the six cells its own colour, so a misplaced pixel is noticed. Index 5 is (210,
// 100, 90); from index 7 on red would pass 255 and no longer fit a byte.
std::array<int, 4> colour(int i) { return {10 + 40 * i, 250 - 30 * i, 5 + 17 * i, 255}; }

TEST(UIGraphics, DrawInRectShowsEveryOrientationUpright) {
  const int W = 3, H = 2;
  for (int o = 0; o < 8; ++o) {
    SCOPED_TRACE(testing::Message() << "orientation " << o);
    const auto orientation = static_cast<UIImageOrientation>(o);
    // Left, Right and their mirrored forms turn the picture by a quarter, so the raw grid is 2 x 3
    // instead of 3 x 2.
    const bool transposed = o == 2 || o == 3 || o == 6 || o == 7;
    const int rw = transposed ? H : W, rh = transposed ? W : H;
    // Where upright (x, y) sits in the raw grid for each orientation flag.
    auto stored = [&](int x, int y) -> std::pair<int, int> {
      // For Right, the upright top-left (0, 0) is stored at column 0, row 2, the bottom-left of
      // the raw grid.
      switch (orientation) {
        case UIImageOrientationDown:
          return {W - 1 - x, H - 1 - y};
        case UIImageOrientationLeft:
          return {H - 1 - y, x};
        case UIImageOrientationRight:
          return {y, W - 1 - x};
        case UIImageOrientationUpMirrored:
          return {W - 1 - x, y};
        case UIImageOrientationDownMirrored:
          return {x, H - 1 - y};
        case UIImageOrientationLeftMirrored:
          return {y, x};
        case UIImageOrientationRightMirrored:
          return {H - 1 - y, W - 1 - x};
        default:
          return {x, y};
      }
    };
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(rw * rh * 4));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto [c, r] = stored(x, y);
        const auto v = colour(y * W + x);
        for (int k = 0; k < 4; ++k)
          raw[static_cast<std::size_t>((r * rw + c) * 4 + k)] = static_cast<std::uint8_t>(v[k]);
      }
    const UIImagePtr image = UIImage::imageWithRGBA(raw.data(), rw, rh, 0, true, 1, orientation);
    ASSERT_TRUE(image);
    // The context takes the image's own size, which must already be the upright 3 x 2, or the
    // width check below fails.
    UIGraphicsBeginImageContextWithOptions(image->size(), false, 1);
    image->drawInRect(CGRectMake(0, 0, W, H));
    const UIImagePtr drawn = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->CGImage()->width(), static_cast<std::size_t>(W));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(at(drawn, x, y), colour(y * W + x)) << x << "," << y;
  }
  // Each begin was matched by an end, so no context is left current.
  EXPECT_FALSE(UIGraphicsGetCurrentContext());
}

TEST(UIGraphics, ImageContextKeepsItsScale) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(4, 3), false, 2);
  CGContextRef c = UIGraphicsGetCurrentContext();
  ASSERT_TRUE(c);
  CGContextSetRGBFillColor(c, 1, 0, 0, 1);
  CGContextFillRect(c, CGRectMake(0, 0, 1, 1));  // y-down points: the top-left 2 x 2 pixels
  const UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(image);
  // The image keeps the scale, so its size stays 4 points while the grid is 8 pixels wide.
  EXPECT_EQ(image->scale(), 2);
  EXPECT_EQ(image->size().width, 4);
  EXPECT_EQ(image->CGImage()->width(), 8u);
  // Pixel (1, 1) is the last one inside the filled point and (2, 2) the first diagonal one
  // outside. Together they catch a wrong scale or a flipped y axis.
  EXPECT_EQ(at(image, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(image, 2, 2)[3], 0);
}

}  // namespace
