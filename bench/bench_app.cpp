// Next on the start screen, from the tap to the pushed result screen, with the real swap engine
// on two 2048-pixel photos (two portraits enlarged, their points scaled with them). Goal: under
// 1 s on 8 cores.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/AppEnvironment.h"
#include "app/AppHarness.h"
#include "app/QelFaceController.h"
#include "faceswap/CarList.h"
#include "faceswap/ImageOperations.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/AudioServices.h"

namespace {

// The first face of a built-in catalogue, enlarged so its longer side is 2048 pixels, saved
// into the user folder of the same catalogue so the carousel starts on it.
bool addLargeFace(const std::string& repath, const std::string& docpath) {
  CarList list(repath, docpath, "jpg");
  list.load();
  CarObjPtr face = list.loadObj(0);
  if (!face || !face->image()) return false;
  CGSize size = face->image()->size();
  double factor = 2048.0 / std::max(size.width, size.height);
  UIImagePtr large = vImageScaledImage(
      face->image(), CGSizeMake(std::round(size.width * factor), std::round(size.height * factor)));
  mm points = face->pos();
  for (int i = 0; i < points.np; ++i) {
    points.x[i] = static_cast<float>(points.x[i] * factor);
    points.y[i] = static_cast<float>(points.y[i] * factor);
  }
  CarObj big;
  big.setImage(large);
  big.setPos(points);
  return big.save("ZZ2048", stringByAppendingPathComponent(CarList::docDir(), docpath));
}

void BM_NextToResultScreen(benchmark::State& state) {
  if (!std::getenv("FACESWAP_RESOURCES")) setenv("FACESWAP_RESOURCES", FACESWAP_RESOURCE_DIR, 1);
  const std::string home = temporaryDirectory() + "bench-home";
  std::filesystem::create_directories(home + "/config");
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  AudioServicesSetSink([](const std::string&) {});
  if (!addLargeFace("face1.bundle", "face1") || !addLargeFace("face2.bundle", "face2")) {
    state.SkipWithError("the built-in faces are missing");
    return;
  }
  AppHarness app;
  if (!app.launch()) {
    state.SkipWithError("the application did not start");
    return;
  }
  auto navigation = app.delegate()->navigation();
  TransferTimings sum;
  for (auto _ : state) {
    app.tapText("Next");
    app.idle();
    auto result = std::dynamic_pointer_cast<QelFaceController>(navigation->topViewController());
    if (!result) {
      state.SkipWithError("no result screen was pushed");
      return;
    }
    state.PauseTiming();
    const TransferTimings& t = result->tran->lastReport().timings;
    sum.warpMs += t.warpMs;
    sum.drawMs += t.drawMs;
    sum.maskMs += t.maskMs;
    sum.blendMs += t.blendMs;
    sum.pasteMs += t.pasteMs;
    sum.totalMs += t.totalMs;
    result->backButtonPressed();
    app.idle();
    state.ResumeTiming();
  }
  // How much of each Next is the swap itself (on the background queue), and its steps.
  const double n = static_cast<double>(state.iterations());
  state.counters["swap_ms"] = sum.totalMs / n;
  state.counters["warp_ms"] = sum.warpMs / n;
  state.counters["draw_ms"] = sum.drawMs / n;
  state.counters["mask_ms"] = sum.maskMs / n;
  state.counters["blend_ms"] = sum.blendMs / n;
  state.counters["paste_ms"] = sum.pasteMs / n;
}
BENCHMARK(BM_NextToResultScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

}  // namespace
