#pragma once

// The geometric steps the trainer shares with the detector. Each forwards to the detector's own
// routine so that training and fitting see identical frames.

#include "tools/model_builder/ShapeModel.h"

#include <opencv2/core.hpp>

namespace model_builder {

cv::Matx33d RotationFromEuler(double rx, double ry, double rz);
cv::Vec3d EulerFromRotation(const cv::Matx33d& r);

// 2n x 1 image landmarks of the model at (local, pose).
cv::Mat Landmarks2D(const ShapeModel& model, const cv::Mat& local, const Pose& pose);

// Pose and local parameters whose projection best matches the 2n x 1 landmarks.
ShapeFit FitToLandmarks(const ShapeModel& model, const cv::Mat& landmarks);

// 2 x 2 scale-times-rotation that best maps `source` onto `destination` (n x 2 each).
cv::Matx22d SimilarityBetweenShapes(const cv::Mat& source, const cv::Mat& destination);

// n x 2 view of a 2n x 1 shape.
cv::Mat PointRows(const cv::Mat& shape);

// The detector's area of interest: rows x cols floats sampled from the grey image around
// (x, y) with the reference-to-image similarity b (bilinear, replicated border).
cv::Mat SampleArea(const cv::Mat& grey, const cv::Matx22f& b, double x, double y, int rows, int cols);

}  // namespace model_builder
