#include "tools/model_builder/ValidatorTrainer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "tests/support/PatchWriters.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/LinearLearner.h"
#include "tools/model_builder/ParallelFor.h"
#include "tools/model_builder/TrainingFits.h"

namespace model_builder {
namespace {

constexpr int kGoodPerFace = 2;
constexpr int kBadPerFace = 3;
constexpr double kBadError = 0.1;  // mean point error of a bad fit, in inter-ocular distances
constexpr double kGoodError = 0.05;
// The detector accepts a fit when 2 P(bad) - 1 < -0.45.
constexpr double kAcceptProbability = 0.275;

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
  for (int i = 0; i < n; ++i)
    sum += std::hypot(a.at<double>(i) - b.at<double>(i), a.at<double>(i + n) - b.at<double>(i + n));
  return sum / n;
}

double FaceWidth(const cv::Mat& shape) {
  const int n = shape.rows / 2;
  double lo, hi;
  cv::minMaxLoc(shape.rowRange(0, n), &lo, &hi);
  return hi - lo;
}

}  // namespace

LandmarkDetector::PiecewiseAffineWarp BuildValidatorWarp(const LandmarkDetector::PDM& pdm,
                                                         double gridWidth) {
  const int n = pdm.NumberOfPoints();
  const double scale =
      gridWidth / FaceWidth(Landmarks2D(pdm, cv::Mat(), cv::Vec6d(1, 0, 0, 0, 0, 0)));
  const cv::Mat reference = Landmarks2D(pdm, cv::Mat(), cv::Vec6d(scale, 0, 0, 0, 0, 0));
  double minX, maxX, minY, maxY;
  cv::minMaxLoc(reference.rowRange(0, n), &minX, &maxX);
  cv::minMaxLoc(reference.rowRange(n, 2 * n), &minY, &maxY);
  cv::Subdiv2D subdiv(
      cv::Rect(static_cast<int>(std::floor(minX)) - 2, static_cast<int>(std::floor(minY)) - 2,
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
                                                    const std::vector<ShapeFit>& fits,
                                                    const std::vector<cv::Mat>& fitted,
                                                    const LandmarkDetector::PDM& pdm,
                                                    double acceptShare, double c, int threads,
                                                    unsigned seed, ValidatorReport& report) {
  const LandmarkDetector::PiecewiseAffineWarp warp = BuildValidatorWarp(pdm, 46.0);
  const int pixels = warp.numPixels;
  report.numPixels = pixels;
  report.triangles = warp.triangulation.rows;
  const int perFace = kGoodPerFace + kBadPerFace + 1;  // the last slot: the model's own fit
  const int n = pdm.NumberOfPoints();
  // The detector's warp and face vector with a neutral per-pixel normalisation give the raw
  // vectors the statistics are taken over.
  LandmarkDetector::DetectionValidator probe;
  probe.validatorType = 1;
  probe.orientations = {cv::Vec3d(0, 0, 0)};
  probe.warps = {warp};
  probe.meanImages = {cv::Mat::zeros(pixels, 1, CV_64F)};
  probe.stdImages = {cv::Mat::ones(pixels, 1, CV_64F)};

  // kind: -1 good, 0 shift, 1 scale, 2 roll, 3 shape, 4 failed fit of the model; -2 unused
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
    const double iod = std::hypot(labels.at<double>(36) - labels.at<double>(45),
                                  labels.at<double>(36 + n) - labels.at<double>(45 + n));
    for (int s = 0; s < perFace; ++s) {
      cv::Mat shape;
      int kind = -1;
      if (s == perFace - 1) {
        // A converged fit is a good sample, a fit far off a failed one; the ones between
        // teach nothing clear.
        kinds[f * perFace + s] = -2;
        if (fitted[f].empty()) continue;
        const double error = NormalisedError(fitted[f], labels);
        if (error > kGoodError && error < kBadError) continue;
        shape = fitted[f];
        kind = error <= kGoodError ? -1 : 4;
      } else if (s < kGoodPerFace) {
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
              shape =
                  Transformed(labels, 1.0, 0.0, shift * std::cos(angle), shift * std::sin(angle));
              break;
            }
            case 1:
              shape = Transformed(
                  labels,
                  unit(random) < 0.5 ? 0.6 + 0.3 * unit(random) : 1.12 + 0.38 * unit(random), 0, 0,
                  0);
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
        if (MeanPointError(shape, labels) <= kBadError * iod) {
          kinds[f * perFace + s] = -2;
          continue;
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
    if (HeldOut(k / perFace) || kinds[k] == -2) continue;
    sum += vectors[k];
    sumSq += vectors[k].mul(vectors[k]);
    ++trainingCount;
  }
  cv::Mat mean = sum / trainingCount;
  cv::Mat variance = sumSq / trainingCount - mean.mul(mean);
  cv::Mat deviation;
  cv::sqrt(cv::max(variance, 1e-6), deviation);

  // Hidden units: one logistic unit over the whole face and one per cell of a 3 x 3 grid over
  // the warp, each seeing only its cell's pixels. A fit half off the face leaves some cells
  // on background, which a unit of their own notices where one linear score over the whole
  // face averages it away; the output unit learns how to combine them.
  const cv::Mat& mask = warp.pixelMask;
  std::vector<int> cellOf;
  for (int col = 0; col < mask.cols; ++col)
    for (int row = 0; row < mask.rows; ++row)
      if (mask.at<unsigned char>(row, col))
        cellOf.push_back(3 * (3 * row / mask.rows) + 3 * col / mask.cols);
  std::vector<std::vector<int>> units(1);
  for (int p = 0; p < pixels; ++p) units[0].push_back(p);
  for (int cell = 0; cell < 9; ++cell) {
    std::vector<int> members;
    for (int p = 0; p < pixels; ++p)
      if (cellOf[p] == cell) members.push_back(p);
    if (members.size() >= 40) units.push_back(members);
  }
  const int hidden = static_cast<int>(units.size());

  std::vector<cv::Mat> normalised(vectors.size());
  std::vector<unsigned char> labels;
  for (size_t k = 0; k < vectors.size(); ++k) {
    if (kinds[k] == -2) continue;
    normalised[k] = (vectors[k] - mean) / deviation;
    if (!HeldOut(k / perFace)) labels.push_back(kinds[k] >= 0);
  }
  vectors.clear();
  report.trainingSamples = trainingCount;
  std::vector<LinearFit> unitFits(hidden);
  ParallelFor(hidden, threads, [&](int u) {
    std::vector<float> features;
    features.reserve(static_cast<size_t>(trainingCount) * units[u].size());
    for (size_t k = 0; k < normalised.size(); ++k) {
      if (HeldOut(k / perFace) || kinds[k] == -2) continue;
      for (int p : units[u]) features.push_back(static_cast<float>(normalised[k].at<double>(p)));
    }
    unitFits[u] = TrainLogistic(features, trainingCount, static_cast<int>(units[u].size()), labels,
                                c, static_cast<double>(kGoodPerFace) / kBadPerFace);
  });
  cv::Mat layer1 = cv::Mat::zeros(1 + pixels, hidden, CV_64F);
  for (int u = 0; u < hidden; ++u) {
    layer1.at<double>(0, u) = unitFits[u].bias;
    for (size_t j = 0; j < units[u].size(); ++j)
      layer1.at<double>(1 + units[u][j], u) = unitFits[u].weights[j];
  }
  auto activations = [&](const cv::Mat& face) {
    cv::Mat withBias(1, 1 + pixels, CV_64F);
    withBias.at<double>(0) = 1.0;
    cv::Mat(face.t()).copyTo(withBias.colRange(1, 1 + pixels));
    cv::Mat h = withBias * layer1;
    for (int u = 0; u < hidden; ++u) h.at<double>(u) = 1.0 / (1.0 + std::exp(-h.at<double>(u)));
    return h;
  };
  std::vector<float> hiddenFeatures;
  for (size_t k = 0; k < normalised.size(); ++k) {
    if (HeldOut(k / perFace) || kinds[k] == -2) continue;
    const cv::Mat h = activations(normalised[k]);
    for (int u = 0; u < hidden; ++u) hiddenFeatures.push_back(static_cast<float>(h.at<double>(u)));
  }
  const LinearFit fit = TrainLogistic(hiddenFeatures, trainingCount, hidden, labels, 1.0,
                                      static_cast<double>(kGoodPerFace) / kBadPerFace);
  report.hiddenUnits = hidden;

  // Held-out scores (logits of P(bad)) place the operating point.
  std::vector<double> good, bad;
  std::vector<int> badKinds;
  std::vector<char> goodIsFit;
  for (size_t k = 0; k < normalised.size(); ++k) {
    if (!HeldOut(k / perFace) || kinds[k] == -2) continue;
    const cv::Mat h = activations(normalised[k]);
    double z = fit.bias;
    for (int u = 0; u < hidden; ++u) z += fit.weights[u] * h.at<double>(u);
    if (kinds[k] < 0) {
      good.push_back(z);
      goodIsFit.push_back(static_cast<int>(k % perFace) == perFace - 1);
    } else {
      bad.push_back(z);
      badKinds.push_back(kinds[k]);
    }
  }
  std::vector<double> sorted = good;
  std::sort(sorted.begin(), sorted.end());
  const double cut =
      sorted[std::min(sorted.size() - 1, static_cast<size_t>(acceptShare * sorted.size()))];
  const double shift = std::log(kAcceptProbability / (1 - kAcceptProbability)) - cut - 1e-6;
  double accepted = 0;
  for (double z : good)
    accepted += z + shift < std::log(kAcceptProbability / (1 - kAcceptProbability));
  report.heldOutTrueAccept = accepted / good.size();
  double fitsAccepted = 0, fitCount = 0;
  for (size_t k = 0; k < good.size(); ++k)
    if (goodIsFit[k]) {
      fitCount += 1;
      fitsAccepted += good[k] + shift < std::log(kAcceptProbability / (1 - kAcceptProbability));
    }
  report.heldOutConvergedFitsAccepted = fitCount ? fitsAccepted / fitCount : 0;
  double falseAccepted = 0;
  double perKind[5] = {0, 0, 0, 0, 0}, kindCount[5] = {0, 0, 0, 0, 0};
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
  for (int k = 0; k < 5; ++k)
    report.falseAcceptByKind[k] = kindCount[k] ? perKind[k] / kindCount[k] : 0;
  report.failedFits = static_cast<int>(kindCount[4]);

  // Layers are held as (1 + inputs) x outputs with the bias first.
  cv::Mat layer2(1 + hidden, 1, CV_64F);
  layer2.at<double>(0) = fit.bias + shift;
  for (int u = 0; u < hidden; ++u) layer2.at<double>(1 + u) = fit.weights[u];
  LandmarkDetector::DetectionValidator validator = probe;
  validator.meanImages = {mean};
  validator.stdImages = {deviation};
  validator.nnWeights = {{layer1, layer2}};
  validator.nnHiddenActivation = {0};
  validator.nnOutputActivation = {0};
  return validator;
}

}  // namespace model_builder
