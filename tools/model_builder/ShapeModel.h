#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "LandmarkDetector/src/PDM.h"

namespace model_builder {

// The point distribution model being built: the same three matrices the PDM file holds.
struct ShapeModel {
  cv::Mat mean;         // 3n x 1 doubles, x block, y block, z block, millimetre-like units
  cv::Mat modes;        // 3n x m doubles, orthonormal columns
  cv::Mat eigenvalues;  // 1 x m doubles, variance of each mode's parameter
  int Points() const { return mean.rows / 3; }
  int Modes() const { return modes.cols; }
};

struct ShapeModelReport {
  int faces = 0;
  int modes = 0;
  double varianceKept = 0.0;
  double outerEyeCorners = 0.0;  // |36 - 45|
  double jawEnds = 0.0;          // |0 - 16|
  double noseDepth = 0.0;        // nose tip z relative to the outer eye corners (negative: nearer)
  double asymmetry = 0.0;        // largest distance between a point and its mirrored partner
  double heldOutResidual = 0.0;  // mean point error of shape fits on held-out labels / inter-ocular
};

// Generalised Procrustes, rigid factorisation for the 3D mean and a PCA of the lifted residuals.
// `shapes` are 2n x 1 label sets (mirrors included); faces with index % 10 == 9 are held out
// for the residual check.
ShapeModel BuildShapeModel(const std::vector<cv::Mat>& shapes, ShapeModelReport& report);

// The detector's shape model holding these matrices.
LandmarkDetector::PDM ToPdm(const ShapeModel& model);

}  // namespace model_builder
