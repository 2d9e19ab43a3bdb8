#include "platform/graphics/NSStringDrawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/graphics/UIGraphics.h"

namespace {

struct Ink {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, maxAlpha = 0;
};

Ink draw(const std::function<void(const CGContextRef&)>& steps) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(400, 200), false, 1);
  steps(UIGraphicsGetCurrentContext());
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  Ink ink;
  for (int y = 0; y < 200; ++y) {
    const std::uint8_t* row = image->CGImage()->row(static_cast<std::size_t>(y));
    for (int x = 0; x < 400; ++x) {
      const int a = row[x * 4 + 3];
      if (a == 0) continue;
      ink.x0 = std::min(ink.x0, x);
      ink.x1 = std::max(ink.x1, x);
      ink.y0 = std::min(ink.y0, y);
      ink.y1 = std::max(ink.y1, y);
      ink.maxAlpha = std::max(ink.maxAlpha, a);
    }
  }
  return ink;
}

NSTextAttributes attributes() {
  NSTextAttributes attrs;
  attrs.font = UIFont::boldSystemFontOfSize(30);
  attrs.foregroundColor = UIColor::whiteColor();
  return attrs;
}

TEST(NSStringDrawing, MeasuresWrappedLines) {
  const NSTextAttributes attrs = attributes();
  const CGRect one = NSStringBoundingRect("Short", {400, 0}, attrs);
  const CGRect wrapped = NSStringBoundingRect("Several words that wrap", {120, 0}, attrs);
  EXPECT_GT(one.size.width, 40);
  EXPECT_GE(wrapped.size.height, 3 * one.size.height - 1);
  EXPECT_LE(wrapped.size.width, 120);
  EXPECT_EQ(NSStringBoundingRect("", {100, 0}, attrs).size.height, 0);
}

TEST(NSStringDrawing, SlantUnderlineAndGroupAlpha) {
  NSTextAttributes attrs = attributes();
  const Ink plain = draw(
      [&](const CGContextRef&) { NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs); });
  attrs.obliqueness = 1;
  const Ink slanted = draw(
      [&](const CGContextRef&) { NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs); });
  EXPECT_GT(slanted.x1, plain.x1 + 10);  // the tops lean right
  attrs.obliqueness = 0;
  attrs.underline = true;
  const Ink underlined = draw(
      [&](const CGContextRef&) { NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs); });
  EXPECT_GT(underlined.y1, plain.y1);
  // Fill and outline overlap; at half alpha they are one layer, not two.
  attrs.underline = false;
  attrs.strokeWidth = -8;
  attrs.strokeColor = UIColor::colorWithRed(1, 0, 0, 1);
  const Ink faded = draw([&](const CGContextRef& c) {
    CGContextSetAlpha(c, 0.5);
    NSStringDrawInRect("Hl", CGRectMake(20, 20, 300, 60), attrs);
  });
  EXPECT_LE(faded.maxAlpha, 129);
  EXPECT_GE(faded.maxAlpha, 126);
  // Without a current context nothing happens.
  NSStringDrawInRect("Hl", CGRectMake(0, 0, 100, 100), attrs);
}

}  // namespace
