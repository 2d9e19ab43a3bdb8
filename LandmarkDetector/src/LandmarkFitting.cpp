#include "LandmarkDetector/src/LandmarkFitting.h"

#include <exception>
#include <limits>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "parallel/ParallelFor.h"

namespace LandmarkDetector {

namespace {

// The best of the start orientations so far, for the model or one of its parts.
struct Hypothesis {
  double likelihood = 0.0;
  double certainty = 1.0;
  cv::Vec6d pose;
  cv::Mat_<double> shape;
  cv::Mat_<double> landmarks;
  cv::Mat_<double> landmarkLikelihoods;
  bool succeeded = false;

  void Take(const CLNFModel& model, bool ok) {
    likelihood = model.fitLikelihood;
    certainty = model.fitCertainty;
    pose = model.poseParams;
    shape = model.shapeParams.clone();
    landmarks = model.landmarks2D.clone();
    landmarkLikelihoods = model.landmarkLikelihoods.clone();
    succeeded = ok;
  }

  void WriteBack(CLNFModel& model) const {
    model.fitLikelihood = likelihood;
    model.poseParams = pose;
    model.shapeParams = shape;
    model.landmarks2D = landmarks;
    model.landmarkLikelihoods = landmarkLikelihoods;
  }
};

// Set on a copy before its fit: a fit that reaches no patch scale leaves the likelihood as
// it was, and one after the other the start would then show the likelihood of the start
// before it. No fitted likelihood comes near this value (each landmark adds at least log 1e-8).
constexpr double kNotFitted = std::numeric_limits<double>::lowest();

void StartFrom(CLNFModel& model, const cv::Rect_<double>& box, const cv::Vec3d& rotation) {
  model.shapeParams.setTo(0.0);
  for (auto& part : model.partModels) part.shapeParams.setTo(0.0);
  model.shapeModel.InitFromBox(model.poseParams, box, model.shapeParams, rotation);
}

// A kernel table serves its window size from the moment it is built, whatever sigma later
// fits use, so the copies must look up the very tables the model holds.
void ShareKernelTables(const CLNFModel& model, std::vector<CLNFModel>& copies) {
  for (CLNFModel& copy : copies)
    for (const auto& [size, table] : model.kdeCache) copy.kdeCache[size] = table;
}

}  // namespace

std::vector<CLNFModel>& OrientationCopies::For(const CLNFModel& model, size_t count) {
  if (source_ != &model || sourceLandmarks_ != model.NumberOfLandmarks() ||
      sourceModes_ != model.NumberOfModes())
    copies_.clear();
  source_ = &model;
  sourceLandmarks_ = model.NumberOfLandmarks();
  sourceModes_ = model.NumberOfModes();
  while (copies_.size() < count) copies_.emplace_back(model, CLNFModel::FittingOnly{});
  ShareKernelTables(model, copies_);
  return copies_;
}

bool FitLandmarksInBox(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                       const cv::Rect_<double>& box, CLNFModel& model, DetectorParameters& params,
                       OrientationCopies* copies) {
  // A model that lacks a piece cannot place a shape, let alone fit one.
  if (!model.ReadyToFit(params.validateDetections)) return false;

  std::vector<cv::Vec3d> rotations = {cv::Vec3d(0, 0, 0)};
  if (params.tryFiveRotations) {
    rotations = {cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0.5236, 0), cv::Vec3d(0, -0.5236, 0),
                 cv::Vec3d(0.5236, 0, 0), cv::Vec3d(-0.5236, 0, 0)};
  }
  params.activeWindows = params.startWindows;
  const int starts = static_cast<int>(rotations.size());

  Hypothesis best;
  std::vector<Hypothesis> bestParts(model.partModels.size());
  // Part refinement fits the parts inside each start, and their results are compared start by
  // start; that rare road stays one start after the other.
  const bool sideBySide =
      copies != nullptr && starts > 1 && !(params.refineWithParts && !model.partModels.empty());
  if (!sideBySide) {
    for (int r = 0; r < starts; ++r) {
      StartFrom(model, box, rotations[r]);
      const bool ok = model.LocateLandmarks(image, depth, params);
      // Likelihood alone decides, so a later start that fits better but fails validation
      // replaces an earlier one that passed; ties keep the earlier (frontal) start.
      if (r == 0 || model.fitLikelihood > best.likelihood) best.Take(model, ok);
      for (size_t p = 0; p < model.partModels.size(); ++p) {
        const CLNFModel& part = model.partModels[p];
        if (r == 0 || part.fitLikelihood > bestParts[p].likelihood) bestParts[p].Take(part, false);
      }
    }
  } else {
    // The model fits the frontal start, its copies the others; each start reads only the image
    // and writes only its own model.
    std::vector<CLNFModel>& others = copies->For(model, rotations.size() - 1);
    auto fitOf = [&](int r) -> CLNFModel& { return r == 0 ? model : others[r - 1]; };
    std::vector<char> oks(rotations.size(), 0);
    std::vector<std::exception_ptr> errors(rotations.size());
    auto fitStart = [&](int r) {
      CLNFModel& fit = fitOf(r);
      DetectorParameters fitParams = params;
      try {
        StartFrom(fit, box, rotations[r]);
        if (r > 0) fit.fitLikelihood = kNotFitted;
        oks[r] = fit.LocateLandmarks(image, depth, fitParams) ? 1 : 0;
      } catch (...) {
        errors[r] = std::current_exception();
      }
    };
    // On a model's first fit the frontal start runs alone and builds the kernel tables, so that
    // the copies share them instead of each building its own.
    int first = 0;
    if (model.kdeCache.empty()) {
      fitStart(0);
      ShareKernelTables(model, others);
      first = 1;
    }
    // No more threads than OpenCV is given: set to one thread, a plain fit stays plain.
    parallel::parallelFor(
        starts - first, 1,
        [&](long begin, long end) {
          for (long r = first + begin; r < first + end; ++r) fitStart(static_cast<int>(r));
        },
        cv::getNumThreads());
    for (const std::exception_ptr& error : errors)
      if (error) std::rethrow_exception(error);

    for (int r = 0; r < starts; ++r) {
      CLNFModel& fit = fitOf(r);
      // A start that reached no patch scale keeps the likelihoods the start before it left.
      if (r > 0 && fit.fitLikelihood == kNotFitted) {
        const CLNFModel& previous = fitOf(r - 1);
        fit.fitLikelihood = previous.fitLikelihood;
        fit.landmarkLikelihoods = previous.landmarkLikelihoods.clone();
      }
      if (r == 0 || fit.fitLikelihood > best.likelihood) best.Take(fit, oks[r] != 0);
    }
    // Without part refinement no part is fitted, so the parts keep what the first start left.
    for (size_t p = 0; p < model.partModels.size(); ++p)
      bestParts[p].Take(model.partModels[p], false);
    // Tables a copy built for a window size the model lacked are the ones the model would
    // have built itself.
    for (const CLNFModel& copy : others)
      for (const auto& [size, table] : copy.kdeCache) model.kdeCache.emplace(size, table);
  }

  best.WriteBack(model);
  model.detectionSucceeded = best.succeeded;
  // The certainty of the kept start, not of the last one tried, so the model's state is one fit.
  model.fitCertainty = best.certainty;
  for (size_t p = 0; p < model.partModels.size(); ++p) bestParts[p].WriteBack(model.partModels[p]);
  return best.succeeded;
}

bool FitStillImage(const cv::Mat_<uchar>& image, cv::Mat_<float> depth, CLNFModel& model,
                   DetectorParameters& params, OrientationCopies* copies) {
  LoadCascadeIfEmpty(model.haarCascade, model.loadedCascadePath, params.faceDetectorLocation);

  cv::Rect_<double> box(0, 0, 0, 0);
  if (params.faceDetectorKind == 0) {
    PickOneFaceBox(box, image, model.haarCascade, cv::Point(-1, -1));
  }
  if (box.width == 0) return false;
  return FitLandmarksInBox(image, depth, box, model, params, copies);
}

}  // namespace LandmarkDetector
