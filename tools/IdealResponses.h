#pragma once

// The landmark fit over response maps that peak at known points: what the optimiser reaches with
// patch experts that find the truth, apart from what the experts themselves give.

#include <opencv2/core.hpp>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"

namespace tools {

// Unit direction in the image of point i's contour among the 68 (the jaw, a brow, the nose's bridge
// or base, an eye or lip line), from its neighbours on it in `labels` (2n x 1, x then y; the point
// itself stands in for a missing neighbour at an open end); zero when i is on no contour.
cv::Vec2d ContourDirection(const cv::Mat_<double>& labels, int i, int n);

// The ideal maps: a Gaussian `width` reference pixels wide at each labelled point, mixed with the
// experts' own map (scaled to peak 1) by the scale's share in `mixes` (1: the ideal map alone,
// 0: the experts alone; the last share serves the scales beyond the list).
// `points` limits the ideal maps to those landmarks (empty: all); the others keep the experts'
// own maps. With `along` > 0 the Gaussian of a contour point (the jaw, a brow, the nose's bridge
// or base, an eye or lip line) is `along` reference pixels wide along its contour, the line
// through its two neighbours, and `width` wide across it: experts that find the edge but not where
// the point sits on it.
struct IdealMaps {
  double width = 1.0;
  std::vector<double> mixes = {1.0};
  std::vector<int> points;
  double along = 0;
  double ownAlong = 0;  // > 0: the listed points' (or all) own maps averaged along their contour,
                        // over this many reference pixels each way (a search across it only)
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
