#include "tools/model_builder/ValidatorTrainer.h"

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

double FaceWidth(const cv::Mat& shape) {
  const int n = shape.rows / 2;
  double lo, hi;
  cv::minMaxLoc(shape.rowRange(0, n), &lo, &hi);
  return hi - lo;
}

}  // namespace

ValidatorWarp BuildValidatorWarp(const ShapeModel& model, double gridWidth) {
  const int n = model.Points();
  cv::Mat frontal = Landmarks2D(model, cv::Mat(), Pose{1, 0, 0, 0, 0, 0});
  const double scale = gridWidth / FaceWidth(frontal);
  ValidatorWarp warp;
  warp.destinationLandmarks = Landmarks2D(model, cv::Mat(), Pose{scale, 0, 0, 0, 0, 0});
  const cv::Mat& d = warp.destinationLandmarks;
  double minX, maxX, minY, maxY;
  cv::minMaxLoc(d.rowRange(0, n), &minX, &maxX);
  cv::minMaxLoc(d.rowRange(n, 2 * n), &minY, &maxY);
  warp.minX = std::floor(minX);
  warp.minY = std::floor(minY);
  const int width = static_cast<int>(std::ceil(maxX) - warp.minX) + 1;
  const int height = static_cast<int>(std::ceil(maxY) - warp.minY) + 1;

  cv::Subdiv2D subdiv(cv::Rect(static_cast<int>(warp.minX) - 2, static_cast<int>(warp.minY) - 2, width + 4, height + 4));
  std::vector<cv::Point2d> points(n);
  for (int i = 0; i < n; ++i) {
    points[i] = {d.at<double>(i), d.at<double>(i + n)};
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
  const int count = static_cast<int>(triangles.size());
  warp.triangulation.create(count, 3, CV_32S);
  warp.alpha.create(count, 3, CV_64F);
  warp.beta.create(count, 3, CV_64F);
  for (int t = 0; t < count; ++t) {
    const cv::Point2d p = points[triangles[t][0]], q = points[triangles[t][1]], r = points[triangles[t][2]];
    for (int v = 0; v < 3; ++v) warp.triangulation.at<int>(t, v) = triangles[t][v];
    const double det = (q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y);
    const double a1 = (r.y - p.y) / det, a2 = -(r.x - p.x) / det;
    const double b1 = -(q.y - p.y) / det, b2 = (q.x - p.x) / det;
    warp.alpha.at<double>(t, 0) = -(p.x * a1 + p.y * a2);
    warp.alpha.at<double>(t, 1) = a1;
    warp.alpha.at<double>(t, 2) = a2;
    warp.beta.at<double>(t, 0) = -(p.x * b1 + p.y * b2);
    warp.beta.at<double>(t, 1) = b1;
    warp.beta.at<double>(t, 2) = b2;
  }
  warp.pixelMask = cv::Mat::zeros(height, width, CV_8U);
  warp.triangleIdMap = cv::Mat::zeros(height, width, CV_32S);
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      const double x = warp.minX + j, y = warp.minY + i;
      for (int t = 0; t < count; ++t) {
        const double a = warp.alpha.at<double>(t, 0) + warp.alpha.at<double>(t, 1) * x + warp.alpha.at<double>(t, 2) * y;
        const double b = warp.beta.at<double>(t, 0) + warp.beta.at<double>(t, 1) * x + warp.beta.at<double>(t, 2) * y;
        if (a >= 0 && b >= 0 && a + b <= 1) {
          warp.pixelMask.at<unsigned char>(i, j) = 1;
          warp.triangleIdMap.at<int>(i, j) = t;
          break;
        }
      }
    }
  return warp;
}

cv::Mat FaceVector(const ValidatorWarp& warp, const cv::Mat& greyDouble, const cv::Mat& landmarks) {
  const int n = landmarks.rows / 2;
  const int count = warp.triangulation.rows;
  cv::Mat coefficients(count, 6, CV_64F);
  for (int t = 0; t < count; ++t) {
    const int p = warp.triangulation.at<int>(t, 0), q = warp.triangulation.at<int>(t, 1), r = warp.triangulation.at<int>(t, 2);
    const double xp = landmarks.at<double>(p), yp = landmarks.at<double>(p + n);
    const double dxq = landmarks.at<double>(q) - xp, dxr = landmarks.at<double>(r) - xp;
    const double dyq = landmarks.at<double>(q + n) - yp, dyr = landmarks.at<double>(r + n) - yp;
    const double* a = warp.alpha.ptr<double>(t);
    const double* b = warp.beta.ptr<double>(t);
    double* c = coefficients.ptr<double>(t);
    c[0] = xp + dxq * a[0] + dxr * b[0];
    c[1] = dxq * a[1] + dxr * b[1];
    c[2] = dxq * a[2] + dxr * b[2];
    c[3] = yp + dyq * a[0] + dyr * b[0];
    c[4] = dyq * a[1] + dyr * b[1];
    c[5] = dyq * a[2] + dyr * b[2];
  }
  cv::Mat mapX(warp.pixelMask.size(), CV_32F), mapY(warp.pixelMask.size(), CV_32F);
  for (int i = 0; i < mapX.rows; ++i)
    for (int j = 0; j < mapX.cols; ++j) {
      if (!warp.pixelMask.at<unsigned char>(i, j)) {
        mapX.at<float>(i, j) = -1;
        mapY.at<float>(i, j) = -1;
        continue;
      }
      const double* c = coefficients.ptr<double>(warp.triangleIdMap.at<int>(i, j));
      const double x = warp.minX + j, y = warp.minY + i;
      mapX.at<float>(i, j) = static_cast<float>(c[0] + c[1] * x + c[2] * y);
      mapY.at<float>(i, j) = static_cast<float>(c[3] + c[4] * x + c[5] * y);
    }
  cv::Mat warped;
  cv::remap(greyDouble, warped, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat vector(warp.NumPixels(), 1, CV_64F);
  int k = 0;
  for (int j = 0; j < warped.cols; ++j)
    for (int i = 0; i < warped.rows; ++i)
      if (warp.pixelMask.at<unsigned char>(i, j)) vector.at<double>(k++) = warped.at<double>(i, j);
  cv::Scalar mean, deviation;
  cv::meanStdDev(vector, mean, deviation);
  return (vector - mean[0]) / (deviation[0] == 0 ? 1.0 : deviation[0]);
}

LogisticValidatorView TrainValidator(const std::vector<LabelledFace>& faces, const std::vector<ShapeFit>& fits,
                                     const ShapeModel& model, double acceptShare, int threads, unsigned seed,
                                     ValidatorReport& report) {
  LogisticValidatorView view;
  view.orientationDegrees = cv::Vec3d(0, 0, 0);
  view.warp = BuildValidatorWarp(model, 46.0);
  const int pixels = view.warp.NumPixels();
  report.numPixels = pixels;
  report.triangles = view.warp.triangulation.rows;
  const int perFace = kGoodPerFace + kBadPerFace;
  const int n = model.Points();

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
        kind = static_cast<int>(unit(random) * 4) % 4;
        const double angle = unit(random) * 2 * CV_PI;
        switch (kind) {
          case 0: {
            const double shift = (0.1 + 0.4 * unit(random)) * width;
            shape = Transformed(labels, 1.0, 0.0, shift * std::cos(angle), shift * std::sin(angle));
            break;
          }
          case 1:
            shape = Transformed(labels, unit(random) < 0.5 ? 0.6 + 0.2 * unit(random) : 1.25 + 0.25 * unit(random), 0, 0, 0);
            break;
          case 2:
            shape = Transformed(labels, 1.0, sign() * (0.26 + 0.26 * unit(random)), 0, 0);
            break;
          default: {
            cv::Mat local = fits[f].local.clone();
            cv::Mat direction(local.size(), CV_64F);
            for (int k = 0; k < local.rows; ++k) direction.at<double>(k) = normal(random);
            direction /= cv::norm(direction);
            const double size = 2.0 + unit(random);
            for (int k = 0; k < local.rows; ++k)
              local.at<double>(k) += size * std::sqrt(direction.rows * 1.0) * direction.at<double>(k) *
                                     std::sqrt(model.eigenvalues.at<double>(k));
            shape = Landmarks2D(model, local, fits[f].pose);
          }
        }
      }
      vectors[f * perFace + s] = FaceVector(view.warp, grey, shape);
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
  view.meanImage = mean.t();
  view.stdImage = deviation.t();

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
  const LinearFit fit = TrainLogistic(features, trainingCount, pixels, labels, 0.05,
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
  for (int k = 0; k < 4; ++k) report.falseAcceptByKind[k] = kindCount[k] ? perKind[k] / kindCount[k] : 0;

  view.layer.create(1, 1 + pixels, CV_64F);
  view.layer.at<double>(0) = fit.bias + shift;
  for (int p = 0; p < pixels; ++p) view.layer.at<double>(1 + p) = fit.weights[p];
  return view;
}

}  // namespace model_builder
