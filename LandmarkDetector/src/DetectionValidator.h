#pragma once
// Decides whether a finished landmark fit really found a face: the face is warped onto the
// reference shape of the nearest stored view, normalised, and scored by a linear SVR, a
// fully connected network or a small convolutional network. Lower scores are more certain.

#include <istream>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "LandmarkDetector/src/PiecewiseAffineWarp.h"

namespace LandmarkDetector {

class DetectionValidator {
 public:
  int validatorType = 0;                // 0 linear SVR, 1 neural network, 2 convolutional network
  std::vector<cv::Vec3d> orientations;  // per view, radians
  std::vector<PiecewiseAffineWarp> warps;  // per view

  std::vector<double> svrBiases;    // per view
  std::vector<cv::Mat> svrWeights;  // per view, CV_64F 1 x numPixels

  std::vector<std::vector<cv::Mat>> nnWeights;  // per view, per layer, CV_64F (1 + in) x out
  std::vector<int> nnHiddenActivation;
  std::vector<int> nnOutputActivation;

  // Per view, per convolution layer, per input map, per kernel; kernels held flipped.
  std::vector<std::vector<std::vector<std::vector<cv::Mat>>>> cnnConvKernels;
  // Same nesting: (transform width, spectrum); width 0 and an empty matrix until first use.
  std::vector<std::vector<std::vector<std::vector<std::pair<int, cv::Mat>>>>> cnnConvKernelSpectra;
  std::vector<std::vector<std::vector<float>>> cnnConvBiases;  // per view, layer, kernel
  std::vector<std::vector<int>> cnnPoolScales;                 // per view, subsampling layer
  std::vector<std::vector<cv::Mat>> cnnFcWeights;              // per view, layer: out x in
  std::vector<std::vector<float>> cnnFcBiases;                 // per view, layer
  std::vector<std::vector<int>> cnnLayerKinds;  // 0 convolution, 1 subsampling, 2 connected

  std::vector<cv::Mat> meanImages;  // per view, CV_64F numPixels x 1
  std::vector<cv::Mat> stdImages;

  DetectionValidator() = default;
  DetectionValidator(const DetectionValidator& other);
  DetectionValidator& operator=(const DetectionValidator& other);
  DetectionValidator(DetectionValidator&&) = default;
  DetectionValidator& operator=(DetectionValidator&&) = default;

  // Reads a validator file. A missing file prints "WARNING: Can't find the Face checker
  // location" and a damaged one a message of its own; both leave the validator unchanged
  // and return false.
  bool Read(const std::string& path);
  // The same from an open binary stream.
  bool Read(std::istream& stream);

  // True when at least one view is loaded, so that fits can be scored.
  bool CanValidate() const { return !warps.empty(); }

  // Certainty of a fit (lower is more certain). NaN when the fit cannot be scored: no
  // views loaded (said once on standard output), landmarks that do not fit the view's
  // warp, or an image that cannot be warped. Callers count NaN as a failed fit.
  double ScoreFit(const cv::Vec3d& rotation, const cv::Mat& image, const cv::Mat& landmarks);

  int NearestView(const cv::Vec3d& rotation) const;
  cv::Mat FaceVectorFromWarp(const cv::Mat& warped, int view) const;
  double ScoreSVR(const cv::Mat& warped, int view) const;
  double ScoreNeuralNet(const cv::Mat& warped, int view) const;
  double ScoreCNN(const cv::Mat& warped, int view);

 private:
  bool ReadViews(std::istream& stream);

  bool saidCannotValidate = false;
};

}  // namespace LandmarkDetector
