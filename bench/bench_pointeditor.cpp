// One step of dragging a point in the point editor on a 750 x 1334 pixel screen: the move, the
// magnifier's frame and the repaint of the contours and dots, as the window shows it. Goal: a
// step in at most 16 ms, so a drag follows the finger at 60 frames a second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/pointeditor/PointEditorOpening.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

UIImagePtr photo(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>((y * 255 / height + ((x ^ y) & 15)) & 255);
      p[2] = static_cast<std::uint8_t>((x + y) & 255);
      p[3] = 255;
    }
  }
  return UIImage::imageWithRGBA(pixels.data(), width, height);
}

mm face(float cx, float cy, float r) {
  mm f{};
  f.np = 68;
  for (int i = 0; i < 68; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / 68;
    f.x[i] = cx + r * std::cos(a) * (0.4f + 0.6f * static_cast<float>(i % 7) / 6);
    f.y[i] = cy + r * std::sin(a) * (0.4f + 0.6f * static_cast<float>(i % 5) / 4);
  }
  return f;
}

struct DelegateStub : PointDelegate {
  void doneEdit(const PointArray&, const UIImagePtr&) override {}
};

struct EditorOnScreen {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<DelegateStub> delegate = std::make_shared<DelegateStub>();
  std::shared_ptr<PointEditorViewController> screen;
  ViewRenderer renderer{2};
  mm points = face(1024, 800, 400);

  EditorOnScreen() {
    UIScreen::mainScreen().reset();
    window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
    screen = makePointEditor(photo(2048, 1536), &points, delegate);
    window->addSubview(screen->view());
    renderer.renderDirty(*window);
  }
  CGPoint pointOnScreen(std::size_t index) {
    auto sub = screen->pv()->sub();
    return sub->convertPointToView(sub->realtoscreen((*screen->arrpoint())[index]), nullptr);
  }
};

// The finger is down on a point; each step moves it and repaints what changed.
void BM_PointDragStep(benchmark::State& state) {
  EditorOnScreen editor;
  const CGPoint start = editor.pointOnScreen(3);
  editor.window->sendTouch(UITouchPhaseBegan, start);
  int step = 0;
  for (auto _ : state) {
    const double dx = (step++ % 2) ? 4 : -4;
    editor.window->sendTouch(UITouchPhaseMoved, CGPointMake(start.x + dx, start.y + 2));
    editor.renderer.renderDirty(*editor.window);
  }
  editor.window->sendTouch(UITouchPhaseEnded, start);
  state.counters["pixels"] = editor.renderer.pixelWidth() * editor.renderer.pixelHeight();
}
BENCHMARK(BM_PointDragStep)->Unit(benchmark::kMillisecond);

// A whole short drag: the pick on touch down, one move and the release, each repainted.
void BM_PickMoveRelease(benchmark::State& state) {
  EditorOnScreen editor;
  const CGPoint start = editor.pointOnScreen(5);
  int step = 0;
  for (auto _ : state) {
    const CGPoint at = editor.pointOnScreen(5);
    const double dx = (step++ % 2) ? 3 : -3;
    editor.window->sendTouch(UITouchPhaseBegan, at);
    editor.renderer.renderDirty(*editor.window);
    editor.window->sendTouch(UITouchPhaseMoved, CGPointMake(at.x + dx, at.y));
    editor.renderer.renderDirty(*editor.window);
    editor.window->sendTouch(UITouchPhaseEnded, CGPointMake(at.x + dx, at.y));
    editor.renderer.renderDirty(*editor.window);
  }
  benchmark::DoNotOptimize(start);
}
BENCHMARK(BM_PickMoveRelease)->Unit(benchmark::kMillisecond);

}  // namespace
