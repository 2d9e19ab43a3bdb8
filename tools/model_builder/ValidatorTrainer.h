#pragma once

#include <vector>

#include "LandmarkDetector/src/DetectionValidator.h"
#include "LandmarkDetector/src/PiecewiseAffineWarp.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/TrainingFaces.h"

namespace model_builder {

struct ValidatorReport {
  int numPixels = 0;
  int triangles = 0;
  int trainingSamples = 0;
  int hiddenUnits = 0;
  double heldOutTrueAccept = 0;   // held-out label-like fits accepted
  double heldOutFalseAccept = 0;  // held-out perturbed fits accepted
  double falseAcceptByKind[5] = {0, 0, 0, 0,
                                 0};        // shift, scale, roll, shape, failed fits of the model
  double heldOutConvergedFitsAccepted = 0;  // the model's own fits within 0.05
  int failedFits = 0;                       // held-out failed fits of the model
  double falseAcceptAt[2] = {0, 0};         // if 95 % and 98 % of good fits were accepted
};

// The piecewise affine warp onto the frontal mean shape, about `gridWidth` pixels across.
// Its triangles are the Delaunay triangulation of the reference points without slivers.
LandmarkDetector::PiecewiseAffineWarp BuildValidatorWarp(const LandmarkDetector::PDM& pdm,
                                                         double gridWidth);

// A one-view network validator with one hidden layer: P(bad fit) from the face vector, its bias set
// so that `acceptShare` of the held-out good fits score below the detector's threshold. `fitted`
// holds the model's own fit of each face (or nothing): converged ones are good samples, far-off
// ones bad.
LandmarkDetector::DetectionValidator TrainValidator(const std::vector<LabelledFace>& faces,
                                                    const std::vector<ShapeFit>& fits,
                                                    const std::vector<cv::Mat>& fitted,
                                                    const LandmarkDetector::PDM& pdm,
                                                    double acceptShare, double c, int threads,
                                                    unsigned seed, ValidatorReport& report);

}  // namespace model_builder
