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
  double heldOutTrueAccept = 0;   // held-out good samples accepted (label-like and fits)
  double heldOutFalseAccept = 0;  // held-out bad samples accepted
  // shift, scale, roll, shape, failed fits of the model, shapes collapsed onto a small area
  double falseAcceptByKind[6] = {0, 0, 0, 0, 0, 0};
  int failedFits = 0;  // held-out failed fits of the model
  // The model's own held-out fits, as the goals count them: the share of those under 0.05
  // that are rejected, and the share of accepted ones that lie above 0.15.
  int heldOutFits = 0;
  double closeFitsRejected = 0;
  double acceptedFitsAbove015 = 0;
  double falseAcceptAt[2] = {0, 0};  // if 95 % and 98 % of good samples were accepted
  // The same two shares on the training faces' fits, at the same operating point: far below
  // the held-out ones, the network learnt the faces rather than what a failed fit looks like.
  double trainingCloseFitsRejected = 0;
  double trainingAcceptedFitsAbove015 = 0;
};

// What the validator learns from: the labelled faces (mirrored pairs, see HeldOut), the shape
// model's fit to each face's labels, and per face any number of the model's own fits of it.
struct ValidatorData {
  const std::vector<LabelledFace>& faces;
  const std::vector<ShapeFit>& fits;
  const std::vector<std::vector<cv::Mat>>& modelFits;
  const LandmarkDetector::PDM& pdm;
};

struct ValidatorSettings {
  double acceptShare = 0.98;     // of the model's held-out fits under 0.05 (labels-like samples
                                 // when there are none)
  double c = 0.005;              // liblinear regularisation of the hidden units
  std::vector<int> grids = {3};  // a hidden unit per cell of each n x n grid over the face
  int extraUnits = 0;            // hidden units added for the joint training
  int epochs = 0;                // passes of the joint training (0: the units stay as trained)
  double badError = 0.1;         // a model fit further off than this is a bad sample
  double farWeight = 1.0;        // extra weight of bad fits beyond 0.15 in the joint training
  int members = 1;               // networks trained with their own seeds, their logits averaged
  int fitJitters = 0;            // copies of each model fit moved a little, labelled anew
  double decay = 1e-4;           // weight decay of the hidden weights in the joint training
  bool mirrorFits = false;       // a mirror face without fits of its own learns from its
                                 // original's fits mirrored
  int threads = 1;
  unsigned seed = 1;
};

// The piecewise affine warp onto the frontal mean shape, about `gridWidth` pixels across.
// Its triangles are the Delaunay triangulation of the reference points without slivers.
LandmarkDetector::PiecewiseAffineWarp BuildValidatorWarp(const LandmarkDetector::PDM& pdm,
                                                         double gridWidth);

// A one-view network validator with one hidden layer: P(bad fit) from the face vector, its bias set
// so that `acceptShare` of the held-out good fits score below the detector's threshold. The
// model's fits within 0.05 of the labels are good samples, those beyond 0.10 bad ones; the
// labels moved, scaled, turned, deformed or collapsed add good and bad samples of their own.
LandmarkDetector::DetectionValidator TrainValidator(const ValidatorData& data,
                                                    const ValidatorSettings& settings,
                                                    ValidatorReport& report);

}  // namespace model_builder
