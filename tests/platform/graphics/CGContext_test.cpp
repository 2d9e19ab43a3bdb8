// Pins the byte order of every bitmap layout, which row is the top, and that drawing keeps
// what the caller wrote into the memory between operations.

#include "platform/graphics/CGContext.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// One row of the layout table. The info value goes to the context as it is; a negative a turns off
// the alpha check and means that the image made from the context must report itself opaque.
struct LayoutCase {
  const char* name;
  CGBitmapInfo info;
  // Byte positions of R, G, B and A (-1: a skipped byte) within a pixel.
  int r, g, b, a;
};

// The little-endian rows hold the same 32-bit pixel with its bytes reversed: alpha-first A, R, G,
// B becomes B, G, R, A in memory, which puts red at 2 and alpha at 3.
const LayoutCase kLayouts[] = {
    {"RGBA premultiplied (0x4001)", 0x4001, 0, 1, 2, 3},
    {"RGBA, default byte order", 0x0001, 0, 1, 2, 3},
    {"ARGB (0x4002)", 0x4002, 1, 2, 3, 0},
    {"RGBX skip last (0x4005)", 0x4005, 0, 1, 2, -1},
    {"XRGB skip first (0x4006)", 0x4006, 1, 2, 3, -1},
    {"BGRA little (0x2002)", 0x2002, 2, 1, 0, 3},
    {"ABGR little (0x2001)", 0x2001, 3, 2, 1, 0},
    {"BGRX little (0x2006)", 0x2006, 2, 1, 0, -1},
};

// Colour components that survive the 16-bit round trip exactly: 255, 153, 51.
constexpr double kR = 1.0, kG = 0.6, kB = 0.2;

// Fills one pixel of a 2 x 2 bitmap and checks the raw bytes, then checks the image made from the
// context, which has to read the same for every layout.
TEST(CGContextLayout, FillLandsInTheBottomLeftPixelWithTheLayoutsByteOrder) {
  for (const LayoutCase& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    // Starts at zero, so a write outside the filled pixel shows up as a nonzero byte.
    std::array<std::uint8_t, 2 * 2 * 4> memory{};
    CGContextRef c = CGBitmapContextCreate(memory.data(), 2, 2, 8, 8, CGColorSpaceCreateDeviceRGB(),
                                           layout.info);
    ASSERT_TRUE(c);
    CGContextSetRGBFillColor(c, kR, kG, kB, 1);
    // y-up: (0, 0, 1, 1) is the bottom-left pixel, i.e. memory row 1, column 0.
    CGContextFillRect(c, CGRectMake(0, 0, 1, 1));
    // A row is 2 pixels of 4 bytes, so memory row 1 starts at byte 8.
    const std::uint8_t* px = memory.data() + 8;
    EXPECT_EQ(px[layout.r], 255);
    EXPECT_EQ(px[layout.g], 153);
    EXPECT_EQ(px[layout.b], 51);
    if (layout.a >= 0) {
      EXPECT_EQ(px[layout.a], 255);
    }
    for (int i = 0; i < 16; ++i) {
      // Bytes 8 to 11 are the filled pixel, already checked above.
      if (i >= 8 && i < 12) continue;
      const bool skipped = layout.a < 0 && i % 4 == (layout.r == 0 ? 3 : 0);
      if (!skipped) {
        EXPECT_EQ(memory[i], 0) << "byte " << i;
      }
    }

    CGImageRef image = CGBitmapContextCreateImage(c);
    ASSERT_TRUE(image);
    // Image rows are R, G, B, A whatever the context's layout, and row 0 is the top, so the filled
    // pixel is the first of row 1.
    const std::uint8_t* rgba = image->row(1);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 153);
    EXPECT_EQ(rgba[2], 51);
    EXPECT_EQ(rgba[3], 255);
    EXPECT_EQ(image->isOpaque(), layout.a < 0);
  }
}

// White at alpha 0.6 is stored as 0.6 * 255 = 153 in the colour bytes as well as in alpha. All
// four bytes are equal, so one expectation serves every byte order; unpremultiplied colour would
// read 255.
TEST(CGContextLayout, HalfTransparentFillIsStoredPremultiplied) {
  for (CGBitmapInfo info : {0x4001u, 0x4002u, 0x2002u}) {
    std::array<std::uint8_t, 4> memory{};
    CGContextRef c =
        CGBitmapContextCreate(memory.data(), 1, 1, 8, 4, CGColorSpaceCreateDeviceRGB(), info);
    ASSERT_TRUE(c);
    CGContextSetRGBFillColor(c, 1, 1, 1, 0.6);
    CGContextFillRect(c, CGRectMake(0, 0, 1, 1));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(memory[i], 153) << "layout " << std::hex << info;
  }
}

// A grey pixel is a single byte, so a row is 3 bytes. With two rows and y up, y = 1 is memory row
// 0, and x from 1 to 3 covers bytes 1 and 2.
TEST(CGContextLayout, GreyContextStoresLevels) {
  std::array<std::uint8_t, 3 * 2> memory{};
  CGContextRef c =
      CGBitmapContextCreate(memory.data(), 3, 2, 8, 3, CGColorSpaceCreateDeviceGray(), 0);
  ASSERT_TRUE(c);
  CGContextSetGrayFillColor(c, 1, 1);
  CGContextFillRect(c, CGRectMake(1, 1, 2, 1));  // top row, right two pixels
  EXPECT_EQ((std::vector<int>(memory.begin(), memory.end())),
            (std::vector<int>{0, 255, 255, 0, 0, 0}));
}

TEST(CGContextLayout, RefusesLayoutsItCannotDraw) {
  std::array<std::uint8_t, 64> memory{};
  auto rgb = CGColorSpaceCreateDeviceRGB();
  // Alpha that is not premultiplied cannot be drawn into.
  EXPECT_FALSE(CGBitmapContextCreate(memory.data(), 2, 2, 8, 8, rgb, kCGImageAlphaLast));
  // The 16-byte row is long enough for two pixels of four 16-bit components, so it is the
  // component size that is refused.
  EXPECT_FALSE(CGBitmapContextCreate(memory.data(), 2, 2, 16, 16, rgb, 0x4001));
  EXPECT_FALSE(CGBitmapContextCreate(memory.data(), 2, 2, 8, 4, rgb, 0x4001));  // short rows
  // This would need 100000 * 100000 * 4 = 40,000,000,000 bytes; creation has to return null for
  // it.
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 100000, 100000, 8, 0, rgb, 0x4001));
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 0, 5, 8, 0, rgb, 0x4001));
}

TEST(CGContextDrawing, ImageIsDrawnUprightWithItsFirstRowOnTop) {
  // A 1 x 2 image: top pixel red, bottom pixel blue.
  const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 255};
  CGImageRef image = CGImageCreateWithRGBA(pixels, 1, 2, 0, kCGImageAlphaPremultipliedLast);
  // The image is read back as R, G, B, A, so the same expectations hold for all three layouts.
  for (CGBitmapInfo info : {0x4001u, 0x4002u, 0x2002u}) {
    std::array<std::uint8_t, 8> memory{};
    CGContextRef c =
        CGBitmapContextCreate(memory.data(), 1, 2, 8, 4, CGColorSpaceCreateDeviceRGB(), info);
    ASSERT_TRUE(c);
    CGContextDrawImage(c, CGRectMake(0, 0, 1, 2), image);
    CGImageRef back = CGBitmapContextCreateImage(c);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->row(0)[0], 255) << std::hex << info;
    EXPECT_EQ(back->row(0)[2], 0);
    EXPECT_EQ(back->row(1)[0], 0);
    EXPECT_EQ(back->row(1)[2], 255);
  }
}

// The caller and the context share the memory, so a drawing operation must start from the bytes as
// they are now. A context that kept its own older copy would put pixel 0 back to zero.
TEST(CGContextDrawing, KeepsWhatTheCallerWroteBetweenOperations) {
  std::array<std::uint8_t, 2 * 1 * 4> memory{};
  CGContextRef c =
      CGBitmapContextCreate(memory.data(), 2, 1, 8, 8, CGColorSpaceCreateDeviceRGB(), 0x4001);
  ASSERT_TRUE(c);
  CGContextSetRGBFillColor(c, 0, 0, 1, 1);
  CGContextFillRect(c, CGRectMake(1, 0, 1, 1));
  memory[0] = 10;  // the caller paints pixel 0 directly
  // Alpha has to be at least as large as the colour bytes for a valid premultiplied pixel, so it
  // is set along with the 10.
  memory[3] = 255;
  // Alpha 0 changes no pixel when blended, yet the operation still passes over both of them.
  CGContextSetRGBFillColor(c, 1, 0, 0, 0);  // a transparent fill over everything
  CGContextFillRect(c, CGRectMake(0, 0, 2, 1));
  EXPECT_EQ((std::vector<int>(memory.begin(), memory.end())),
            (std::vector<int>{10, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(CGContextDrawing, TransformsClipAndPaths) {
  std::array<std::uint8_t, 4 * 4 * 4> memory{};
  CGContextRef c =
      CGBitmapContextCreate(memory.data(), 4, 4, 8, 16, CGColorSpaceCreateDeviceRGB(), 0x4001);
  ASSERT_TRUE(c);
  // From here on user x = 0 is device column 2. This comes before the save, so it is still in
  // force after the restore.
  CGContextTranslateCTM(c, 2, 0);
  const CGAffineTransform ctm = CGContextGetCTM(c);
  EXPECT_TRUE(CGAffineTransformEqualToTransform(ctm, CGAffineTransformMakeTranslation(2, 0)));
  CGContextSaveGState(c);
  CGContextClipToRect(c, CGRectMake(0, 0, 1, 4));  // device column 2 only
  CGContextSetRGBFillColor(c, 0, 1, 0, 1);
  CGContextBeginPath(c);
  // The path runs from x = -2 to 2, device columns 0 to 4, and so covers the whole bitmap; only
  // the clip holds the green back to one column.
  CGContextMoveToPoint(c, -2, 0);
  CGContextAddLineToPoint(c, 2, 0);
  CGContextAddLineToPoint(c, 2, 4);
  CGContextAddLineToPoint(c, -2, 4);
  CGContextClosePath(c);
  CGContextFillPath(c);
  CGContextRestoreGState(c);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(memory[(y * 4 + x) * 4 + 1], x == 2 ? 255 : 0) << x << "," << y;
  // The clip is gone after restore.
  CGContextSetRGBFillColor(c, 1, 0, 0, 1);
  // Device columns 0 to 4 again, and y from 3 to 4 is memory row 0. Red in all four columns shows
  // that the clip no longer applies.
  CGContextFillRect(c, CGRectMake(-2, 3, 4, 1));  // the top row
  for (int x = 0; x < 4; ++x) EXPECT_EQ(memory[x * 4], 255);
}

// Null memory makes the context allocate its own, and a row length of 0 lets it choose one: 3
// pixels * 4 bytes = 12.
TEST(CGContextDrawing, OwnMemoryIsZeroedAndImageReflectsIt) {
  CGContextRef c = CGBitmapContextCreate(nullptr, 3, 3, 8, 0, CGColorSpaceCreateDeviceRGB(),
                                         kCGImageAlphaPremultipliedFirst);
  ASSERT_TRUE(c);
  EXPECT_EQ(CGBitmapContextGetBytesPerRow(c), 12u);
  CGContextSetRGBFillColor(c, 1, 1, 1, 1);
  CGContextFillEllipseInRect(c, CGRectMake(0, 0, 3, 3));
  CGImageRef image = CGBitmapContextCreateImage(c);
  ASSERT_TRUE(image);
  // The context stores alpha first, but image rows are R, G, B, A, so the alpha of column 1 is at
  // 4 + 3.
  EXPECT_EQ(image->row(1)[4 + 3], 255);  // centre covered
  EXPECT_LT(image->row(0)[3], 255);      // corner only partly covered
}

}  // namespace

namespace {

// The left block has red levels 0, 100, 200 and 100, whose mean is 100. The right block has two
// pixels of 10, 20, 30 and two of 30, 40, 50, which gives 20, 30, 40.
TEST(CGContextDrawing, DownscaleAveragesTheCoveredPixels) {
  // 4 x 2 opaque picture drawn into 2 x 1: each result pixel is the mean of a 2 x 2 block.
  const std::uint8_t pixels[] = {0,   0, 0, 255, 100, 0, 0, 255, 10, 20, 30, 255, 10, 20, 30, 255,
                                 200, 0, 0, 255, 100, 0, 0, 255, 30, 40, 50, 255, 30, 40, 50, 255};
  CGImageRef image = CGImageCreateWithRGBA(pixels, 4, 2, 0, kCGImageAlphaNoneSkipLast);
  // The source is opaque, so alpha reads 255 in the layout without an alpha channel too.
  for (CGBitmapInfo info : {0x4001u, 0x4005u, 0x2002u}) {
    std::array<std::uint8_t, 8> memory{};
    CGContextRef c =
        CGBitmapContextCreate(memory.data(), 2, 1, 8, 8, CGColorSpaceCreateDeviceRGB(), info);
    ASSERT_TRUE(c);
    CGContextSetInterpolationQuality(c, kCGInterpolationHigh);
    CGContextDrawImage(c, CGRectMake(0, 0, 2, 1), image);
    CGImageRef back = CGBitmapContextCreateImage(c);
    const std::uint8_t* p = back->row(0);
    EXPECT_EQ((std::vector<int>(p, p + 8)), (std::vector<int>{100, 0, 0, 255, 20, 30, 40, 255}))
        << std::hex << info;
  }
}

// The slanted edge is the line x + y = 4. The top-right pixel has x + y of at least 6 and lies
// outside; the bottom-left one has at most 2 and lies inside.
TEST(CGContextDrawing, ImageDrawRespectsAPathClip) {
  const std::vector<std::uint8_t> white(4 * 4 * 4, 255);
  CGImageRef image = CGImageCreateWithRGBA(white.data(), 4, 4, 0, kCGImageAlphaNoneSkipLast);
  std::array<std::uint8_t, 4 * 4 * 4> memory{};
  CGContextRef c =
      CGBitmapContextCreate(memory.data(), 4, 4, 8, 16, CGColorSpaceCreateDeviceRGB(), 0x4001);
  ASSERT_TRUE(c);
  // A triangle over the lower-left half (y-up): the top-right corner pixel stays untouched.
  CGContextMoveToPoint(c, 0, 0);
  CGContextAddLineToPoint(c, 4, 0);
  CGContextAddLineToPoint(c, 0, 4);
  CGContextClosePath(c);
  // Turns the current path into the clip, so it has to come before the image is drawn.
  CGContextClip(c);
  CGContextDrawImage(c, CGRectMake(0, 0, 4, 4), image);
  EXPECT_EQ(memory[3 * 4 + 3], 0);              // top row, rightmost pixel: outside
  EXPECT_EQ(memory[(3 * 4 + 0) * 4 + 3], 255);  // bottom row, leftmost pixel: inside
}

}  // namespace
