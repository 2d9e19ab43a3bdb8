/*
 * Checks how textures and frame buffers are created, filled, read back and freed. Images go up
 * through textureFromImage and come back through imageFromFrameBuffer, to be compared pixel by
 * pixel. The fixture holds the GL lock throughout and, after each test, requires that no GL error
 * is left pending.
 */
#include "platform/gl/GLTextures.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/gl/GLTestSupport.h"

namespace {

using GLTexturesTest = GLTest;

// A 3 x 2 image whose every pixel differs: red, green, blue on the top row, then white,
// half-transparent grey and transparent on the bottom row.
UIImagePtr testImage() {
  // Colours are premultiplied, so the half-transparent grey is stored as 64 with alpha 128.
  const std::vector<std::uint8_t> rgba = {255, 0,   0,   255, 0,  255, 0,  255, 0, 0, 255, 255,
                                          255, 255, 255, 255, 64, 64,  64, 128, 0, 0, 0,   0};
  return UIImage::imageWithRGBA(rgba.data(), 3, 2);
}

TEST_F(GLTexturesTest, NewFrameBufferIsTransparentAndOfItsSize) {
  FrameBufferObject* frameBuffer = createFrameBuffer(5, 3);
  ASSERT_NE(frameBuffer, nullptr);
  EXPECT_NE(frameBuffer->framebuffer, 0u);
  EXPECT_NE(frameBuffer->texture, 0u);
  EXPECT_EQ(frameBuffer->reserved, nullptr);
  UIImagePtr image = imageFromFrameBuffer(frameBuffer, 1);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->CGImage()->width(), 5u);
  ASSERT_EQ(image->CGImage()->height(), 3u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(pixelAt(image, x, y), (Rgba{0, 0, 0, 0}));
  freeFrameBuffer(frameBuffer);
}

TEST_F(GLTexturesTest, FrameBufferThatCannotBeCompleteIsNull) {
  EXPECT_EQ(createFrameBuffer(0, 0), nullptr);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLTexturesTest, FreeingNullOrAClearedTextureFieldKeepsTheTexture) {
  freeFrameBuffer(nullptr);

  FrameBufferObject* frameBuffer = createFrameBuffer(4, 4);
  ASSERT_NE(frameBuffer, nullptr);
  // Both names are saved first, because the record cannot be read once it is freed.
  const std::uint32_t texture = frameBuffer->texture;
  const std::uint32_t name = frameBuffer->framebuffer;
  // Zeroing the field takes the texture out of the record's ownership: freeing then deletes only
  // the frame buffer name, and the caller must delete the texture.
  frameBuffer->texture = 0;
  freeFrameBuffer(frameBuffer);
  EXPECT_TRUE(glIsTexture(texture));
  EXPECT_FALSE(glIsFramebuffer(name));
  deleteTexture(texture);
  EXPECT_FALSE(glIsTexture(texture));
}

// Attaching the image's texture to a frame buffer and reading it back shows how the rows
// travel: each flip turns the picture over once, two flips cancel.
TEST_F(GLTexturesTest, ImageRoundTripThroughATextureHonoursBothFlips) {
  const UIImagePtr image = testImage();
  struct Case {
    int flipIn, flipOut;
    bool upright;
  };
  for (const Case& c : {Case{0, 0, true}, Case{1, 1, true}, Case{1, 0, false}, Case{0, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "flips " << c.flipIn << ", " << c.flipOut);
    const std::uint32_t texture = textureFromImage(image, c.flipIn);
    ASSERT_NE(texture, 0u);
    FrameBufferObject* frameBuffer = createFrameBuffer(3, 2);
    ASSERT_NE(frameBuffer, nullptr);
    // Overwriting the field would lose the texture made with the frame buffer, so it is deleted
    // first. The image's texture takes its place and goes when the record is freed.
    deleteTexture(frameBuffer->texture);
    frameBuffer->texture = texture;  // bindFrameBuffer attaches whatever the record names
    UIImagePtr back = imageFromFrameBuffer(frameBuffer, c.flipOut);
    ASSERT_NE(back, nullptr);
    // A single flip swaps the two rows, so row 0 read back must equal row 1 - 0 = 1 of the image.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(pixelAt(back, x, y), pixelAt(image, x, c.upright ? y : 1 - y)) << x << ", " << y;
    freeFrameBuffer(frameBuffer);
  }
}

TEST_F(GLTexturesTest, UnreadableImageGivesNoTexture) {
  EXPECT_EQ(textureFromImage(nullptr, 0), 0u);
  // Rows shorter than the pixels they claim cannot be read.
  auto shortRows = std::make_shared<const CGImage>(
      4, 4, 8, nullptr, std::vector<std::uint8_t>(64).data(), kCGImageAlphaPremultipliedLast);
  // Four RGBA pixels need 16 bytes a row, but the image claims 8.
  EXPECT_EQ(textureFromImage(UIImage::imageWithCGImage(shortRows), 0), 0u);
}

TEST_F(GLTexturesTest, UploadedTextureHasLinearClampedSampling) {
  const std::uint32_t texture = createTexture();
  ASSERT_NE(texture, 0u);
  const std::vector<std::uint8_t> rgba(2 * 3 * 4, 200);
  uploadTexture(texture, 2, 3, rgba.data());
  GLint value = 0;
  // The query reads whatever is bound to GL_TEXTURE_2D, so it relies on uploadTexture leaving its
  // texture bound.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
  EXPECT_EQ(value, GL_LINEAR);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
  EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
  // Unpack alignment is context state, not the texture's; 1 means rows are read with no padding
  // between them.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
  EXPECT_EQ(value, 1);
  deleteTexture(texture);
}

}  // namespace
