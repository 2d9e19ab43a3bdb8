#pragma once

// The landmark fit over response maps that peak at known points: what the optimiser reaches with
// patch experts that find the truth, apart from what the experts themselves give.

#include <opencv2/core.hpp>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"

namespace tools {

// The ideal maps: a Gaussian `width` reference pixels wide at each labelled point, mixed with the
// experts' own map (scaled to peak 1) by the scale's share in `mixes` (1: the ideal map alone,
// 0: the experts alone; the last share serves the scales beyond the list).
struct IdealMaps {
  double width = 1.0;
  std::vector<double> mixes = {1.0};
};

// The fit of every scale as the detector runs it from the model's current parameters, with each
// landmark's response map made as `ideal` says about its point in `labels` (2n x 1, x then y). The
// result is in the model's parameters and landmarks2D, and its likelihood in fitLikelihood. False
// when a scale's responses could not be computed.
bool FitWithIdealResponses(LandmarkDetector::CLNFModel& fit, const cv::Mat_<uchar>& grey,
                           const cv::Mat_<double>& labels, const std::vector<int>& windows,
                           const LandmarkDetector::DetectorParameters& params,
                           const IdealMaps& ideal);

}  // namespace tools
