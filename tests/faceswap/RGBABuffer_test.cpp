/*
 * Checks the way pixels travel between a UIImage and a raw RGBA buffer: the round trip with a
 * vertical flip on either leg, sizes that must get no memory, and bitmap contexts drawing straight
 * into a buffer. Images are compared as packed bytes, top row first, so a misplaced row shows up.
 */
#include "faceswap/RGBABuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// 3 x 4 pixels, each with its own colour, some translucent.
UIImagePtr distinctImage() {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 12; ++i) {
    const std::uint8_t a = i % 3 == 0 ? 128 : 255;
    // The modulo keeps each colour below its alpha, as premultiplied pixels require: pixel 9 has
    // alpha 128 and green 180 % 128 = 52.
    px.insert(px.end(),
              {static_cast<std::uint8_t>(i * 10 % a), static_cast<std::uint8_t>(i * 20 % a),
               static_cast<std::uint8_t>(i * 7 % a), a});
  }
  return UIImage::imageWithRGBA(px.data(), 3, 4);
}

std::vector<std::uint8_t> rows(const UIImagePtr& image) {
  const CGImage& raw = *image->CGImage();
  std::vector<std::uint8_t> out;
  // Copying row by row keeps any padding at the row ends out of the result.
  for (std::size_t y = 0; y < raw.height(); ++y)
    out.insert(out.end(), raw.row(y), raw.row(y) + raw.width() * 4);
  return out;
}

std::vector<std::uint8_t> upsideDown(std::vector<std::uint8_t> px, int w, int h) {
  std::vector<std::uint8_t> out(px.size());
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[static_cast<std::size_t>(y) * w * 4],
                &px[static_cast<std::size_t>(h - 1 - y) * w * 4], static_cast<std::size_t>(w) * 4);
  return out;
}

TEST(RGBABuffer, RoundTripsWithAndWithoutFlips) {
  const UIImagePtr source = distinctImage();
  const auto original = rows(source);
  // Flips on both legs cancel out, so only a single flip leaves the picture upside down.
  struct Case {
    int flipIn, flipOut;
    bool upsideDown;
  } cases[] = {{0, 0, false}, {1, 1, false}, {1, 0, true}, {0, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flip " << c.flipIn << "/" << c.flipOut);
    RGBABuffer buffer;
    ASSERT_EQ(imageToRGBA(source, &buffer, c.flipIn), 0);
    EXPECT_EQ(buffer.width, 3);
    EXPECT_EQ(buffer.height, 4);
    UIImagePtr back = imageFromRGBA(buffer, c.flipOut, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scale(), 1);
    EXPECT_EQ(back->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(rows(back), c.upsideDown ? upsideDown(original, 3, 4) : original);
  }
}

TEST(RGBABuffer, SingleRowFlipLeavesTheRow) {
  RGBABuffer buffer;
  allocImageBuffer(&buffer, 2, 1);
  ASSERT_TRUE(buffer.pixels);
  buffer.pixels[0] = 0xFF0000FFu;  // opaque red (bytes R,G,B,A)
  buffer.pixels[1] = 0xFFFF0000u;  // opaque blue
  UIImagePtr image = imageFromRGBA(buffer, 1, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(rows(image), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(RGBABuffer, BadSizesAllocateNothing) {
  // The last two sizes overflow a 32-bit pixel count: 100000 x 100000 is 10^10.
  for (auto [w, h] : {std::pair{0, 5}, {-3, 4}, {100000, 100000}, {INT32_MAX, 2}}) {
    RGBABuffer buffer;
    allocImageBuffer(&buffer, w, h);
    EXPECT_EQ(buffer.pixels, nullptr);
    EXPECT_EQ(buffer.width, 0);
    EXPECT_FALSE(imageFromRGBA(RGBABuffer{nullptr, w, h}, 0, 0));
  }
}

TEST(RGBABuffer, ContextDrawsIntoTheBufferTopRowFirst) {
  RGBABuffer buffer;
  allocImageBuffer(&buffer, 2, 2);
  CGContextRef c = bitmapContextForBuffer(buffer);
  ASSERT_TRUE(c);
  CGContextSetRGBFillColor(c, 0, 1, 0, 1);
  CGContextFillRect(c, CGRectMake(0, 1, 2, 1));  // y-up: the top row
  EXPECT_EQ(buffer.pixels[0], 0xFF00FF00u);
  EXPECT_EQ(buffer.pixels[1], 0xFF00FF00u);
  // Nothing here clears the buffer explicitly, so the undrawn lower row is 0 only if the memory
  // was zeroed beforehand.
  EXPECT_EQ(buffer.pixels[2], 0u);
  std::free(buffer.pixels);

  std::uint8_t* bytes = nullptr;
  CGContextRef own = createRGBABitmapContext(distinctImage()->CGImage(), &bytes);
  ASSERT_TRUE(own);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(CGBitmapContextGetData(own), bytes);
  // The bytes are the caller's to free, and the context drawing into them has to go first.
  own.reset();
  std::free(bytes);
}

}  // namespace
