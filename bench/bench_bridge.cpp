// The detector bridge and the catalogues on a 1000 x 1000 portrait: the face search (which
// reads its cascade file afresh on every call), the whole landmark fit through the bridge, and
// loading a stored face from a catalogue (JPEG decode, redraw, point file).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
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

// A picked 2048 x 1536 photo: the portrait enlarged on a plain page.
UIImagePtr PickedPhoto() {
  static const UIImagePtr picked = [] {
    const UIImagePtr portrait = Portrait();
    if (!portrait) return UIImagePtr();
    cv::Mat rgba = rgbaMatFromUIImage(portrait);
    cv::Mat photo(1536, 2048, CV_8UC4, cv::Scalar(128, 128, 128, 255));
    cv::Mat face;
    cv::resize(rgba, face, cv::Size(1400, 1400), 0, 0, cv::INTER_LINEAR);
    face.copyTo(photo(cv::Rect(324, 68, 1400, 1400)));
    cv::Mat channels[4];
    cv::split(photo, channels);
    channels[3].setTo(255);
    cv::merge(channels, 4, photo);
    return UIImage::imageWithRGBA(photo.data, photo.cols, photo.rows);
  }();
  return picked;
}

// The detection screen's two face searches on the picked photo, alone: the bridge's (with its
// drawing and grey conversion) and the still-image fit's (on the grey photo). Wall time, and the
// CPU time of all threads.
void BM_PhotoFaceSearch(benchmark::State& state) {
  const std::string cascade = Resources() + zazudi::kCascadeSuffix;
  const UIImagePtr image = PickedPhoto();
  if (!image) return state.SkipWithError("no portrait");
  std::streambuf* previous = std::cout.rdbuf(nullptr);
  size_t found = 0;
  for (auto _ : state) found = zazudi::detectFaceRectsWith(image, cascade).size();
  std::cout.rdbuf(previous);
  state.counters["faces"] = static_cast<double>(found);
}
BENCHMARK(BM_PhotoFaceSearch)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_PhotoFitSearch(benchmark::State& state) {
  const UIImagePtr image = PickedPhoto();
  if (!image) return state.SkipWithError("no portrait");
  cv::Mat grey;
  cv::cvtColor(rgbaMatFromUIImage(image), grey, cv::COLOR_RGBA2GRAY);
  cv::CascadeClassifier cascade;
  std::string loaded;
  LandmarkDetector::LoadCascadeIfEmpty(cascade, loaded, Resources() + zazudi::kCascadeSuffix);
  std::vector<cv::Rect_<double>> boxes;
  for (auto _ : state) LandmarkDetector::FindFacesHaar(boxes, grey, cascade);
  state.counters["faces"] = static_cast<double>(boxes.size());
}
BENCHMARK(BM_PhotoFitSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The detection screen's road on a picked 2048 x 1536 photo: the face search, then the
// landmarks of the photo (warm: the model loaded and fitted once before).
void BM_DetectionScreen(benchmark::State& state) {
  Resources();
  initFaceDetector();
  const UIImagePtr image = PickedPhoto();
  if (!image) return state.SkipWithError("no portrait");
  std::streambuf* previous = std::cout.rdbuf(nullptr);
  detectFaceLandmarks(image);
  bool found = false;
  for (auto _ : state) {
    const std::vector<SubFaceObjPtr> faces = detectFaceRects(image);
    found = faces.size() == 1 && detectFaceLandmarks(image).has_value();
  }
  std::cout.rdbuf(previous);
  state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_DetectionScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The same on a photo the screen has not seen yet, as each picked photo is: the grey the face
// search makes is kept for the landmark fit on that photo only, so every round draws it once.
void BM_DetectionScreenNewPhoto(benchmark::State& state) {
  Resources();
  initFaceDetector();
  const UIImagePtr picked = PickedPhoto();
  if (!picked) return state.SkipWithError("no portrait");
  const cv::Mat rgba = rgbaMatFromUIImage(picked);
  std::streambuf* previous = std::cout.rdbuf(nullptr);
  detectFaceLandmarks(picked);
  bool found = false;
  for (auto _ : state) {
    state.PauseTiming();
    const UIImagePtr image = UIImage::imageWithRGBA(rgba.data, rgba.cols, rgba.rows);
    state.ResumeTiming();
    const std::vector<SubFaceObjPtr> faces = detectFaceRects(image);
    found = faces.size() == 1 && detectFaceLandmarks(image).has_value();
  }
  std::cout.rdbuf(previous);
  state.counters["found"] = found ? 1 : 0;
}
BENCHMARK(BM_DetectionScreenNewPhoto)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2);

void BM_CatalogueLoadObj(benchmark::State& state) {
  Resources();
  CarList list("face1.bundle", "face1", "jpg");
  list.load();
  if (list.ar1count == 0) return state.SkipWithError("no built-in faces");
  for (auto _ : state) benchmark::DoNotOptimize(list.loadObj(0));
}
BENCHMARK(BM_CatalogueLoadObj)->Unit(benchmark::kMillisecond);

}  // namespace
