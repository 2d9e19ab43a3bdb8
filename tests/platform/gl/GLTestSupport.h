#pragma once
// Fixture and pixel helpers for tests that render with real GL. The context pair is made
// once per process; a machine without any EGL display skips these tests with the reason.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/gl/GLContext.h"
#include "platform/gl/GLES.h"
#include "platform/gl/GLPrograms.h"
#include "platform/graphics/UIImage.h"

using Rgba = std::array<int, 4>;

// Holds the GL lock for the whole test, as the effects engine does around its steps.
class GLTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
    ASSERT_NE(lockGLContext(), nullptr);
    locked_ = true;
  }
  void TearDown() override {
    if (!locked_) return;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    unlockGLContext();
  }

 private:
  bool locked_ = false;
};

// The premultiplied R, G, B, A bytes of one pixel of an image's raw grid (y down).
inline Rgba pixelAt(const UIImagePtr& image, int x, int y) {
  const std::uint8_t* p = image->CGImage()->row(static_cast<std::size_t>(y)) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The pixel at (x, y) of the bound frame buffer, GL's y up.
inline Rgba readPixel(int x, int y) {
  std::uint8_t p[4] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2], p[3]};
}

// True when every channel is within `tolerance` of the expected value (rendering rounds).
inline testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance = 2) {
  for (int i = 0; i < 4; ++i) {
    const int d = actual[i] - expected[i];
    if (d > tolerance || d < -tolerance)
      return testing::AssertionFailure()
             << "(" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3]
             << ") is not (" << expected[0] << ", " << expected[1] << ", " << expected[2] << ", "
             << expected[3] << ")";
  }
  return testing::AssertionSuccess();
}

// Draw parameters that map the whole texture onto the whole viewport.
inline TextureDrawInfo wholeTexture(std::uint32_t texture, std::int32_t mode = 0) {
  TextureDrawInfo info;
  info.texture = texture;
  info.texWidth = info.texHeight = info.viewWidth = info.viewHeight = 1;
  info.srcW = info.srcH = info.dstW = info.dstH = 1;
  info.mode = mode;
  return info;
}
