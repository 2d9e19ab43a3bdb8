// The effects engine's speed and memory: a 10 s 1920x1080 30 fps clip exported as a
// 1280x720 crop whose rectangle moves between keys (decode, GL compositing and encode
// overlapping), with the resident memory sampled while it runs; the compositor alone on
// 1080p sources composing 720p frames; and the frame grabber's 720p stills. Runs on whatever
// EGL gives (llvmpipe without a GPU, which renders on LP_NUM_THREADS worker threads). The
// source movie is written once per run by the ffmpeg command (testsrc2 pictures and a sine
// tone) into a scratch folder; ffmpeg is a test tool here, never one the application runs.
//
//   build/bench/bench_engine                                       (all cores)
//   LP_NUM_THREADS=2 taskset -c 0,1 build/bench/bench_engine       (2 cores)
//
// Figures to hold (see README): the export at least 3x real time on 8 cores and 1x on 2; at
// least 100 composed frames a second on 8 cores; grabbed stills under 60 ms (median) on 8
// cores; memory flat over the export's 300 frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "overlay/engine/RVLCropObj.h"
#include "overlay/engine/RVLExtCompositor.h"
#include "overlay/engine/RVLExtInstruction.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"

namespace {

constexpr double kClipSeconds = 10;

const std::string& source() {
  static const std::string path = [] {
    const std::string folder = std::filesystem::temp_directory_path().string() + "/bench_engine";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/1080p30_10s.mp4";
    if (!std::filesystem::exists(file)) {
      const std::string command =
          "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10"
          " -f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -preset veryfast"
          " -pix_fmt yuv420p -g 30 -c:a aac -shortest '" +
          file + "'";
      if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not write %s\n", file.c_str());
    }
    return file;
  }();
  return path;
}

// A 1280x720 window moving from the top-left corner to the bottom-right one over the clip.
std::vector<CropItem> movingKeys() {
  return {CropItem{0, CGRectMake(0, 0, 1280, 720)},
          CropItem{static_cast<float>(kClipSeconds), CGRectMake(640, 360, 1280, 720)}};
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void BM_ExportCrop1080To720(benchmark::State& state) {
  if (!createGLContexts()) {
    state.SkipWithError(("no OpenGL ES: " + glContextError()).c_str());
    return;
  }
  VideoItemPtr item = makeCropVideoItem(AVURLAsset::URLAssetWithURL(source()), movingKeys());
  const std::string out = std::filesystem::path(source()).parent_path().string() + "/crop.mp4";
  double early = 0, middle = 0, peak = 0, last = 0;
  for (auto _ : state) {
    bool finished = false;
    bool done = false;
    std::string error;
    early = 0;
    middle = 0;
    exportVideoItem(item, out, [&](int type, const std::string& why, float progress) {
      if (type == 1) {
        last = residentMegabytes();
        peak = std::max(peak, last);
        if (early == 0 && progress >= 0.1f) early = last;
        if (middle == 0 && progress >= 0.5f) middle = last;
      }
      if (type >= 2) finished = true, done = type == 2, error = why;
    });
    runMainLoopUntil([&] { return finished; }, 600);
    if (!done) {
      state.SkipWithError(("export failed: " + error).c_str());
      return;
    }
  }
  const double seconds = kClipSeconds * static_cast<double>(state.iterations());
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
  state.counters["rss_at_10pct_MB"] = early;
  state.counters["rss_at_50pct_MB"] = middle;
  state.counters["rss_end_MB"] = last;
  state.counters["rss_peak_MB"] = peak;
  state.counters["rss_growth_MB"] = peak - early;
}
BENCHMARK(BM_ExportCrop1080To720)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Frames composed a second: 1080p NV12 sources, the moving crop, 720p NV12 out, read back.
void BM_CompositorFrames720p(benchmark::State& state) {
  if (!createGLContexts()) {
    state.SkipWithError(("no OpenGL ES: " + glContextError()).c_str());
    return;
  }
  auto crop = RVLExtObj::make<RVLCropObj>();
  crop->isc = CGSizeMake(1920, 1080);
  crop->car = movingKeys();
  auto instruction = std::make_shared<RVLExtInstruction>();
  TID track;
  track.trackid[0] = 1;
  track.tracknum = 1;
  instruction->setTrack(track);
  instruction->create(CMTimeRangeMake(kCMTimeZero, CMTimeMake(10, 1)));
  instruction->setObj(crop);
  CVPixelBufferRef frame =
      CVPixelBuffer::create(1920, 1080, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  for (std::size_t plane = 0; plane < 2; ++plane)
    for (int y = 0; y < frame->heightOfPlane(plane); ++y)
      for (std::size_t x = 0; x < frame->bytesPerRowOfPlane(plane); ++x)
        frame->baseAddressOfPlane(plane)[frame->bytesPerRowOfPlane(plane) * y + x] =
            static_cast<std::uint8_t>(x * 7 + y * 3);
  auto context =
      std::make_shared<AVVideoCompositionRenderContext>(CGSizeMake(1280, 720), CMTimeMake(1, 30));
  AVVideoCompositingPtr compositor = RVLExtCompositor::make();
  compositor->renderContextChanged(context);
  constexpr int kBatch = 30;
  std::mutex lock;
  std::condition_variable changed;
  int answered = 0, failed = 0;
  for (auto _ : state) {
    answered = 0;
    for (int i = 0; i < kBatch; ++i) {
      compositor->startVideoCompositionRequest(
          std::make_shared<AVAsynchronousVideoCompositionRequest>(
              context, CMTimeMake(i, 30), instruction,
              std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>>{{1, frame}},
              [&](CVPixelBufferRef out, std::string, bool) {
                std::lock_guard<std::mutex> hold(lock);
                ++answered;
                failed += out ? 0 : 1;
                changed.notify_all();
              }));
    }
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return answered == kBatch; });
  }
  if (failed > 0) state.SkipWithError("frames failed");
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CompositorFrames720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The editor's still of a 720p crop item at times over the clip; the median of single grabs.
void BM_RenderedFrameOfItem720p(benchmark::State& state) {
  if (!createGLContexts()) {
    state.SkipWithError(("no OpenGL ES: " + glContextError()).c_str());
    return;
  }
  VideoItemPtr item = makeCropVideoItem(AVURLAsset::URLAssetWithURL(source()), movingKeys());
  std::vector<double> milliseconds;
  int step = 0;
  for (auto _ : state) {
    const float t = static_cast<float>((step++ * 37) % 97) / 10.0f;
    const auto start = std::chrono::steady_clock::now();
    UIImagePtr image = renderedFrameOfItem(*item, t);
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!image) state.SkipWithError("no still");
    benchmark::DoNotOptimize(image);
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  if (!milliseconds.empty()) state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
}
BENCHMARK(BM_RenderedFrameOfItem720p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
