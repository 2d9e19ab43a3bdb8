// The detector bridge and the catalogues on a 1000 x 1000 portrait: the face search (which
// reads its cascade file afresh on every call), the whole landmark fit through the bridge, and
// loading a stored face from a catalogue (JPEG decode, redraw, point file).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/CarList.h"
#include "platform/foundation/FileSystem.h"

namespace {

const std::string& Resources() {
  static const std::string dir = [] {
    if (!std::getenv("FACESWAP_RESOURCES")) setenv("FACESWAP_RESOURCES", FACESWAP_RESOURCE_DIR, 1);
    return resourcePath();
  }();
  return dir;
}

UIImagePtr Portrait() {
  static const UIImagePtr image =
      UIImage::imageWithContentsOfFile(std::string(FACESWAP_DATA_DIR) + "/portraits/001.jpg");
  return image;
}

void BM_FaceSearch(benchmark::State& state) {
  const std::string cascade = Resources() + zazudi::kCascadeSuffix;
  const UIImagePtr image = Portrait();
  if (!image) return state.SkipWithError("no portrait");
  for (auto _ : state) benchmark::DoNotOptimize(zazudi::detectFaceRectsWith(image, cascade));
}
BENCHMARK(BM_FaceSearch)->Unit(benchmark::kMillisecond);

void BM_DetectFaceLandmarks(benchmark::State& state) {
  Resources();
  initFaceDetector();
  const UIImagePtr image = Portrait();
  if (!image) return state.SkipWithError("no portrait");
  for (auto _ : state) benchmark::DoNotOptimize(detectFaceLandmarks(image));
}
BENCHMARK(BM_DetectFaceLandmarks)->Unit(benchmark::kMillisecond);

void BM_CatalogueLoadObj(benchmark::State& state) {
  Resources();
  CarList list("face1.bundle", "face1", "jpg");
  list.load();
  if (list.ar1count == 0) return state.SkipWithError("no built-in faces");
  for (auto _ : state) benchmark::DoNotOptimize(list.loadObj(0));
}
BENCHMARK(BM_CatalogueLoadObj)->Unit(benchmark::kMillisecond);

}  // namespace
