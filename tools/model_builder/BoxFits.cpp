/*
 * Fits the landmark model to labelled faces from several start boxes derived from the box the
 * cascade finds, and keeps the results in an OpenCV storage file. Both public fitting functions
 * run through FitFromBoxes and differ in the function that turns the cascade box and a box number
 * into a start box. The fixed seven-box form is a copy of the general per-face table. Saving and
 * loading share one layout, row = face * boxCount + box, so SaveFitTable and LoadFitTable must be
 * changed together.
 */
#include "tools/model_builder/BoxFits.h"

#include <functional>
#include <opencv2/core/persistence.hpp>
#include <opencv2/objdetect.hpp>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "LandmarkDetector/src/LandmarkFitting.h"
#include "tools/model_builder/ParallelFor.h"
#include "tools/model_builder/TrainingFits.h"

namespace model_builder {

// The four moves share the default label, so statistics keyed by this string pool them into one
// group.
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
  // A third of the width serves for vertical moves too, whatever the height. A 90 x 120 box at y =
  // 20 moved up lands at y = -10, since nothing here clips to the image.
  const double step = box.width / 3.0;
  // Half of the lost or gained size goes to either side, which keeps the centre. At width 100,
  // factor 0.6 moves x by +20 and factor 1.6 moves it by -30.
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

cv::Rect_<double> ChangedBox(const cv::Rect_<double>& box, const BoxChange& change) {
  const double w = box.width * change.scale, h = box.height * change.scale;
  // Both shifts are measured in widths, dy included. For a box (0, 0, 100, 120) with dx = dy = 0.1
  // and scale 2 the centre goes from (50, 60) to (60, 70), and the result is (-40, -50, 200, 240).
  const double cx = box.x + box.width * (0.5 + change.dx),
               cy = box.y + box.height / 2 + box.width * change.dy;
  return {cx - w / 2, cy - h / 2, w, h};
}

namespace {

// Per face (every `step`-th, others left empty), `boxCount` fits, fit b started from
// boxOf(cascade box, b).
std::vector<std::vector<BoxFit>> FitFromBoxes(
    const std::vector<LabelledFace>& faces, const BoxFitOptions& options, int boxCount,
    const std::function<cv::Rect_<double>(const cv::Rect_<double>&, int)>& boxOf) {
  // The table has its full size before anything can fail, so a model that does not load still
  // gives one entry per face and box, with empty landmarks.
  std::vector<std::vector<BoxFit>> fits(faces.size(), std::vector<BoxFit>(boxCount));
  LandmarkDetector::CLNFModel loaded;
  loaded.modelPath = options.mainModelPath;
  loaded.cascadePath = options.cascadePath;
  if (!LandmarkDetector::LoadLandmarkModel(loaded)) return fits;
  const int step = std::max(1, options.step);
  // Rounds up so that the last partial stride is counted: 10 faces with step 3 give 4, namely
  // faces 0, 3, 6 and 9.
  const int count = (static_cast<int>(faces.size()) + step - 1) / step;
  // One model per worker; each face's fits depend only on that face, so the result does not
  // depend on how the faces are shared out.
  const int workers = std::max(1, std::min(options.threads, count));
  // The number of tasks equals the number of workers, so a task keeps its own model and classifier
  // for its whole share and no fitting state is shared between threads.
  ParallelFor(workers, workers, [&](int worker) {
    LandmarkDetector::CLNFModel model(loaded);
    cv::CascadeClassifier cascade(options.cascadePath);
    LandmarkDetector::DetectorParameters params;
    params.SetDefaults();
    params.tryFiveRotations = true;
    params.validateDetections = options.validate;
    params.faceDetectorLocation = options.cascadePath;
    // Workers take interleaved faces: of 4 workers, worker 1 takes k = 1, 5, 9 and so on. No two
    // reach the same f, so writing into `fits` needs no lock.
    for (int k = worker; k < count; k += workers) {
      const size_t f = static_cast<size_t>(k) * step;
      const cv::Mat_<uchar> grey = faces[f].grey;
      cv::Rect_<double> box;
      // A face skipped here keeps its default fits. Tell them by their empty landmarks, because a
      // certainty of 0 alone does not show that nothing was scored.
      if (cascade.empty() || !LandmarkDetector::PickOneFaceBox(box, grey, cascade)) continue;
      for (int b = 0; b < boxCount; ++b) {
        BoxFit& fit = fits[f][b];
        // The model is reused for the next box, so it is reset first; otherwise a fit could depend
        // on the one before it.
        model.Reset();
        fit.accepted = LandmarkDetector::FitLandmarksInBox(grey, cv::Mat_<float>(), boxOf(box, b),
                                                           model, params);
        fit.certainty = model.fitCertainty;
        // Without the clone the stored matrix would share its buffer with the model, which the
        // next fit works on.
        fit.landmarks = model.landmarks2D.clone();
        fit.rotation = cv::Vec3d(model.poseParams[1], model.poseParams[2], model.poseParams[3]);
        // The error needs matching point counts. On a mismatch the landmarks are dropped, which
        // makes SaveFitTable treat the fit as absent, while `accepted` and `certainty` stay as
        // set.
        if (fit.landmarks.rows == faces[f].landmarks.rows)
          fit.error = NormalisedError(fit.landmarks, faces[f].landmarks);
        else
          fit.landmarks.release();
      }
    }
  });
  return fits;
}

// An empty table gives an empty result, which is how LoadBoxFits passes on a file that was
// refused.
std::vector<std::array<BoxFit, kStartBoxCount>> AsStartBoxFits(
    const std::vector<std::vector<BoxFit>>& table) {
  std::vector<std::array<BoxFit, kStartBoxCount>> fits(table.size());
  for (size_t f = 0; f < table.size(); ++f)
    for (int b = 0; b < kStartBoxCount && b < static_cast<int>(table[f].size()); ++b)
      fits[f][b] = table[f][b];
  return fits;
}

}  // namespace

std::vector<std::array<BoxFit, kStartBoxCount>> FitFromStartBoxes(
    const std::vector<LabelledFace>& faces, const BoxFitOptions& options) {
  return AsStartBoxFits(
      FitFromBoxes(faces, options, kStartBoxCount, [](const cv::Rect_<double>& box, int b) {
        // The enum's order is thus also the order of the rows in a saved file. LoadBoxFits has no
        // box list to compare, so reordering the enum would silently mislabel files already
        // written.
        return StartBoxOf(box, static_cast<StartBox>(b));
      }));
}

std::vector<std::vector<BoxFit>> FitFromChangedBoxes(const std::vector<LabelledFace>& faces,
                                                     const BoxFitOptions& options,
                                                     const std::vector<BoxChange>& changes) {
  return FitFromBoxes(
      faces, options, static_cast<int>(changes.size()),
      [&](const cv::Rect_<double>& box, int b) { return ChangedBox(box, changes[b]); });
}

namespace {

// One row per fit: whether there is one, then the landmarks (136 values for 68 points); the
// rotations, which pick the validator's view, beside them, and `boxes` describing the start
// boxes when they are not the seven.
bool SaveFitTable(const std::string& path, const std::vector<std::vector<BoxFit>>& fits,
                  int boxCount, const cv::Mat& boxes) {
  // The largest point vector sets the table's width. If no fit has landmarks the table is left
  // with the flag column alone, which LoadFitTable refuses.
  int points = 0;
  for (const auto& face : fits)
    for (const BoxFit& fit : face) points = std::max(points, fit.landmarks.rows);
  const int rows = static_cast<int>(fits.size()) * boxCount;
  cv::Mat table = cv::Mat::zeros(rows, 1 + points, CV_64F),
          rotations = cv::Mat::zeros(rows, 3, CV_64F);
  for (size_t f = 0; f < fits.size(); ++f)
    for (int b = 0; b < boxCount && b < static_cast<int>(fits[f].size()); ++b) {
      const cv::Mat& landmarks = fits[f][b].landmarks;
      // Such a fit keeps its row of zeros, so the flag reads 0 and later rows still belong to the
      // right face and box.
      if (landmarks.rows != points || points == 0) continue;
      // With 7 boxes, face 2 and box 3 go to row 17.
      const int r = static_cast<int>(f) * boxCount + b;
      cv::Mat row = table.row(r);
      row.at<double>(0) = 1;
      // The slice is a header onto `table`, so the copy lands there; the landmarks must be doubles
      // to fit it.
      cv::Mat(landmarks.t()).copyTo(row.colRange(1, 1 + points));
      for (int k = 0; k < 3; ++k) rotations.at<double>(r, k) = fits[f][b].rotation[k];
    }
  cv::FileStorage storage(path, cv::FileStorage::WRITE);
  if (!storage.isOpened()) return false;
  storage << "fits" << table << "rotations" << rotations;
  // The key is left out for the seven fixed boxes, and the loader then reads an empty matrix that
  // matches its own empty `boxes`.
  if (!boxes.empty()) storage << "boxes" << boxes;
  return true;
}

std::vector<std::vector<BoxFit>> LoadFitTable(const std::string& path, size_t faceCount,
                                              int boxCount, const cv::Mat& boxes) {
  cv::Mat table, rotations, storedBoxes;
  // A file OpenCV cannot parse throws and counts as no file. One that does not open leaves `table`
  // empty, and the type check below refuses it.
  try {
    cv::FileStorage storage(path, cv::FileStorage::READ);
    if (storage.isOpened()) {
      storage["fits"] >> table;
      storage["rotations"] >> rotations;
      storage["boxes"] >> storedBoxes;
    }
  } catch (const cv::Exception&) {
    return {};
  }
  if (table.type() != CV_64F || table.rows != static_cast<int>(faceCount) * boxCount ||
      table.cols < 2)
    return {};
  // The comparison is exact and follows the list's order: a changed, added or reordered box makes
  // the stored fits unusable for this request.
  if (boxes.size() != storedBoxes.size() ||
      (!boxes.empty() && (storedBoxes.type() != boxes.type() || cv::norm(boxes, storedBoxes) > 0)))
    return {};
  // Only landmarks and rotation come back. Error, accepted and certainty are not in the file and
  // keep their defaults, so callers must work them out again.
  std::vector<std::vector<BoxFit>> fits(faceCount, std::vector<BoxFit>(boxCount));
  for (size_t f = 0; f < faceCount; ++f)
    for (int b = 0; b < boxCount; ++b) {
      const int r = static_cast<int>(f) * boxCount + b;
      const cv::Mat row = table.row(r);
      if (row.at<double>(0) != 1) continue;
      fits[f][b].landmarks = cv::Mat(row.colRange(1, row.cols).t()).clone();
      // Rotations are optional: without a matching table the landmarks still load and the rotation
      // stays zero.
      if (rotations.type() == CV_64F && rotations.rows == table.rows && rotations.cols == 3)
        fits[f][b].rotation = rotations.at<cv::Vec3d>(r);
    }
  return fits;
}

cv::Mat BoxTable(const std::vector<BoxChange>& changes) {
  cv::Mat boxes(static_cast<int>(changes.size()), 3, CV_64F);
  for (int b = 0; b < boxes.rows; ++b)
    boxes.at<cv::Vec3d>(b) = cv::Vec3d(changes[b].dx, changes[b].dy, changes[b].scale);
  return boxes;
}

}  // namespace

bool SaveBoxFits(const std::string& path,
                 const std::vector<std::array<BoxFit, kStartBoxCount>>& fits) {
  std::vector<std::vector<BoxFit>> table(fits.size());
  for (size_t f = 0; f < fits.size(); ++f) table[f].assign(fits[f].begin(), fits[f].end());
  return SaveFitTable(path, table, kStartBoxCount, cv::Mat());
}

std::vector<std::array<BoxFit, kStartBoxCount>> LoadBoxFits(const std::string& path,
                                                            size_t faceCount) {
  return AsStartBoxFits(LoadFitTable(path, faceCount, kStartBoxCount, cv::Mat()));
}

bool SaveChangedBoxFits(const std::string& path, const std::vector<std::vector<BoxFit>>& fits,
                        const std::vector<BoxChange>& changes) {
  // An empty list fails before the path is touched, so an existing file survives.
  return !changes.empty() &&
         SaveFitTable(path, fits, static_cast<int>(changes.size()), BoxTable(changes));
}

std::vector<std::vector<BoxFit>> LoadChangedBoxFits(const std::string& path, size_t faceCount,
                                                    const std::vector<BoxChange>& changes) {
  if (changes.empty()) return {};
  return LoadFitTable(path, faceCount, static_cast<int>(changes.size()), BoxTable(changes));
}

}  // namespace model_builder
