// The frames of animated GIF data as a viewer shows them: composed on the logical screen with
// transparency and each frame's disposal, with the delays the file stores.

#include "platform/graphics/CGImageSource.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "tests/support/GIFEncoding.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<int, 4>;
using gif_fixtures::Frame;
using gif_fixtures::solidFrame;

constexpr Colour kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kClear{0, 0, 0, 0};

Colour pixel(const CGImageRef& image, int x, int y) {
  const std::uint8_t* p = image->row(static_cast<std::size_t>(y)) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

TEST(CGImageSource, FramesAreComposedWithTransparencyAndDisposal) {
  // A 4 x 2 screen. Frame 0 paints it red. Frame 1 puts green on (1, 0)..(2, 0), its left
  // pixel transparent, and is cleared afterwards. Frame 2 puts blue on (3, 1) and asks for
  // the screen before it back. Frame 3 draws nothing visible (all transparent).
  Frame green = solidFrame(1, 0, 2, 1, 1);
  green.indices[0] = 3;
  green.transparent = 3;
  green.disposal = 2;
  Frame blue = solidFrame(3, 1, 1, 1, 2);
  blue.disposal = 3;
  Frame none = solidFrame(0, 0, 4, 2, 3);
  none.transparent = 3;
  const Bytes data = gif_fixtures::encode(4, 2, {solidFrame(0, 0, 4, 2, 0), green, blue, none});

  const CGImageSourceRef source = CGImageSourceCreateWithData(data);
  ASSERT_EQ(CGImageSourceGetCount(source), 4u);
  struct Expected {
    std::size_t index;
    Colour at10, at20, at31;
  };
  const Expected cases[] = {
      {0, kRed, kRed, kRed},
      {1, kRed, kGreen, kRed},     // the transparent pixel shows the red below
      {2, kClear, kClear, kBlue},  // frame 1's whole rectangle was cleared
      {3, kClear, kClear, kRed},   // frame 2's rectangle got its earlier pixels back
      {1, kRed, kGreen, kRed},     // asking for an earlier frame composes again from the first
  };
  for (const Expected& c : cases) {
    const CGImageRef image = CGImageSourceCreateImageAtIndex(source, c.index);
    ASSERT_TRUE(image) << c.index;
    ASSERT_EQ(image->width(), 4u);
    ASSERT_EQ(image->height(), 2u);
    EXPECT_EQ(pixel(image, 1, 0), c.at10) << c.index;
    EXPECT_EQ(pixel(image, 2, 0), c.at20) << c.index;
    EXPECT_EQ(pixel(image, 3, 1), c.at31) << c.index;
    EXPECT_EQ(image->isOpaque(), c.at20 != kClear) << c.index;
  }
  EXPECT_FALSE(CGImageSourceCreateImageAtIndex(source, 4));
}

TEST(CGImageSource, DelaysAndSizesAsStored) {
  const Bytes data =
      gif_fixtures::encode(6, 3,
                           {solidFrame(0, 0, 6, 3, 0, 1), solidFrame(0, 0, 2, 2, 1, -1),
                            solidFrame(1, 1, 1, 1, 2, 250)});
  const CGImageSourceRef source = CGImageSourceCreateWithData(data);
  ASSERT_EQ(CGImageSourceGetCount(source), 3u);
  const std::optional<double> delays[] = {0.01, std::nullopt, 2.5};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto properties = CGImageSourceCopyPropertiesAtIndex(source, i);
    ASSERT_TRUE(properties && properties->gif) << i;
    EXPECT_EQ(properties->pixelWidth, 6u);
    EXPECT_EQ(properties->pixelHeight, 3u);
    EXPECT_EQ(properties->gif->delayTime.has_value(), delays[i].has_value()) << i;
    if (delays[i]) EXPECT_DOUBLE_EQ(*properties->gif->delayTime, *delays[i]) << i;
  }
  EXPECT_FALSE(CGImageSourceCopyPropertiesAtIndex(source, 3));
}

TEST(CGImageSource, DamagedOrForeignDataGivesNoFrames) {
  const Bytes gif = gif_fixtures::encode(
      8, 8, {solidFrame(0, 0, 8, 8, 0), solidFrame(0, 0, 8, 8, 1), solidFrame(0, 0, 8, 8, 2)});
  // Cut inside the last frame: the frames before it stay readable.
  const Bytes cut(gif.begin(), gif.end() - 8);
  const CGImageSourceRef truncated = CGImageSourceCreateWithData(cut);
  ASSERT_EQ(CGImageSourceGetCount(truncated), 2u);
  ASSERT_TRUE(CGImageSourceCreateImageAtIndex(truncated, 1));
  EXPECT_EQ(pixel(CGImageSourceCreateImageAtIndex(truncated, 1), 7, 7), kGreen);

  // A logical screen beyond the image limits is refused before its pixels are allocated.
  Bytes huge = gif;
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
  const CGImageSourceRef hugeSource = CGImageSourceCreateWithData(huge);
  EXPECT_EQ(CGImageSourceGetCount(hugeSource), 3u);
  EXPECT_FALSE(CGImageSourceCreateImageAtIndex(hugeSource, 0));

  // Frames lying wholly off the screen draw nothing, whatever their disposal asks.
  Frame offScreen = solidFrame(6, 0, 2, 2, 1);
  offScreen.disposal = 3;
  Frame offScreenCleared = solidFrame(0, 9, 2, 2, 1);
  offScreenCleared.disposal = 2;
  const Bytes strays = gif_fixtures::encode(
      4, 2, {solidFrame(0, 0, 4, 2, 0), offScreen, offScreenCleared, solidFrame(0, 0, 1, 1, 2)});
  const CGImageSourceRef straySource = CGImageSourceCreateWithData(strays);
  ASSERT_EQ(CGImageSourceGetCount(straySource), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const CGImageRef image = CGImageSourceCreateImageAtIndex(straySource, i);
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(pixel(image, 3, 1), kRed) << i;
  }

  const UIImagePtr still = UIImage::imageWithRGBA(Bytes(16, 255).data(), 2, 2);
  for (const Bytes& other :
       {UIImagePNGRepresentation(still), Bytes{'G', 'I', 'F', '8', '9', 'a'}, Bytes{1, 2, 3}}) {
    const CGImageSourceRef source = CGImageSourceCreateWithData(other);
    EXPECT_EQ(CGImageSourceGetCount(source), 0u);
    EXPECT_FALSE(CGImageSourceCreateImageAtIndex(source, 0));
  }
  EXPECT_FALSE(CGImageSourceCreateWithData(nullptr, 0));
  EXPECT_EQ(CGImageSourceGetCount(nullptr), 0u);
}

TEST(UIImageAnimated, FramesAndDurationOfAnAnimatedImage) {
  const UIImagePtr a = UIImage::imageWithRGBA(Bytes(6 * 4 * 4, 255).data(), 6, 4, 0, true, 2);
  const UIImagePtr b = UIImage::imageWithRGBA(Bytes(6 * 4 * 4, 9).data(), 6, 4, 0, true, 2);
  const UIImagePtr animated = UIImage::animatedImageWithImages({a, b}, 1.5);
  ASSERT_TRUE(animated);
  EXPECT_EQ(animated->images().size(), 2u);
  EXPECT_EQ(animated->images()[1], b);
  EXPECT_EQ(animated->duration(), 1.5);
  EXPECT_EQ(animated->CGImage(), a->CGImage());
  EXPECT_EQ(animated->size().width, 3);
  EXPECT_EQ(animated->scale(), 2);
  EXPECT_TRUE(a->images().empty());
  EXPECT_EQ(a->duration(), 0);

  EXPECT_FALSE(UIImage::animatedImageWithImages({}, 1));
  EXPECT_FALSE(UIImage::animatedImageWithImages({a, nullptr}, 1));
  for (double bad : {-1.0, std::nan(""), HUGE_VAL})
    EXPECT_EQ(UIImage::animatedImageWithImages({a}, bad)->duration(), 0) << bad;
}

}  // namespace
