// Feeds arbitrary bytes to the patch-file and validator readers, both raw and as edits of
// valid files (so that the fuzzer reaches deep into well-formed structure). A reader may
// refuse the input but must never crash or allocate beyond what the input can fill; whatever
// it accepts must then respond and score without crashing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/DetectionValidator.h"
#include "LandmarkDetector/src/Patch_experts.h"
#include "tests/LandmarkDetector/PatchFixtures.h"
#include "tests/fuzz/PatchReaderSeeds.h"

namespace {

using PatchReaderSeeds::kLandmarks;
using PatchReaderSeeds::ValidFiles;

void ExercisePatches(LandmarkDetector::PatchExpertSet& set) {
  const cv::Mat image(60, 60, CV_8U, cv::Scalar(90));
  cv::Mat_<double> shape = PatchFixtures::GridShape(kLandmarks, 3, 10);
  shape.rowRange(0, kLandmarks) += 30;
  shape.rowRange(kLandmarks, 2 * kLandmarks) += 30;
  std::vector<cv::Mat> responses;
  cv::Matx22f a;
  cv::Matx22d b;
  for (int view = 0; view < set.NumberOfViews(0); ++view)
    set.ComputeResponsesFromShapes(responses, a, b, image, cv::Mat(), shape, shape, view, 3, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> valid = ValidFiles();
  if (size == 0) return 0;
  const int reader = data[0] % 5;  // 0 SVR, 1 CCNF, 2-4 validator
  std::string bytes;
  if (data[0] & 0x80) {
    // Edits of a valid file: (offset low, offset high, value) triples.
    bytes = valid[reader];
    for (std::size_t i = 1; i + 2 < size; i += 3) {
      const std::size_t offset = (data[i] | (data[i + 1] << 8)) % bytes.size();
      bytes[offset] = static_cast<char>(data[i + 2]);
    }
  } else {
    bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  std::istringstream stream(bytes);

  if (reader == 0 || reader == 1) {
    LandmarkDetector::PatchExpertSet set;
    set.patchScaling = {0};
    set.viewCentres.resize(1);
    set.visibilities.resize(1);
    bool read = false;
    if (reader == 0) {
      set.svrIntensity.resize(1);
      read = set.LoadSvrPatchStream(stream, "fuzz", set.viewCentres[0], set.visibilities[0],
                                    set.svrIntensity[0], set.patchScaling[0]);
    } else {
      set.ccnfIntensity.resize(1);
      read = set.LoadCcnfPatchStream(stream, "fuzz", set.viewCentres[0], set.visibilities[0],
                                     set.ccnfIntensity[0], set.patchScaling[0]);
    }
    if (read) ExercisePatches(set);
    return 0;
  }

  LandmarkDetector::DetectionValidator validator;
  if (validator.Read(stream) && validator.warps.size() <= 4) {
    const cv::Mat image(60, 60, CV_8U, cv::Scalar(120));
    for (const auto& warp : validator.warps)
      if (warp.numPixels < 20000) validator.ScoreFit({0, 0, 0}, image, warp.destinationLandmarks);
  }
  return 0;
}
