#include "tools/model_builder/BoxFits.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/objdetect.hpp>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "LandmarkDetector/src/LandmarkFitting.h"
#include "tools/model_builder/ParallelFor.h"
#include "tools/model_builder/TrainingFits.h"

namespace model_builder {

const char* StartBoxGroup(StartBox kind) {
  switch (kind) {
    case StartBox::kCascade:
      return "cascade";
    case StartBox::kSmall:
      return "scaled 0.6";
    case StartBox::kLarge:
      return "scaled 1.6";
    default:
      return "moved";
  }
}

cv::Rect_<double> StartBoxOf(const cv::Rect_<double>& box, StartBox kind) {
  const double step = box.width / 3.0;
  auto scaled = [&](double factor) {
    const double w = box.width * factor, h = box.height * factor;
    return cv::Rect_<double>(box.x + (box.width - w) / 2, box.y + (box.height - h) / 2, w, h);
  };
  switch (kind) {
    case StartBox::kMovedLeft:
      return {box.x - step, box.y, box.width, box.height};
    case StartBox::kMovedRight:
      return {box.x + step, box.y, box.width, box.height};
    case StartBox::kMovedUp:
      return {box.x, box.y - step, box.width, box.height};
    case StartBox::kMovedDown:
      return {box.x, box.y + step, box.width, box.height};
    case StartBox::kSmall:
      return scaled(0.6);
    case StartBox::kLarge:
      return scaled(1.6);
    default:
      return box;
  }
}

std::vector<std::array<BoxFit, kStartBoxCount>> FitFromStartBoxes(
    const std::vector<LabelledFace>& faces, const BoxFitOptions& options) {
  std::vector<std::array<BoxFit, kStartBoxCount>> fits(faces.size());
  LandmarkDetector::CLNFModel loaded;
  loaded.modelPath = options.mainModelPath;
  loaded.cascadePath = options.cascadePath;
  if (!LandmarkDetector::LoadLandmarkModel(loaded)) return fits;
  const int step = std::max(1, options.step);
  const int count = (static_cast<int>(faces.size()) + step - 1) / step;
  // One model per worker; each face's fits depend only on that face, so the result does not
  // depend on how the faces are shared out.
  const int workers = std::max(1, std::min(options.threads, count));
  ParallelFor(workers, workers, [&](int worker) {
    LandmarkDetector::CLNFModel model(loaded);
    cv::CascadeClassifier cascade(options.cascadePath);
    LandmarkDetector::DetectorParameters params;
    params.SetDefaults();
    params.tryFiveRotations = true;
    params.validateDetections = options.validate;
    params.faceDetectorLocation = options.cascadePath;
    for (int k = worker; k < count; k += workers) {
      const size_t f = static_cast<size_t>(k) * step;
      const cv::Mat_<uchar> grey = faces[f].grey;
      cv::Rect_<double> box;
      if (cascade.empty() || !LandmarkDetector::PickOneFaceBox(box, grey, cascade)) continue;
      for (int b = 0; b < kStartBoxCount; ++b) {
        BoxFit& fit = fits[f][b];
        model.Reset();
        fit.accepted = LandmarkDetector::FitLandmarksInBox(
            grey, cv::Mat_<float>(), StartBoxOf(box, static_cast<StartBox>(b)), model, params);
        fit.certainty = model.fitCertainty;
        fit.landmarks = model.landmarks2D.clone();
        fit.rotation = cv::Vec3d(model.poseParams[1], model.poseParams[2], model.poseParams[3]);
        if (fit.landmarks.rows == faces[f].landmarks.rows)
          fit.error = NormalisedError(fit.landmarks, faces[f].landmarks);
        else
          fit.landmarks.release();
      }
    }
  });
  return fits;
}

bool SaveBoxFits(const std::string& path,
                 const std::vector<std::array<BoxFit, kStartBoxCount>>& fits) {
  // One row per fit: whether there is one, then the landmarks (136 values for 68 points).
  int points = 0;
  for (const auto& face : fits)
    for (const BoxFit& fit : face) points = std::max(points, fit.landmarks.rows);
  // The rotations, which pick the validator's view, beside them.
  const int rows = static_cast<int>(fits.size()) * kStartBoxCount;
  cv::Mat table = cv::Mat::zeros(rows, 1 + points, CV_64F),
          rotations = cv::Mat::zeros(rows, 3, CV_64F);
  for (size_t f = 0; f < fits.size(); ++f)
    for (int b = 0; b < kStartBoxCount; ++b) {
      const cv::Mat& landmarks = fits[f][b].landmarks;
      if (landmarks.rows != points || points == 0) continue;
      const int r = static_cast<int>(f) * kStartBoxCount + b;
      cv::Mat row = table.row(r);
      row.at<double>(0) = 1;
      cv::Mat(landmarks.t()).copyTo(row.colRange(1, 1 + points));
      for (int k = 0; k < 3; ++k) rotations.at<double>(r, k) = fits[f][b].rotation[k];
    }
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  if (!storage.isOpened()) return false;
  storage << "fits" << table << "rotations" << rotations;
  return true;
}

std::vector<std::array<BoxFit, kStartBoxCount>> LoadBoxFits(const std::string& path,
                                                            size_t faceCount) {
  cv::Mat table, rotations;
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    if (storage.isOpened()) {
      storage["fits"] >> table;
      storage["rotations"] >> rotations;
    }
  } catch (const cv::Exception&) {
    return {};
  }
  if (table.type() != CV_64F || table.rows != static_cast<int>(faceCount) * kStartBoxCount ||
      table.cols < 2)
    return {};
  std::vector<std::array<BoxFit, kStartBoxCount>> fits(faceCount);
  for (size_t f = 0; f < faceCount; ++f)
    for (int b = 0; b < kStartBoxCount; ++b) {
      const cv::Mat row = table.row(static_cast<int>(f) * kStartBoxCount + b);
      if (row.at<double>(0) != 1) continue;
      fits[f][b].landmarks = cv::Mat(row.colRange(1, row.cols).t()).clone();
      if (rotations.type() == CV_64F && rotations.rows == table.rows && rotations.cols == 3)
        fits[f][b].rotation = rotations.at<cv::Vec3d>(static_cast<int>(f) * kStartBoxCount + b);
    }
  return fits;
}

}  // namespace model_builder
