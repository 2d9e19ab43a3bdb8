/*
 * Turns a patch of pixels into a smoothed score map for one landmark. Records are parsed from a
 * binary stream into neurons and betas; then a covariance matrix must be built for a window size
 * before a map of that size can be computed. A response sums the logistic outputs of the neurons,
 * which share transforms and integral images of the one input, multiplies the flattened sum by the
 * covariance and lifts it to zero or above. Loading and building work on local objects first, so a
 * failure leaves the expert as it was.
 */
#include "LandmarkDetector/src/CCNF_patch_expert.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

namespace LandmarkDetector {
namespace {

// Returns false so that a caller can report and give up in one return statement.
bool refuseCCNF(const std::string& what) {
  std::cout << "ERROR: damaged CCNF patch expert: " << what << std::endl;
  return false;
}

}  // namespace

// Copying a cv::Mat shares its pixels, so weights and spectra are cloned to keep the two neurons
// independent.
CCNFNeuron::CCNFNeuron(const CCNFNeuron& other)
    : neuronType(other.neuronType),
      normWeights(other.normWeights),
      bias(other.bias),
      weights(other.weights.clone()),
      alpha(other.alpha) {
  for (const auto& [width, spectrum] : other.weightSpectra)
    weightSpectra.emplace(width, spectrum.clone());
}

CCNFNeuron& CCNFNeuron::operator=(const CCNFNeuron& other) {
  // The temporary selects the defaulted move assignment, so this doesn't call itself, and a copy
  // that throws leaves the target intact.
  if (this != &other) *this = CCNFNeuron(other);
  return *this;
}

bool CCNFNeuron::Read(std::istream& stream) {
  std::int32_t tag = 0;
  if (!ReadBinaryValue(stream, tag)) return refuseCCNF("the neuron record ends before its tag");
  if (tag != 2) return refuseCCNF("neuron tag " + std::to_string(tag) + " where 2 was expected");
  // Fields go into a local neuron that replaces this one only after the last check. The stream,
  // however, stays wherever a failed read left it.
  CCNFNeuron n;
  std::int32_t type = 0;
  if (!ReadBinaryValue(stream, type) || !ReadBinaryValue(stream, n.normWeights) ||
      !ReadBinaryValue(stream, n.bias) || !ReadBinaryValue(stream, n.alpha))
    return refuseCCNF("the neuron record is cut short");
  if (type != 0 && type != 3) return refuseCCNF("unsupported neuron type " + std::to_string(type));
  n.neuronType = type;
  cv::Mat stored;
  if (!LoadMatrixBinary(stream, stored)) return refuseCCNF("a neuron's weights cannot be read");
  if (stored.empty() || stored.channels() != 1)
    return refuseCCNF("a neuron's weights are unusable");
  stored.convertTo(n.weights, CV_32F);
  *this = std::move(n);
  return true;
}

bool CCNFNeuron::ComputeResponse(const cv::Mat& area, cv::Mat& imageSpectrum,
                                 cv::Mat& integralImage, cv::Mat& squaredIntegralImage,
                                 cv::Mat& response) {
  if (area.type() != CV_32F || weights.empty() || area.rows < weights.rows ||
      area.cols < weights.cols)
    return false;
  cv::Mat input;
  if (neuronType == 0) {
    input = area;
  } else if (neuronType == 3) {
    // Statistics cover only the pixels above 0. Each becomes (value - mean) / deviation: with mean
    // 100 and deviation 20, a 140 turns into 2.
    const cv::Mat mask = area > 0;
    cv::Scalar mean, deviation;
    cv::meanStdDev(area, mean, deviation, mask);
    // A flat patch has no deviation to divide by and is only centred.
    if (deviation[0] != 0)
      area.convertTo(input, CV_32F, 1.0 / deviation[0], -mean[0] / deviation[0]);
    else
      area.convertTo(input, CV_32F, 1.0, -mean[0]);
    // Missing pixels get 0, the mean of the normalised ones, so they favour neither side of the
    // filter.
    input.setTo(0, mask == 0);
  } else {
    std::cout << "ERROR(CCNF_patch_expert.cpp," << __LINE__ << "): Unsupported patch type "
              << neuronType << "!" << std::endl;
    return false;
  }
  if (response.empty())
    response.create(area.rows - weights.rows + 1, area.cols - weights.cols + 1, CV_32F);
  // Masked input is already normalised over its valid pixels, so it takes the plain coefficient;
  // raw intensity needs normalisation at every filter position.
  const int method = neuronType == 3 ? cv::TM_CCOEFF : cv::TM_CCOEFF_NORMED;
  const bool matched =
      DirectMatchIsCheaper(input.size(), weights.size())
          ? MatchTemplateDirect(input, integralImage, squaredIntegralImage, weights, response,
                                method)
          : MatchTemplateCached(input, imageSpectrum, integralImage, squaredIntegralImage, weights,
                                weightSpectra, response, method);
  if (!matched) return false;
  for (int r = 0; r < response.rows; ++r) {
    float* row = response.ptr<float>(r);
    // A filter output that brings the exponent to 0 gives exactly alpha, half of the upper limit 2
    // alpha.
    for (int c = 0; c < response.cols; ++c)
      row[c] = static_cast<float>(2.0 * alpha / (1.0 + std::exp(-(row[c] * normWeights + bias))));
  }
  return true;
}

CCNFPatchExpert::CCNFPatchExpert(const CCNFPatchExpert& other)
    : width(other.width),
      height(other.height),
      neurons(other.neurons),
      windowSizes(other.windowSizes),
      betas(other.betas),
      confidence(other.confidence) {
  for (const cv::Mat& sigma : other.sigmas) sigmas.push_back(sigma.clone());
}

CCNFPatchExpert& CCNFPatchExpert::operator=(const CCNFPatchExpert& other) {
  if (this != &other) *this = CCNFPatchExpert(other);
  return *this;
}

bool CCNFPatchExpert::Read(std::istream& stream, const std::vector<int>& fileWindowSizes,
                           const std::vector<std::vector<cv::Mat>>& fileSigmaComponents) {
  std::int32_t tag = 0;
  if (!ReadBinaryValue(stream, tag)) return refuseCCNF("the expert record ends before its tag");
  if (tag != 5) return refuseCCNF("expert tag " + std::to_string(tag) + " where 5 was expected");
  CCNFPatchExpert e;
  std::int32_t count = 0;
  if (!ReadBinaryValue(stream, e.width) || !ReadBinaryValue(stream, e.height) ||
      !ReadBinaryValue(stream, count))
    return refuseCCNF("the expert header is cut short");
  if (count < 0) return refuseCCNF("negative neuron count " + std::to_string(count));
  // A record without neurons still carries one integer, which must be consumed to leave the stream
  // at the next record. Its patch size isn't checked.
  if (count == 0) {
    std::int32_t ignored = 0;
    if (!ReadBinaryValue(stream, ignored)) return refuseCCNF("the expert record is cut short");
    *this = std::move(e);
    return true;
  }
  if (e.width < 1 || e.height < 1)
    return refuseCCNF("patch size " + std::to_string(e.width) + " x " + std::to_string(e.height));
  for (int i = 0; i < count; ++i) {
    CCNFNeuron n;
    if (!n.Read(stream)) return false;
    if (n.weights.rows != e.height || n.weights.cols != e.width)
      return refuseCCNF("a neuron's weights are not the expert's patch size");
    // The neurons of one response share the transforms of one input, which only holds
    // when they all take the same kind of input.
    if (!e.neurons.empty() && n.neuronType != e.neurons.front().neuronType)
      return refuseCCNF("the neurons of one expert mix input types");
    e.neurons.push_back(std::move(n));
  }
  // The emptiness tests come before front(), which needs an element. The count comes from the
  // first window size's components alone.
  const size_t betaCount = fileWindowSizes.empty() || fileSigmaComponents.empty()
                               ? 0
                               : fileSigmaComponents.front().size();
  for (size_t i = 0; i < betaCount; ++i) {
    double beta = 0;
    if (!ReadBinaryValue(stream, beta)) return refuseCCNF("the betas are cut short");
    e.betas.push_back(beta);
  }
  if (!ReadBinaryValue(stream, e.confidence)) return refuseCCNF("the confidence is missing");
  *this = std::move(e);
  return true;
}

bool CCNFPatchExpert::BuildSigmas(const std::vector<cv::Mat>& components, int ws) {
  // A size already built is kept, whatever components are passed this time.
  if (std::find(windowSizes.begin(), windowSizes.end(), ws) != windowSizes.end()) return true;
  if (ws < 1 || components.size() > betas.size()) return false;
  // The matrix relates every window position to every other: a window of 11 gives 121 positions
  // and a 121 x 121 matrix.
  const int side = ws * ws;
  for (const cv::Mat& c : components)
    if (c.rows != side || c.cols != side || c.type() != CV_32F) return false;

  float sumAlpha = 0;
  for (const CCNFNeuron& n : neurons) sumAlpha += static_cast<float>(n.alpha);
  cv::Mat q1 = cv::Mat::eye(side, side, CV_32F) * sumAlpha;
  cv::Mat q2 = cv::Mat::zeros(side, side, CV_32F);
  for (size_t i = 0; i < components.size(); ++i)
    q2 = q2 + static_cast<float>(betas[i]) * components[i];
  // Without components and with alphas summing to 2, this is 4 times the identity, so sigma scales
  // by 0.25. Summed neuron outputs, below 2 * 2 = 4, then land between 0 and 1.
  const cv::Mat sigmaInv = 2 * (q1 + q2);
  cv::Mat sigma;
  try {
    // A matrix that is not positive definite has no Cholesky factor: its "inverse" would
    // be garbage that the fit climbs as if it were a response.
    if (cv::invert(sigmaInv, sigma, cv::DECOMP_CHOLESKY) == 0 || !cv::checkRange(sigma))
      return false;
  } catch (const cv::Exception&) {
    return false;
  }
  // Both lists grow together, because ComputeResponse uses a size's index to find its matrix.
  windowSizes.push_back(ws);
  sigmas.push_back(sigma);
  return true;
}

bool CCNFPatchExpert::ComputeResponse(const cv::Mat& area, cv::Mat& response) {
  if (area.type() != CV_32F || area.rows < height || area.cols < width || height < 1 || width < 1)
    return false;
  const int rows = area.rows - height + 1;
  const int cols = area.cols - width + 1;
  const auto window = std::find(windowSizes.begin(), windowSizes.end(), rows);
  if (window == windowSizes.end()) return false;
  const cv::Mat& sigma = sigmas[window - windowSizes.begin()];
  // The matrix has rows * rows rows, so this also turns away a response that isn't square.
  if (sigma.rows != rows * cols) return false;

  if (response.rows != rows || response.cols != cols || response.type() != CV_32F)
    response.create(rows, cols, CV_32F);
  // The neurons' maps are added up here, so values left by an earlier call must go.
  response.setTo(0);
  cv::Mat imageSpectrum, integral, squared, neuronResponse;
  for (CCNFNeuron& n : neurons) {
    // Neurons this small add nothing visible and would cost a transform each.
    if (n.alpha <= 1e-4) continue;
    if (!n.ComputeResponse(area, imageSpectrum, integral, squared, neuronResponse)) return false;
    response += neuronResponse;
  }
  // Cloning gives continuous storage, which this reshape needs. Position (r, c) becomes element r
  // * cols + c, the row order that sigma must follow.
  const cv::Mat column = response.clone().reshape(1, rows * cols);
  cv::Mat mixed = sigma * column;
  mixed.reshape(1, rows).copyTo(response);
  double minimum = 0;
  cv::minMaxLoc(response, &minimum);
  // Only a negative minimum shifts the map: -0.2 to 0.6 becomes 0 to 0.8, while a map starting at
  // 0.1 stays put.
  if (minimum < 0) response -= minimum;
  return true;
}

}  // namespace LandmarkDetector
