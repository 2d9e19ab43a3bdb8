/*
 * Writes small one-colour frames as an animated GIF and decodes the bytes again with the image
 * source, so that the encoder and the decoder are checked against each other. Input the writer
 * refuses has to come back as an empty byte vector.
 */
#include <gtest/gtest.h>

#include "platform/graphics/CGImageSource.h"
#include "platform/graphics/UIImage.h"

namespace {

UIImagePtr solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 255;
  }
  return UIImage::imageWithCGImage(
      CGImageCreateWithRGBA(rgba.data(), static_cast<std::size_t>(width),
                            static_cast<std::size_t>(height), 0, kCGImageAlphaNoneSkipLast));
}

}  // namespace

TEST(AnimatedGIFWriter, FramesReadBackInOrderWithTheirDelayAndColours) {
  const std::vector<UIImagePtr> frames = {solid(40, 30, 255, 0, 0), solid(40, 30, 0, 255, 0),
                                          solid(40, 30, 0, 0, 255), solid(40, 30, 128, 128, 128)};
  const auto data = UIImageAnimatedGIFRepresentation(frames, 0.25f);
  ASSERT_GT(data.size(), 6u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 6), "GIF89a");
  const CGImageSourceRef source = CGImageSourceCreateWithData(data);
  ASSERT_EQ(CGImageSourceGetCount(source), frames.size());
  const std::uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const CGImageRef image = CGImageSourceCreateImageAtIndex(source, i);
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 40u);
    // Row 15 and column 20 are the middle of a 40 x 30 frame; each pixel takes four bytes.
    const std::uint8_t* p = image->row(15) + 20 * 4;
    // GIF stores colours through a palette of at most 256 entries, so a level may move by up to 4.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], expected[i][c], 4);
    const auto properties = CGImageSourceCopyPropertiesAtIndex(source, i);
    ASSERT_TRUE(properties && properties->gif && properties->gif->delayTime);
    // GIF counts delays in hundredths of a second; 0.25 is exactly 25 of them, so no rounding is
    // involved.
    EXPECT_DOUBLE_EQ(*properties->gif->delayTime, 0.25);
  }
}

TEST(AnimatedGIFWriter, RefusesNothingToWriteAndFramesOfAnotherSize) {
  EXPECT_TRUE(UIImageAnimatedGIFRepresentation({}, 0.1f).empty());
  // One bad frame refuses the whole animation, even though the frame before it could be written.
  EXPECT_TRUE(UIImageAnimatedGIFRepresentation({solid(8, 8, 1, 2, 3), nullptr}, 0.1f).empty());
  EXPECT_TRUE(
      UIImageAnimatedGIFRepresentation({solid(8, 8, 1, 2, 3), solid(9, 8, 1, 2, 3)}, 0.1f).empty());
}
