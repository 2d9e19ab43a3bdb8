#include "tools/model_builder/PatchExpertTrainer.h"

#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/LinearLearner.h"
#include "tools/model_builder/ParallelFor.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

namespace model_builder {
namespace {

constexpr int kPatch = 11;
constexpr int kReach = 9;  // largest negative offset, reference pixels
constexpr int kAreaSize = kPatch + 2 * kReach;
constexpr int kAreasPerFace = 2;
constexpr int kNearNegatives = 3;  // offsets 2..4 per area
constexpr int kFarNegatives = 3;   // offsets 5..kReach per area

bool HeldOut(size_t face) { return (face / 2) % 5 == 4; }

// The detector z-scores the whole area before correlating.
void ZScore(cv::Mat& area) {
  cv::Scalar mean, deviation;
  cv::meanStdDev(area, mean, deviation);
  const double s = deviation[0] == 0 ? 1.0 : deviation[0];
  area = (area - mean[0]) / s;
}

// Zero-mean, unit-norm copy of a patch: what normalised correlation sees of each window.
void AppendFeature(const cv::Mat& patch, std::vector<float>& features) {
  cv::Mat p = patch.clone();
  p -= cv::mean(p)[0];
  const double norm = cv::norm(p);
  if (norm > 0) p /= norm;
  for (int r = 0; r < p.rows; ++r)
    for (int c = 0; c < p.cols; ++c) features.push_back(p.at<float>(r, c));
}

cv::Matx22f Rotated(const cv::Matx22f& b, double angle, double scale) {
  const float c = static_cast<float>(scale * std::cos(angle)), s = static_cast<float>(scale * std::sin(angle));
  return b * cv::Matx22f(c, -s, s, c);
}

struct Calibration {
  double scaling = 1, bias = 0, confidence = 1, within1 = 0, meanOffset = 0;
};

}  // namespace

SvrPatchFile TrainSvrScale(const std::vector<LabelledFace>& faces, const std::vector<ShapeFit>& fits,
                           const ShapeModel& model, double patchScaling, int window, int threads,
                           unsigned seed, PatchScaleReport& report) {
  const int n = model.Points();
  // Reference-to-image similarity of every face, exactly as the fit forms it at the labels.
  std::vector<cv::Matx22f> toImage(faces.size());
  ParallelFor(static_cast<int>(faces.size()), threads, [&](int f) {
    const cv::Mat reference = Landmarks2D(model, fits[f].local, Pose{patchScaling, 0, 0, 0, 0, 0});
    const cv::Matx22d a = SimilarityBetweenShapes(PointRows(faces[f].landmarks), PointRows(reference));
    const double det = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
    toImage[f] = det == 0 ? cv::Matx22f::zeros()
                          : cv::Matx22f(static_cast<float>(a(1, 1) / det), static_cast<float>(-a(0, 1) / det),
                                        static_cast<float>(-a(1, 0) / det), static_cast<float>(a(0, 0) / det));
  });

  SvrPatchFile file;
  file.patchScaling = patchScaling;
  file.viewCentresDegrees = {cv::Vec3d(0, 0, 0)};
  file.visibilities = {cv::Mat::ones(n, 1, CV_32S)};
  file.experts.assign(1, std::vector<std::vector<SvrExpert>>(n));
  std::vector<Calibration> calibrations(n);

  ParallelFor(n, threads, [&](int landmark) {
    std::mt19937 random(seed * 7919u + static_cast<unsigned>(patchScaling * 1000) * 131u + landmark);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> features;
    std::vector<unsigned char> labels;
    for (size_t f = 0; f < faces.size(); ++f) {
      if (HeldOut(f)) continue;
      const double x = faces[f].landmarks.at<double>(landmark), y = faces[f].landmarks.at<double>(landmark + n);
      for (int a = 0; a < kAreasPerFace; ++a) {
        // Small rotation and scale jitter stands in for the imperfect frame of a real fit.
        const cv::Matx22f b = Rotated(toImage[f], (unit(random) - 0.5) * 0.17, 0.95 + 0.1 * unit(random));
        const double jx = unit(random) - 0.5, jy = unit(random) - 0.5;
        cv::Mat area = SampleArea(faces[f].grey, b, x + b(0, 0) * jx + b(0, 1) * jy,
                                  y + b(1, 0) * jx + b(1, 1) * jy, kAreaSize, kAreaSize);
        ZScore(area);
        AppendFeature(area(cv::Rect(kReach, kReach, kPatch, kPatch)), features);
        labels.push_back(1);
        for (int k = 0; k < kNearNegatives + kFarNegatives; ++k) {
          const int lo = k < kNearNegatives ? 2 : 5, hi = k < kNearNegatives ? 4 : kReach;
          int dx = 0, dy = 0;
          do {
            dx = static_cast<int>(std::floor(unit(random) * (2 * hi + 1))) - hi;
            dy = static_cast<int>(std::floor(unit(random) * (2 * hi + 1))) - hi;
          } while (std::max(std::abs(dx), std::abs(dy)) < lo);
          AppendFeature(area(cv::Rect(kReach + dx, kReach + dy, kPatch, kPatch)), features);
          labels.push_back(0);
        }
      }
    }
    const int rows = static_cast<int>(labels.size());
    const LinearFit fit = TrainLogistic(features, rows, kPatch * kPatch, labels, 1.0,
                                        static_cast<double>(kNearNegatives + kFarNegatives));
    cv::Mat weights(kPatch, kPatch, CV_32F);
    for (int k = 0; k < kPatch * kPatch; ++k) weights.at<float>(k / kPatch, k % kPatch) = static_cast<float>(fit.weights[k]);

    // Platt calibration of the normalised correlation over whole held-out windows, as the fit
    // will compute it, with the truth at the window centre.
    const int half = (window - 1) / 2;
    std::vector<float> scores;
    std::vector<unsigned char> targets;
    int within1 = 0, maps = 0;
    double offsetSum = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
      if (!HeldOut(f)) continue;
      const double x = faces[f].landmarks.at<double>(landmark), y = faces[f].landmarks.at<double>(landmark + n);
      cv::Mat area = SampleArea(faces[f].grey, toImage[f], x, y, window + kPatch - 1, window + kPatch - 1);
      ZScore(area);
      cv::Mat response;
      cv::matchTemplate(area, weights, response, cv::TM_CCOEFF_NORMED);
      cv::Point peak;
      cv::minMaxLoc(response, nullptr, nullptr, nullptr, &peak);
      const double offset = std::hypot(peak.x - half, peak.y - half);
      offsetSum += offset;
      within1 += offset <= 1.0 + 1e-9;
      ++maps;
      for (int r = 0; r < window; ++r)
        for (int c = 0; c < window; ++c) {
          scores.push_back(response.at<float>(r, c));
          targets.push_back(r == half && c == half);
        }
    }
    const LinearFit platt = TrainLogistic(scores, static_cast<int>(targets.size()), 1, targets, 100.0, 1.0);
    Calibration& cal = calibrations[landmark];
    cal.scaling = platt.weights[0];
    cal.bias = platt.bias;
    cal.within1 = maps ? static_cast<double>(within1) / maps : 0;
    cal.meanOffset = maps ? offsetSum / maps : 0;
    // Held-out correlation between the calibrated response and the target.
    double sr = 0, st = 0, srr = 0, stt = 0, srt = 0;
    for (size_t k = 0; k < scores.size(); ++k) {
      const double r = 1.0 / (1.0 + std::exp(-(cal.scaling * scores[k] + cal.bias))), t = targets[k];
      sr += r; st += t; srr += r * r; stt += t * t; srt += r * t;
    }
    const double count = static_cast<double>(scores.size());
    const double cov = srt / count - sr * st / (count * count);
    const double var = (srr / count - sr * sr / (count * count)) * (stt / count - st * st / (count * count));
    cal.confidence = var > 0 ? cov / std::sqrt(var) : 1.0;

    SvrExpert expert;
    expert.type = 0;
    expert.confidence = cal.confidence;
    expert.scaling = cal.scaling;
    expert.bias = cal.bias;
    expert.weights = weights;
    file.experts[0][landmark] = {expert};
    if (landmark == 0) report.trainingSamples = rows;
  });

  report.patchScaling = patchScaling;
  report.window = window;
  for (const auto& c : calibrations) {
    report.peakWithin1px += c.within1 / n;
    report.meanPeakOffset += c.meanOffset / n;
  }
  return file;
}

}  // namespace model_builder
