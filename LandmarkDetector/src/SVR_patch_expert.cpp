/*
 * Scores every placement of a weight template over a search area and returns the scores as a map
 * of logistic values. A single expert prepares the area (normalised intensities or gradients),
 * correlates it with its weights and squashes the result; a group multiplies the maps of its
 * experts. Reading comes first and builds a temporary that replaces the object only after the
 * whole record has passed. Computing a response hands the matcher the expert's own spectra cache
 * by mutable reference, so calls on one expert must not overlap.
 */
#include "LandmarkDetector/src/SVR_patch_expert.h"

#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

namespace LandmarkDetector {
namespace {

bool refuseSVR(const std::string& what) {
  std::cout << "ERROR: damaged SVR patch expert: " << what << std::endl;
  return false;
}

bool unsupportedType(int line, int type) {
  std::cout << "ERROR(SVR_patch_expert.cpp," << line << "): Unsupported patch type " << type << "!"
            << std::endl;
  return false;
}

// A matrix that already fits keeps its memory and its old values, so callers must write every
// element afterwards.
void sizeResponse(cv::Mat& response, int rows, int cols) {
  if (response.rows != rows || response.cols != cols || response.type() != CV_32F)
    response.create(rows, cols, CV_32F);
}

// Logistic of the scaled raw scores, in double, in place.
void logistic(cv::Mat& scores, double scaling, double bias) {
  // With scaling 2 and bias -1, a raw score of 0.5 gives exponent 0 and so 0.5. The scores must be
  // CV_32F, since the rows are read as floats.
  for (int r = 0; r < scores.rows; ++r) {
    float* row = scores.ptr<float>(r);
    for (int c = 0; c < scores.cols; ++c)
      row[c] = static_cast<float>(1.0 / (1.0 + std::exp(-(row[c] * scaling + bias))));
  }
}

// The expert's scores over one area: summed directly where that is cheaper (the usual small
// patches and windows), else through the transforms with the expert's cached spectra. The
// integral images go into `integral` and `squared`, whatever they held.
bool MatchExpertTemplate(const cv::Mat& area, const cv::Mat& weights, TemplateSpectra& spectra,
                         cv::Mat& response, int method, cv::Mat& integral, cv::Mat& squared) {
  // Plain TM_CCOEFF does not divide by the window's energy, so it needs no squared sums; releasing
  // the matrix keeps an earlier call's sums from being passed on.
  if (method == cv::TM_CCOEFF) {
    IntegralsInDouble(area, integral, nullptr);
    squared.release();
  } else {
    IntegralsInDouble(area, integral, &squared);
  }
  if (DirectMatchIsCheaper(area.size(), weights.size()))
    return MatchTemplateDirect(area, integral, squared, weights, response, method);
  // The area's spectrum serves this call only, whereas `spectra` stays with the expert for later
  // ones.
  cv::Mat imageSpectrum;
  return MatchTemplateCached(area, imageSpectrum, integral, squared, weights, spectra, response,
                             method);
}

}  // namespace

// The two matrices must not share pixels: clearing the output would wipe the input before it is
// read. An image under three rows or columns gives all zeros.
void PatchGradient(const cv::Mat& image, cv::Mat& gradient) {
  gradient.create(image.size(), CV_32F);
  gradient.setTo(0);
  for (int y = 1; y < image.rows - 1; ++y) {
    const float* above = image.ptr<float>(y - 1);
    const float* row = image.ptr<float>(y);
    const float* below = image.ptr<float>(y + 1);
    float* out = gradient.ptr<float>(y);
    for (int x = 1; x < image.cols - 1; ++x) {
      // Neighbours 1 and 4 across, 2 and 6 down, give 3 * 3 + 4 * 4 = 25; no root is taken and the
      // differences are not halved.
      const float dx = row[x + 1] - row[x - 1];
      const float dy = below[x] - above[x];
      out[x] = dx * dx + dy * dy;
    }
  }
}

// Copying a cv::Mat shares its pixels, so the weights and each cached spectrum are cloned to make
// the copy independent.
SVRPatchExpert::SVRPatchExpert(const SVRPatchExpert& other)
    : type(other.type),
      scaling(other.scaling),
      bias(other.bias),
      weights(other.weights.clone()),
      confidence(other.confidence) {
  for (const auto& [width, spectrum] : other.weightSpectra)
    weightSpectra.emplace(width, spectrum.clone());
}

SVRPatchExpert& SVRPatchExpert::operator=(const SVRPatchExpert& other) {
  // The temporary selects the move assignment, so this does not recurse, and a clone that throws
  // leaves the target as it was.
  if (this != &other) *this = SVRPatchExpert(other);
  return *this;
}

bool SVRPatchExpert::Read(std::istream& stream) {
  int tag = 0;
  if (!(stream >> tag)) return refuseSVR("the record ends before its tag");
  if (tag != 2) return refuseSVR("record tag " + std::to_string(tag) + " where 2 was expected");
  // Moving this fresh expert over the old one also replaces its cached spectra, which belonged to
  // the previous weights.
  SVRPatchExpert e;
  if (!(stream >> e.type >> e.confidence >> e.scaling >> e.bias))
    return refuseSVR("the record ends before its weights");
  if (e.type != 0 && e.type != 1)
    return refuseSVR("unsupported patch type " + std::to_string(e.type));
  cv::Mat stored;
  if (!LoadMatrixText(stream, stored)) return refuseSVR("its weights cannot be read");
  if (stored.empty()) return refuseSVR("its weights are empty");
  // The record stores the weights transposed: 9 x 11 in the text becomes 11 rows by 9 columns
  // here.
  cv::Mat(stored.t()).convertTo(e.weights, CV_32F);
  *this = std::move(e);
  return true;
}

bool SVRPatchExpert::ComputeResponse(const cv::Mat& area, cv::Mat& response,
                                     ResponseScratch* scratch) {
  if (area.type() != CV_32F || area.rows < weights.rows || area.cols < weights.cols ||
      weights.empty())
    return false;
  // One score per placement that lies fully inside: a 20 x 20 area with 11 x 11 weights gives 10 x
  // 10.
  sizeResponse(response, area.rows - weights.rows + 1, area.cols - weights.cols + 1);

  ResponseScratch local;
  ResponseScratch& held = scratch ? *scratch : local;
  cv::Mat& normalised = held.normalised;
  if (type == 0) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(area, mean, deviation);
    // A flat area has deviation 0; dividing by 1 instead turns it into zeros. Otherwise, with mean
    // 100 and deviation 20, a pixel of 130 becomes 1.5.
    const double s = deviation[0] == 0 ? 1.0 : deviation[0];
    area.convertTo(normalised, CV_32F, 1.0 / s, -mean[0] / s);
  } else if (type == 1) {
    PatchGradient(area, normalised);
  } else {
    return unsupportedType(__LINE__, type);
  }

  if (!MatchExpertTemplate(normalised, weights, weightSpectra, response, cv::TM_CCOEFF_NORMED,
                           held.integral, held.squared))
    return false;
  logistic(response, scaling, bias);
  return true;
}

bool SVRPatchExpert::ComputeDepthResponse(const cv::Mat& area, cv::Mat& response) {
  if (area.type() != CV_32F || area.rows < weights.rows || area.cols < weights.cols ||
      weights.empty())
    return false;
  if (type != 0) return unsupportedType(__LINE__, type);
  sizeResponse(response, area.rows - weights.rows + 1, area.cols - weights.cols + 1);

  // Missing pixels are kept out of the mean and deviation, which their zeros would otherwise
  // distort.
  const cv::Mat mask = area > 0;
  cv::Scalar mean, deviation;
  cv::meanStdDev(area, mean, deviation, mask);
  const double s = deviation[0] == 0 ? 1.0 : deviation[0];
  cv::Mat normalised;
  area.convertTo(normalised, CV_32F, 1.0 / s, -mean[0] / s);
  // The conversion moved missing pixels to -mean / s; putting them at 0, the mean of the valid
  // ones, makes them neutral in the correlation.
  normalised.setTo(0, mask == 0);

  cv::Mat integral, squared;
  if (!MatchExpertTemplate(normalised, weights, weightSpectra, response, cv::TM_CCOEFF, integral,
                           squared))
    return false;
  logistic(response, scaling, bias);
  return true;
}

bool SVRPatchExpertGroup::Read(std::istream& stream) {
  int tag = 0;
  if (!(stream >> tag)) return refuseSVR("the group record ends before its tag");
  if (tag != 3) return refuseSVR("group tag " + std::to_string(tag) + " where 3 was expected");
  SVRPatchExpertGroup g;
  int count = 0;
  if (!(stream >> g.width >> g.height >> count)) return refuseSVR("the group header is cut short");
  if (g.width < 1 || g.height < 1 || count < 0)
    return refuseSVR("group size " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                     " with " + std::to_string(count) + " experts");
  // Experts are read one by one, so a damaged count cannot reserve memory the file does
  // not back.
  for (int i = 0; i < count; ++i) {
    SVRPatchExpert e;
    if (!e.Read(stream)) return false;
    // The group sizes its response from its own width and height, so an expert of another size
    // would yield a map that cannot be multiplied in.
    if (e.weights.rows != g.height || e.weights.cols != g.width)
      return refuseSVR("an expert's weights are not the group's " + std::to_string(g.width) +
                       " x " + std::to_string(g.height));
    g.experts.push_back(std::move(e));
  }
  *this = std::move(g);
  return true;
}

bool SVRPatchExpertGroup::ComputeResponse(const cv::Mat& area, cv::Mat& response,
                                          ResponseScratch* scratch) {
  if (area.type() != CV_32F || area.rows < height || area.cols < width) return false;
  sizeResponse(response, area.rows - height + 1, area.cols - width + 1);
  // A lone expert writes straight into the response, saving the extra map and the multiplication.
  if (experts.size() == 1) return experts[0].ComputeResponse(area, response, scratch);
  response.setTo(1.0);
  cv::Mat local;
  // This is a different scratch member from those an expert works in, so the same scratch can be
  // passed down with it.
  cv::Mat& single = scratch ? scratch->single : local;
  sizeResponse(single, response.rows, response.cols);
  for (SVRPatchExpert& e : experts) {
    if (!e.ComputeResponse(area, single, scratch)) return false;
    // Responses of 0.5 and 0.8 leave 0.4, so one low score pulls the product down. A later
    // expert's failure leaves a partial product behind.
    cv::multiply(response, single, response);
  }
  return true;
}

bool SVRPatchExpertGroup::ComputeDepthResponse(const cv::Mat& area, cv::Mat& response) {
  if (area.type() != CV_32F || area.rows < height || area.cols < width || experts.empty())
    return false;
  sizeResponse(response, area.rows - height + 1, area.cols - width + 1);
  return experts[0].ComputeDepthResponse(area, response);
}

double SVRPatchExpertGroup::Confidence() const {
  double sum = 0;
  for (const SVRPatchExpert& e : experts) sum += e.confidence;
  return sum;
}

}  // namespace LandmarkDetector
