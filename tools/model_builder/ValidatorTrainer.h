#pragma once

#include "tools/model_builder/ModelFiles.h"
#include "tools/model_builder/ShapeModel.h"
#include "tools/model_builder/TrainingFaces.h"

#include <vector>

namespace model_builder {

struct ValidatorReport {
  int numPixels = 0;
  int triangles = 0;
  int trainingSamples = 0;
  double heldOutTrueAccept = 0;   // held-out label-like fits accepted
  double heldOutFalseAccept = 0;  // held-out perturbed fits accepted
  double falseAcceptByKind[4] = {0, 0, 0, 0};  // shift, scale, roll, shape
};

// The piecewise affine warp onto the frontal mean shape, about `gridWidth` pixels across.
ValidatorWarp BuildValidatorWarp(const ShapeModel& model, double gridWidth);

// Warps a grey image by the landmarks and returns the detector's normalised face vector
// (masked pixels in column-major order, z-scored), before the per-pixel mean and deviation.
cv::Mat FaceVector(const ValidatorWarp& warp, const cv::Mat& greyDouble, const cv::Mat& landmarks);

// A one-view logistic validator: P(bad fit) from the face vector, its bias set so that
// `acceptShare` of the held-out good fits score below the detector's threshold.
LogisticValidatorView TrainValidator(const std::vector<LabelledFace>& faces, const std::vector<ShapeFit>& fits,
                                     const ShapeModel& model, double acceptShare, int threads, unsigned seed,
                                     ValidatorReport& report);

}  // namespace model_builder
