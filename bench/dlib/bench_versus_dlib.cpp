// Our still-image landmark detection side by side with dlib's HOG face detector and its
// 68-point shape predictor, on the same decoded photos, in one run:
//   helen       the validation crops (faces/val/helen, at most 384 pixels a side)
//   portraits   the portraits at 1000 pixels and enlarged to 2048 pixels
// Each iteration detects every photo of its set with both, one photo after the other, the
// model and the predictor loaded (and warmed on the first photo) beforehand. Both are given
// the same B, G, R matrix: ours goes through the bridge's `ZazuDIDetectIOS::detect` (grey
// conversion, face search, five starts, validation); dlib converts to grey, finds faces
// without upsampling and runs the predictor on the widest box, as `landmarks --eval` keeps the
// widest face. Counters: milliseconds per face for each and ratio = ours / dlib. dlib runs on
// one thread; ours on OpenCV's threads (run under `taskset -c 0,1` for the two-core figure).
// FACESWAP_BENCH_FACES=N takes an evenly spread N of the validation crops. Repeat with
// --benchmark_repetitions=3 and read the medians on a shared machine.

#include <benchmark/benchmark.h>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"

namespace fs = std::filesystem;

namespace {

std::string DataDir() {
  const char* dir = std::getenv("FACESWAP_DATA_DIR");
  return dir && *dir ? dir : FACESWAP_DATA_DIR;
}

// The photo as the bridge sees it: drawn into R, G, B, x and turned into B, G, R.
cv::Mat Decode(const fs::path& path) {
  const UIImagePtr image = UIImage::imageWithContentsOfFile(path.string());
  cv::Mat rgba = rgbaMatFromUIImage(image);
  if (rgba.empty()) return {};
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<cv::Mat> HelenCrops() {
  std::vector<fs::path> files = Files(fs::path(DataDir()) / "faces" / "val" / "helen");
  const char* limit = std::getenv("FACESWAP_BENCH_FACES");
  const size_t count = limit ? std::strtoul(limit, nullptr, 10) : 0;
  if (count > 0 && count < files.size()) {
    std::vector<fs::path> chosen;
    for (size_t i = 0; i < count; ++i) chosen.push_back(files[i * files.size() / count]);
    files = chosen;
  }
  std::vector<cv::Mat> photos;
  for (const fs::path& file : files)
    if (cv::Mat bgr = Decode(file); !bgr.empty()) photos.push_back(bgr);
  return photos;
}

std::vector<cv::Mat> Portraits(int side) {
  std::vector<cv::Mat> photos;
  for (const fs::path& file : Files(fs::path(DataDir()) / "portraits")) {
    cv::Mat bgr = Decode(file);
    if (bgr.empty()) continue;
    if (bgr.cols != side || bgr.rows != side)
      cv::resize(bgr, bgr, cv::Size(side, side), 0, 0,
                 side > bgr.cols ? cv::INTER_LINEAR : cv::INTER_AREA);
    photos.push_back(bgr);
  }
  return photos;
}

struct Dlib {
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  dlib::shape_predictor predictor;
  bool loaded = false;

  Dlib() {
    try {
      dlib::deserialize(FACESWAP_DLIB_PREDICTOR) >> predictor;
      loaded = true;
    } catch (const std::exception& e) {
      std::cerr << "cannot read dlib's predictor " << FACESWAP_DLIB_PREDICTOR << ": " << e.what()
                << "\n";
    }
  }

  // The 68 points of the widest face, or none.
  bool Detect(const cv::Mat& bgr, dlib::full_object_detection& shape) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    const dlib::cv_image<unsigned char> image(grey);
    const std::vector<dlib::rectangle> faces = detector(image);
    if (faces.empty()) return false;
    const dlib::rectangle widest = *std::max_element(
        faces.begin(), faces.end(),
        [](const dlib::rectangle& a, const dlib::rectangle& b) { return a.width() < b.width(); });
    shape = predictor(image, widest);
    return shape.num_parts() == 68;
  }
};

Dlib& SharedDlib() {
  static Dlib* dlib = new Dlib();
  return *dlib;
}

bool LoadOurs() {
  static const bool loaded = [] {
    if (!std::getenv("FACESWAP_RESOURCES")) setenv("FACESWAP_RESOURCES", FACESWAP_RESOURCE_DIR, 1);
    std::streambuf* previous = std::cout.rdbuf(nullptr);  // the readers' progress lines
    const std::string resources = resourcePath();
    const bool whole = zazudi::setupFaceModelFrom(resources + zazudi::kModelSuffix,
                                                  resources + zazudi::kCascadeSuffix);
    std::cout.rdbuf(previous);
    return whole;
  }();
  return loaded;
}

double Milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

void SideBySide(benchmark::State& state, const std::vector<cv::Mat>& photos) {
  Dlib& dlib = SharedDlib();
  if (!LoadOurs()) return state.SkipWithError("our landmark model does not load");
  if (!dlib.loaded) return state.SkipWithError("dlib's predictor does not load");
  if (photos.empty()) return state.SkipWithError("no photos under FACESWAP_DATA_DIR");

  std::streambuf* previous = std::cout.rdbuf(nullptr);  // the detector's own lines
  dlib::full_object_detection shape;
  // Warm: our copies of the model and caches, dlib's first allocations.
  ZazuDIDetectIOS::detect(photos.front());
  dlib.Detect(photos.front(), shape);

  double ours = 0, theirs = 0;
  int oursFound = 0, theirsFound = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const cv::Mat& photo : photos) oursFound += ZazuDIDetectIOS::detect(photo) ? 1 : 0;
    const auto middle = std::chrono::steady_clock::now();
    for (const cv::Mat& photo : photos) theirsFound += dlib.Detect(photo, shape) ? 1 : 0;
    const auto end = std::chrono::steady_clock::now();
    ours += Milliseconds(middle - start);
    theirs += Milliseconds(end - middle);
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  std::cout.rdbuf(previous);
  const double runs = static_cast<double>(state.iterations()) * static_cast<double>(photos.size());
  state.counters["faces"] = static_cast<double>(photos.size());
  state.counters["ours_ms"] = ours / runs;
  state.counters["dlib_ms"] = theirs / runs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["ours_found"] = oursFound / static_cast<double>(state.iterations());
  state.counters["dlib_found"] = theirsFound / static_cast<double>(state.iterations());
}

void BM_HelenCrops(benchmark::State& state) {
  static const std::vector<cv::Mat> photos = HelenCrops();
  SideBySide(state, photos);
}
void BM_Portraits(benchmark::State& state) {
  const std::vector<cv::Mat> photos = Portraits(static_cast<int>(state.range(0)));
  SideBySide(state, photos);
}

BENCHMARK(BM_HelenCrops)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Portraits)
    ->Arg(1000)
    ->Arg(2048)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
