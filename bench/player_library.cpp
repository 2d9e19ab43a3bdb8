// The video picker over a large folder: 200 one-minute 1080p30 clips (H.264 with 1 s key
// frames, AAC sound). Opening the library lists every clip at once; their durations arrive
// from the background probe (goal: all 200 within 1.5 s on 8 cores), and the first screen of
// poster frames is there within 600 ms of opening.
//
// The clip is written once with the ffmpeg command-line tool (a test tool here, never one the
// application runs) into $TMPDIR/faceswap-bench-videos; the other 199 names are hard links
// to it: each name is its own asset, probed and decoded on its own, but the folder takes one
// clip's space. It is then in the page cache, so the figures are for a warm disk.
//
//   build/bench/bench_player --benchmark_filter=Library
//   taskset -c 0,1 build/bench/bench_player --benchmark_filter=Library     (2 cores)
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/media/PHImageManager.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/media/detail/VideoProbe.h"

namespace {

constexpr int kClipCount = 200;
// The picker's first screen: 4 columns of 88-point items at scale 2, 6 rows.
constexpr int kFirstScreenOfPosters = 24;
constexpr double kPosterPixels = 176;

std::string clipFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/faceswap-bench-videos";
  const std::string done = folder + "/.linked-" + std::to_string(kClipCount);
  struct stat info;
  if (::stat(done.c_str(), &info) == 0) return folder;
  std::filesystem::create_directories(folder);
  const std::string first = folder + "/VID_000.mp4";
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 "
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -c:v libx264 "
      "-preset veryfast -pix_fmt yuv420p -g 30 -keyint_min 30 -sc_threshold 0 -c:a aac '" +
      first + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not write %s with ffmpeg\n", first.c_str());
    return folder;
  }
  for (int i = 1; i < kClipCount; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/VID_%03d.mp4", i);
    ::unlink((folder + name).c_str());
    if (::link(first.c_str(), (folder + name).c_str()) != 0)
      std::fprintf(stderr, "could not link %s\n", name);
  }
  writeFileAtomically(done, "", 0);
  return folder;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens the folder cold (no probed facts, no posters kept), lists the Camera Roll, and runs
// until every clip has its duration.
void BM_LibraryListsDurations(benchmark::State& state) {
  const std::string folder = clipFolder();
  TestRunLoop loop;
  for (auto _ : state) {
    photo_library_detail::clearVideoFactsCache();
    const auto start = std::chrono::steady_clock::now();
    PHPhotoLibrary::Settings settings;
    settings.root = folder;
    auto library = PHPhotoLibrary::make(settings);
    PHPhotoLibrary::setSharedPhotoLibrary(library);
    auto roll =
        PHAsset::fetchAssetsWithOptions(PHFetchOptions::mediaTypeIn({PHAssetMediaTypeVideo}));
    const double listed = secondsSince(start);
    while (library->probingVideos()) {
      loop.runUntilIdle(60);
    }
    state.SetIterationTime(secondsSince(start));
    state.counters["list_ms"] = listed * 1e3;
    auto probed = PHAsset::fetchAssetsWithOptions({});
    int withDuration = 0;
    for (const auto& asset : probed->objects()) withDuration += asset->duration() > 59 ? 1 : 0;
    if (roll->count() != kClipCount || withDuration != kClipCount) state.SkipWithError("short");
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
  }
  state.counters["clips"] = kClipCount;
}
BENCHMARK(BM_LibraryListsDurations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Opens the folder cold and waits for the first screen of poster frames (the probe of every
// clip running beside them, as when the picker opens).
void BM_LibraryFirstScreenOfPosters(benchmark::State& state) {
  const std::string folder = clipFolder();
  TestRunLoop loop;
  for (auto _ : state) {
    photo_library_detail::clearVideoFactsCache();
    photo_library_detail::clearThumbnailCache();
    const auto start = std::chrono::steady_clock::now();
    PHPhotoLibrary::Settings settings;
    settings.root = folder;
    PHPhotoLibrary::setSharedPhotoLibrary(PHPhotoLibrary::make(settings));
    PHFetchOptions options = PHFetchOptions::mediaTypeIn({PHAssetMediaTypeVideo});
    options.sortedByCreationDate(false);
    auto roll = PHAsset::fetchAssetsWithOptions(options);
    PHCachingImageManager manager;
    int delivered = 0;
    double posters = 0;
    for (int i = 0; i < kFirstScreenOfPosters && i < static_cast<int>(roll->count()); ++i)
      manager.requestImageForAsset(roll->objectAtIndex(static_cast<std::size_t>(i)),
                                   {kPosterPixels, kPosterPixels}, PHImageContentModeAspectFill,
                                   nullptr, [&](UIImagePtr image, const PHImageInfo& info) {
                                     if (image && !info.placeholder) ++delivered;
                                     if (delivered == kFirstScreenOfPosters)
                                       posters = secondsSince(start);
                                   });
    loop.runUntilIdle(120);
    state.SetIterationTime(posters);
    if (delivered != kFirstScreenOfPosters) state.SkipWithError("short");
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
  }
}
BENCHMARK(BM_LibraryFirstScreenOfPosters)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
