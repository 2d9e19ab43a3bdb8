#pragma once
// Continuous conditional neural field patch experts: a bank of logistic filters whose summed
// map over the search window is smoothed by a precomputed covariance (the sigma matrix), so
// that every position's score mixes in the scores of its neighbours.

#include <istream>
#include <opencv2/core.hpp>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils_TemplateMatching.h"

namespace LandmarkDetector {

class CCNFNeuron {
 public:
  int neuronType = 0;      // 0 raw intensity, 3 masked input (pixels of 0 are missing)
  double normWeights = 0;  // multiplier of the filter output inside the logistic
  double bias = 0;
  cv::Mat weights;  // CV_32F height x width of the expert
  TemplateSpectra weightSpectra;
  double alpha = 0;  // output lies in (0, 2 alpha)

  CCNFNeuron() = default;
  CCNFNeuron(const CCNFNeuron& other);
  CCNFNeuron& operator=(const CCNFNeuron& other);
  CCNFNeuron(CCNFNeuron&&) = default;
  CCNFNeuron& operator=(CCNFNeuron&&) = default;

  // Reads one binary neuron record (tag 2); false with a message when it is damaged.
  bool Read(std::istream& stream);

  // The neuron's output map over `area`; the four caches are shared by the neurons of one
  // expert for one area. False when the area is too small or the type unsupported.
  bool ComputeResponse(const cv::Mat& area, cv::Mat& imageSpectrum, cv::Mat& integralImage,
                       cv::Mat& squaredIntegralImage, cv::Mat& response);
};

class CCNFPatchExpert {
 public:
  int width = 0;
  int height = 0;
  std::vector<CCNFNeuron> neurons;
  std::vector<int> windowSizes;  // window sizes whose sigma matrix is built, in build order
  std::vector<cv::Mat> sigmas;   // parallel to windowSizes, CV_32F ws^2 x ws^2
  std::vector<double> betas;     // one weight per sigma component
  double confidence = 0;         // 0 for an expert stored without neurons

  CCNFPatchExpert() = default;
  CCNFPatchExpert(const CCNFPatchExpert& other);
  CCNFPatchExpert& operator=(const CCNFPatchExpert& other);
  CCNFPatchExpert(CCNFPatchExpert&&) = default;
  CCNFPatchExpert& operator=(CCNFPatchExpert&&) = default;

  // Reads one binary expert record (tag 5). The file's window sizes and sigma components
  // only decide how many betas follow. False with a message when the record is damaged:
  // bad tags or sizes, neuron types other than 0 and 3, neurons of mixed types or of
  // weights other than height x width.
  bool Read(std::istream& stream, const std::vector<int>& fileWindowSizes,
            const std::vector<std::vector<cv::Mat>>& fileSigmaComponents);

  // Builds the sigma matrix for window size ws unless built already. False when the
  // components do not fit (size, more components than betas) or the matrix cannot be
  // inverted by Cholesky decomposition; nothing is stored then.
  bool BuildSigmas(const std::vector<cv::Mat>& components, int ws);

  // The expert's response over `area` (CV_32F): never negative. False when no sigma matrix
  // is built for the response's size or a neuron cannot respond.
  bool ComputeResponse(const cv::Mat& area, cv::Mat& response);
};

}  // namespace LandmarkDetector
