#pragma once

// The geometric steps the trainer shares with the detector: each is the detector's own routine,
// so training and fitting see identical frames.

#include <opencv2/core.hpp>

#include "LandmarkDetector/src/PDM.h"

namespace model_builder {

struct ShapeFit {
  cv::Vec6d pose;          // scale, rx, ry, rz, tx, ty
  cv::Mat_<double> local;  // m x 1
};

// 2n x 1 image landmarks of the model at (local, pose); an empty `local` means the mean shape.
cv::Mat Landmarks2D(const LandmarkDetector::PDM& pdm, const cv::Mat& local, const cv::Vec6d& pose);

// The detector's fit of pose and shape to 2n x 1 landmarks, started frontal.
ShapeFit FitToLandmarks(const LandmarkDetector::PDM& pdm, const cv::Mat& landmarks);

// n x 2 view of a 2n x 1 shape.
cv::Mat PointRows(const cv::Mat& shape);

// Similarity from the image to the experts' reference frame for a face whose labels are
// `landmarks`, and its inverse, exactly as the fit forms them for a patch scaling.
cv::Matx22f ReferenceToImage(const LandmarkDetector::PDM& pdm, const ShapeFit& fit,
                             const cv::Mat& landmarks, double patchScaling);

// The detector's area of interest: rows x cols floats sampled from the grey image around
// (x, y) with the reference-to-image similarity b (bilinear, replicated border), built as the
// patch expert collection builds it.
cv::Mat SampleArea(const cv::Mat& grey, const cv::Matx22f& b, double x, double y, int rows,
                   int cols);

}  // namespace model_builder
