// The detector's main road with the shipped model: loading the model, and one still-image fit
// split into its stages (face search, the five-start landmark fit, validation), on a portrait
// framed as a 640 x 480 and as a 2048 x 1536 photo. "Cold" runs start each fit from a model
// fresh from its files, so they pay for the kernel tables and template spectra that the
// first fit builds; "warm" runs reuse one model, as the application does after its first photo.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "LandmarkDetector/src/LandmarkFitting.h"
#include "faceswap/RGBABuffer.h"
#include "platform/graphics/UIImage.h"

namespace {

using LandmarkDetector::CLNFModel;
using LandmarkDetector::DetectorParameters;

const std::string kModelPath =
    std::string(FACESWAP_RESOURCE_DIR) + "/model.bundle/model/main_clnf_general.txt";
const std::string kCascadePath = std::string(FACESWAP_RESOURCE_DIR) +
                                 "/model.bundle/classifiers/haarcascade_frontalface_alt.xml";

// Keeps the model readers' progress lines out of the benchmark's table.
class QuietOutput {
 public:
  QuietOutput() : previous_(std::cout.rdbuf(nullptr)) {}
  ~QuietOutput() { std::cout.rdbuf(previous_); }

 private:
  std::streambuf* previous_;
};

DetectorParameters ApplicationParameters() {
  DetectorParameters params;
  params.SetDefaults();
  params.tryFiveRotations = true;
  params.modelLocation = kModelPath;
  params.faceDetectorLocation = kCascadePath;
  return params;
}

// The model as loaded from its files, before any fit has filled its caches.
const CLNFModel* FreshModel() {
  static const CLNFModel* model = [] {
    auto* loaded = new CLNFModel;
    loaded->modelPath = kModelPath;
    loaded->cascadePath = kCascadePath;
    QuietOutput quiet;
    if (!LandmarkDetector::LoadLandmarkModel(*loaded)) return static_cast<CLNFModel*>(nullptr);
    loaded->haarCascade.load(kCascadePath);
    loaded->loadedCascadePath = kCascadePath;
    return loaded;
  }();
  return model;
}

// A portrait with one face, letterboxed into a grey photo of the given size.
cv::Mat_<uchar> Photo(cv::Size size) {
  const char* dataDir = std::getenv("FACESWAP_DATA_DIR");
  const std::string path =
      std::string(dataDir && *dataDir ? dataDir : FACESWAP_DATA_DIR) + "/portraits/001.jpg";
  const UIImagePtr image = UIImage::imageWithContentsOfFile(path);
  RGBABuffer buffer;
  if (!image || imageToRGBA(image, &buffer, 0) != 0) return {};
  cv::Mat grey;
  cv::cvtColor(cv::Mat(buffer.height, buffer.width, CV_8UC4, buffer.pixels), grey,
               cv::COLOR_RGBA2GRAY);
  freeRGBAData(nullptr, buffer.pixels);
  const double scale = std::min(static_cast<double>(size.width) / grey.cols,
                                static_cast<double>(size.height) / grey.rows);
  cv::Mat resized;
  cv::resize(grey, resized, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::Mat_<uchar> photo(size, uchar{128});
  resized.copyTo(photo(cv::Rect((size.width - resized.cols) / 2, (size.height - resized.rows) / 2,
                                resized.cols, resized.rows)));
  return photo;
}

bool Prepare(benchmark::State& state, const CLNFModel*& model, cv::Mat_<uchar>& photo) {
  model = FreshModel();
  photo = Photo(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  if (!model) {
    state.SkipWithError("the shipped landmark model does not load");
    return false;
  }
  if (photo.empty()) {
    state.SkipWithError("the portrait cannot be decoded");
    return false;
  }
  return true;
}

void BM_LoadModelCold(benchmark::State& state) {
  for (auto _ : state) {
    CLNFModel model;
    model.modelPath = kModelPath;
    QuietOutput quiet;
    benchmark::DoNotOptimize(LandmarkDetector::LoadLandmarkModel(model));
  }
}
BENCHMARK(BM_LoadModelCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FaceSearch(benchmark::State& state) {
  const CLNFModel* fresh = nullptr;
  cv::Mat_<uchar> photo;
  if (!Prepare(state, fresh, photo)) return;
  cv::CascadeClassifier cascade(kCascadePath);
  cv::Rect_<double> box;
  for (auto _ : state)
    benchmark::DoNotOptimize(LandmarkDetector::PickOneFaceBox(box, photo, cascade));
  if (box.width == 0) state.SkipWithError("no face found in the portrait");
}

// The five-start fit inside the box the face search gives, without validation.
void FitInBox(benchmark::State& state, bool cold, bool sideBySide = false) {
  const CLNFModel* fresh = nullptr;
  cv::Mat_<uchar> photo;
  if (!Prepare(state, fresh, photo)) return;
  cv::CascadeClassifier cascade(kCascadePath);
  cv::Rect_<double> box;
  if (!LandmarkDetector::PickOneFaceBox(box, photo, cascade)) {
    state.SkipWithError("no face found in the portrait");
    return;
  }
  DetectorParameters params = ApplicationParameters();
  params.validateDetections = false;
  CLNFModel warm(*fresh);
  LandmarkDetector::OrientationCopies copies;
  LandmarkDetector::OrientationCopies* starts = sideBySide ? &copies : nullptr;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      CLNFModel model(*fresh);
      state.ResumeTiming();
      QuietOutput quiet;
      benchmark::DoNotOptimize(
          LandmarkDetector::FitLandmarksInBox(photo, cv::Mat_<float>(), box, model, params));
      state.PauseTiming();
      { CLNFModel discarded(std::move(model)); }
      state.ResumeTiming();
    } else {
      QuietOutput quiet;
      benchmark::DoNotOptimize(
          LandmarkDetector::FitLandmarksInBox(photo, cv::Mat_<float>(), box, warm, params, starts));
    }
  }
}
void BM_FitCold(benchmark::State& state) { FitInBox(state, true); }
void BM_FitWarm(benchmark::State& state) { FitInBox(state, false); }
// The warm fit with its start orientations side by side on copies of the model, as the bridge runs
// it.
void BM_FitWarmSideBySide(benchmark::State& state) { FitInBox(state, false, true); }

void ValidateFit(benchmark::State& state, bool cold) {
  const CLNFModel* fresh = nullptr;
  cv::Mat_<uchar> photo;
  if (!Prepare(state, fresh, photo)) return;
  CLNFModel fitted(*fresh);
  DetectorParameters params = ApplicationParameters();
  params.validateDetections = false;
  {
    QuietOutput quiet;
    LandmarkDetector::FitStillImage(photo, cv::Mat_<float>(), fitted, params);
  }
  const cv::Vec3d rotation(fitted.poseParams[1], fitted.poseParams[2], fitted.poseParams[3]);
  LandmarkDetector::DetectionValidator warm(fresh->validator);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      LandmarkDetector::DetectionValidator validator(fresh->validator);
      state.ResumeTiming();
      benchmark::DoNotOptimize(validator.ScoreFit(rotation, photo, fitted.landmarks2D));
    } else {
      benchmark::DoNotOptimize(warm.ScoreFit(rotation, photo, fitted.landmarks2D));
    }
  }
}
void BM_ValidationCold(benchmark::State& state) { ValidateFit(state, true); }
void BM_ValidationWarm(benchmark::State& state) { ValidateFit(state, false); }

// The whole still-image fit as the application runs it: face search, five starts, validation.
void StillImage(benchmark::State& state, bool cold) {
  const CLNFModel* fresh = nullptr;
  cv::Mat_<uchar> photo;
  if (!Prepare(state, fresh, photo)) return;
  DetectorParameters params = ApplicationParameters();
  CLNFModel warm(*fresh);
  bool found = false;
  for (auto _ : state) {
    QuietOutput quiet;
    if (cold) {
      state.PauseTiming();
      CLNFModel model(*fresh);
      state.ResumeTiming();
      found = LandmarkDetector::FitStillImage(photo, cv::Mat_<float>(), model, params);
      state.PauseTiming();
      { CLNFModel discarded(std::move(model)); }
      state.ResumeTiming();
    } else {
      found = LandmarkDetector::FitStillImage(photo, cv::Mat_<float>(), warm, params);
    }
  }
  state.counters["found"] = found ? 1 : 0;
}
void BM_StillImageCold(benchmark::State& state) { StillImage(state, true); }
void BM_StillImageWarm(benchmark::State& state) { StillImage(state, false); }

void PhotoSizes(benchmark::internal::Benchmark* bench) {
  bench->Args({640, 480})->Args({2048, 1536})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_FaceSearch)->Apply(PhotoSizes);
BENCHMARK(BM_FitCold)->Apply(PhotoSizes)->Iterations(3);
BENCHMARK(BM_FitWarm)->Apply(PhotoSizes);
BENCHMARK(BM_FitWarmSideBySide)->Apply(PhotoSizes)->UseRealTime();
BENCHMARK(BM_ValidationCold)->Apply(PhotoSizes)->Iterations(5);
BENCHMARK(BM_ValidationWarm)->Apply(PhotoSizes);
BENCHMARK(BM_StillImageCold)->Apply(PhotoSizes)->Iterations(3);
BENCHMARK(BM_StillImageWarm)->Apply(PhotoSizes);

}  // namespace
