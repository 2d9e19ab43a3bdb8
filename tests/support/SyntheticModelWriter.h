#pragma once

// A small, complete landmark model written in code, and images it fits exactly: every
// landmark is a Gaussian blob, every patch expert a blob detector. Tests and benchmarks use it
// to drive loading and fitting end to end without a trained model.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace ModelWriters {

struct SyntheticModel {
  cv::Mat_<double> meanShape;    // 3n x 1: x block, y block, z block (model units)
  cv::Mat_<double> components;   // 3n x m, orthonormal columns
  cv::Mat_<double> eigenvalues;  // 1 x m
  std::vector<double> patchScalings = {0.25, 0.35, 0.5};  // one SVR file per scale, coarse to fine
  double blobSigma = 6.0;  // blob width in image pixels at face scale 1
  int patchSize = 11;
  double validatorBias = -1.0;       // the validator scores every face with this value
  std::vector<int> hiddenLandmarks;  // landmarks without an expert (visibility 0) in every scale
};

// Twelve well separated landmarks with two shape modes.
SyntheticModel MakeSyntheticModel();

// File names inside a model directory written by WriteSyntheticModel.
struct SyntheticModelFiles {
  static constexpr const char* main = "main_clnf_synthetic.txt";
  static constexpr const char* clnf = "clnf_synthetic.txt";
  static constexpr const char* pdm = "pdm_synthetic.txt";
  static constexpr const char* validator = "validator_synthetic.dat";
  static std::string Patches(size_t scale) { return "patches_" + std::to_string(scale) + ".txt"; }
};

// Writes the main file, clnf file, PDM, one SVR patch file per scale and a one-view linear
// validator into `dir` (which must exist). Returns the path of the main file, empty on failure.
std::string WriteSyntheticModel(const std::string& dir, const SyntheticModel& model);

// 2D landmarks (x block then y block) of the model at the given pose and shape parameters,
// projected as the detector projects: R = Rx * Ry * Rz, weak perspective.
cv::Mat_<double> ProjectSyntheticModel(const SyntheticModel& model, const cv::Vec6d& pose,
                                       const cv::Mat_<double>& shapeParams);

// A grey image with one Gaussian blob (sigma `blobSigma` x scale) at every landmark.
cv::Mat_<uchar> RenderBlobs(const cv::Mat_<double>& landmarks, cv::Size size, double sigma);

}  // namespace ModelWriters
