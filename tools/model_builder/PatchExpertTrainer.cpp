#include "tools/model_builder/PatchExpertTrainer.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "LandmarkDetector/src/SVR_patch_expert.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/LinearLearner.h"
#include "tools/model_builder/ParallelFor.h"

namespace model_builder {
namespace {

int patchSide = 11;        // side of the experts' patches, reference pixels
constexpr int kReach = 9;  // largest negative offset, reference pixels
int areaSide = patchSide + 2 * kReach;
constexpr int kNearNegatives = 3;  // offsets 2..4 per area
constexpr int kFarNegatives = 3;   // offsets 5..kReach per area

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
  const float c = static_cast<float>(scale * std::cos(angle)),
              s = static_cast<float>(scale * std::sin(angle));
  return b * cv::Matx22f(c, -s, s, c);
}

struct Calibration {
  double within1 = 0, meanOffset = 0;
};

// What the expert of `type` correlates with: the z-scored area (type 0) or its squared
// gradient magnitude (type 1), each as the detector prepares it.
cv::Mat Prepared(const cv::Mat& area, int type) {
  cv::Mat out = area.clone();
  ZScore(out);
  if (type == 0) return out;
  cv::Mat gradient;
  LandmarkDetector::PatchGradient(area, gradient);
  return gradient;
}

int trainingSamplesPerLandmark = 0;
int areasPerFace = 2;     // training areas sampled around each labelled point
int inwardNegatives = 0;  // extra negatives per area on the side of the face's centre
const std::vector<char>* firstView = nullptr;  // whose sample count the report gives
const std::vector<std::vector<cv::Mat>>* driftFits = nullptr;  // where fits of models ended
int driftCopies = 0;

// The offset, in the area's reference pixels, of where the drift fit put `landmark` from the
// area's centre (the labelled point moved by the jitter); (0, 0) when there is no fit or it lies
// nearer than 2 or further than the area reaches.
cv::Point DriftOffset(const cv::Mat& fitted, int landmark, const cv::Mat& labels,
                      const cv::Matx22f& toImage, double jitterX, double jitterY) {
  if (fitted.rows != labels.rows) return {0, 0};
  const int n = labels.rows / 2;
  const double ix = fitted.at<double>(landmark) - labels.at<double>(landmark);
  const double iy = fitted.at<double>(landmark + n) - labels.at<double>(landmark + n);
  // A similarity's inverse is its transpose over its determinant.
  const double det = toImage(0, 0) * toImage(1, 1) - toImage(0, 1) * toImage(1, 0);
  if (!(det > 0)) return {0, 0};
  const double rx = (toImage(0, 0) * ix + toImage(1, 0) * iy) / det - jitterX;
  const double ry = (toImage(0, 1) * ix + toImage(1, 1) * iy) / det - jitterY;
  const cv::Point d(static_cast<int>(std::lround(rx)), static_cast<int>(std::lround(ry)));
  const int reach = std::max(std::abs(d.x), std::abs(d.y));
  if (reach < 2 || reach > kReach) return {0, 0};
  return d;
}

}  // namespace

std::vector<std::vector<char>> ViewMembership(const std::vector<LabelledFace>& faces,
                                              const std::vector<ShapeFit>& fits,
                                              const std::vector<double>& viewYawsDegrees,
                                              PatchScaleReport& report) {
  const int views = static_cast<int>(viewYawsDegrees.size());
  std::vector<std::vector<char>> inView(views, std::vector<char>(faces.size(), 1));
  for (int v = 0; v < views; ++v) {
    if (views == 1) break;
    int count = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
      inView[v][f] = std::abs(fits[f].pose[2] * 180.0 / CV_PI - viewYawsDegrees[v]) <= 20.0;
      count += inView[v][f];
    }
    if (count < 600) std::fill(inView[v].begin(), inView[v].end(), 1);
    report.facesPerView.push_back(count);
  }
  return inView;
}

namespace {

// A negative offset of 2 to 4 reference pixels from the point towards the centre of its face:
// coarse experts whose windows reach into the face respond more on that side, and the fit
// then shrinks a correct shape.
cv::Point InwardOffset(const cv::Mat& landmarks, int landmark, const cv::Matx22f& toImage,
                       double distance) {
  const int n = landmarks.rows / 2;
  const double towardsX = cv::mean(landmarks.rowRange(0, n))[0] - landmarks.at<double>(landmark);
  const double towardsY =
      cv::mean(landmarks.rowRange(n, 2 * n))[0] - landmarks.at<double>(landmark + n);
  // The image direction taken into the reference frame: the inverse of a similarity is its
  // transpose over its determinant, and only the direction counts.
  const double rx = toImage(0, 0) * towardsX + toImage(1, 0) * towardsY;
  const double ry = toImage(0, 1) * towardsX + toImage(1, 1) * towardsY;
  const double length = std::hypot(rx, ry);
  if (length == 0) return {static_cast<int>(std::lround(distance)), 0};
  return {static_cast<int>(std::lround(distance * rx / length)),
          static_cast<int>(std::lround(distance * ry / length))};
}

// One expert to train: its landmark and kind, the fit's window, the learner's regularisation,
// and whether the drift negatives take part.
struct ExpertTask {
  int landmark = 0;
  int type = 0;
  bool precision = false;
  int window = 0;
  double c = 1;
  bool drift = true;
};

// One linear expert of `type` for a landmark: logistic regression on normalised patches at and
// around the labelled point, then Platt calibration of its normalised correlation over whole
// held-out windows, computed by the detector's own response code.
// A precision expert is an intensity expert that only learns to tell the point from its
// immediate neighbours, which sharpens the product of a group's responses at the peak.
LandmarkDetector::SVRPatchExpert TrainExpert(const std::vector<LabelledFace>& faces,
                                             const std::vector<cv::Matx22f>& toImage,
                                             const ExpertTask& task, std::mt19937& random,
                                             const std::vector<char>& inView) {
  const int landmark = task.landmark, type = task.type, window = task.window;
  const bool precision = task.precision;
  const double c = task.c;
  const int n = faces.front().landmarks.rows / 2;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<float> features;
  std::vector<unsigned char> labels;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (HeldOut(f) || !inView[f]) continue;
    const double x = faces[f].landmarks.at<double>(landmark),
                 y = faces[f].landmarks.at<double>(landmark + n);
    for (int a = 0; a < areasPerFace; ++a) {
      // Small rotation and scale jitter stands in for the imperfect frame of a real fit.
      const cv::Matx22f b =
          Rotated(toImage[f], (unit(random) - 0.5) * 0.17, 0.95 + 0.1 * unit(random));
      const double jitter = precision ? 0.5 : 1.0;
      const double jx = (unit(random) - 0.5) * jitter, jy = (unit(random) - 0.5) * jitter;
      const cv::Mat area = Prepared(SampleArea(faces[f].grey, b, x + b(0, 0) * jx + b(0, 1) * jy,
                                               y + b(1, 0) * jx + b(1, 1) * jy, areaSide, areaSide),
                                    type);
      AppendFeature(area(cv::Rect(kReach, kReach, patchSide, patchSide)), features);
      labels.push_back(1);
      for (int k = 0; k < kNearNegatives + kFarNegatives; ++k) {
        int lo = k < kNearNegatives ? 2 : 5, hi = k < kNearNegatives ? 4 : kReach - 1;
        if (precision) lo = 1, hi = 2;
        int dx = 0, dy = 0;
        do {
          dx = static_cast<int>(std::floor(unit(random) * (2 * hi + 1))) - hi;
          dy = static_cast<int>(std::floor(unit(random) * (2 * hi + 1))) - hi;
        } while (std::max(std::abs(dx), std::abs(dy)) < lo);
        AppendFeature(area(cv::Rect(kReach + dx, kReach + dy, patchSide, patchSide)), features);
        labels.push_back(0);
      }
      for (size_t set = 0;
           driftFits != nullptr && task.drift && !precision && set < driftFits->size(); ++set) {
        if (f >= (*driftFits)[set].size()) continue;
        const cv::Point drift =
            DriftOffset((*driftFits)[set][f], landmark, faces[f].landmarks, b, jx, jy);
        for (int k = 0; k < driftCopies && drift != cv::Point(0, 0); ++k) {
          AppendFeature(area(cv::Rect(kReach + drift.x, kReach + drift.y, patchSide, patchSide)),
                        features);
          labels.push_back(0);
        }
      }
      for (int k = 0; k < inwardNegatives && !precision; ++k) {
        const cv::Point d = InwardOffset(faces[f].landmarks, landmark, b, 2.0 + 2.0 * unit(random));
        if (d == cv::Point(0, 0)) continue;
        AppendFeature(area(cv::Rect(kReach + d.x, kReach + d.y, patchSide, patchSide)), features);
        labels.push_back(0);
      }
    }
  }
  const int rows = static_cast<int>(labels.size());
  if (landmark == 0 && type == 0 && !precision && &inView == firstView)
    trainingSamplesPerLandmark = rows;
  const int negativesPerArea = kNearNegatives + kFarNegatives + (precision ? 0 : inwardNegatives);
  const LinearFit fit = TrainLogistic(features, rows, patchSide * patchSide, labels, c,
                                      static_cast<double>(negativesPerArea));
  LandmarkDetector::SVRPatchExpert expert;
  expert.type = type;
  expert.scaling = 1.0;
  expert.bias = 0.0;
  expert.confidence = 1.0;
  expert.weights.create(patchSide, patchSide, CV_32F);
  for (int k = 0; k < patchSide * patchSide; ++k)
    expert.weights.at<float>(k / patchSide, k % patchSide) = static_cast<float>(fit.weights[k]);

  const int half = (window - 1) / 2;
  std::vector<float> scores;
  std::vector<unsigned char> targets;
  for (size_t f = 0; f < faces.size(); ++f) {
    if (!HeldOut(f) || !inView[f]) continue;
    const double x = faces[f].landmarks.at<double>(landmark),
                 y = faces[f].landmarks.at<double>(landmark + n);
    const cv::Mat area =
        SampleArea(faces[f].grey, toImage[f], x, y, window + patchSide - 1, window + patchSide - 1);
    // With a unit logistic the detector's response gives back the raw correlation.
    cv::Mat response;
    expert.ComputeResponse(area, response);
    for (int r = 0; r < window; ++r)
      for (int col = 0; col < window; ++col) {
        const double p =
            std::clamp(static_cast<double>(response.at<float>(r, col)), 1e-12, 1 - 1e-12);
        scores.push_back(static_cast<float>(std::log(p / (1 - p))));
        targets.push_back(r == half && col == half);
      }
  }
  const LinearFit platt =
      TrainLogistic(scores, static_cast<int>(targets.size()), 1, targets, 100.0, 1.0);
  expert.scaling = platt.weights[0];
  expert.bias = platt.bias;
  // Held-out correlation between the calibrated response and the target.
  double sr = 0, st = 0, srr = 0, stt = 0, srt = 0;
  for (size_t k = 0; k < scores.size(); ++k) {
    const double r = 1.0 / (1.0 + std::exp(-(expert.scaling * scores[k] + expert.bias))),
                 t = targets[k];
    sr += r;
    st += t;
    srr += r * r;
    stt += t * t;
    srt += r * t;
  }
  const double count = static_cast<double>(scores.size());
  const double cov = srt / count - sr * st / (count * count);
  const double var =
      (srr / count - sr * sr / (count * count)) * (stt / count - st * st / (count * count));
  expert.confidence = var > 0 ? cov / std::sqrt(var) : 1.0;
  return expert;
}

}  // namespace

ModelWriters::SvrPatchScale TrainSvrScale(const std::vector<LabelledFace>& faces,
                                          const std::vector<ShapeFit>& fits,
                                          const LandmarkDetector::PDM& pdm, double patchScaling,
                                          int window, int threads, unsigned seed, double c,
                                          bool gradientExperts, bool precisionExperts,
                                          const std::vector<double>& viewYawsDegrees,
                                          PatchScaleReport& report) {
  const int n = pdm.NumberOfPoints();
  // Reference-to-image similarity of every face, exactly as the fit forms it at the labels.
  std::vector<cv::Matx22f> toImage(faces.size());
  ParallelFor(static_cast<int>(faces.size()), threads, [&](int f) {
    toImage[f] = ReferenceToImage(pdm, fits[f], faces[f].landmarks, patchScaling);
  });

  const int views = static_cast<int>(viewYawsDegrees.size());
  const std::vector<std::vector<char>> inView =
      ViewMembership(faces, fits, viewYawsDegrees, report);

  ModelWriters::SvrPatchScale file;
  file.patchScaling = patchScaling;
  for (double yaw : viewYawsDegrees) {
    file.viewCentres.push_back(cv::Vec3d(0, yaw * CV_PI / 180.0, 0));
    file.visibilities.push_back(cv::Mat::ones(n, 1, CV_32S));
  }
  file.experts.assign(views, std::vector<LandmarkDetector::SVRPatchExpertGroup>(n));
  firstView = &inView[0];
  std::vector<Calibration> calibrations(n);
  std::vector<double> floors(n, 0.0);

  ParallelFor(n * views, threads, [&](int task) {
    const int landmark = task % n, view = task / n;
    LandmarkDetector::SVRPatchExpertGroup group;
    group.width = patchSide;
    group.height = patchSide;
    // Roles: 0 intensity, 1 gradient, 2 precision (intensity against the nearest offsets).
    for (int role = 0; role < 3; ++role) {
      if ((role == 1 && !gradientExperts) || (role == 2 && !precisionExperts)) continue;
      const unsigned seedOfRole = seed * 7919u + static_cast<unsigned>(patchScaling * 1000) * 131u +
                                  landmark * 2u + role + (role == 2 ? 1000003u : 0u) +
                                  static_cast<unsigned>(view) * 7777777u;
      std::mt19937 random(seedOfRole);
      ExpertTask job{landmark, role == 1 ? 1 : 0, role == 2, window, c, true};
      LandmarkDetector::SVRPatchExpert expert =
          TrainExpert(faces, toImage, job, random, inView[view]);
      // Drift negatives can outweigh what tells a point from its surroundings: an intensity
      // expert that then no longer rises towards the truth on held-out faces is trained without
      // them.
      if (role == 0 && !(expert.scaling > 0) && driftCopies > 0) {
        job.drift = false;
        random.seed(seedOfRole);
        expert = TrainExpert(faces, toImage, job, random, inView[view]);
      }
      // An extra template that does not rise towards the truth on held-out faces only adds
      // noise to the product; the intensity expert then answers without it.
      if (role == 0 || expert.scaling > 0) group.experts.push_back(std::move(expert));
    }
    for (auto& e : group.experts) e.weightSpectra.clear();
    if (view == 0) {
      // Held-out peaks of the first view's responses, as the fit computes them.
      const int half = (window - 1) / 2;
      int within1 = 0, maps = 0;
      double offsetSum = 0, floorSum = 0;
      for (size_t f = 0; f < faces.size(); ++f) {
        if (!HeldOut(f) || !inView[0][f]) continue;
        const double x = faces[f].landmarks.at<double>(landmark),
                     y = faces[f].landmarks.at<double>(landmark + n);
        cv::Mat area = SampleArea(faces[f].grey, toImage[f], x, y, window + patchSide - 1,
                                  window + patchSide - 1);
        cv::Mat response;
        group.ComputeResponse(area, response);
        cv::Point peak;
        double peakValue = 0;
        cv::minMaxLoc(response, nullptr, &peakValue, nullptr, &peak);
        const double offset = std::hypot(peak.x - half, peak.y - half);
        offsetSum += offset;
        within1 += offset <= 1.0 + 1e-9;
        floorSum += peakValue > 0 ? cv::mean(response)[0] / peakValue : 1.0;
        ++maps;
      }
      floors[landmark] = maps ? floorSum / maps : 0;
      calibrations[landmark].within1 = maps ? static_cast<double>(within1) / maps : 0;
      calibrations[landmark].meanOffset = maps ? offsetSum / maps : 0;
      for (auto& e : group.experts) e.weightSpectra.clear();
    }
    file.experts[view][landmark] = group;
  });
  report.trainingSamples = trainingSamplesPerLandmark;

  report.patchScaling = patchScaling;
  report.window = window;
  for (int i = 0; i < n; ++i) {
    report.peakWithin1px += calibrations[i].within1 / n;
    report.meanPeakOffset += calibrations[i].meanOffset / n;
    report.floorRatio += floors[i] / n;
  }
  return file;
}

void SetPatchSize(int side) {
  patchSide = std::max(3, side | 1);
  areaSide = patchSide + 2 * kReach;
}

void SetAreasPerFace(int areas) { areasPerFace = std::max(1, areas); }

void SetInwardNegatives(int count) { inwardNegatives = std::max(0, count); }

void SetDriftNegatives(const std::vector<std::vector<cv::Mat>>* fitted, int copies) {
  driftFits = fitted;
  driftCopies = fitted == nullptr ? 0 : std::max(0, copies);
}

}  // namespace model_builder
