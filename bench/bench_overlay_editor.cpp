// The overlay editor's still preview after a slider release (placement, frames, paste at the
// preview quality and the views updated), on 1280 x 720 sides, in each blend mode: Mix, Normal
// and Overlay. The sides hand out frames already decoded, so this times the editor and the
// paste; the engine's frame rendering is timed by its own benchmark.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "faceswap/ImageClone.h"
#include "overlay/QelMainController.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

namespace {

UIImagePtr patternImage(int width, int height, int seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>((x * 3 + seed) & 255);
      p[1] = static_cast<std::uint8_t>((y * 2 + seed * 7) & 255);
      p[2] = static_cast<std::uint8_t>(((x ^ y) + seed) & 255);
    }
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

struct DecodedVideo : OverlayVideo {
  UIImagePtr frame;
  double duration() const override { return 5; }
  CGSize renderSize() const override { return CGSizeMake(1280, 720); }
  UIImagePtr frameAt(double) const override { return frame; }
};

void BM_StillPreviewAfterSliderRelease(benchmark::State& state) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  auto fore = std::make_shared<DecodedVideo>();
  fore->frame = patternImage(1280, 720, 1);
  auto back = std::make_shared<DecodedVideo>();
  back->frame = patternImage(1280, 720, 90);
  auto editor = std::make_shared<QelMainController>();
  editor->setType(0);
  editor->setForeItem(fore);
  editor->setBackItem(back);
  window->setRootViewController(std::make_shared<UINavigationController>(editor));
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  loop.runUntilIdle();
  setCloneMode(static_cast<std::int32_t>(state.range(0)));
  float value = 0.1f;
  for (auto _ : state) {
    editor->progressSlider->setValue(value);
    editor->changeProgress();
    editor->updateProgress();
    benchmark::DoNotOptimize(editor->result());
    value = value > 0.8f ? 0.1f : value + 0.1f;
  }
  setCloneMode(kCloneModeMixed);
  state.SetLabel(state.range(0) == 0 ? "Mix" : state.range(0) == 1 ? "Normal" : "Overlay");
}
BENCHMARK(BM_StillPreviewAfterSliderRelease)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
