// The export's speed and memory: a 10 s 1280x720 30 fps movie re-encoded through the plain
// compositor, next to the ffmpeg command doing the same work (decode, encode with libx264
// veryfast at CRF 18, AAC, index first) in the same run; and the peak memory of exporting a
// 60 s 1080p movie, measured in a child process so that the figure is the export's alone.
// The source movies are written once per run by the ffmpeg command (testsrc2 pictures and a
// sine tone) into a scratch folder; ffmpeg is a test tool here, never one the application runs.
//
//   build/bench/bench_media_export                 (all cores)
//   taskset -c 0,1 build/bench/bench_media_export  (2 cores)
//
// Figures to hold (see README): the 720p export at least 4x real time on 8 cores and 2x on 2,
// within 1.2x of ffmpeg's time; the 1080p export's peak memory under 400 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/media/AVAssetExportSession.h"

namespace {

const std::string& scratch() {
  static const std::string folder = [] {
    const std::string path =
        std::filesystem::temp_directory_path().string() + "/bench_media_export";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

std::string source(const std::string& name, const std::string& size, int seconds) {
  const std::string path = scratch() + "/" + name;
  if (!std::filesystem::exists(path)) {
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
        ":rate=30:duration=" + std::to_string(seconds) +
        " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
        " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -c:a aac -shortest '" + path + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not write %s\n", name.c_str());
  }
  return path;
}

// Exports `file` through the plain compositor; false with the reason on failure.
bool exportThroughCompositor(const std::string& file, const std::string& out, std::string& why) {
  auto asset = AVURLAsset::URLAssetWithURL(file);
  auto session =
      AVAssetExportSession::exportSessionWithAsset(asset, AVAssetExportPresetHighestQuality);
  session->outputURL = out;
  session->outputFileType = AVFileTypeMPEG4;
  session->shouldOptimizeForNetworkUse = true;
  session->videoComposition =
      AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset(*asset);
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  session->exportAsynchronouslyWithCompletionHandler([&] {
    std::lock_guard<std::mutex> hold(lock);
    finished = true;
    done.notify_all();
  });
  std::unique_lock<std::mutex> hold(lock);
  done.wait(hold, [&] { return finished; });
  why = session->error();
  return session->status() == AVAssetExportSessionStatusCompleted;
}

void BM_Export720pPlainCompositor(benchmark::State& state) {
  const std::string file = source("720p30_10s.mp4", "1280x720", 10);
  for (auto _ : state) {
    std::string why;
    if (!exportThroughCompositor(file, scratch() + "/export720.mp4", why)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  state.counters["times_real_time"] = benchmark::Counter(
      10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Export720pPlainCompositor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same work by the ffmpeg command, for comparison in the same run and load.
void BM_Export720pFfmpegCommand(benchmark::State& state) {
  const std::string file = source("720p30_10s.mp4", "1280x720", 10);
  const std::string command = "ffmpeg -v error -y -i '" + file +
                              "' -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p -g 30 "
                              "-c:a aac -movflags +faststart '" +
                              scratch() + "/ffmpeg720.mp4'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["times_real_time"] = benchmark::Counter(
      10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Export720pFfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Export1080p60sPeakMemory(benchmark::State& state) {
  const std::string file = source("1080p30_60s.mp4", "1920x1080", 60);
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      std::string why;
      _exit(exportThroughCompositor(file, scratch() + "/export1080.mp4", why) ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("the export failed");
      return;
    }
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
}
BENCHMARK(BM_Export1080p60sPeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
