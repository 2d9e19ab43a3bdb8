/*
 * Checks drawing an image through an affine transform into a new bitmap, in one go or split into
 * bands by a runner the caller supplies. Both ways must give identical bytes, and input that
 * cannot be drawn must give null.
 */
#include "platform/graphics/CGImageTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Red grows with x and green with y, so a pixel taken from the wrong column or row usually has
// another colour. At 300 x 200, pixel (150, 100) has 127 in both.
CGImageRef gradient(std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> pixels(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 90;
      p[3] = 255;
    }
  }
  return CGImageCreateWithRGBA(pixels.data(), w, h, 0, kCGImageAlphaPremultipliedLast);
}

TEST(CGImageTransform, BandsSpreadOverThreadsDrawTheSamePixels) {
  const CGImageRef image = gradient(300, 200);
  // Turns the picture by 0.3 radians about its centre (150, 100): the translation added last acts
  // first on points and brings the centre to the origin.
  CGAffineTransform t = CGAffineTransformMakeTranslation(150, 100);
  t = CGAffineTransformRotate(t, 0.3);
  t = CGAffineTransformTranslate(t, -150, -100);
  const CGRect rect = CGRectMake(0, 0, 300, 200);
  const CGImageRef serial =
      CGImageCreateByDrawingTransformed(image, rect, t, 300, 200, kCGInterpolationHigh);
  // Chunks run in reverse order stand in for threads finishing in any order.
  const CGBandRunner reversed = [](long count, const std::function<void(long, long)>& fn) {
    // Each call gets the half-open range from i to i + 1, so every index is handed out exactly
    // once.
    for (long i = count - 1; i >= 0; --i) fn(i, i + 1);
  };
  const CGImageRef banded =
      CGImageCreateByDrawingTransformed(image, rect, t, 300, 200, kCGInterpolationHigh, reversed);
  ASSERT_NE(serial, nullptr);
  ASSERT_NE(banded, nullptr);
  for (std::size_t y = 0; y < 200; ++y) {
    // Compares just the 300 * 4 pixel bytes of a row, so padding after them would not matter.
    ASSERT_EQ(std::memcmp(serial->row(y), banded->row(y), 300 * 4), 0) << "row " << y;
  }
  // The turned picture leaves its corners uncovered: transparent, premultiplied RGBA.
  EXPECT_EQ(serial->row(0)[3], 0);
  // The centre stays in place under the turn and is fully covered.
  EXPECT_EQ(serial->row(100)[150 * 4 + 3], 255);
  EXPECT_EQ(serial->alphaInfo(), kCGImageAlphaPremultipliedLast);
}

TEST(CGImageTransform, RefusesWhatCannotBeDrawn) {
  const CGImageRef image = gradient(10, 10);
  const CGRect rect = CGRectMake(0, 0, 10, 10);
  const CGAffineTransform nan = CGAffineTransformMake(NAN, 0, 0, 1, 0, 0);
  EXPECT_EQ(CGImageCreateByDrawingTransformed(nullptr, rect, {}, 10, 10, kCGInterpolationHigh),
            nullptr);
  EXPECT_EQ(CGImageCreateByDrawingTransformed(image, rect, nan, 10, 10, kCGInterpolationHigh),
            nullptr);
  EXPECT_EQ(CGImageCreateByDrawingTransformed(image, rect, {}, 0, 10, kCGInterpolationHigh),
            nullptr);
  // 40000 x 10 is just 400,000 pixels, so it is the length of the side that is refused.
  EXPECT_EQ(CGImageCreateByDrawingTransformed(image, rect, {}, 40000, 10, kCGInterpolationHigh),
            nullptr);
  EXPECT_EQ(CGImageCreateByDrawingTransformed(image, CGRectMake(0, 0, INFINITY, 1), {}, 10, 10,
                                              kCGInterpolationHigh),
            nullptr);
  // The identity at a whole-pixel offset copies pixels exactly; y-up: +3 moves the picture up.
  const CGImageRef moved = CGImageCreateByDrawingTransformed(
      image, rect, CGAffineTransformMakeTranslation(2, 3), 10, 10, kCGInterpolationHigh);
  ASSERT_NE(moved, nullptr);
  // Result row 0 shows image row 3, shifted right by 2, which leaves 8 of its 10 columns inside.
  EXPECT_EQ(std::memcmp(moved->row(0) + 2 * 4, image->row(3), 8 * 4), 0);
  EXPECT_EQ(moved->row(0)[3], 0);
  // Row 7 would need image row 10, one past the last, so it stays transparent.
  EXPECT_EQ(moved->row(7)[9 * 4 + 3], 0);
}

}  // namespace
