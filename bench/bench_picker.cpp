// The photo picker over a large folder: opening the Camera Roll of 2,000 photos of 4000 x 3000
// pixels until the first screen of thumbnails is there (goal: under 300 ms on 8 cores), and
// the main thread's share of scrolling: asking for a thumbnail that is not decoded yet and
// showing one that is (goal: far below the 16 ms of a frame, for a whole row).
//
// The photos are generated once into $TMPDIR/faceswap-bench-photos and kept for later runs:
// 32 distinct pictures, the other names hard links to them (each name is its own asset, read
// and decoded on its own, but the folder takes 90 MB instead of 5 GB). They are then in the
// page cache, so the figures are for a warm disk.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/picker/PQGridViewController.h"
#include "app/picker/PQImagePickerController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/PHImageManager.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

constexpr int kPhotoCount = 2000;
constexpr int kDistinct = 32;
constexpr int kWidth = 4000, kHeight = 3000;
// The grid of the picker on the default screen: 4 columns of 88-point items at scale 2, and
// 6 rows on the first screen (538 points of grid at 92 points a row).
constexpr int kFirstScreen = 24;
constexpr double kThumbnailPixels = 176;

std::vector<std::uint8_t> photoJPEG(int seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(seed);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
      const int grain = static_cast<int>(noise & 15);
      p[0] = static_cast<std::uint8_t>((x / 16 + seed * 37 + grain) & 255);
      p[1] = static_cast<std::uint8_t>((y / 12 + ((x ^ y) & 31) + grain) & 255);
      p[2] = static_cast<std::uint8_t>(((x + y) / 24 + seed * 11) & 255);
      p[3] = 255;
    }
  }
  return UIImageJPEGRepresentation(UIImage::imageWithRGBA(pixels.data(), kWidth, kHeight), 0.85);
}

std::string photoFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/faceswap-bench-photos";
  const std::string done = folder + "/.linked-" + std::to_string(kPhotoCount);
  struct stat info;
  if (::stat(done.c_str(), &info) == 0) return folder;
  std::filesystem::create_directories(folder);
  std::vector<std::vector<std::uint8_t>> pictures(kDistinct);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&, t] {
      for (int i = static_cast<int>(t); i < kDistinct;
           i += static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
        pictures[static_cast<std::size_t>(i)] = photoJPEG(i);
    });
  for (auto& worker : workers) worker.join();
  for (int i = 0; i < kPhotoCount; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/IMG_%05d.jpg", i);
    const std::string path = folder + name;
    if (i < kDistinct) {
      writeFileAtomically(path, pictures[static_cast<std::size_t>(i)]);
      continue;
    }
    char first[64];
    std::snprintf(first, sizeof first, "/IMG_%05d.jpg", i % kDistinct);
    ::unlink(path.c_str());
    if (::link((folder + first).c_str(), path.c_str()) != 0)
      writeFileAtomically(path, pictures[static_cast<std::size_t>(i % kDistinct)]);
  }
  writeFileAtomically(done, "", 0);
  return folder;
}

// Opens the library cold (new library, empty thumbnail cache), fetches the Camera Roll newest
// first and waits for the first screen's thumbnails.
void BM_OpenCameraRollFirstScreen(benchmark::State& state) {
  const std::string folder = photoFolder();
  TestRunLoop loop;
  for (auto _ : state) {
    photo_library_detail::clearThumbnailCache();
    auto start = std::chrono::steady_clock::now();
    PHPhotoLibrary::Settings settings;
    settings.root = folder;
    auto library = PHPhotoLibrary::make(settings);
    PHPhotoLibrary::setSharedPhotoLibrary(library);
    PHFetchOptions options = PHFetchOptions::mediaTypeIn({PHAssetMediaTypeImage});
    options.sortedByCreationDate(false);
    auto roll = PHAsset::fetchAssetsWithOptions(options);
    const double listed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PHCachingImageManager manager;
    int delivered = 0;
    for (int i = 0; i < kFirstScreen; ++i)
      manager.requestImageForAsset(
          roll->objectAtIndex(static_cast<std::size_t>(i)), {kThumbnailPixels, kThumbnailPixels},
          PHImageContentModeAspectFill, nullptr, [&](UIImagePtr image, const PHImageInfo&) {
            if (image) ++delivered;
          });
    loop.runUntilIdle(60);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["list_ms"] = listed * 1e3;
    if (delivered != kFirstScreen || roll->count() != kPhotoCount) state.SkipWithError("short");
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
  }
  state.counters["photos"] = kPhotoCount;
}
BENCHMARK(BM_OpenCameraRollFirstScreen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The main thread's part of a row of cells scrolling in: four requests that miss the cache
// (queued, decoded elsewhere) and, for the rows coming back, four that hit it.
void BM_MainThreadRowOfRequests(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  const std::string folder = photoFolder();
  TestRunLoop loop;
  PHPhotoLibrary::Settings settings;
  settings.root = folder;
  auto library = PHPhotoLibrary::make(settings);
  PHPhotoLibrary::setSharedPhotoLibrary(library);
  auto roll = PHAsset::fetchAssetsWithOptions({});
  PHCachingImageManager manager;
  std::size_t next = 0;
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      photo_library_detail::clearThumbnailCache();
      state.ResumeTiming();
    }
    for (int i = 0; i < 4; ++i) {
      auto id = manager.requestImageForAsset(
          roll->objectAtIndex((next + i) % roll->count()), {kThumbnailPixels, kThumbnailPixels},
          PHImageContentModeAspectFill, nullptr, [](UIImagePtr, const PHImageInfo&) {});
      if (!cached) manager.cancelImageRequest(id);
    }
    if (cached) {
      state.PauseTiming();
      loop.runUntilIdle(60);
      state.ResumeTiming();
    } else {
      next += 4;
    }
  }
  loop.runUntilIdle(60);
  PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
}
BENCHMARK(BM_MainThreadRowOfRequests)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One frame of a fast scroll through the open Camera Roll grid, on the main thread: move the
// grid half a row, lay out (cells reused and configured, thumbnails asked for), take the
// thumbnails that arrived meanwhile, and repaint the window. Decoding goes on in the
// background and is not waited for. The counter max_ms is the slowest frame by the clock and
// max_cpu_ms by the main thread's own time (goal: 16 ms); on a loaded machine the first also
// counts the time the main thread waited for a core.
void BM_GridScrollFrame(benchmark::State& state) {
  const std::string folder = photoFolder();
  TestRunLoop loop;
  photo_library_detail::clearThumbnailCache();
  PHPhotoLibrary::Settings settings;
  settings.root = folder;
  PHPhotoLibrary::setSharedPhotoLibrary(PHPhotoLibrary::make(settings));
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  window->makeKeyAndVisible();
  auto picker = std::make_shared<PQImagePickerController>();
  picker->setType(1);
  picker->allowsMultipleSelection = false;
  picker->showVideoAlbum = 1;
  picker->colsInPortrait = 4;
  picker->minimumInteritemSpacing = 4;
  window->addSubview(picker->view());
  auto grid = std::dynamic_pointer_cast<PQGridViewController>(
      picker->navigationController()->topViewController());
  ViewRenderer renderer(2);
  renderer.renderFull(*window);
  loop.runUntilIdle(60);
  renderer.renderDirty(*window);
  auto view = grid->collectionView();
  const CGFloat end = view->contentSize().height - view->bounds().size.height;
  CGFloat y = 0;
  double slowest = 0, slowestCpu = 0;
  const auto threadCpuMs = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
  };
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double startCpu = threadCpuMs();
    y += 46;
    if (y > end) y = 0;
    view->setContentOffset(CGPointMake(0, y));
    window->layoutIfNeeded();
    RunLoop::main().runReady();
    renderer.renderDirty(*window);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, ms);
    slowestCpu = std::max(slowestCpu, threadCpuMs() - startCpu);
  }
  state.counters["max_ms"] = slowest;
  state.counters["max_cpu_ms"] = slowestCpu;
  window->removeFromSuperview();
  picker->view()->removeFromSuperview();
  GlobalQueuePool::shared().waitUntilIdle(120);
  RunLoop::main().discardAll();
  PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
}
BENCHMARK(BM_GridScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
