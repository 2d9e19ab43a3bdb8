#pragma once
// Linear support-vector patch experts: for every position of a search window around a
// landmark, how likely the landmark lies there, as a logistic of a normalised correlation.

#include <istream>
#include <opencv2/core.hpp>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils_TemplateMatching.h"

namespace LandmarkDetector {

// Squared gradient magnitude of a CV_32F patch by central differences; the one-pixel
// border is 0.
void PatchGradient(const cv::Mat& image, cv::Mat& gradient);

// Working matrices of response computations, kept by their owner between calls so that a fit
// does not allocate them again for every landmark, scale and iteration. One computation at a
// time uses a scratch.
struct ResponseScratch {
  cv::Mat area, normalised, integral, squared, single;
};

class SVRPatchExpert {
 public:
  int type = 0;        // 0 raw intensity (normalised), 1 squared gradient magnitude
  double scaling = 0;  // multiplier of the raw score inside the logistic
  double bias = 0;     // offset of the raw score inside the logistic
  cv::Mat weights;     // CV_32F height x width, correlated with the patch
  TemplateSpectra weightSpectra;
  double confidence = 0;

  SVRPatchExpert() = default;
  SVRPatchExpert(const SVRPatchExpert& other);
  SVRPatchExpert& operator=(const SVRPatchExpert& other);
  SVRPatchExpert(SVRPatchExpert&&) = default;
  SVRPatchExpert& operator=(SVRPatchExpert&&) = default;

  // Reads one text expert record (tag 2). A damaged record prints a message and returns
  // false; the expert is then unchanged.
  bool Read(std::istream& stream);

  // Response over `area` (CV_32F), (area - weights + 1) in each direction, values in (0, 1).
  // False when the area is smaller than the weights or the type is not an intensity one.
  // `scratch`, when given, holds the working matrices.
  bool ComputeResponse(const cv::Mat& area, cv::Mat& response, ResponseScratch* scratch = nullptr);
  // The same over a depth area (pixels of 0 are missing); type 0 only.
  bool ComputeDepthResponse(const cv::Mat& area, cv::Mat& response);
};

class SVRPatchExpertGroup {
 public:
  int width = 0;   // patch columns
  int height = 0;  // patch rows
  std::vector<SVRPatchExpert> experts;

  // Reads one text group record (tag 3) with its experts; every expert's weights must be
  // height x width. A damaged record prints a message and returns false, leaving the
  // group unchanged.
  bool Read(std::istream& stream);

  // The product of the experts' responses (1.0 everywhere for a group without experts).
  bool ComputeResponse(const cv::Mat& area, cv::Mat& response, ResponseScratch* scratch = nullptr);
  // The first expert's depth response.
  bool ComputeDepthResponse(const cv::Mat& area, cv::Mat& response);

  // Sum of the experts' confidences: the landmark's weight in the fit.
  double Confidence() const;
};

}  // namespace LandmarkDetector
