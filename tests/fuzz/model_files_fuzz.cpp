// Feeds arbitrary bytes to the landmark model's loading as a main model file or a clnf file.
// The file may name further files, itself included (so every model reader sees the bytes),
// or nothing that exists. Loading may refuse the input, but must never crash, loop without
// end, or leave a model that a fit reads out of bounds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkFitting.h"

namespace {

// A one-letter name in a directory of its own, so that the input can name the file itself.
std::string ScratchFile() {
  static const std::string path = [] {
    const std::string dir = "/tmp/model_files_fuzz_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir + "/m";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool asMainFile = data[0] % 2 == 0;
  {
    std::ofstream file(ScratchFile(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  LandmarkDetector::CLNFModel model;
  if (asMainFile) {
    model.modelPath = ScratchFile();
    LandmarkDetector::LoadLandmarkModel(model);
  } else {
    model.LoadModelFile(ScratchFile());
  }
  LandmarkDetector::DetectorParameters params;
  params.SetDefaults();
  params.tryFiveRotations = true;
  const cv::Mat_<uchar> image(64, 64, uchar{100});
  LandmarkDetector::FitLandmarksInBox(image, cv::Mat_<float>(), cv::Rect_<double>(8, 8, 48, 48),
                                      model, params);
  return 0;
}
