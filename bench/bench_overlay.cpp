// The video crop and trim screens' strips: the thumbnail timeline of a 60 s 1080p clip, both
// trim scrubbers of a 250 s clip, and the waveform of a 10-minute stereo AAC track. The
// sources are written once per run with the ffmpeg command-line tool into a scratch folder
// (a test tool here, never one the application runs).
//
//   build/bench/bench_overlay                     (all cores)
//   taskset -c 0,1 build/bench/bench_overlay      (2 cores)
//
// Figures to hold (see README): the timeline's 60 thumbnails within 1.5 s on 8 cores and 4 s on
// 2, the first within 150 ms, no main-queue pass over 16 ms, and a new set-up during a running
// job showing its first within 250 ms; both trim scrubbers of a 250 s clip filled within 4 s
// on 8 cores; the waveform of 10 minutes at 750 pixels within 1.2 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "overlay/HVScrubber.h"
#include "overlay/HVScrubberSimple.h"
#include "overlay/VScrubber.h"
#include "overlay/WaveformRenderer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/UIWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& scratch() {
  static const std::string folder = [] {
    const std::string path = std::filesystem::temp_directory_path().string() + "/bench_overlay";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

std::string source(const std::string& name, const std::string& arguments) {
  const std::string path = scratch() + "/" + name;
  if (!std::filesystem::exists(path)) {
    const std::string command = "ffmpeg -v error -y " + arguments + " '" + path + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not write %s\n", name.c_str());
  }
  return path;
}

std::string clip1080(int seconds) {
  return source("1080p30_" + std::to_string(seconds) + "s.mp4",
                "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(seconds) +
                    " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -keyint_min 30 "
                    "-sc_threshold 0");
}

std::string tenMinuteSound() {
  return source(
      "stereo_10min.m4a",
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 -ac 2 -c:a aac -b:a 128k");
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the main queue on this thread until `done`, timing every pass; the longest pass in ms.
double pumpMainUntil(const std::function<bool()>& done, double timeoutSeconds = 60) {
  double longest = 0;
  const auto start = Clock::now();
  while (!done() && msSince(start) < timeoutSeconds * 1000) {
    const auto pass = Clock::now();
    if (RunLoop::main().runReady()) {
      longest = std::max(longest, msSince(pass));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  return longest;
}

struct Screen {
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  Screen() {
    RunLoop::main().claimCurrentThread();
    window->makeKeyAndVisible();
  }
};

void BM_TimelineOf60sClip(benchmark::State& state) {
  Screen screen;
  const auto asset = AVURLAsset::URLAssetWithURL(clip1080(60));
  asset->duration();  // facts loaded before the clock starts, as the screen's set-up has them
  double first = 0, longest = 0;
  for (auto _ : state) {
    auto strip = UIView::make<VScrubber>(CGRectMake(0, 64, 375, 44));
    screen.window->addSubview(strip);
    const auto start = Clock::now();
    strip->setupWithAV(asset);
    longest = std::max(longest, pumpMainUntil([&] { return strip->thumbnailCount() >= 1; }));
    first = msSince(start);
    longest = std::max(longest, pumpMainUntil([&] { return strip->thumbnailCount() >= 60; }));
    state.SetIterationTime(msSince(start) / 1000);
    strip->stop();
    strip->removeFromSuperview();
  }
  state.counters["first_ms"] = first;
  state.counters["longest_main_ms"] = longest;
}
BENCHMARK(BM_TimelineOf60sClip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A new set-up while the first job still runs: how long until the new strip shows a picture.
void BM_TimelineSetUpAgainDuringAJob(benchmark::State& state) {
  Screen screen;
  const auto asset = AVURLAsset::URLAssetWithURL(clip1080(60));
  asset->duration();
  for (auto _ : state) {
    auto strip = UIView::make<VScrubber>(CGRectMake(0, 64, 375, 44));
    screen.window->addSubview(strip);
    strip->setupWithAV(asset);
    pumpMainUntil([&] { return strip->thumbnailCount() >= 5; });
    const auto start = Clock::now();
    strip->setupWithAV(asset);
    pumpMainUntil([&] { return strip->thumbnailCount() >= 1; });
    state.SetIterationTime(msSince(start) / 1000);
    strip->stop();
    strip->removeFromSuperview();
  }
}
BENCHMARK(BM_TimelineSetUpAgainDuringAJob)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The trim screen's order: the bar's thumbnails, then from its completion the strip's.
void BM_TrimScrubbersOf250sClip(benchmark::State& state) {
  Screen screen;
  const auto asset = AVURLAsset::URLAssetWithURL(clip1080(250));
  asset->duration();
  for (auto _ : state) {
    auto bar = UIView::make<HVScrubberSimple>(CGRectMake(0, 0, 375, 44));
    auto strip = UIView::make<HVScrubber>(CGRectMake(0, 380, 375, 84));
    screen.window->addSubview(bar);
    screen.window->addSubview(strip);
    const auto start = Clock::now();
    bar->setupWithAV(asset);
    strip->setupWithAV(asset);
    bool stripStarted = false;
    bar->loadPreview([&] {
      strip->loadPreview();
      stripStarted = true;
    });
    const auto wanted = static_cast<std::size_t>(bar->N());
    pumpMainUntil([&] {
      return stripStarted && bar->thumbnailCount() >= wanted && strip->thumbnailCount() >= 100;
    });
    state.SetIterationTime(msSince(start) / 1000);
    bar->stop();
    strip->stop();
    bar->removeFromSuperview();
    strip->removeFromSuperview();
  }
}
BENCHMARK(BM_TrimScrubbersOf250sClip)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_WaveformOf10MinuteStereo(benchmark::State& state) {
  const auto asset = AVURLAsset::URLAssetWithURL(tenMinuteSound());
  asset->duration();
  for (auto _ : state) {
    UIImagePtr image;
    renderWaveformOfAsset(
        asset, [&](const UIImagePtr& picture) { image = picture; }, 750, 168);
    if (!image) state.SkipWithError("no waveform");
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_WaveformOf10MinuteStereo)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
