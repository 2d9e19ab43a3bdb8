#pragma once
// Fitting the landmark model to a still image: find the face, place the shape in its box
// from one or five start orientations and keep the most likely fit.

#include <opencv2/core.hpp>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"

namespace LandmarkDetector {

// Fits the model inside `box` (the box the shape model is placed in). Returns whether the kept
// fit succeeded (validated when the parameters ask for it); the kept fit is left in the model
// either way.
bool FitLandmarksInBox(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                       const cv::Rect_<double>& box, CLNFModel& model, DetectorParameters& params);

// Finds the widest face with the model's cascade (loaded from the parameters on first use)
// and fits it. False when no face was found, leaving the previous fit in the model.
bool FitStillImage(const cv::Mat_<uchar>& image, cv::Mat_<float> depth, CLNFModel& model,
                   DetectorParameters& params);

}  // namespace LandmarkDetector
