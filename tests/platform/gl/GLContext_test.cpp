#include "platform/gl/GLContext.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gl/GLPrograms.h"
#include "platform/gl/GLTextures.h"
#include "tests/platform/gl/GLTestSupport.h"
#include "tests/support/SharedEGLDisplayProbe.h"

namespace {

// Takes the lock and draws `colour` with the copy program into a small frame buffer, then
// reads it back. A thread on which the context could not be made current sees -1s.
Rgba renderUnderLock(const Rgba& colour) {
  Rgba seen = {-1, -1, -1, -1};
  if (!lockGLContext()) {
    unlockGLContext();
    return seen;
  }
  // Made once, on whichever thread comes first, and used from all of them.
  static CopyProgram* const copy = createCopyProgram();
  const std::uint8_t texel[4] = {
      static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]),
      static_cast<std::uint8_t>(colour[2]), static_cast<std::uint8_t>(colour[3])};
  const std::uint32_t texture = createTexture();
  uploadTexture(texture, 1, 1, texel);
  if (FrameBufferObject* frameBuffer = createFrameBuffer(4, 4)) {
    TextureDrawInfo info;
    info.texture = texture;
    info.texWidth = info.texHeight = info.viewWidth = info.viewHeight = 1;
    info.srcW = info.srcH = info.dstW = info.dstH = 1;
    bindFrameBuffer(frameBuffer);
    drawCopyProgram(copy, info);
    bindFrameBuffer(frameBuffer);
    seen = readPixel(2, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    freeFrameBuffer(frameBuffer);
  }
  deleteTexture(texture);
  unlockGLContext();
  return seen;
}

class GLContextTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
  }
};

TEST_F(GLContextTest, SecondCreateKeepsTheFirstPairAndItsObjects) {
  EAGLContext* first = sharedGLContext();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(lockGLContext(), first);
  const std::uint32_t texture = createTexture();
  allocTexture(texture, 2, 2);
  unlockGLContext();

  EXPECT_TRUE(createGLContexts());
  EXPECT_EQ(sharedGLContext(), first);
  EXPECT_TRUE(glContextError().empty());

  ASSERT_EQ(lockGLContext(), first);
  EXPECT_TRUE(glIsTexture(texture));
  deleteTexture(texture);
  unlockGLContext();
}

// The web engine probes the process's surfaceless display and terminates it; the context pair
// lives on a display of its own and draws on, with nothing said on standard error.
TEST_F(GLContextTest, ContextsOutliveAnotherLibraryTerminatingTheSurfacelessDisplay) {
  if (!probeAndTerminateSharedSurfacelessDisplay()) GTEST_SKIP() << "no surfaceless display";
  testing::internal::CaptureStderr();
  const Rgba seen = renderUnderLock({0, 255, 0, 255});
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(near(seen, {0, 255, 0, 255}));
  EXPECT_EQ(errors.find("EGL error"), std::string::npos) << errors;
}

// The primary context moves between threads: main, then a worker, then main again. Each must
// be able to make it current, which only works if unlocking releases it.
TEST_F(GLContextTest, MainWorkerMainEachRenderUnderTheLock) {
  EXPECT_TRUE(near(renderUnderLock({255, 0, 0, 255}), {255, 0, 0, 255}));
  Rgba fromWorker;
  std::thread worker([&] { fromWorker = renderUnderLock({0, 255, 0, 255}); });
  worker.join();
  EXPECT_TRUE(near(fromWorker, {0, 255, 0, 255}));
  EXPECT_TRUE(near(renderUnderLock({0, 0, 255, 255}), {0, 0, 255, 255}));
}

TEST_F(GLContextTest, ThreadsTakingTurnsAllRender) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const Rgba colour = {40 * t, 255 - 40 * t, 100, 255};
      for (int round = 0; round < kRounds; ++round)
        if (!near(renderUnderLock(colour), colour)) ++failures[t];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// A thread that did not take the lock has no context: the helpers give nothing back rather
// than names or records that do not exist.
TEST_F(GLContextTest, HelpersWithoutACurrentContextReturnNothing) {
  std::uint32_t texture = 1;
  FrameBufferObject* frameBuffer = reinterpret_cast<FrameBufferObject*>(1);
  UIImagePtr image = UIImage::imageWithRGBA(std::vector<std::uint8_t>(16, 255).data(), 2, 2);
  std::uint32_t fromImage = 1;
  std::thread bare([&] {
    texture = createTexture();
    frameBuffer = createFrameBuffer(8, 8);
    fromImage = textureFromImage(image, 0);
  });
  bare.join();
  EXPECT_EQ(texture, 0u);
  EXPECT_EQ(frameBuffer, nullptr);
  EXPECT_EQ(fromImage, 0u);
}

}  // namespace
