#pragma once

#include <string>
#include <vector>

#include "tools/model_builder/TrainingFaces.h"

namespace model_builder {

struct TrainingFitReport {
  int fitted = 0;
  int boxed = 0;         // faces the cascade boxed (the others started from their extent)
  double meanError = 0;  // mean point error / inter-ocular over the fitted faces
  double failShare = 0;  // share of fitted faces above 0.08
};

// Fits the model at `mainModelPath` (read without a validator) to every `step`-th face the way
// the application does: the widest cascade box, five start orientations; faces without a box
// start from the extent of their labels. Returns per face the fitted 2n x 1 landmarks, empty
// for faces skipped. These are the validator's realistic good and failed fits.
std::vector<cv::Mat> FitTrainingFaces(const std::vector<LabelledFace>& faces,
                                      const std::string& mainModelPath,
                                      const std::string& cascadePath, int step, int threads,
                                      TrainingFitReport& report);

// Mean point error of a fit divided by the labels' outer-eye-corner distance.
double NormalisedError(const cv::Mat& fitted, const cv::Mat& labels);

}  // namespace model_builder
