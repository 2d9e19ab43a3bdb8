// One portrait video frame (720 x 1280) through the GL layer as the magnifier and the effects
// engine use it: upload the picture, copy it over a frame buffer, cut it by a mask into a
// second one, and read the result back as an image for the cairo window host. Runs on
// whatever EGL gives (llvmpipe on machines without a GPU, which renders on worker threads:
// real time is the figure, CPU time is only the calling thread's share).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/gl/GLContext.h"
#include "platform/gl/GLES.h"
#include "platform/gl/GLPrograms.h"
#include "platform/gl/GLTextures.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 1280;

std::vector<std::uint8_t> framePixels() {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = 255;
    }
  return rgba;
}

// A round mask: opaque inside a circle of a third of the width, transparent outside.
std::vector<std::uint8_t> maskPixels(int side) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4, 0);
  const double r = side / 2.0;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double dx = x + 0.5 - r, dy = y + 0.5 - r;
      if (dx * dx + dy * dy < r * r) rgba[(static_cast<std::size_t>(y) * side + x) * 4 + 3] = 255;
    }
  return rgba;
}

TextureDrawInfo fullScreen(std::uint32_t texture, std::int32_t mode) {
  TextureDrawInfo info;
  info.texture = texture;
  info.texWidth = info.texHeight = info.viewWidth = info.viewHeight = 1;
  info.srcW = info.srcH = info.dstW = info.dstH = 1;
  info.mode = mode;
  return info;
}

void BM_GLFrame(benchmark::State& state) {
  if (!createGLContexts()) {
    state.SkipWithError(("no OpenGL ES: " + glContextError()).c_str());
    return;
  }
  const std::vector<std::uint8_t> frame = framePixels();
  const std::vector<std::uint8_t> maskRgba = maskPixels(256);
  lockGLContext();
  const std::uint32_t frameTexture = createTexture();
  const std::uint32_t maskTexture = createTexture();
  uploadTexture(maskTexture, 256, 256, maskRgba.data());
  FrameBufferObject* copied = createFrameBuffer(kWidth, kHeight);
  FrameBufferObject* masked = createFrameBuffer(kWidth, kHeight);
  CopyProgram* copy = createCopyProgram();
  MaskProgram* mask = createMaskProgram();
  unlockGLContext();

  for (auto _ : state) {
    lockGLContext();
    uploadTexture(frameTexture, kWidth, kHeight, frame.data());
    bindFrameBuffer(copied);
    drawCopyProgram(copy, fullScreen(frameTexture, 0));
    TextureDrawInfo info = fullScreen(copied->texture, 0);
    info.maskTexture = maskTexture;
    info.maskX = 1.0f / 6, info.maskY = 0.3f, info.maskW = 2.0f / 3, info.maskH = 0.375f;
    bindFrameBuffer(masked);
    drawMaskProgram(mask, info);
    UIImagePtr image = imageFromFrameBuffer(masked, 1);
    unlockGLContext();
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations());

  lockGLContext();
  freeMaskProgram(mask);
  freeCopyProgram(copy);
  freeFrameBuffer(masked);
  freeFrameBuffer(copied);
  deleteTexture(maskTexture);
  deleteTexture(frameTexture);
  unlockGLContext();
}
BENCHMARK(BM_GLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each step of the frame alone, finished before the clock stops: where the frame's time goes.
void BM_GLStep(benchmark::State& state) {
  if (!createGLContexts()) {
    state.SkipWithError(("no OpenGL ES: " + glContextError()).c_str());
    return;
  }
  const std::vector<std::uint8_t> frame = framePixels();
  const std::vector<std::uint8_t> maskRgba = maskPixels(256);
  lockGLContext();
  const std::uint32_t frameTexture = createTexture();
  uploadTexture(frameTexture, kWidth, kHeight, frame.data());
  const std::uint32_t maskTexture = createTexture();
  uploadTexture(maskTexture, 256, 256, maskRgba.data());
  FrameBufferObject* target = createFrameBuffer(kWidth, kHeight);
  CopyProgram* copy = createCopyProgram();
  MaskProgram* mask = createMaskProgram();
  const int step = static_cast<int>(state.range(0));
  for (auto _ : state) {
    switch (step) {
      case 0:
        uploadTexture(frameTexture, kWidth, kHeight, frame.data());
        break;
      case 1:
        bindFrameBuffer(target);
        drawCopyProgram(copy, fullScreen(frameTexture, 0));
        break;
      case 2: {
        TextureDrawInfo info = fullScreen(frameTexture, 0);
        info.maskTexture = maskTexture;
        info.maskX = 1.0f / 6, info.maskY = 0.3f, info.maskW = 2.0f / 3, info.maskH = 0.375f;
        bindFrameBuffer(target);
        drawMaskProgram(mask, info);
        break;
      }
      case 3:
        benchmark::DoNotOptimize(imageFromFrameBuffer(target, 1));
        break;
      default:  // the lock's hand-over alone
        unlockGLContext();
        lockGLContext();
        break;
    }
    glFinish();
  }
  freeMaskProgram(mask);
  freeCopyProgram(copy);
  freeFrameBuffer(target);
  deleteTexture(maskTexture);
  deleteTexture(frameTexture);
  unlockGLContext();
}
BENCHMARK(BM_GLStep)
    ->ArgName("step")
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
