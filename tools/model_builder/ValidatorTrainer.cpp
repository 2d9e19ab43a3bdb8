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
constexpr double kBadError = 0.1;  // mean point error of a bad shape, in inter-ocular distances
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

// The model's fits of face f; for a mirror face without fits of its own, when asked, its
// original's fits mirrored onto it (a fit's mirror is what the fit of the mirror image would
// be, had the fit no left-right bias), which doubles the failures to learn from for free.
std::vector<cv::Mat> ModelFitsOf(int f, const ValidatorData& data, bool mirrorFits) {
  const auto& all = data.modelFits;
  if (static_cast<size_t>(f) < all.size() && !all[f].empty()) return all[f];
  const LabelledFace& face = data.faces[f];
  if (!mirrorFits || !face.mirrored || f == 0 || static_cast<size_t>(f) > all.size() ||
      data.faces[f - 1].mirrored || data.faces[f - 1].grey.cols != face.grey.cols)
    return {};
  std::vector<cv::Mat> mirrored;
  for (const cv::Mat& fit : all[f - 1]) {
    const int n = fit.rows / 2;
    if (n != kLandmarkCount) continue;
    cv::Mat out(fit.size(), CV_64F);
    for (int i = 0; i < n; ++i) {
      const int j = kMirrorPartner[i];
      out.at<double>(i) = face.grey.cols - 1 - fit.at<double>(j);
      out.at<double>(i + n) = fit.at<double>(j + n);
    }
    mirrored.push_back(out);
  }
  return mirrored;
}

// One face's samples: label-like shapes, bad shapes drawn from the labels, and the model's own
// fits that are clearly good or clearly failed. Vectors are the detector's face vectors with a
// neutral per-pixel normalisation.
std::vector<Sample> FaceSamples(int f, const ValidatorData& data,
                                LandmarkDetector::DetectionValidator& local,
                                const ValidatorSettings& settings) {
  const bool mirrorFits = settings.mirrorFits;
  const double badError = settings.badError;
  std::mt19937 random(settings.seed * 104729u + static_cast<unsigned>(f));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  cv::Mat grey;
  data.faces[f].grey.convertTo(grey, CV_64F);
  const cv::Mat& labels = data.faces[f].landmarks;
  const int n = labels.rows / 2;
  const double width = FaceWidth(labels);
  const double iod = std::hypot(labels.at<double>(36) - labels.at<double>(45),
                                labels.at<double>(36 + n) - labels.at<double>(45 + n));
  std::vector<Sample> samples;
  auto add = [&](const cv::Mat& shape, int kind, bool modelFit, double error) {
    cv::Mat warped;
    if (shape.empty() || !local.warps[0].Warp(grey, warped, shape)) return;
    samples.push_back({f, kind, modelFit, error, local.FaceVectorFromWarp(warped, 0)});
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
  for (const cv::Mat& fitted : ModelFitsOf(f, data, mirrorFits)) {
    if (fitted.rows != labels.rows) continue;
    // A converged fit is a good sample, a fit far off a failed one; the ones between teach
    // nothing clear.
    const double error = NormalisedError(fitted, labels);
    if (error <= kGoodError || error > badError)
      add(fitted, error <= kGoodError ? -1 : kFailedFit, true, error);
    // Near copies of the fit, as the fit might as well have ended, judged by their own error.
    for (int j = 0; j < settings.fitJitters; ++j) {
      const cv::Mat moved =
          Transformed(fitted, 1.0 + 0.03 * normal(random), 0.03 * normal(random),
                      0.02 * width * normal(random), 0.02 * width * normal(random));
      const double movedError = NormalisedError(moved, labels);
      if (movedError <= kGoodError || movedError > badError)
        add(moved, movedError <= kGoodError ? -1 : kFailedFit, false, movedError);
    }
  }
  return samples;
}

// Every face's samples, face by face.
std::vector<Sample> ValidatorSamples(const ValidatorData& data,
                                     const LandmarkDetector::DetectionValidator& probe,
                                     const ValidatorSettings& settings) {
  const int faceCount = static_cast<int>(data.faces.size());
  std::vector<std::vector<Sample>> perFace(faceCount);
  ParallelFor(faceCount, settings.threads, [&](int f) {
    LandmarkDetector::DetectionValidator local = probe;
    perFace[f] = FaceSamples(f, data, local, settings);
  });
  std::vector<Sample> samples;
  for (auto& list : perFace)
    for (auto& sample : list) samples.push_back(std::move(sample));
  return samples;
}

// Hidden units: one logistic unit over the whole face and one per cell of each n x n grid over
// the warp, each seeing only its cell's pixels. A fit half off the face leaves some cells on
// background, which a unit of their own notices where one linear score over the whole face
// averages it away; the output unit learns how to combine them.
std::vector<std::vector<int>> ValidatorUnits(const LandmarkDetector::PiecewiseAffineWarp& warp,
                                             const std::vector<int>& grids) {
  const cv::Mat& mask = warp.pixelMask;
  std::vector<cv::Point> at;
  for (int col = 0; col < mask.cols; ++col)
    for (int row = 0; row < mask.rows; ++row)
      if (mask.at<unsigned char>(row, col)) at.emplace_back(col, row);
  std::vector<std::vector<int>> units(1);
  for (int p = 0; p < warp.numPixels; ++p) units[0].push_back(p);
  for (int grid : grids)
    for (int cell = 0; cell < grid * grid; ++cell) {
      std::vector<int> members;
      for (int p = 0; p < warp.numPixels; ++p)
        if (grid * (grid * at[p].y / mask.rows) + grid * at[p].x / mask.cols == cell)
          members.push_back(p);
      if (members.size() >= 40) units.push_back(members);
    }
  return units;
}

cv::Mat TrainOutputLayer(const cv::Mat& layer1, const std::vector<Sample>& samples,
                         const std::vector<unsigned char>& labels, double positiveWeight);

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
  return {layer1, TrainOutputLayer(layer1, samples, labels, positiveWeight)};
}

// The output unit over the hidden units' activations on the training samples.
cv::Mat TrainOutputLayer(const cv::Mat& layer1, const std::vector<Sample>& samples,
                         const std::vector<unsigned char>& labels, double positiveWeight) {
  const int hidden = layer1.cols;
  std::vector<float> hiddenFeatures;
  int trainingCount = 0;
  for (const Sample& sample : samples) {
    if (HeldOut(sample.face)) continue;
    const cv::Mat h = HiddenActivations(layer1, sample.vector);
    for (int u = 0; u < hidden; ++u) hiddenFeatures.push_back(static_cast<float>(h.at<double>(u)));
    ++trainingCount;
  }
  const LinearFit fit =
      TrainLogistic(hiddenFeatures, trainingCount, hidden, labels, 1.0, positiveWeight);
  cv::Mat layer2(1 + hidden, 1, CV_64F);
  layer2.at<double>(0) = fit.bias;
  for (int u = 0; u < hidden; ++u) layer2.at<double>(1 + u) = fit.weights[u];
  return layer2;
}

// Adam moments of one parameter block.
struct AdamState {
  std::vector<double> m, v;
  explicit AdamState(size_t size) : m(size, 0.0), v(size, 0.0) {}
  void Step(double* params, const double* gradient, size_t size, double rate, int t) {
    constexpr double b1 = 0.9, b2 = 0.999, eps = 1e-8;
    const double c1 = 1 - std::pow(b1, t), c2 = 1 - std::pow(b2, t);
    for (size_t i = 0; i < size; ++i) {
      m[i] = b1 * m[i] + (1 - b1) * gradient[i];
      v[i] = b2 * v[i] + (1 - b2) * gradient[i] * gradient[i];
      params[i] -= rate * (m[i] / c1) / (std::sqrt(v[i] / c2) + eps);
    }
  }
};

// A network with one hidden layer in the trainer's layout: hidden unit u's bias and weights side
// by side in w1 (u * (1 + inputs) ...), the output's bias and weights in w2.
struct Network {
  int inputs = 0, hidden = 0;
  std::vector<double> w1, w2;
  double* Unit(int u) { return &w1[static_cast<size_t>(u) * (1 + inputs)]; }
  const double* Unit(int u) const { return &w1[static_cast<size_t>(u) * (1 + inputs)]; }
};

// The unit-by-unit layers plus `extraUnits` new hidden units with small random weights and no
// say in the output yet.
Network NetworkFromLayers(const std::vector<cv::Mat>& layers, int extraUnits,
                          std::mt19937& random) {
  std::normal_distribution<double> normal(0.0, 1.0);
  Network net;
  net.inputs = layers[0].rows - 1;
  const int start = layers[0].cols;
  net.hidden = start + extraUnits;
  net.w1.resize(static_cast<size_t>(net.hidden) * (1 + net.inputs));
  for (int u = 0; u < net.hidden; ++u)
    for (int j = 0; j <= net.inputs; ++j)
      net.Unit(u)[j] = u < start ? layers[0].at<double>(j, u)
                                 : (j ? 0.1 * normal(random) / std::sqrt(net.inputs) : 0.0);
  net.w2.assign(1 + net.hidden, 0.0);
  for (int u = 0; u <= start; ++u) net.w2[u] = layers[1].at<double>(u);
  return net;
}

std::vector<cv::Mat> LayersOfNetwork(const Network& net) {
  cv::Mat layer1(1 + net.inputs, net.hidden, CV_64F), layer2(1 + net.hidden, 1, CV_64F);
  for (int u = 0; u < net.hidden; ++u)
    for (int j = 0; j <= net.inputs; ++j) layer1.at<double>(j, u) = net.Unit(u)[j];
  for (int u = 0; u <= net.hidden; ++u) layer2.at<double>(u) = net.w2[u];
  return {layer1, layer2};
}

// One mini-batch's gradients (g1, g2 laid out as the weights) of the weighted cross-entropy
// plus a little weight decay on the hidden weights. One worker per hidden unit, each summing
// over the batch in order: the same on any number of threads.
struct Batch {
  std::vector<const double*> inputs;  // normalised face vectors
  std::vector<double> weights;        // of each sample in the loss
  std::vector<double> targets;        // 1 for a bad fit
};

void BatchGradients(const Network& net, const Batch& samplesOfBatch, int threads, double decay,
                    std::vector<double>& g1, std::vector<double>& g2) {
  const std::vector<const double*>& batch = samplesOfBatch.inputs;
  const std::vector<double>& sampleWeights = samplesOfBatch.weights;
  const std::vector<double>& targets = samplesOfBatch.targets;
  const int size = static_cast<int>(batch.size()), hidden = net.hidden, inputs = net.inputs;
  std::vector<double> h(static_cast<size_t>(size) * hidden), dz(size);
  ParallelFor(hidden, threads, [&](int u) {
    const double* w = net.Unit(u);
    for (int b = 0; b < size; ++b) {
      double a = w[0];
      for (int j = 0; j < inputs; ++j) a += w[1 + j] * batch[b][j];
      h[static_cast<size_t>(b) * hidden + u] = 1.0 / (1.0 + std::exp(-a));
    }
  });
  std::fill(g2.begin(), g2.end(), 0.0);
  for (int b = 0; b < size; ++b) {
    const double* hb = &h[static_cast<size_t>(b) * hidden];
    double z = net.w2[0];
    for (int u = 0; u < hidden; ++u) z += net.w2[1 + u] * hb[u];
    dz[b] = sampleWeights[b] * (1.0 / (1.0 + std::exp(-z)) - targets[b]) / size;
    g2[0] += dz[b];
    for (int u = 0; u < hidden; ++u) g2[1 + u] += dz[b] * hb[u];
  }
  ParallelFor(hidden, threads, [&](int u) {
    double* g = &g1[static_cast<size_t>(u) * (1 + inputs)];
    const double* w = net.Unit(u);
    g[0] = 0.0;
    for (int j = 1; j <= inputs; ++j) g[j] = decay * w[j];
    for (int b = 0; b < size; ++b) {
      const double hu = h[static_cast<size_t>(b) * hidden + u];
      const double da = dz[b] * net.w2[1 + u] * hu * (1 - hu);
      g[0] += da;
      for (int j = 0; j < inputs; ++j) g[1 + j] += da * batch[b][j];
    }
  });
}

// Trains the two layers together by back-propagation of the weighted cross-entropy (good and
// bad samples weigh alike in all), from the unit-by-unit start plus `extraUnits` new hidden
// units, in mini-batches of a seeded order.
void RefineValidatorLayers(std::vector<cv::Mat>& layers, const std::vector<Sample>& samples,
                           const ValidatorSettings& settings) {
  std::vector<int> training;
  int good = 0;
  for (size_t k = 0; k < samples.size(); ++k)
    if (!HeldOut(samples[k].face)) {
      training.push_back(static_cast<int>(k));
      good += samples[k].kind < 0;
    }
  if (training.empty() || settings.epochs <= 0) return;
  std::mt19937 random(settings.seed * 7919u + 17u);
  Network net = NetworkFromLayers(layers, settings.extraUnits, random);
  const double badWeight = static_cast<double>(good) / std::max<size_t>(1, training.size() - good);
  AdamState adam1(net.w1.size()), adam2(net.w2.size());
  std::vector<double> g1(net.w1.size()), g2(net.w2.size());
  constexpr size_t kBatch = 64;
  constexpr double kRate = 1e-3;
  int step = 0;
  for (int epoch = 0; epoch < settings.epochs; ++epoch) {
    std::shuffle(training.begin(), training.end(), random);
    for (size_t first = 0; first < training.size(); first += kBatch) {
      Batch batch;
      for (size_t k = first; k < std::min(training.size(), first + kBatch); ++k) {
        const Sample& sample = samples[training[k]];
        batch.inputs.push_back(sample.vector.ptr<double>());
        batch.targets.push_back(sample.kind >= 0 ? 1.0 : 0.0);
        batch.weights.push_back(sample.kind < 0            ? 1.0
                                : sample.error > kFarError ? badWeight * settings.farWeight
                                                           : badWeight);
      }
      BatchGradients(net, batch, settings.threads, settings.decay, g1, g2);
      ++step;
      adam1.Step(net.w1.data(), g1.data(), net.w1.size(), kRate, step);
      adam2.Step(net.w2.data(), g2.data(), net.w2.size(), kRate, step);
    }
  }
  layers = LayersOfNetwork(net);
}

// `members` networks refined from the same start with their own seeds, joined into one whose
// output logit is the mean of theirs: the hidden layers side by side, the output weights and
// bias divided by the number of members. Each member overfits its own way; the mean keeps what
// they agree on.
std::vector<cv::Mat> EnsembleLayers(const std::vector<cv::Mat>& start,
                                    const std::vector<Sample>& samples,
                                    const ValidatorSettings& settings) {
  const int members = std::max(1, settings.members);
  std::vector<cv::Mat> hidden, outputs;
  double bias = 0;
  for (int m = 0; m < members; ++m) {
    std::vector<cv::Mat> layers = {start[0].clone(), start[1].clone()};
    ValidatorSettings own = settings;
    own.seed = settings.seed + 1000u * static_cast<unsigned>(m);
    RefineValidatorLayers(layers, samples, own);
    hidden.push_back(layers[0]);
    outputs.push_back(layers[1].rowRange(1, layers[1].rows) / members);
    bias += layers[1].at<double>(0) / members;
  }
  std::vector<cv::Mat> joined(2);
  cv::hconcat(hidden, joined[0]);
  outputs.insert(outputs.begin(), cv::Mat(1, 1, CV_64F, cv::Scalar(bias)));
  cv::vconcat(outputs, joined[1]);
  return joined;
}

// The detector accepts a fit whose logit of P(bad) is below this.
double AcceptLimit() { return std::log(kAcceptProbability / (1 - kAcceptProbability)); }

// The shift to add to the output bias so that `acceptShare` of the held-out good samples are
// accepted: of the model's own converged fits, which are what users see, or of the label-like
// shapes when there are none.
double PlaceOperatingPoint(const std::vector<Sample>& samples, const std::vector<double>& logits,
                           double acceptShare) {
  std::vector<double> good, goodFits;
  for (size_t k = 0; k < samples.size(); ++k) {
    if (!HeldOut(samples[k].face) || samples[k].kind >= 0) continue;
    good.push_back(logits[k]);
    if (samples[k].modelFit) goodFits.push_back(logits[k]);
  }
  std::vector<double> sorted = goodFits.empty() ? good : goodFits;
  if (sorted.empty()) return 0;
  std::sort(sorted.begin(), sorted.end());
  const double cut =
      sorted[std::min(sorted.size() - 1, static_cast<size_t>(acceptShare * sorted.size()))];
  return AcceptLimit() - cut - 1e-6;
}

// What the operating point gives on the held-out samples (logits before the shift).
void ReportOperatingPoint(const std::vector<Sample>& samples, const std::vector<double>& logits,
                          double shift, ValidatorReport& report) {
  double perKind[kBadKinds] = {}, kindCount[kBadKinds] = {};
  int good = 0, goodAccepted = 0, bad = 0, badAccepted = 0;
  int fits = 0, close = 0, closeRejected = 0, fitsAccepted = 0, farAccepted = 0;
  std::vector<double> goodLogits, badLogits;
  for (size_t k = 0; k < samples.size(); ++k) {
    const Sample& sample = samples[k];
    if (!HeldOut(sample.face)) continue;
    const bool accept = logits[k] + shift < AcceptLimit();
    (sample.kind < 0 ? goodLogits : badLogits).push_back(logits[k]);
    if (sample.kind < 0) {
      ++good;
      goodAccepted += accept;
    } else {
      ++bad;
      badAccepted += accept;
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
  auto share = [](double part, double whole) { return whole > 0 ? part / whole : 0.0; };
  report.heldOutTrueAccept = share(goodAccepted, good);
  report.heldOutFalseAccept = share(badAccepted, bad);
  for (int k = 0; k < kBadKinds; ++k) report.falseAcceptByKind[k] = share(perKind[k], kindCount[k]);
  report.failedFits = static_cast<int>(kindCount[kFailedFit]);
  report.heldOutFits = fits;
  report.closeFitsRejected = share(closeRejected, close);
  report.acceptedFitsAbove015 = share(farAccepted, fitsAccepted);
  std::sort(goodLogits.begin(), goodLogits.end());
  for (int k = 0; k < 2 && !goodLogits.empty(); ++k) {
    const double at =
        goodLogits[static_cast<size_t>((k == 0 ? 0.95 : 0.98) * (goodLogits.size() - 1))];
    double count = 0;
    for (double z : badLogits) count += z <= at;
    report.falseAcceptAt[k] = share(count, static_cast<double>(badLogits.size()));
  }
}

// The goals' two shares on the training faces' own fits.
void ReportTrainingFits(const std::vector<Sample>& samples, const std::vector<double>& logits,
                        double shift, ValidatorReport& report) {
  int close = 0, closeRejected = 0, accepted = 0, farAccepted = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    const Sample& sample = samples[k];
    if (HeldOut(sample.face) || !sample.modelFit) continue;
    const bool accept = logits[k] + shift < AcceptLimit();
    close += sample.error < kGoodError;
    closeRejected += sample.error < kGoodError && !accept;
    accepted += accept;
    farAccepted += accept && sample.error > kFarError;
  }
  report.trainingCloseFitsRejected = close ? static_cast<double>(closeRejected) / close : 0.0;
  report.trainingAcceptedFitsAbove015 =
      accepted ? static_cast<double>(farAccepted) / accepted : 0.0;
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

  const std::vector<std::vector<int>> units = ValidatorUnits(warp, settings.grids);
  std::vector<cv::Mat> layers = TrainValidatorLayers(samples, pixels, units, settings);
  layers = EnsembleLayers(layers, samples, settings);
  report.hiddenUnits = layers[0].cols;
  std::vector<double> logits(samples.size(), 0.0);
  ParallelFor(static_cast<int>(samples.size()), settings.threads,
              [&](int k) { logits[k] = OutputLogit(layers, samples[k].vector); });
  const double shift = PlaceOperatingPoint(samples, logits, settings.acceptShare);
  ReportOperatingPoint(samples, logits, shift, report);
  ReportTrainingFits(samples, logits, shift, report);
  layers[1].at<double>(0) += shift;

  LandmarkDetector::DetectionValidator validator = probe;
  validator.meanImages = {mean};
  validator.stdImages = {deviation};
  validator.nnWeights = {layers};
  validator.nnHiddenActivation = {0};
  validator.nnOutputActivation = {0};
  return validator;
}

}  // namespace model_builder
