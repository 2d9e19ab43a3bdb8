// Decoding and encoding through UIImage: round trips, and bad input giving a null image with
// a reason instead of a crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/graphics/UIImage.h"

namespace {

// A w x h premultiplied RGBA picture with distinct, smoothly varying colours.
std::vector<std::uint8_t> gradient(int w, int h, bool withAlpha) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      // Alpha rises from 0 at the left edge to 255 at the right. The max keeps a picture one pixel
      // wide or high from dividing by zero.
      const int a = withAlpha ? (x * 255) / std::max(1, w - 1) : 255;
      // Multiplying by alpha keeps each colour at or below it: at x = 8 of 17, alpha is 127 and
      // red is 127 * 127 / 255 = 63.
      p[0] = static_cast<std::uint8_t>(((x * 255) / std::max(1, w - 1)) * a / 255);
      p[1] = static_cast<std::uint8_t>(((y * 255) / std::max(1, h - 1)) * a / 255);
      p[2] = static_cast<std::uint8_t>(128 * a / 255);
      p[3] = static_cast<std::uint8_t>(a);
    }
  return px;
}

// Copies row by row through row(), taking width * 4 bytes from each, so any padding between rows
// stays out and the result compares directly with a tightly packed buffer.
std::vector<std::uint8_t> pixelsOf(const UIImagePtr& image) {
  const CGImage& raw = *image->CGImage();
  std::vector<std::uint8_t> out;
  for (std::size_t y = 0; y < raw.height(); ++y)
    out.insert(out.end(), raw.row(y), raw.row(y) + raw.width() * 4);
  return out;
}

TEST(UIImageCodec, PNGRoundTripIsExactWithAndWithoutAlpha) {
  for (bool withAlpha : {false, true}) {
    const auto px = gradient(17, 9, withAlpha);
    UIImagePtr image = UIImage::imageWithRGBA(px.data(), 17, 9);
    ASSERT_TRUE(image);
    const auto png = UIImagePNGRepresentation(image);
    ASSERT_FALSE(png.empty());
    UIImagePtr back = UIImage::imageWithData(png);
    ASSERT_TRUE(back) << UIImageLastError();
    EXPECT_EQ(back->size().width, 17);
    EXPECT_EQ(back->size().height, 9);
    // Equality is asked for the picture with alpha too, although PNG stores straight colours and
    // the decoder multiplies them again.
    EXPECT_EQ(pixelsOf(back), px);
  }
}

// Noise does not compress: its PNG is larger than the buffer the encoder tries first.
TEST(UIImageCodec, PNGOfPixelsThatDoNotCompressRoundTripsExactly) {
  for (bool withAlpha : {false, true}) {
    std::vector<std::uint8_t> px(96 * 64 * 4);
    // A fixed seed makes the noise the same on each run, so a failure can be repeated. Unsigned
    // overflow wraps by definition.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < px.size(); i += 4) {
      for (int k = 0; k < 4; ++k) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after a short period.
        px[i + k] = static_cast<std::uint8_t>(state >> 24);
      }
      // Alpha is raised before the clamp below, which then leaves the colours of the opaque
      // picture alone.
      if (!withAlpha) px[i + 3] = 255;
      // Premultiplied: no colour above its alpha.
      for (int k = 0; k < 3; ++k) px[i + k] = std::min(px[i + k], px[i + 3]);
    }
    UIImagePtr image = UIImage::imageWithRGBA(px.data(), 96, 64);
    ASSERT_TRUE(image);
    const auto png = UIImagePNGRepresentation(image);
    // Half the size of the unpacked samples: 6144 pixels give 9216 bytes for three channels and
    // 12288 for four. A smaller PNG would mean that the large-output path was not reached.
    ASSERT_GT(png.size(), px.size() / 4 * (withAlpha ? 4 : 3) / 2) << "the noise compressed";
    UIImagePtr back = UIImage::imageWithData(png);
    ASSERT_TRUE(back) << UIImageLastError();
    ASSERT_EQ(back->size().width, 96);
    if (!withAlpha) {
      EXPECT_EQ(pixelsOf(back), px);
      continue;
    }
    // Through straight alpha and back, each colour comes within one level.
    const auto out = pixelsOf(back);
    // Dividing by alpha and multiplying again each round, so equality can't be expected here.
    int worst = 0;
    for (std::size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(out[i] - px[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(UIImageCodec, JPEGRoundTripIsCloseAndOpaque) {
  const auto px = gradient(64, 48, false);
  UIImagePtr image = UIImage::imageWithRGBA(px.data(), 64, 48);
  const auto jpeg = UIImageJPEGRepresentation(image, 0.95);
  ASSERT_FALSE(jpeg.empty());
  UIImagePtr back = UIImage::imageWithData(jpeg);
  ASSERT_TRUE(back) << UIImageLastError();
  // JPEG has no alpha channel, so the decoded image must report itself opaque.
  EXPECT_TRUE(back->CGImage()->isOpaque());
  EXPECT_EQ(back->imageOrientation(), UIImageOrientationUp);
  const auto out = pixelsOf(back);
  ASSERT_EQ(out.size(), px.size());
  int worst = 0;
  for (std::size_t i = 0; i < px.size(); ++i) worst = std::max(worst, std::abs(out[i] - px[i]));
  // The bound applies to the worst single channel, not to an average, and the smooth gradient
  // keeps JPEG loss small.
  EXPECT_LE(worst, 12);
  // Lower quality gives fewer bytes.
  EXPECT_LT(UIImageJPEGRepresentation(image, 0.1).size(), jpeg.size());
}

TEST(UIImageCodec, BadDataGivesNullAndAReason) {
  const auto px = gradient(32, 32, false);
  UIImagePtr image = UIImage::imageWithRGBA(px.data(), 32, 32);
  const auto jpeg = UIImageJPEGRepresentation(image, 0.8);
  const auto png = UIImagePNGRepresentation(image);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  // The cases fail at different depths: no known signature, a signature with nothing behind it,
  // and a valid header whose pixel data stops halfway.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"not an image", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"JPEG signature only", {0xFF, 0xD8, 0xFF}},
      {"truncated JPEG", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"truncated PNG", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)},
      {"GIF signature only", {'G', 'I', 'F', '8', '9', 'a'}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(UIImage::imageWithData(c.data)) << c.name;
    // The reason is read right after the failed call, before another decode can replace it.
    EXPECT_FALSE(UIImageLastError().empty()) << c.name;
  }
  EXPECT_FALSE(UIImage::imageWithContentsOfFile("/nonexistent/picture.jpg"));
  // The path in the message shows that it belongs to this call and is not left from the loop
  // above.
  EXPECT_NE(UIImageLastError().find("/nonexistent/picture.jpg"), std::string::npos);
}

TEST(UIImageCodec, SizeAccountsForScaleAndOrientation) {
  const auto px = gradient(40, 30, false);
  UIImagePtr left = UIImage::imageWithRGBA(px.data(), 40, 30, 0, true, 2, UIImageOrientationLeft);
  ASSERT_TRUE(left);
  // A quarter turn makes 40 x 30 pixels 30 x 40, and scale 2 halves that to 15 x 20 points.
  EXPECT_EQ(left->size().width, 15);
  EXPECT_EQ(left->size().height, 20);
  // A scale of 0 is refused, as size in points is pixels divided by scale.
  EXPECT_FALSE(UIImage::imageWithCGImage(left->CGImage(), 0));
  // Orientations run from 0 to 7, so 8 is the first value out of range.
  EXPECT_FALSE(UIImage::imageWithCGImage(left->CGImage(), 1, static_cast<UIImageOrientation>(8)));
}

}  // namespace
