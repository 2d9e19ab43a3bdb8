#pragma once
// Valid patch and validator files, written by the model-file writers: the patch readers'
// fuzz target edits them, and its seed corpus starts from them. Three landmarks keep them small.

#include <sstream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/DetectionValidator.h"
#include "LandmarkDetector/src/Patch_experts.h"
#include "tests/LandmarkDetector/PatchFixtures.h"
#include "tests/LandmarkDetector/ValidatorFixtures.h"
#include "tests/support/PatchWriters.h"

namespace PatchReaderSeeds {

inline constexpr int kLandmarks = 3;

// An SVR patch file, a CCNF patch file, then validators of types 0, 1 and 2: the order of
// the fuzz target's reader byte.
inline std::vector<std::string> ValidFiles() {
  std::vector<std::string> files;
  {
    ModelWriters::SvrPatchScale s;
    s.patchScaling = 0.5;
    s.viewCentres = {{0, 0, 0}, {0, 0.5, 0}};
    s.visibilities = {PatchFixtures::AllVisible(kLandmarks), PatchFixtures::AllVisible(kLandmarks)};
    s.experts.assign(2, std::vector<LandmarkDetector::SVRPatchExpertGroup>(
                            kLandmarks, PatchFixtures::BlobSvrGroup(3, 1.0)));
    std::ostringstream out;
    ModelWriters::WriteSvrPatchScale(out, s);
    files.push_back(out.str());
  }
  {
    ModelWriters::CcnfPatchScale s;
    s.patchScaling = 0.5;
    s.viewCentres = {{0, 0, 0}};
    s.visibilities = {PatchFixtures::AllVisible(kLandmarks)};
    s.experts.assign(1, std::vector<LandmarkDetector::CCNFPatchExpert>(
                            kLandmarks, PatchFixtures::BlobCcnfExpert(3, 1.0, 2)));
    std::ostringstream out;
    ModelWriters::WriteCcnfPatchScale(out, s, {3}, {ModelWriters::GridSigmaComponents(3)});
    files.push_back(out.str());
  }
  for (int type = 0; type < 3; ++type) {
    LandmarkDetector::DetectionValidator v;
    v.validatorType = type;
    v.orientations = {{0, 0, 0}};
    v.warps = {ValidatorFixtures::Warp()};
    const int n = v.warps[0].numPixels;
    v.meanImages = {cv::Mat::zeros(n, 1, CV_64F)};
    v.stdImages = {cv::Mat::ones(n, 1, CV_64F)};
    v.svrBiases = {0.1};
    v.svrWeights = {cv::Mat::ones(1, n, CV_64F) * 0.01};
    v.nnWeights = {{cv::Mat::ones(n + 1, 2, CV_64F) * 0.01, cv::Mat::ones(3, 1, CV_64F)}};
    v.nnHiddenActivation = {1};
    v.nnOutputActivation = {0};
    v.cnnConvKernels = {{{{cv::Mat::ones(3, 3, CV_32F)}}}};
    v.cnnConvKernelSpectra = {{}};
    v.cnnConvBiases = {{{0.f}}};
    v.cnnPoolScales = {{2}};
    v.cnnLayerKinds = {{0, 1, 2}};
    const cv::Size grid = v.warps[0].pixelMask.size();
    v.cnnFcWeights = {{cv::Mat::ones(
        1, ((grid.width - 2 - 1 + 1) / 2) * ((grid.height - 2 - 1 + 1) / 2), CV_32F)}};
    v.cnnFcBiases = {{0.f}};
    std::ostringstream out;
    ModelWriters::WriteValidator(out, v);
    files.push_back(out.str());
  }
  return files;
}

}  // namespace PatchReaderSeeds
