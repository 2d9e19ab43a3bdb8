#pragma once
// Fixtures shared by the patch-expert tests: Gaussian blobs as landmarks and as the experts
// that find them, so a correct response path peaks exactly where the landmark is.

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tests/support/PatchWriters.h"

namespace PatchFixtures {

inline cv::Mat GaussianBlob(int size, double sigma) {
  cv::Mat blob(size, size, CV_32F);
  const double c = (size - 1) / 2.0;
  for (int r = 0; r < size; ++r)
    for (int k = 0; k < size; ++k)
      blob.at<float>(r, k) = static_cast<float>(
          std::exp(-((r - c) * (r - c) + (k - c) * (k - c)) / (2 * sigma * sigma)));
  return blob;
}

// n landmarks on a grid `spacing` apart, centred on the origin: 2n x 1, x block then y block.
inline cv::Mat_<double> GridShape(int n, int columns, double spacing) {
  cv::Mat_<double> shape(2 * n, 1);
  const int rows = (n + columns - 1) / columns;
  for (int i = 0; i < n; ++i) {
    shape(i) = (i % columns - (columns - 1) / 2.0) * spacing;
    shape(i + n) = (i / columns - (rows - 1) / 2.0) * spacing;
  }
  return shape;
}

// `shape` scaled by s, rotated by `angle` and moved by (tx, ty).
inline cv::Mat_<double> Similar(const cv::Mat_<double>& shape, double s, double angle, double tx,
                                double ty) {
  const int n = shape.rows / 2;
  cv::Mat_<double> out(shape.rows, 1);
  for (int i = 0; i < n; ++i) {
    const double x = shape(i), y = shape(i + n);
    out(i) = s * (std::cos(angle) * x - std::sin(angle) * y) + tx;
    out(i + n) = s * (std::sin(angle) * x + std::cos(angle) * y) + ty;
  }
  return out;
}

// An 8-bit image with a Gaussian blob of deviation `sigma` at each landmark.
inline cv::Mat BlobImage(cv::Size size, const cv::Mat_<double>& landmarks, double sigma) {
  const int n = landmarks.rows / 2;
  cv::Mat image(size, CV_8U);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      double v = 0;
      for (int i = 0; i < n; ++i) {
        const double dx = x - landmarks(i), dy = y - landmarks(i + n);
        v += std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
      }
      image.at<uchar>(y, x) = cv::saturate_cast<uchar>(40 + 180 * v);
    }
  return image;
}

inline cv::Mat AllVisible(int n) { return cv::Mat(n, 1, CV_32S, cv::Scalar(1)); }

inline LandmarkDetector::SVRPatchExpertGroup BlobSvrGroup(int patch, double sigma) {
  LandmarkDetector::SVRPatchExpert e;
  e.type = 0;
  e.confidence = 1.0;
  e.scaling = 10.0;
  e.bias = -5.0;
  e.weights = GaussianBlob(patch, sigma);
  LandmarkDetector::SVRPatchExpertGroup g;
  g.width = g.height = patch;
  g.experts.push_back(e);
  return g;
}

inline LandmarkDetector::CCNFPatchExpert BlobCcnfExpert(int patch, double sigma, size_t betas) {
  LandmarkDetector::CCNFPatchExpert e;
  e.width = e.height = patch;
  for (int k = 0; k < 2; ++k) {
    LandmarkDetector::CCNFNeuron n;
    n.neuronType = 0;
    n.normWeights = 6.0 + k;
    n.bias = -3.0;
    n.alpha = 0.5 + 0.25 * k;
    n.weights = GaussianBlob(patch, sigma + 0.5 * k);
    e.neurons.push_back(n);
  }
  e.betas.assign(betas, 0.05);
  e.confidence = 0.75;
  return e;
}

// A fresh directory under the system's temporary folder, removed with the object.
struct TemporaryDirectory {
  std::filesystem::path path;
  TemporaryDirectory() {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("patch_fixture_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path);
  }
  ~TemporaryDirectory() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return (path / name).string(); }
};

}  // namespace PatchFixtures
