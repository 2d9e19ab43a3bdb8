#pragma once
// Fitting the landmark model to a still image: find the face, place the shape in its box
// from one or five start orientations and keep the most likely fit.

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"

namespace LandmarkDetector {

// Copies of a model that fit the further start orientations side by side with the model
// itself, which fits the frontal one. Keep one beside a model and hand it to every still-image
// fit of that model; the copies are made on the first fit that needs them (a one-off cost of
// one model copy each). Clear it whenever the model is loaded again or replaced.
class OrientationCopies {
 public:
  void Clear() {
    copies_.clear();
    source_ = nullptr;
  }
  size_t Count() const { return copies_.size(); }

 private:
  friend bool FitLandmarksInBox(const cv::Mat_<uchar>&, const cv::Mat_<float>&,
                                const cv::Rect_<double>&, CLNFModel&, DetectorParameters&,
                                OrientationCopies*);
  // The copies, `count` of them, made from `model` when there are too few or they came from
  // another model; their kernel tables follow the model's.
  std::vector<CLNFModel>& For(const CLNFModel& model, size_t count);

  std::vector<CLNFModel> copies_;
  const CLNFModel* source_ = nullptr;
  int sourceLandmarks_ = 0;
  int sourceModes_ = 0;
};

// Fits the model inside `box` (the box the shape model is placed in). Returns whether the kept
// fit succeeded (validated when the parameters ask for it); the kept fit is left in the model
// either way. With `copies` the start orientations run side by side, with the same result
// as one after the other.
bool FitLandmarksInBox(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                       const cv::Rect_<double>& box, CLNFModel& model, DetectorParameters& params,
                       OrientationCopies* copies = nullptr);

// Finds the widest face with the model's cascade (loaded from the parameters on first use)
// and fits it. False when no face was found, leaving the previous fit in the model.
bool FitStillImage(const cv::Mat_<uchar>& image, cv::Mat_<float> depth, CLNFModel& model,
                   DetectorParameters& params, OrientationCopies* copies = nullptr);

}  // namespace LandmarkDetector
