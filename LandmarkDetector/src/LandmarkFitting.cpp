#include "LandmarkDetector/src/LandmarkFitting.h"

#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"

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

}  // namespace

bool FitLandmarksInBox(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                       const cv::Rect_<double>& box, CLNFModel& model, DetectorParameters& params) {
  // A model that lacks a piece cannot place a shape, let alone fit one.
  if (!model.ReadyToFit(params.validateDetections)) return false;

  std::vector<cv::Vec3d> rotations = {cv::Vec3d(0, 0, 0)};
  if (params.tryFiveRotations) {
    rotations = {cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0.5236, 0), cv::Vec3d(0, -0.5236, 0),
                 cv::Vec3d(0.5236, 0, 0), cv::Vec3d(-0.5236, 0, 0)};
  }
  params.activeWindows = params.startWindows;

  Hypothesis best;
  std::vector<Hypothesis> bestParts(model.partModels.size());
  for (size_t r = 0; r < rotations.size(); ++r) {
    model.shapeParams.setTo(0.0);
    for (auto& part : model.partModels) part.shapeParams.setTo(0.0);
    model.shapeModel.InitFromBox(model.poseParams, box, model.shapeParams, rotations[r]);

    const bool ok = model.LocateLandmarks(image, depth, params);
    // Likelihood alone decides, so a later start that fits better but fails validation
    // replaces an earlier one that passed; ties keep the earlier (frontal) start.
    if (r == 0 || model.fitLikelihood > best.likelihood) best.Take(model, ok);
    for (size_t p = 0; p < model.partModels.size(); ++p) {
      const CLNFModel& part = model.partModels[p];
      if (r == 0 || part.fitLikelihood > bestParts[p].likelihood) bestParts[p].Take(part, false);
    }
  }

  best.WriteBack(model);
  model.detectionSucceeded = best.succeeded;
  // The certainty of the kept start, not of the last one tried, so the model's state is one fit.
  model.fitCertainty = best.certainty;
  for (size_t p = 0; p < model.partModels.size(); ++p) bestParts[p].WriteBack(model.partModels[p]);
  return best.succeeded;
}

bool FitStillImage(const cv::Mat_<uchar>& image, cv::Mat_<float> depth, CLNFModel& model,
                   DetectorParameters& params) {
  LoadCascadeIfEmpty(model.haarCascade, model.loadedCascadePath, params.faceDetectorLocation);

  cv::Rect_<double> box(0, 0, 0, 0);
  if (params.faceDetectorKind == 0) {
    PickOneFaceBox(box, image, model.haarCascade, cv::Point(-1, -1));
  }
  if (box.width == 0) return false;
  return FitLandmarksInBox(image, depth, box, model, params);
}

}  // namespace LandmarkDetector
