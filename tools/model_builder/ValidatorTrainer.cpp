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
constexpr double kFarError = 0.15;  // an accepted fit this far off is a wrong answer
// The detector accepts a fit when 2 P(bad) - 1 < -0.45.
constexpr double kAcceptProbability = 0.275;

// kind: -1 good; bad: 0 shift, 1 scale, 2 roll, 3 shape, 4 failed fit of the model, 5 collapsed
constexpr int kFailedFit = 4;
constexpr int kCollapsed = 5;
constexpr int kBadKinds = 6;

struct Sample {
  int face = 0;
  int kind = -1;
  bool modelFit = false;
  double error = 0;  // of a model fit
  cv::Mat vector;
};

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

namespace {

// The hidden layer's logistic outputs for a normalised face vector (numPixels x 1).
cv::Mat HiddenActivations(const cv::Mat& layer1, const cv::Mat& face) {
  cv::Mat withBias(1, layer1.rows, CV_64F);
  withBias.at<double>(0) = 1.0;
  cv::Mat(face.t()).copyTo(withBias.colRange(1, layer1.rows));
  cv::Mat h = withBias * layer1;
  for (int u = 0; u < h.cols; ++u) h.at<double>(u) = 1.0 / (1.0 + std::exp(-h.at<double>(u)));
  return h;
}

// The output unit's logit of P(bad fit).
double OutputLogit(const std::vector<cv::Mat>& layers, const cv::Mat& face) {
  const cv::Mat h = HiddenActivations(layers[0], face);
  double z = layers[1].at<double>(0);
  for (int u = 0; u < h.cols; ++u) z += layers[1].at<double>(1 + u) * h.at<double>(u);
  return z;
}

// A bad shape of one kind drawn from the labels: moved, scaled, turned, deformed in the shape
// model's modes, or collapsed onto a small area. Empty when no draw got far enough from them.
cv::Mat BadShapeOfLabels(int kind, const cv::Mat& labels, const ShapeFit& fit,
                         const LandmarkDetector::PDM& pdm, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  const int n = labels.rows / 2;
  const double width = FaceWidth(labels);
  const double iod = std::hypot(labels.at<double>(36) - labels.at<double>(45),
                                labels.at<double>(36 + n) - labels.at<double>(45 + n));
  for (int attempt = 0; attempt < 50; ++attempt) {
    const double angle = unit(random) * 2 * CV_PI;
    cv::Mat shape;
    switch (kind) {
      case 0: {
        const double shift = (0.05 + 0.45 * unit(random)) * width;
        shape = Transformed(labels, 1.0, 0.0, shift * std::cos(angle), shift * std::sin(angle));
        break;
      }
      case 1:
        shape = Transformed(
            labels, unit(random) < 0.5 ? 0.6 + 0.3 * unit(random) : 1.12 + 0.38 * unit(random), 0,
            0, 0);
        break;
      case 2:
        shape = Transformed(labels, 1.0,
                            (unit(random) < 0.5 ? -1 : 1) * (0.1 + 0.42 * unit(random)), 0, 0);
        break;
      case kCollapsed:
        // The whole face drawn into a small area, as a fit that shrank onto one feature.
        shape = Transformed(labels, 0.05 + 0.3 * unit(random), 0, 0.1 * width * normal(random),
                            0.1 * width * normal(random));
        break;
      default: {
        cv::Mat params = fit.local.clone();
        const double size = 2.0 + unit(random);
        for (int k = 0; k < params.rows; ++k)
          params.at<double>(k) += size * normal(random) * std::sqrt(pdm.eigenValues(k));
        shape = Landmarks2D(pdm, params, fit.pose);
      }
    }
    if (MeanPointError(shape, labels) > kBadError * iod) return shape;
  }
  return {};
}

// Every face's samples: label-like shapes, bad shapes drawn from the labels, and the model's
// own fits that are clearly good or clearly failed. Vectors are the detector's face vectors
// with a neutral per-pixel normalisation.
std::vector<Sample> ValidatorSamples(const ValidatorData& data,
                                     const LandmarkDetector::DetectionValidator& probe,
                                     const ValidatorSettings& settings) {
  const int faceCount = static_cast<int>(data.faces.size());
  std::vector<std::vector<Sample>> perFace(faceCount);
  ParallelFor(faceCount, settings.threads, [&](int f) {
    std::mt19937 random(settings.seed * 104729u + static_cast<unsigned>(f));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    cv::Mat grey;
    data.faces[f].grey.convertTo(grey, CV_64F);
    LandmarkDetector::DetectionValidator local = probe;
    const cv::Mat& labels = data.faces[f].landmarks;
    const int n = labels.rows / 2;
    const double width = FaceWidth(labels);
    const double iod = std::hypot(labels.at<double>(36) - labels.at<double>(45),
                                  labels.at<double>(36 + n) - labels.at<double>(45 + n));
    auto add = [&](const cv::Mat& shape, int kind, bool modelFit, double error) {
      cv::Mat warped;
      if (shape.empty() || !local.warps[0].Warp(grey, warped, shape)) return;
      perFace[f].push_back({f, kind, modelFit, error, local.FaceVectorFromWarp(warped, 0)});
    };
    for (int s = 0; s < kGoodPerFace; ++s) {
      // Like a converged fit: the labels with a little pose and point noise.
      cv::Mat shape = Transformed(labels, 1.0 + 0.03 * normal(random), 0.03 * normal(random),
                                  0.02 * width * normal(random), 0.02 * width * normal(random));
      for (int i = 0; i < 2 * n; ++i) shape.at<double>(i) += 0.015 * iod * normal(random);
      add(shape, -1, false, 0);
    }
    for (int s = 0; s < kBadPerFace; ++s) {
      // Shift, scale, roll, shape, or (one draw in five) collapsed.
      int kind = static_cast<int>(unit(random) * 5) % 5;
      if (kind == 4) kind = kCollapsed;
      add(BadShapeOfLabels(kind, labels, data.fits[f], data.pdm, random), kind, false, 0);
    }
    if (static_cast<size_t>(f) >= data.modelFits.size()) return;
    for (const cv::Mat& fitted : data.modelFits[f]) {
      if (fitted.rows != labels.rows) continue;
      // A converged fit is a good sample, a fit far off a failed one; the ones between teach
      // nothing clear.
      const double error = NormalisedError(fitted, labels);
      if (error > kGoodError && error <= kBadError) continue;
      add(fitted, error <= kGoodError ? -1 : kFailedFit, true, error);
    }
  });
  std::vector<Sample> samples;
  for (auto& list : perFace)
    for (auto& sample : list) samples.push_back(std::move(sample));
  return samples;
}

// Hidden units: one logistic unit over the whole face and one per cell of a 3 x 3 grid over
// the warp, each seeing only its cell's pixels. A fit half off the face leaves some cells on
// background, which a unit of their own notices where one linear score over the whole face
// averages it away; the output unit learns how to combine them.
std::vector<std::vector<int>> ValidatorUnits(const LandmarkDetector::PiecewiseAffineWarp& warp) {
  const cv::Mat& mask = warp.pixelMask;
  std::vector<int> cellOf;
  for (int col = 0; col < mask.cols; ++col)
    for (int row = 0; row < mask.rows; ++row)
      if (mask.at<unsigned char>(row, col))
        cellOf.push_back(3 * (3 * row / mask.rows) + 3 * col / mask.cols);
  std::vector<std::vector<int>> units(1);
  for (int p = 0; p < warp.numPixels; ++p) units[0].push_back(p);
  for (int cell = 0; cell < 9; ++cell) {
    std::vector<int> members;
    for (int p = 0; p < warp.numPixels; ++p)
      if (cellOf[p] == cell) members.push_back(p);
    if (members.size() >= 40) units.push_back(members);
  }
  return units;
}

// The two layers, held as (1 + inputs) x outputs with the bias first, trained unit by unit on
// the normalised training samples; the output layer's bias is left uncalibrated.
std::vector<cv::Mat> TrainValidatorLayers(const std::vector<Sample>& samples, int pixels,
                                          const std::vector<std::vector<int>>& units,
                                          const ValidatorSettings& settings) {
  std::vector<unsigned char> labels;
  int trainingCount = 0, goodCount = 0;
  for (const Sample& sample : samples) {
    if (HeldOut(sample.face)) continue;
    labels.push_back(sample.kind >= 0);
    goodCount += sample.kind < 0;
    ++trainingCount;
  }
  // The rarer class counts as much as the common one.
  const double positiveWeight =
      static_cast<double>(goodCount) / std::max(1, trainingCount - goodCount);
  const int hidden = static_cast<int>(units.size());
  std::vector<LinearFit> unitFits(hidden);
  ParallelFor(hidden, settings.threads, [&](int u) {
    std::vector<float> features;
    features.reserve(static_cast<size_t>(trainingCount) * units[u].size());
    for (const Sample& sample : samples) {
      if (HeldOut(sample.face)) continue;
      for (int p : units[u]) features.push_back(static_cast<float>(sample.vector.at<double>(p)));
    }
    unitFits[u] = TrainLogistic(features, trainingCount, static_cast<int>(units[u].size()), labels,
                                settings.c, positiveWeight);
  });
  cv::Mat layer1 = cv::Mat::zeros(1 + pixels, hidden, CV_64F);
  for (int u = 0; u < hidden; ++u) {
    layer1.at<double>(0, u) = unitFits[u].bias;
    for (size_t j = 0; j < units[u].size(); ++j)
      layer1.at<double>(1 + units[u][j], u) = unitFits[u].weights[j];
  }
  std::vector<float> hiddenFeatures;
  for (const Sample& sample : samples) {
    if (HeldOut(sample.face)) continue;
    const cv::Mat h = HiddenActivations(layer1, sample.vector);
    for (int u = 0; u < hidden; ++u) hiddenFeatures.push_back(static_cast<float>(h.at<double>(u)));
  }
  const LinearFit fit =
      TrainLogistic(hiddenFeatures, trainingCount, hidden, labels, 1.0, positiveWeight);
  cv::Mat layer2(1 + hidden, 1, CV_64F);
  layer2.at<double>(0) = fit.bias;
  for (int u = 0; u < hidden; ++u) layer2.at<double>(1 + u) = fit.weights[u];
  return {layer1, layer2};
}

// Places the operating point on the held-out samples' logits of P(bad) and reports what it
// gives. Returns the shift to add to the output bias.
double PlaceOperatingPoint(const std::vector<Sample>& samples, const std::vector<double>& logits,
                           double acceptShare, ValidatorReport& report) {
  std::vector<double> good, goodFits, bad;
  for (size_t k = 0; k < samples.size(); ++k) {
    if (!HeldOut(samples[k].face)) continue;
    (samples[k].kind < 0 ? good : bad).push_back(logits[k]);
    if (samples[k].modelFit && samples[k].kind < 0) goodFits.push_back(logits[k]);
  }
  // The model's own converged fits are what users see; label-like shapes stand in for them
  // when there are none.
  std::vector<double> sorted = goodFits.empty() ? good : goodFits;
  std::sort(sorted.begin(), sorted.end());
  const double limit = std::log(kAcceptProbability / (1 - kAcceptProbability));
  const double cut =
      sorted[std::min(sorted.size() - 1, static_cast<size_t>(acceptShare * sorted.size()))];
  const double shift = limit - cut - 1e-6;
  auto accepts = [&](double z) { return z + shift < limit; };
  double accepted = 0, perKind[kBadKinds] = {}, kindCount[kBadKinds] = {};
  for (double z : good) accepted += accepts(z);
  report.heldOutTrueAccept = accepted / std::max<size_t>(1, good.size());
  double falseAccepted = 0;
  int fits = 0, close = 0, closeRejected = 0, fitsAccepted = 0, farAccepted = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    const Sample& sample = samples[k];
    if (!HeldOut(sample.face)) continue;
    const bool accept = accepts(logits[k]);
    if (sample.kind >= 0) {
      falseAccepted += accept;
      perKind[sample.kind] += accept;
      kindCount[sample.kind] += 1;
    }
    if (!sample.modelFit) continue;
    ++fits;
    close += sample.error < kGoodError;
    closeRejected += sample.error < kGoodError && !accept;
    fitsAccepted += accept;
    farAccepted += accept && sample.error > kFarError;
  }
  report.heldOutFalseAccept = falseAccepted / std::max<size_t>(1, bad.size());
  for (int k = 0; k < kBadKinds; ++k)
    report.falseAcceptByKind[k] = kindCount[k] ? perKind[k] / kindCount[k] : 0;
  report.failedFits = static_cast<int>(kindCount[kFailedFit]);
  report.heldOutFits = fits;
  report.closeFitsRejected = close ? static_cast<double>(closeRejected) / close : 0;
  report.acceptedFitsAbove015 = fitsAccepted ? static_cast<double>(farAccepted) / fitsAccepted : 0;
  std::vector<double> allGood = good;
  std::sort(allGood.begin(), allGood.end());
  for (int k = 0; k < 2 && !allGood.empty(); ++k) {
    const double at = allGood[static_cast<size_t>((k == 0 ? 0.95 : 0.98) * (allGood.size() - 1))];
    double count = 0;
    for (double z : bad) count += z <= at;
    report.falseAcceptAt[k] = count / std::max<size_t>(1, bad.size());
  }
  return shift;
}

}  // namespace

LandmarkDetector::DetectionValidator TrainValidator(const ValidatorData& data,
                                                    const ValidatorSettings& settings,
                                                    ValidatorReport& report) {
  const LandmarkDetector::PiecewiseAffineWarp warp = BuildValidatorWarp(data.pdm, 46.0);
  const int pixels = warp.numPixels;
  report.numPixels = pixels;
  report.triangles = warp.triangulation.rows;
  // The detector's warp and face vector with a neutral per-pixel normalisation give the raw
  // vectors the statistics are taken over.
  LandmarkDetector::DetectionValidator probe;
  probe.validatorType = 1;
  probe.orientations = {cv::Vec3d(0, 0, 0)};
  probe.warps = {warp};
  probe.meanImages = {cv::Mat::zeros(pixels, 1, CV_64F)};
  probe.stdImages = {cv::Mat::ones(pixels, 1, CV_64F)};
  std::vector<Sample> samples = ValidatorSamples(data, probe, settings);

  // Per-pixel mean and deviation over the training vectors.
  cv::Mat sum = cv::Mat::zeros(pixels, 1, CV_64F), sumSq = cv::Mat::zeros(pixels, 1, CV_64F);
  int trainingCount = 0;
  for (const Sample& sample : samples) {
    if (HeldOut(sample.face)) continue;
    sum += sample.vector;
    sumSq += sample.vector.mul(sample.vector);
    ++trainingCount;
  }
  const cv::Mat mean = sum / std::max(1, trainingCount);
  const cv::Mat variance = sumSq / std::max(1, trainingCount) - mean.mul(mean);
  cv::Mat deviation;
  cv::sqrt(cv::max(variance, 1e-6), deviation);
  for (Sample& sample : samples) sample.vector = (sample.vector - mean) / deviation;
  report.trainingSamples = trainingCount;

  const std::vector<std::vector<int>> units = ValidatorUnits(warp);
  std::vector<cv::Mat> layers = TrainValidatorLayers(samples, pixels, units, settings);
  report.hiddenUnits = static_cast<int>(units.size());
  std::vector<double> logits(samples.size(), 0.0);
  for (size_t k = 0; k < samples.size(); ++k)
    if (HeldOut(samples[k].face)) logits[k] = OutputLogit(layers, samples[k].vector);
  layers[1].at<double>(0) += PlaceOperatingPoint(samples, logits, settings.acceptShare, report);

  LandmarkDetector::DetectionValidator validator = probe;
  validator.meanImages = {mean};
  validator.stdImages = {deviation};
  validator.nnWeights = {layers};
  validator.nnHiddenActivation = {0};
  validator.nnOutputActivation = {0};
  return validator;
}

}  // namespace model_builder
