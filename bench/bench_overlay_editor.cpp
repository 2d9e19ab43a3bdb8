// The overlay editor's own costs, as a user meets them:
// - the still preview after a slider release (placement, frames, paste at the preview quality
//   and the views updated), on 1280 x 720 sides, in each blend mode: Mix, Normal and Overlay.
//   The sides hand out frames already decoded, so this times the editor and the paste; the
//   engine's frame rendering is timed by its own benchmark. Goal: 100 ms.
// - a built-in sample chosen in the list to the editor on top with its first still preview
//   (the sample's media opened, the first frames rendered and pasted). Goal: 1 s.
// - Share of a 5 s 1280 x 720 video-over-video item with sound, from the tap to the movie saved
//   into the Pictures folder (rebuild, export, copy), in each blend mode. Goal: 5 s on 8 cores.
// - Play of the same item in the editor, Mix, to its end on the wall clock: the frames the
//   player showed a second and the ones it passed over. Goal: 20 frames a second.
// Run on two cores with `taskset -c 0,1 build/bench/bench_overlay_editor`; note the load.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "faceswap/ImageClone.h"
#include "overlay/OverlayApp.h"
#include "overlay/OverlayEditedVideo.h"
#include "overlay/QelMainController.h"
#include "overlay/SampleItem.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FrameMemory.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The allocator as the application sets it at start-up.
const bool kAllocatorAsInTheApplication = (keepFrameSizedMemory(), true);

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* blendName(std::int64_t mode) {
  return mode == kCloneModeMixed ? "Mix" : mode == kCloneModeNormal ? "Normal" : "Overlay";
}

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
  state.SetLabel(blendName(state.range(0)));
}
BENCHMARK(BM_StillPreviewAfterSliderRelease)
    ->Arg(kCloneModeMixed)
    ->Arg(kCloneModeNormal)
    ->Arg(kCloneModePlain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Built-in samples and the Pictures folder come from the build and a folder of this program.
void useBuildResources() {
  if (!std::getenv("FACESWAP_RESOURCES")) setenv("FACESWAP_RESOURCES", FACESWAP_RESOURCE_DIR, 1);
}

// Sample N (1 to 7) chosen with Select until the editor is on top showing its first still.
// The push animation (0.35 s on screen) runs on a virtual clock, so this is the work alone.
void BM_SampleChosenToEditorShown(benchmark::State& state) {
  useBuildResources();
  TestRunLoop loop;
  if (!createGLContexts()) {
    state.SkipWithError("no OpenGL ES here");
    return;
  }
  const SampleItemPtr sample = loadSampleItem(static_cast<int>(state.range(0)));
  if (!sample || !sample->problem.empty()) {
    state.SkipWithError("the sample bundle is missing: build the resources target");
    return;
  }
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  auto cover = makeOverlayCover();
  window->setRootViewController(cover);
  window->makeKeyAndVisible();
  cover->showsample();
  loop.advance(1);
  auto list = cover->nav();
  if (!list) {
    state.SkipWithError("the sample list did not open");
    return;
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    cover->subevent(sample, 0);
    loop.runUntilIdle();
    loop.advance(0.5);
    auto editor = std::dynamic_pointer_cast<QelMainController>(list->topViewController());
    const double seconds = secondsSince(start);
    if (!editor || !editor->result()) {
      state.SkipWithError("the editor did not show its still preview");
      return;
    }
    state.SetIterationTime(seconds);
    list->popViewControllerAnimated(false);
    editor.reset();
    loop.runUntilIdle();
  }
  state.SetLabel("type " + std::to_string(sample->type));
}
BENCHMARK(BM_SampleChosenToEditorShown)
    ->ArgName("sample")
    ->DenseRange(1, 7)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

const std::string& folder() {
  static const std::string path = [] {
    const std::string made = fs::temp_directory_path().string() + "/bench_overlay_editor";
    fs::create_directories(made);
    return made;
  }();
  return path;
}

// 5 s of 1280 x 720 at 30 frames a second, moving colour fields, with a tone: written once.
std::string clip(const std::string& name, int seed, double toneHz) {
  const std::string path = folder() + "/" + name;
  if (fs::exists(path)) return path;
  constexpr int kWidth = 1280, kHeight = 720, kFps = 30, kFrames = 150;
  MovieWriterSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.frameDuration = CMTimeMake(1, kFps);
  settings.hasAudio = true;
  std::string why;
  auto writer = MovieWriter::create(path, settings, why);
  auto frame = CVPixelBuffer::create(kWidth, kHeight, kCVPixelFormatType_32BGRA);
  if (!writer || !frame) return {};
  for (int n = 0; n < kFrames; ++n) {
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = frame->baseAddressOfPlane(0) + y * frame->bytesPerRowOfPlane(0);
      for (int x = 0; x < kWidth; ++x) {
        row[4 * x] = static_cast<std::uint8_t>((x / 4 + 3 * n + seed) % 256);
        row[4 * x + 1] = static_cast<std::uint8_t>((y / 3 + n) % 256);
        row[4 * x + 2] = static_cast<std::uint8_t>(seed);
        row[4 * x + 3] = 255;
      }
    }
    writer->appendVideoFrame(frame, CMTimeMake(n, kFps));
  }
  constexpr int kRate = 44100, kChunk = 4410;
  std::vector<std::int16_t> tone(kChunk * 2);
  for (std::int64_t at = 0; at < 5 * kRate; at += kChunk) {
    for (int i = 0; i < kChunk; ++i) {
      const auto v =
          static_cast<std::int16_t>(5000 * std::sin(2 * M_PI * toneHz * (at + i) / kRate));
      tone[2 * i] = tone[2 * i + 1] = v;
    }
    writer->appendAudioSamples(tone.data(), kChunk, CMTimeMake(at, kRate));
  }
  return writer->finish(why) ? path : std::string();
}

OverlayVideoPtr editedSide(const std::string& path) {
  if (path.empty()) return nullptr;
  auto video = std::make_shared<DVObj>(AVURLAsset::URLAssetWithURL(path));
  video->car = {{0, CGRectMake(0, 0, 1280, 720)}};
  if (!video->recreateItem()) return nullptr;
  return std::make_shared<OverlayEditedVideo>(video);
}

// The editor on the two generated clips in a window of its own, on the wall clock.
struct WallClockEditor {
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<QelMainController> editor = std::make_shared<QelMainController>();
  std::string why;

  WallClockEditor() {
    useBuildResources();
    RunLoop::main().claimCurrentThread();
    setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
    if (!createGLContexts()) {
      why = "no OpenGL ES here";
      return;
    }
    const std::string pictures = folder() + "/Pictures";
    fs::create_directories(pictures);
    PHPhotoLibrary::setDefaultRoot(pictures);
    editor->setType(0);
    editor->setForeItem(editedSide(clip("fore720.mp4", 200, 880)));
    editor->setBackItem(editedSide(clip("back720.mp4", 30, 440)));
    if (!editor->foreItem() || !editor->backItem()) {
      why = "cannot write or open the generated clips";
      return;
    }
    window->setRootViewController(std::make_shared<UINavigationController>(editor));
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    settle();
  }
  static void settle() {
    runMainLoopUntil([] { return false; }, 0.5);
  }
};

void BM_ShareOf5s720p(benchmark::State& state) {
  WallClockEditor e;
  if (!e.why.empty()) {
    state.SkipWithError(e.why.c_str());
    return;
  }
  const auto& editor = e.editor;
  setCloneMode(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    // As after an edit of the rectangle: the item is rebuilt and the export is stale.
    editor->setCropchanged(true);
    editor->setVsaved(false);
    const auto start = Clock::now();
    editor->share();
    const bool ended = runMainLoopUntil(
        [&] { return editor->vsaved() || (editor->vs && !editor->vs->saving()); }, 300);
    state.SetIterationTime(secondsSince(start));
    if (!ended || !editor->vsaved()) {
      state.SkipWithError("the share did not save its movie");
      break;
    }
    editor->dismissViewController(false);
    WallClockEditor::settle();
  }
  setCloneMode(kCloneModeMixed);
  state.SetLabel(blendName(state.range(0)));
}
BENCHMARK(BM_ShareOf5s720p)
    ->ArgName("blend")
    ->Arg(kCloneModeMixed)
    ->Arg(kCloneModeNormal)
    ->Arg(kCloneModePlain)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

void BM_PlaybackInEditorMix(benchmark::State& state) {
  WallClockEditor e;
  if (!e.why.empty()) {
    state.SkipWithError(e.why.c_str());
    return;
  }
  const auto& editor = e.editor;
  setCloneMode(kCloneModeMixed);
  for (auto _ : state) {
    editor->doPlay();
    auto playing = [&] { return editor->player && editor->player->isPlaying() != 0; };
    if (!runMainLoopUntil(playing, 30)) {
      state.SkipWithError("the player did not start");
      return;
    }
    // Painted as the window paints a new frame: the player's view at the screen's scale.
    ViewRenderer renderer(2);
    auto view = editor->player;
    const std::uint64_t listener =
        view->player()->addFrameListener([&] { renderer.renderFull(*view); });
    const auto start = Clock::now();
    const bool ended = runMainLoopUntil([&] { return !playing(); }, 60);
    const double seconds = secondsSince(start);
    view->player()->removeFrameListener(listener);
    state.SetIterationTime(seconds);
    if (!ended) {
      state.SkipWithError("the playback did not end");
      return;
    }
    const AVPlayer::Statistics stats = view->player()->statistics();
    state.counters["shown"] = static_cast<double>(stats.framesShown);
    state.counters["dropped"] = static_cast<double>(stats.framesDropped);
    state.counters["shown_per_s"] = static_cast<double>(stats.framesShown) / seconds;
  }
}
BENCHMARK(BM_PlaybackInEditorMix)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

}  // namespace
