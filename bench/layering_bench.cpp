// The layering effects' costs, beside the engine's own benchmarks in bench_engine: the paste of
// one foreground into a 1280 x 720 background by clone mode and budget, one composed preview
// frame of a video-over-video effect (upload excluded: read-backs, paste, output picture), and
// the export of a 10 s 720p video-over-video item at 24 frames a second by clone mode.
// Run on 2 cores with `LP_NUM_THREADS=2 taskset -c 0,1 build/bench/bench_engine`.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "faceswap/ImageClone.h"
#include "overlay/engine/LayeredItems.h"
#include "overlay/engine/RVLV_VObj.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/media/MovieWriter.h"

namespace {

// Fills an opaque picture from sines and a ramp, so every run works on the same pixels. The
// channels stay within 60 to 180, 60 to 160 and 20 to 219, so with the seeds used here no cast to
// a byte wraps around. A different seed shifts the pattern, which keeps foreground and background
// from matching.
UIImagePtr texturedPicture(int w, int h, int seed) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(120 + 60 * std::sin((x + seed) * 0.05));
      p[1] = static_cast<std::uint8_t>(110 + 50 * std::cos((y - seed) * 0.07));
      p[2] = static_cast<std::uint8_t>((x * 3 + y * 5 + seed) % 200 + 20);
      p[3] = 255;
    }
  return UIImage::imageWithRGBA(rgba.data(), w, h);
}

// pasteImagePatch of a 480 x 270 foreground into 1280 x 720; args: clone mode, quality flag.
void BM_PasteImagePatch(benchmark::State& state) {
  const UIImagePtr background = texturedPicture(1280, 720, 0);
  const UIImagePtr patch = texturedPicture(480, 270, 40);
  // The clone mode is not an argument of the paste: it is set outside the timed loop and put to
  // mixed afterwards, so that the next benchmark does not inherit this one's mode.
  setCloneMode(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    // The patch lies wholly inside the background: it ends at x = 300 + 480 = 780 and y = 200 +
    // 270 = 470.
    benchmark::DoNotOptimize(
        pasteImagePatch(background, patch, static_cast<int>(state.range(1)), 300, 200, 480, 270));
  }
  setCloneMode(kCloneModeMixed);
}
BENCHMARK(BM_PasteImagePatch)
    ->ArgNames({"clone", "preview"})
    ->Args({kCloneModePlain, 1})
    ->Args({kCloneModeNormal, 1})
    ->Args({kCloneModeNormal, 0})
    ->Args({kCloneModeMixed, 1})
    ->Args({kCloneModeMixed, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One preview frame (flag 1) of a 1280 x 720 video-over-video effect, by clone mode.
void BM_ComposeVideoOverVideoFrame(benchmark::State& state) {
  // SkipWithError only marks the run as failed; the return is what keeps the GL calls below from
  // running without a context.
  if (!createGLContexts()) {
    state.SkipWithError("no GL");
    return;
  }
  setPreviewBlend(1);
  setCloneMode(static_cast<std::int32_t>(state.range(0)));
  auto effect = RVLExtObj::make<RVLV_VObj>();
  effect->bisc = CGSizeMake(1280, 720);
  effect->fisc = CGSizeMake(640, 360);
  effect->bcar = {CropItem{0, CGRectMake(0, 0, 1280, 720)}};
  effect->fcar = {CropItem{0, CGRectMake(0, 0, 640, 360)}};
  effect->frendersize = effect->fisc;
  // Both placements stay inside the 1280 x 720 background; the second ends at 1180 x 670. Their
  // times, 0 and 10, span the range of t in the loop below.
  effect->croprc_keys = PlacementKeys::make(
      {CropItem{0, CGRectMake(100, 100, 480, 270)}, CropItem{10, CGRectMake(700, 400, 480, 270)}});
  effect->forelen = 10;
  std::uint32_t textures[2] = {};
  {
    // The pictures are uploaded once here, ahead of the loop, which is why upload is not part of
    // the frame's cost. The inner block gives the lock up before the loop takes its own for each
    // frame.
    RVLGLLock lock;
    // Background first, foreground second, with the sizes declared in bisc and fisc.
    textures[0] = textureFromImage(texturedPicture(1280, 720, 0), 0);
    textures[1] = textureFromImage(texturedPicture(640, 360, 40), 0);
    effect->start(1280, 720);
  }
  float t = 0;
  for (auto _ : state) {
    RVLGLLock lock;
    benchmark::DoNotOptimize(effect->render(textures, 2, t));
    // Steps through the effect at 24 frames a second and starts over after 10 s, about 240 frames,
    // so t stays below forelen however many iterations are run.
    t = std::fmod(t + 1.0f / 24, 10.0f);
  }
  {
    RVLGLLock lock;
    deleteTexture(textures[0]);
    deleteTexture(textures[1]);
  }
  setPreviewBlend(0);
  setCloneMode(kCloneModeMixed);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeVideoOverVideoFrame)
    ->ArgName("clone")
    ->Arg(kCloneModePlain)
    ->Arg(kCloneModeNormal)
    ->Arg(kCloneModeMixed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Writes a moving test pattern of 300 frames at 30 a second, 10 s in all, and returns its path, or
// an empty string on failure. An existing file is reused by name alone, so a change to the size,
// seed or pattern needs a new name or the old file deleted.
std::string benchMovie(const char* name, int w, int h, int seed) {
  const std::string folder = std::filesystem::temp_directory_path().string() + "/bench_layering";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  if (std::filesystem::exists(path)) return path;
  MovieWriterSettings settings;
  settings.width = w;
  settings.height = h;
  settings.frameDuration = CMTimeMake(1, 30);
  settings.hasAudio = false;
  std::string why;
  auto writer = MovieWriter::create(path, settings, why);
  auto frame = CVPixelBuffer::create(w, h, kCVPixelFormatType_32BGRA);
  if (!writer || !frame) return {};
  for (int n = 0; n < 300; ++n) {
    for (int y = 0; y < h; ++y) {
      // Rows are found by the buffer's own stride, which may be larger than 4 * w.
      std::uint8_t* row = frame->baseAddressOfPlane(0) + y * frame->bytesPerRowOfPlane(0);
      for (int x = 0; x < w; ++x) {
        row[4 * x] = static_cast<std::uint8_t>((x + 2 * n + seed) % 256);
        row[4 * x + 1] = static_cast<std::uint8_t>((y + n) % 256);
        row[4 * x + 2] = static_cast<std::uint8_t>(seed);
        row[4 * x + 3] = 255;
      }
    }
    writer->appendVideoFrame(frame, CMTimeMake(n, 30));
  }
  return writer->finish(why) ? path : std::string();
}

// Export of a 10 s 1280 x 720 video-over-video item (a 640 x 360 foreground) at 24 frames a
// second, export budget; real_time_factor = 10 s / wall time.
void BM_ExportVideoOverVideo(benchmark::State& state) {
  if (!createGLContexts()) {
    state.SkipWithError("no GL");
    return;
  }
  const std::string back = benchMovie("back720.mp4", 1280, 720, 30);
  const std::string fore = benchMovie("fore360.mp4", 640, 360, 200);
  if (back.empty() || fore.empty()) {
    state.SkipWithError("cannot write the source movies");
    return;
  }
  setCloneMode(static_cast<std::int32_t>(state.range(0)));
  setPreviewBlend(0);
  // This thread takes over the main run loop because it drives the loop itself below, while
  // waiting for the export.
  RunLoop& loop = RunLoop::main();
  loop.claimCurrentThread();
  double seconds = 0;
  for (auto _ : state) {
    // The foreground item comes first, the background second. Building them is left out of
    // `seconds`, as the clock starts afterwards.
    auto item =
        makeVideoOverVideoItem(makeCropVideoItem(AVURLAsset::URLAssetWithURL(fore),
                                                 {CropItem{0, CGRectMake(0, 0, 640, 360)}}),
                               makeCropVideoItem(AVURLAsset::URLAssetWithURL(back),
                                                 {CropItem{0, CGRectMake(0, 0, 1280, 720)}}),
                               PlacementKeys::make({CropItem{0, CGRectMake(100, 100, 480, 270)},
                                                    CropItem{10, CGRectMake(700, 400, 480, 270)}}));
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    // Reports of type 2 or above end the wait; lower ones leave `done` unchanged. The callback
    // holds `done` by reference, so this scope must outlive the export's reports.
    exportVideoItem(item,
                    std::filesystem::temp_directory_path().string() + "/bench_layering/out.mp4",
                    [&](int type, const std::string&, float) { done |= type >= 2; });
    // Sleeps only when the loop had nothing to run, leaving the cores to the export; the end may
    // be noticed about 2 ms late.
    while (!done)
      if (!loop.runReady()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  setCloneMode(kCloneModeMixed);
  // An export that takes 4 s gives 10 / 4 = 2.5; above 1 is faster than playback.
  state.counters["real_time_factor"] = 10.0 * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_ExportVideoOverVideo)
    ->ArgName("clone")
    ->Arg(kCloneModePlain)
    ->Arg(kCloneModeNormal)
    ->Arg(kCloneModeMixed)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
