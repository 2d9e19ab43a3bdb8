#include "tools/model_builder/ValidatorTrainer.h"

#include "tests/support/PatchWriters.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/LinearLearner.h"
#include "tools/model_builder/ParallelFor.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace model_builder {
namespace {

constexpr int kGoodPerFace = 2;
constexpr int kBadPerFace = 3;
constexpr double kBadError = 0.1;  // mean point error of a bad fit, in inter-ocular distances
// The detector accepts a fit when 2 P(bad) - 1 < -0.45.
constexpr double kAcceptProbability = 0.275;

bool HeldOut(size_t face) { return (face / 2) % 5 == 4; }

double MinAngleDegrees(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& c) {
  auto angle = [](const cv::Point2d& p, const cv::Point2d& q, const cv::Point2d& r) {
    const cv::Point2d u = q - p, v = r - p;
    return std::acos(std::clamp(u.dot(v) / (cv::norm(u) * cv::norm(v)), -1.0, 1.0)) * 180.0 / CV_PI;
  };
  return std::min({angle(a, b, c), angle(b, c, a), angle(c, a, b)});
}

// Moves the points of a 2n x 1 shape by a similarity about their centroid plus a shift.
cv::Mat Transformed(const cv::Mat& shape, double scale, double roll, double shiftX, double shiftY) {
  const int n = shape.rows / 2;
  const double cx = cv::mean(shape.rowRange(0, n))[0], cy = cv::mean(shape.rowRange(n, 2 * n))[0];
  const double c = scale * std::cos(roll), s = scale * std::sin(roll);
  cv::Mat out(shape.size(), CV_64F);
  for (int i = 0; i < n; ++i) {
    const double x = shape.at<double>(i) - cx, y = shape.at<double>(i + n) - cy;
    out.at<double>(i) = cx + c * x - s * y + shiftX;
    out.at<double>(i + n) = cy + s * x + c * y + shiftY;
  }
  return out;
}

double MeanPointError(const cv::Mat& a, const cv::Mat& b) {
  const int n = a.rows / 2;
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += std::hypot(a.at<double>(i) - b.at<double>(i), a.at<double>(i + n) - b.at<double>(i + n));
  return sum / n;
}

double FaceWidth(const cv::Mat& shape) {
  const int n = shape.rows / 2;
  double lo, hi;
  cv::minMaxLoc(shape.rowRange(0, n), &lo, &hi);
  return hi - lo;
}

}  // namespace

LandmarkDetector::PiecewiseAffineWarp BuildValidatorWarp(const LandmarkDetector::PDM& pdm, double gridWidth) {
  const int n = pdm.NumberOfPoints();
  const double scale = gridWidth / FaceWidth(Landmarks2D(pdm, cv::Mat(), cv::Vec6d(1, 0, 0, 0, 0, 0)));
  const cv::Mat reference = Landmarks2D(pdm, cv::Mat(), cv::Vec6d(scale, 0, 0, 0, 0, 0));
  double minX, maxX, minY, maxY;
  cv::minMaxLoc(reference.rowRange(0, n), &minX, &maxX);
  cv::minMaxLoc(reference.rowRange(n, 2 * n), &minY, &maxY);
  cv::Subdiv2D subdiv(cv::Rect(static_cast<int>(std::floor(minX)) - 2, static_cast<int>(std::floor(minY)) - 2,
                               static_cast<int>(maxX - minX) + 6, static_cast<int>(maxY - minY) + 6));
  std::vector<cv::Point2d> points(n);
  for (int i = 0; i < n; ++i) {
    points[i] = {reference.at<double>(i), reference.at<double>(i + n)};
    subdiv.insert(cv::Point2f(static_cast<float>(points[i].x), static_cast<float>(points[i].y)));
  }
  std::vector<cv::Vec6f> list;
  subdiv.getTriangleList(list);
  std::vector<cv::Vec3i> triangles;
  for (const auto& t : list) {
    int ids[3];
    bool ok = true;
    for (int v = 0; v < 3 && ok; ++v) {
      ids[v] = -1;
      for (int i = 0; i < n; ++i)
        if (std::hypot(points[i].x - t[2 * v], points[i].y - t[2 * v + 1]) < 1e-3) ids[v] = i;
      ok = ids[v] >= 0;
    }
    // Slivers along the hull carry no face and warp badly.
    if (!ok || MinAngleDegrees(points[ids[0]], points[ids[1]], points[ids[2]]) < 8.0) continue;
    triangles.emplace_back(ids[0], ids[1], ids[2]);
  }
  cv::Mat triangulation(static_cast<int>(triangles.size()), 3, CV_32S);
  for (int t = 0; t < triangulation.rows; ++t)
    for (int v = 0; v < 3; ++v) triangulation.at<int>(t, v) = triangles[t][v];
  return ModelWriters::BuildPiecewiseAffineWarp(reference, triangulation);
}

LandmarkDetector::DetectionValidator TrainValidator(const std::vector<LabelledFace>& faces,
                                     const std::vector<ShapeFit>& fits, const LandmarkDetector::PDM& pdm, double acceptShare, double c, int threads, unsigned seed,
                                     ValidatorReport& report) {
  const LandmarkDetector::PiecewiseAffineWarp warp = BuildValidatorWarp(pdm, 46.0);
  const int pixels = warp.numPixels;
  report.numPixels = pixels;
  report.triangles = warp.triangulation.rows;
  const int perFace = kGoodPerFace + kBadPerFace;
  const int n = pdm.NumberOfPoints();
  // The detector's warp and face vector with a neutral per-pixel normalisation give the raw
  // vectors the statistics are taken over.
  LandmarkDetector::DetectionValidator probe;
  probe.validatorType = 1;
  probe.orientations = {cv::Vec3d(0, 0, 0)};
  probe.warps = {warp};
  probe.meanImages = {cv::Mat::zeros(pixels, 1, CV_64F)};
  probe.stdImages = {cv::Mat::ones(pixels, 1, CV_64F)};

  // kind: -1 good, 0 shift, 1 scale, 2 roll, 3 shape
  std::vector<cv::Mat> vectors(faces.size() * perFace);
  std::vector<int> kinds(faces.size() * perFace);
  ParallelFor(static_cast<int>(faces.size()), threads, [&](int f) {
    std::mt19937 random(seed * 104729u + static_cast<unsigned>(f));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    auto sign = [&] { return unit(random) < 0.5 ? -1.0 : 1.0; };
    cv::Mat grey;
    faces[f].grey.convertTo(grey, CV_64F);
    LandmarkDetector::DetectionValidator local = probe;
    const cv::Mat& labels = faces[f].landmarks;
    const double width = FaceWidth(labels);
    const double iod = std::hypot(labels.at<double>(36) - labels.at<double>(45), labels.at<double>(36 + n) - labels.at<double>(45 + n));
    for (int s = 0; s < perFace; ++s) {
      cv::Mat shape;
      int kind = -1;
      if (s < kGoodPerFace) {
        // Like a converged fit: the labels with a little pose and point noise.
        shape = Transformed(labels, 1.0 + 0.03 * normal(random), 0.03 * normal(random),
                            0.02 * width * normal(random), 0.02 * width * normal(random));
        for (int i = 0; i < 2 * n; ++i) shape.at<double>(i) += 0.015 * iod * normal(random);
      } else {
        // A bad fit is one whose points are far from the labels: draw perturbations of one
        // kind until the mean point error exceeds a tenth of the inter-ocular distance.
        kind = static_cast<int>(unit(random) * 4) % 4;
        for (int attempt = 0; attempt < 50; ++attempt) {
          const double angle = unit(random) * 2 * CV_PI;
          switch (kind) {
            case 0: {
              const double shift = (0.05 + 0.45 * unit(random)) * width;
              shape = Transformed(labels, 1.0, 0.0, shift * std::cos(angle), shift * std::sin(angle));
              break;
            }
            case 1:
              shape = Transformed(labels, unit(random) < 0.5 ? 0.6 + 0.3 * unit(random) : 1.12 + 0.38 * unit(random), 0, 0, 0);
              break;
            case 2:
              shape = Transformed(labels, 1.0, sign() * (0.1 + 0.42 * unit(random)), 0, 0);
              break;
            default: {
              cv::Mat params = fits[f].local.clone();
              const double size = 2.0 + unit(random);
              for (int k = 0; k < params.rows; ++k)
                params.at<double>(k) += size * normal(random) * std::sqrt(pdm.eigenValues(k));
              shape = Landmarks2D(pdm, params, fits[f].pose);
            }
          }
          if (MeanPointError(shape, labels) > kBadError * iod) break;
        }
      }
      cv::Mat warped;
      local.warps[0].Warp(grey, warped, shape);
      vectors[f * perFace + s] = local.FaceVectorFromWarp(warped, 0);
      kinds[f * perFace + s] = kind;
    }
  });

  // Per-pixel mean and deviation over the training vectors.
  cv::Mat sum = cv::Mat::zeros(pixels, 1, CV_64F), sumSq = cv::Mat::zeros(pixels, 1, CV_64F);
  int trainingCount = 0;
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (HeldOut(k / perFace)) continue;
    sum += vectors[k];
    sumSq += vectors[k].mul(vectors[k]);
    ++trainingCount;
  }
  cv::Mat mean = sum / trainingCount;
  cv::Mat variance = sumSq / trainingCount - mean.mul(mean);
  cv::Mat deviation;
  cv::sqrt(cv::max(variance, 1e-6), deviation);

  std::vector<float> features;
  std::vector<unsigned char> labels;
  features.reserve(static_cast<size_t>(trainingCount) * pixels);
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (HeldOut(k / perFace)) continue;
    cv::Mat normalised = (vectors[k] - mean) / deviation;
    for (int p = 0; p < pixels; ++p) features.push_back(static_cast<float>(normalised.at<double>(p)));
    labels.push_back(kinds[k] >= 0);
  }
  report.trainingSamples = trainingCount;
  const LinearFit fit = TrainLogistic(features, trainingCount, pixels, labels, c,
                                      static_cast<double>(kGoodPerFace) / kBadPerFace);
  features.clear();
  features.shrink_to_fit();

  // Held-out scores (logits of P(bad)) place the operating point.
  std::vector<double> good, bad;
  std::vector<int> badKinds;
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (!HeldOut(k / perFace)) continue;
    cv::Mat normalised = (vectors[k] - mean) / deviation;
    double z = fit.bias;
    for (int p = 0; p < pixels; ++p) z += fit.weights[p] * normalised.at<double>(p);
    if (kinds[k] < 0) good.push_back(z);
    else { bad.push_back(z); badKinds.push_back(kinds[k]); }
  }
  std::vector<double> sorted = good;
  std::sort(sorted.begin(), sorted.end());
  const double cut = sorted[std::min(sorted.size() - 1, static_cast<size_t>(acceptShare * sorted.size()))];
  const double shift = std::log(kAcceptProbability / (1 - kAcceptProbability)) - cut - 1e-6;
  double accepted = 0;
  for (double z : good) accepted += z + shift < std::log(kAcceptProbability / (1 - kAcceptProbability));
  report.heldOutTrueAccept = accepted / good.size();
  double falseAccepted = 0;
  double perKind[4] = {0, 0, 0, 0}, kindCount[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < bad.size(); ++k) {
    const bool accept = bad[k] + shift < std::log(kAcceptProbability / (1 - kAcceptProbability));
    falseAccepted += accept;
    perKind[badKinds[k]] += accept;
    kindCount[badKinds[k]] += 1;
  }
  report.heldOutFalseAccept = falseAccepted / bad.size();
  for (int k = 0; k < 2; ++k) {
    const double share = k == 0 ? 0.95 : 0.98;
    const double at = sorted[static_cast<size_t>(share * (sorted.size() - 1))];
    double accepted = 0;
    for (double z : bad) accepted += z <= at;
    report.falseAcceptAt[k] = accepted / bad.size();
  }
  for (int k = 0; k < 4; ++k) report.falseAcceptByKind[k] = kindCount[k] ? perKind[k] / kindCount[k] : 0;

  // One logistic layer, held as (1 + inputs) x outputs with the bias first.
  cv::Mat layer(1 + pixels, 1, CV_64F);
  layer.at<double>(0) = fit.bias + shift;
  for (int p = 0; p < pixels; ++p) layer.at<double>(1 + p) = fit.weights[p];
  LandmarkDetector::DetectionValidator validator = probe;
  validator.meanImages = {mean};
  validator.stdImages = {deviation};
  validator.nnWeights = {{layer}};
  validator.nnHiddenActivation = {0};
  validator.nnOutputActivation = {0};
  return validator;
}

}  // namespace model_builder
