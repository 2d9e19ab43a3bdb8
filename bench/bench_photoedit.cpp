// The photo editor's costly steps. Goals: Apply of a crop, a quarter turn and a straighten to a
// 4032 x 3024 photo within 250 ms on 8 cores and 600 ms on 2 (`taskset -c 0,1`); a 55-frame
// 480 x 480 animated picture through the same history within 500 ms; a straighten-slider step
// and a drag step of a crop rectangle corner under 4 ms; a caption drawn at 1280 x 720 under
// 5 ms (a caption standing or fading; one drawn afresh every frame is measured beside it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "overlay/NCropRectView.h"
#include "overlay/photoedit/PhotoEditCmdHistory.h"
#include "overlay/photoedit/PhotoRotateToolModel.h"
#include "overlay/photoedit/SubGroup.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/ui/UIWindow.h"
#include "tests/support/CaptionStyles.h"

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

// A crop, then a quarter turn left with a 10-degree straighten zoomed to cover, as the tools
// record them.
void recordEdits(PhotoEditCmdHistory& history, CGSize source) {
  auto crop = std::make_shared<PhotoEditCmd>();
  crop->cmdtype = PhotoEditCmd::kCrop;
  crop->beforeds = source;
  crop->croprc = CGRectMake(source.width * 0.05, source.height * 0.05, source.width * 0.9,
                            source.height * 0.9);
  history.doCmd(crop);
  auto turn = std::make_shared<PhotoEditCmd>();
  turn->cmdtype = PhotoEditCmd::kRotate;
  turn->beforeds = crop->croprc.size;
  turn->rst = 1;
  turn->angle = static_cast<float>(-10 * M_PI / 180);
  const double zoom = 1.35;
  turn->croprc = CGRectMake(0, 0, std::floor(crop->croprc.size.height / zoom),
                            std::floor(crop->croprc.size.width / zoom));
  history.doCmd(turn);
}

void BM_ApplyCropTurnStraighten(benchmark::State& state) {
  const UIImagePtr source = photo(4032, 3024);
  PhotoEditCmdHistory history;
  recordEdits(history, source->size());
  for (auto _ : state) {
    UIImagePtr out = history.applycmd(source);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ApplyCropTurnStraighten)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnimatedPicture55Frames(benchmark::State& state) {
  std::vector<UIImagePtr> frames;
  for (int i = 0; i < 55; ++i) frames.push_back(photo(480, 480));
  const UIImagePtr animated = UIImage::animatedImageWithImages(frames, 5.5);
  PhotoEditCmdHistory history;
  recordEdits(history, animated->size());
  for (auto _ : state) {
    UIImagePtr out = history.applycmd(animated);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AnimatedPicture55Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of dragging the bottom-right corner of the crop tools' rectangle: the handle's new
// frame, the clamp and the strips' layout.
void BM_CropRectangleDragStep(benchmark::State& state) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  auto view = NCropRectView::create(CGRectMake(10, 74, 355, 266));
  window->addSubview(view);
  view->setHaslimit(1);
  view->setLimitrc(CGRectMake(10, 74, 355, 266));
  view->setWholerc(CGRectMake(0, 64, 375, 523));
  view->setKeepingAspectRatio(true, 16.0f / 9.0f);
  window->layoutIfNeeded();
  window->sendTouch(UITouchPhaseBegan, {365, 340});
  window->sendTouch(UITouchPhaseMoved, {350, 325});
  double step = 0;
  for (auto _ : state) {
    step += 1;
    const double t = std::fmod(step, 200.0);
    window->sendTouch(UITouchPhaseMoved, {350 - t, 325 - t * 0.5});
  }
  window->sendTouch(UITouchPhaseEnded, {300, 300});
}
BENCHMARK(BM_CropRectangleDragStep)->Unit(benchmark::kMicrosecond);

// One step of the straighten slider: the angle, the covering zoom and the preview's transform
// (the photo itself is not redrawn while the slider moves).
void BM_StraightenSliderStep(benchmark::State& state) {
  PhotoRotateToolModel tool(CGRectMake(10, 74, 355, 463), {4032, 3024});
  tool.gridAppeared();
  tool.barButtonClicked(5);
  float value = -1;
  for (auto _ : state) {
    value = value >= 1 ? -1 : value + 0.01f;
    tool.sliderValue(value);
    CGAffineTransform t = tool.previewTransform();
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_StraightenSliderStep)->Unit(benchmark::kMicrosecond);

// One caption drawn into a 1280 x 720 frame: outlined, with a blurred shadow and a box, fading.
// Frame after frame the caption keeps its finished text and only composites it.
void BM_CaptionDraw1280x720(benchmark::State& state) {
  auto group =
      caption::SubGroup::initWithStyle({1280, 720}, testsupport::boxedOutlinedShadowedCaption());
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(1280, 720), false, 1);
  const CGContextRef context = UIGraphicsGetCurrentContext();
  for (auto _ : state) {
    group->drawText("A caption over the video, two lines when it runs long enough to wrap", context,
                    caption::kCaptionFade, 0.8f);
  }
  state.counters["fresh_text_drawings"] = group->freshTextDrawings();
  UIGraphicsEndImageContext();
}
BENCHMARK(BM_CaptionDraw1280x720)->Unit(benchmark::kMillisecond);

// The same caption when its text must be drawn afresh every frame (here its text changes
// between two): the layout, the outline, the shadow's blur and the fade.
void BM_CaptionDrawFresh1280x720(benchmark::State& state) {
  auto group =
      caption::SubGroup::initWithStyle({1280, 720}, testsupport::boxedOutlinedShadowedCaption());
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(1280, 720), false, 1);
  const CGContextRef context = UIGraphicsGetCurrentContext();
  const std::string texts[] = {
      "A caption over the video, two lines when it runs long enough to wrap",
      "A caption over the video, two lines when it runs long enough to wrap!"};
  std::size_t frame = 0;
  for (auto _ : state) {
    group->drawText(texts[frame++ % 2], context, caption::kCaptionFade, 0.8f);
  }
  state.counters["fresh_text_drawings"] = group->freshTextDrawings();
  UIGraphicsEndImageContext();
}
BENCHMARK(BM_CaptionDrawFresh1280x720)->Unit(benchmark::kMillisecond);

}  // namespace
