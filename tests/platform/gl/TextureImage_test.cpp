#include "platform/gl/TextureImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/gl/GLPrograms.h"
#include "tests/platform/gl/GLTestSupport.h"

namespace {

// The GL lock for one block; a TextureImage is destroyed outside it.
class ScopedGLLock {
 public:
  ScopedGLLock() { lockGLContext(); }
  ~ScopedGLLock() { unlockGLContext(); }
  ScopedGLLock(const ScopedGLLock&) = delete;
  ScopedGLLock& operator=(const ScopedGLLock&) = delete;
};

class TextureImageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
  }
};

// What the texture shows, as an upright image: copied over a frame buffer of its size and read
// back with GL's first row (the texture's t = 0 row) on top.
UIImagePtr sampled(TextureImage& image) {
  const auto w = static_cast<std::uint32_t>(image.size().width);
  const auto h = static_cast<std::uint32_t>(image.size().height);
  FrameBufferObject* frameBuffer = createFrameBuffer(w, h);
  CopyProgram* copy = createCopyProgram();
  TextureDrawInfo info;
  info.texture = image.getTexture();
  info.texWidth = info.texHeight = info.viewWidth = info.viewHeight = 1;
  info.srcW = info.srcH = info.dstW = info.dstH = 1;
  bindFrameBuffer(frameBuffer);
  drawCopyProgram(copy, info);
  UIImagePtr result = imageFromFrameBuffer(frameBuffer, 0);
  freeCopyProgram(copy);
  freeFrameBuffer(frameBuffer);
  return result;
}

void fillRed(const CGContextRef& context, CGRect rect) {
  CGContextSetRGBFillColor(context, 1, 0, 0, 1);
  CGContextFillRect(context, rect);
}

const Rgba kRed = {255, 0, 0, 255};
const Rgba kClear = {0, 0, 0, 0};

// Drawing shows up in the texture with no upload call of the caller's, the right way up and
// in the right channels.
TEST_F(TextureImageTest, DrawingShowsUpInTheTexture) {
  std::unique_ptr<TextureImage> image;
  {
    ScopedGLLock lock;
    image = std::make_unique<TextureImage>(CGSizeMake(1280, 720));
    EXPECT_NE(image->texid(), 0u);
    EXPECT_EQ(image->getTexture(), image->texid());
    CGContextRef context = image->beginDraw();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(image->context(), context);
    // y-up: 500..600 is rows 120..219 from the top.
    fillRed(context, CGRectMake(100, 500, 200, 100));
    image->endDraw();
    EXPECT_EQ(image->context(), nullptr);

    UIImagePtr seen = sampled(*image);
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(near(pixelAt(seen, 150, 150), kRed));
    EXPECT_TRUE(near(pixelAt(seen, 150, 600), kClear));
    EXPECT_TRUE(near(pixelAt(seen, 50, 150), kClear));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  image.reset();
}

TEST_F(TextureImageTest, CreateImageIsACopyWithItsTopLeftAtTheTopLeft) {
  std::unique_ptr<TextureImage> image;
  {
    ScopedGLLock lock;
    image = std::make_unique<TextureImage>(CGSizeMake(40.7, 30.2));
  }
  UIImagePtr fresh = image->createImage();
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(fresh->CGImage()->width(), 40u);
  ASSERT_EQ(fresh->CGImage()->height(), 30u);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(pixelAt(fresh, x, y), kClear) << x << ", " << y;

  fillRed(image->beginDraw(), CGRectMake(0, 20, 10, 10));  // the top-left corner, y up
  image->endDraw();
  UIImagePtr drawn = image->createImage();
  EXPECT_EQ(pixelAt(drawn, 0, 0), kRed);
  EXPECT_EQ(pixelAt(drawn, 9, 9), kRed);
  EXPECT_EQ(pixelAt(drawn, 0, 29), kClear);
  EXPECT_EQ(pixelAt(drawn, 39, 0), kClear);
  // Later drawing does not reach an image already made.
  image->beginDraw();
  image->clear();
  image->endDraw();
  EXPECT_EQ(pixelAt(drawn, 0, 0), kRed);
  EXPECT_EQ(pixelAt(image->createImage(), 0, 0), kClear);
}

TEST_F(TextureImageTest, ClearActsOnlyWithAnOpenContextAndReachesTheTexture) {
  std::unique_ptr<TextureImage> image;
  {
    ScopedGLLock lock;
    image = std::make_unique<TextureImage>(CGSizeMake(16, 8));
    fillRed(image->beginDraw(), CGRectMake(0, 0, 16, 8));
    image->endDraw();
    EXPECT_TRUE(near(pixelAt(sampled(*image), 3, 3), kRed));

    image->clear();  // no context open: nothing
    EXPECT_EQ(pixelAt(image->createImage(), 3, 3), kRed);

    image->beginDraw();
    image->clear();
    image->endDraw();
    EXPECT_EQ(pixelAt(image->createImage(), 3, 3), kClear);
    EXPECT_TRUE(near(pixelAt(sampled(*image), 3, 3), kClear));

    image->endDraw();  // without beginDraw: only unlocks
    EXPECT_EQ(image->context(), nullptr);
    EXPECT_TRUE(near(pixelAt(sampled(*image), 15, 7), kClear));
  }
  image.reset();
}

// Writing through lockBuffer reaches the texture once unlocked, not while still locked.
TEST_F(TextureImageTest, LockedBufferIsUploadedWhenUnlocked) {
  std::unique_ptr<TextureImage> image;
  {
    ScopedGLLock lock;
    image = std::make_unique<TextureImage>(CGSizeMake(2, 1));
    auto* bytes = static_cast<std::uint8_t*>(image->lockBuffer());
    ASSERT_NE(bytes, nullptr);
    const std::uint8_t blueThenGreen[8] = {255, 0, 0, 255, 0, 255, 0, 255};  // B, G, R, A
    std::copy(blueThenGreen, blueThenGreen + 8, bytes);
    EXPECT_EQ(pixelAt(sampled(*image), 0, 0), kClear);
    image->unlockBuffer();
    UIImagePtr seen = sampled(*image);
    EXPECT_EQ(pixelAt(seen, 0, 0), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(seen, 1, 0), (Rgba{0, 255, 0, 255}));
  }
  const std::uint32_t texture = image->texid();
  image.reset();
  ScopedGLLock lock;
  EXPECT_FALSE(glIsTexture(texture));  // released with the object
}

TEST_F(TextureImageTest, WithoutPixelsOrContextThereIsNoTexture) {
  for (CGSize size : {CGSizeMake(0, 10), CGSizeMake(10, 0.5), CGSizeMake(-4, 4)}) {
    ScopedGLLock lock;
    TextureImage image(size);
    EXPECT_EQ(image.texid(), 0u);
    EXPECT_EQ(image.beginDraw(), nullptr);
    image.endDraw();
    EXPECT_EQ(image.createImage(), nullptr);
    EXPECT_EQ(image.getTexture(), 0u);  // nothing made, so nothing to release under the lock
  }
  // A thread without the lock has no context: the pixels still work, the texture is 0.
  std::thread bare([] {
    TextureImage image(CGSizeMake(4, 4));
    EXPECT_EQ(image.texid(), 0u);
    fillRed(image.beginDraw(), CGRectMake(0, 0, 4, 4));
    image.endDraw();
    EXPECT_EQ(pixelAt(image.createImage(), 1, 1), kRed);
  });
  bare.join();
}

}  // namespace
