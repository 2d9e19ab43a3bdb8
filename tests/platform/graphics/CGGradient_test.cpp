/*
 * Draws gradients into bitmaps one pixel high and reads back the alpha along the row, which shows
 * where the gradient painted and how far it had blended at each pixel.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/graphics/CGContext.h"

namespace {
// The alpha of pixel x in a one-row RGBA (premultiplied last) context.
int alphaAt(const CGContextRef& c, int x) {
  return static_cast<const std::uint8_t*>(CGBitmapContextGetData(c))[x * 4 + 3];
}
// The context owns its memory, which starts at zero, so alpha 0 means that nothing was painted
// there.
CGContextRef row(int width) {
  return CGBitmapContextCreate(nullptr, width, 1, 8, 0, CGColorSpaceCreateDeviceRGB(), 0x4001);
}
}  // namespace

TEST(CGGradient, LinearGradientDrawsBeforeAndAfterOnlyWhenAsked) {
  // Two black stops of R, G, B, A with alpha 0.2 and 1. Without locations the stops lie at 0 and
  // 1.
  const CGFloat components[8] = {0, 0, 0, 0.2, 0, 0, 0, 1};
  auto gradient =
      CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, nullptr, 2);
  ASSERT_TRUE(gradient);
  struct Case {
    CGGradientDrawingOptions options;
    bool before, after;
  };
  const Case cases[] = {
      {0, false, false},
      {kCGGradientDrawsBeforeStartLocation, true, false},
      {kCGGradientDrawsAfterEndLocation, false, true},
      {kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto context = row(30);
    CGContextDrawLinearGradient(context, gradient, CGPointMake(10, 0.5), CGPointMake(20, 0.5),
                                c.options);
    // The centre of pixel 15 is 15.5, which is 0.55 of the way from 10 to 20: alpha 0.64, about
    // 163.
    EXPECT_NEAR(alphaAt(context, 15), (0.2 + 0.8 * 0.55) * 255, 8);  // inside: blended
    EXPECT_NEAR(alphaAt(context, 2), c.before ? 0.2 * 255 : 0, 2);
    EXPECT_NEAR(alphaAt(context, 27), c.after ? 255 : 0, 2);
  }
  EXPECT_FALSE(
      CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceRGB(), components, nullptr, 0));
}

TEST(CGGradient, GreyComponentsAndRadialEndColourBeyondTheCircle) {
  // Grey stops take two numbers each, level and alpha.
  const CGFloat grey[4] = {1, 0, 1, 1};  // white clear to white opaque
  const CGFloat locations[2] = {0, 1};
  auto gradient =
      CGGradientCreateWithColorComponents(CGColorSpaceCreateDeviceGray(), grey, locations, 2);
  ASSERT_TRUE(gradient);
  EXPECT_EQ(gradient->colors[1][0], 1);
  auto context = row(40);
  CGContextDrawRadialGradient(context, gradient, CGPointMake(20, 0.5), 0, CGPointMake(20, 0.5), 10,
                              kCGGradientDrawsAfterEndLocation);
  EXPECT_LT(alphaAt(context, 20), 20);
  // The centre of pixel 25 is 5.5 from the middle of a radius of 10, so alpha is about 140, within
  // the tolerance.
  EXPECT_NEAR(alphaAt(context, 25), 128, 20);
  EXPECT_EQ(alphaAt(context, 2), 255);
}
