/*
 * Follows a face from frame to frame and turns the resulting fit into a head pose. While tracking,
 * the previous fit, optionally shifted by matching a stored face patch, is the start for fitting
 * the next frame; after failures, or before tracking has begun, a face search supplies a box to
 * start from instead. The calls share the state kept in the model: pose and shape parameters, the
 * patch, the tracking flag and a failure count that is -1 after a success. The pose functions only
 * read the model, so they are called after a frame has been fitted.
 */
#include "LandmarkDetector/src/LandmarkTracking.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "LandmarkDetector/src/LandmarkFitting.h"

namespace LandmarkDetector {

namespace {

// More failures than this in a row give tracking up.
constexpr int kMaxFailures = 100;

// An inactive tracker counts every frame; saturating keeps a tracker left running for years
// from wrapping into a negative count.
void CountFailure(CLNFModel& model) {
  if (model.failureCount < INT_MAX) ++model.failureCount;
}

// The frame's area inside (x, y, width, height), computed wide so that saturated bounds of a
// runaway fit cannot overflow; empty when they do not meet.
cv::Rect ClipToFrame(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                     const cv::Size& frame) {
  // The right and bottom edges are exclusive: x = -10 with width 50 gives columns 0 to 39, a width
  // of 40. The narrowing casts below cannot lose anything, since the values already lie within the
  // frame.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(x + width, frame.width);
  const std::int64_t bottom = std::min<std::int64_t>(y + height, frame.height);
  if (right <= left || bottom <= top) return {0, 0, 0, 0};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

// Bounds follow from the current pose and shape parameters, not from the stored landmarks, so they
// move as soon as the pose is changed.
cv::Rect LandmarkBounds(const CLNFModel& model) {
  cv::Rect bounds;
  model.shapeModel.ShapeBounds(bounds, model.poseParams, model.shapeParams);
  return bounds;
}

// The pixel a relative preference point stands for, or (-1, -1) when it is unset or unusable.
cv::Point PreferencePixel(const cv::Vec2d& relative, const cv::Size& frame) {
  if (relative[0] == -1 || relative[1] == -1) return {-1, -1};
  const double x = relative[0] * frame.width;
  const double y = relative[1] * frame.height;
  constexpr double kLimit = 1 << 30;
  // Written as a negated "less than" so that NaN is rejected too; the limit keeps the casts to int
  // in range. A preference of 0.5 in a frame 640 wide gives column 320.
  if (!(std::abs(x) < kLimit) || !(std::abs(y) < kLimit)) return {-1, -1};
  return {static_cast<int>(x), static_cast<int>(y)};
}

bool IsMultipleOf(std::int64_t value, std::int64_t period) {
  // 0 is the only multiple of 0, so a period of 0 never recurs.
  if (period <= 0) return value == 0;
  return value % period == 0;
}

// The fitting state a failed re-initialisation gives back.
struct SavedFit {
  // The matrices are cloned because copying a cv::Mat shares its data, and the re-initialisation
  // zeroes the shape parameters in place, which would wipe the saved values as well.
  explicit SavedFit(const CLNFModel& model)
      : pose(model.poseParams),
        shape(model.shapeParams.clone()),
        landmarks(model.landmarks2D.clone()),
        landmarkLikelihoods(model.landmarkLikelihoods.clone()),
        likelihood(model.fitLikelihood) {}

  void Restore(CLNFModel& model) const {
    model.poseParams = pose;
    model.shapeParams = shape;
    model.fitLikelihood = likelihood;
    model.landmarks2D = landmarks;
    model.landmarkLikelihoods = landmarkLikelihoods;
  }

  cv::Vec6d pose;
  cv::Mat_<double> shape;
  cv::Mat_<double> landmarks;
  cv::Mat_<double> landmarkLikelihoods;
  double likelihood;
};

}  // namespace

FaceSearch CascadeFaceSearch(CLNFModel& model, const DetectorParameters& params) {
  // The lambda holds references, so the model and the parameters must outlive the returned search.
  // The box is zeroed before the detector kind is tested, so a kind other than 0 leaves no stale
  // box behind.
  return [&model, &params](const cv::Mat_<uchar>& frame, cv::Point preference,
                           cv::Rect_<double>& box) {
    LoadCascadeIfEmpty(model.haarCascade, model.loadedCascadePath, params.faceDetectorLocation);
    box = cv::Rect_<double>(0, 0, 0, 0);
    if (params.faceDetectorKind != 0) return false;
    return PickOneFaceBox(box, frame, model.haarCascade, preference);
  };
}

bool TrackLandmarksInFrame(const cv::Mat_<uchar>& frame, const cv::Mat_<float>& depth,
                           CLNFModel& model, DetectorParameters& params) {
  return TrackLandmarksInFrame(frame, depth, model, params, CascadeFaceSearch(model, params));
}

// Runs in three stages: refit from the last pose if tracking, decide whether this frame is due for
// a face search, then restart from the box found. Each stage reads the failure count left by the
// one before, so their order matters.
bool TrackLandmarksInFrame(const cv::Mat_<uchar>& frame, const cv::Mat_<float>& depth,
                           CLNFModel& model, DetectorParameters& params, const FaceSearch& search) {
  // A model that lacks a piece can neither fit nor start tracking.
  if (!model.ReadyToFit(params.validateDetections)) return false;
  const bool wasTracking = model.trackingActive;

  if (wasTracking) {
    const bool lastSucceeded = model.detectionSucceeded;
    params.activeWindows = lastSucceeded ? params.trackWindows : params.startWindows;
    // The template shift is measured from the bounds of the current pose, so it is applied only
    // when the last fit succeeded. It must precede the fit, which starts from the shifted pose.
    if (params.useFaceTemplate && !model.trackingPatch.empty() && lastSucceeded) {
      TrackFaceTemplate(frame, model, params);
    }
    if (model.LocateLandmarks(frame, depth, params)) {
      model.failureCount = -1;
      UpdateFaceTemplate(frame, model);
    } else {
      CountFailure(model);
    }
  }

  bool searchNow = false;
  if (!wasTracking) {
    const std::int64_t period = 6 * static_cast<std::int64_t>(params.reinitInterval);
    // With an interval of 8 the period is 48, so an inactive tracker searches at counts -1, 47, 95
    // and so on. The sum is taken in 64 bits because the count may have saturated at INT_MAX.
    searchNow = IsMultipleOf(static_cast<std::int64_t>(model.failureCount) + 1, period);
    if (!searchNow) CountFailure(model);
  } else if (!model.detectionSucceeded) {
    // The first failure after a success raises the count from -1 to 0, so a search follows in the
    // same frame; with an interval of 8 the next ones come at 8 and 16. Testing the interval first
    // also avoids a modulo by zero.
    searchNow = params.reinitInterval >= 1 && model.failureCount % params.reinitInterval == 0;
  }

  if (searchNow) {
    const cv::Point preference = PreferencePixel(model.preferredPoint, frame.size());
    // A preference serves one search only.
    if (model.preferredPoint[0] != -1 && model.preferredPoint[1] != -1) {
      model.preferredPoint = cv::Vec2d(-1, -1);
    }
    cv::Rect_<double> box(0, 0, 0, 0);
    const bool found = search && search(frame, preference, box) && box.width > 0;
    if (!found) {
      // A tracking model has already counted this frame's failure after its refit, so only an
      // inactive one counts here.
      if (!wasTracking) CountFailure(model);
    } else {
      model.trackingActive = true;
      // Must be taken before the shape is zeroed and the pose is overwritten from the box.
      const SavedFit saved(model);
      model.shapeParams.setTo(0.0);
      model.shapeModel.InitFromBox(model.poseParams, box, model.shapeParams, cv::Vec3d(0, 0, 0));
      params.activeWindows = params.startWindows;
      const bool ok = model.LocateLandmarks(frame, depth, params);
      // A tracker that was inactive keeps the new fit whatever its outcome; one that was already
      // tracking keeps it only on success and otherwise gets its earlier fit back.
      if (!wasTracking || ok) {
        model.failureCount = -1;
        UpdateFaceTemplate(frame, model);
        return true;
      }
      saved.Restore(model);
      return false;
    }
  }

  // The count is of failures in a row, one more than the failure count (-1 after a success).
  if (static_cast<std::int64_t>(model.failureCount) + 1 > kMaxFailures)
    model.trackingActive = false;
  return model.detectionSucceeded;
}

// Shifts the pose translation to where the stored patch matches best near the last position.
// Scale, rotation and shape stay as they are, and a false return leaves the pose untouched.
bool TrackFaceTemplate(const cv::Mat_<uchar>& frame, CLNFModel& model,
                       const DetectorParameters& params) {
  if (model.trackingPatch.empty() || frame.empty()) return false;
  const double modelScale = model.poseParams[0];
  double s = params.faceTemplateScale / modelScale;
  // A zero scale makes the quotient infinite or NaN, which is caught here before it is used.
  if (!(modelScale > 0) || !(params.faceTemplateScale > 0) || !std::isfinite(s)) return false;

  const cv::Rect bounds = LandmarkBounds(model);
  // The search area is twice the bounds in each direction around the same centre: bounds from 100
  // to 200 give 50 to 250, before clipping to the frame.
  const cv::Rect area = ClipToFrame(static_cast<std::int64_t>(bounds.x) - bounds.width / 2,
                                    static_cast<std::int64_t>(bounds.y) - bounds.height / 2,
                                    2 * static_cast<std::int64_t>(bounds.width),
                                    2 * static_cast<std::int64_t>(bounds.height), frame.size());
  if (area.area() == 0) return false;

  cv::Mat_<uchar> working;
  cv::Mat_<uchar> patch = model.trackingPatch;
  // Patch and area are only ever shrunk, by the same factor, which makes the match cheaper; a
  // factor of 1 or more works at full resolution.
  if (s < 1) {
    // Sizes as resize computes them from the factors; nothing is changed unless both fit.
    const cv::Size patchSize(cvRound(patch.cols * s), cvRound(patch.rows * s));
    const cv::Size areaSize(cvRound(area.width * s), cvRound(area.height * s));
    if (patchSize.area() == 0 || areaSize.width < patchSize.width ||
        areaSize.height < patchSize.height) {
      return false;
    }
    cv::resize(frame(area), working, cv::Size(), s, s, cv::INTER_LINEAR);
    cv::Mat_<uchar> smaller;
    cv::resize(patch, smaller, cv::Size(), s, s, cv::INTER_LINEAR);
    // The stored template stays the smaller one until the next update replaces it.
    model.trackingPatch = smaller;
    patch = smaller;
  } else {
    s = 1;
    working = frame(area).clone();
  }
  // matchTemplate needs an image at least as large as the template, and clipping at the frame's
  // edge can leave less.
  if (working.cols < patch.cols || working.rows < patch.rows) return false;

  cv::Mat_<float> scores;
  cv::matchTemplate(working, patch, scores, cv::TM_CCOEFF_NORMED);
  int best[2] = {0, 0};
  cv::minMaxIdx(scores, nullptr, nullptr, nullptr, best);
  // minMaxIdx reports row before column, hence best[1] for x. Dividing by s returns to frame
  // pixels: column 30 at s = 0.5, with the area at 50 and the bounds at 100, moves the face by 60
  // + 50 - 100 = 10 pixels.
  model.poseParams[4] += best[1] / s + area.x - bounds.x;
  model.poseParams[5] += best[0] / s + area.y - bounds.y;
  return true;
}

void UpdateFaceTemplate(const cv::Mat_<uchar>& frame, CLNFModel& model) {
  const cv::Rect bounds = LandmarkBounds(model);
  const cv::Rect inside =
      ClipToFrame(bounds.x, bounds.y, bounds.width, bounds.height, frame.size());
  if (inside.area() == 0) {
    // An empty patch makes the next frame skip template matching instead of matching an outdated
    // face.
    model.trackingPatch.release();
    return;
  }
  // Cloned so that the patch does not share pixels with the caller's frame, which may be reused.
  model.trackingPatch = frame(inside).clone();
}

cv::Vec6d HeadPoseInCamera(const CLNFModel& model, double fx, double fy, double cx, double cy) {
  const cv::Vec6d& pose = model.poseParams;
  const double s = pose[0];
  if (model.landmarks2D.empty() || s == 0 || !std::isfinite(s)) return cv::Vec6d(0, 0, 0, 0, 0, 0);
  // Depth follows from the scale: fx = 500 and s = 0.5 give z = 1000, and a face 100 pixels right
  // of cx then lies at x = 100 / 500 * 1000 = 200.
  const double z = fx / s;
  const double x = (pose[4] - cx) * (1.0 / fx) * z;
  const double y = (pose[5] - cy) * (1.0 / fy) * z;
  return {x, y, z, pose[1], pose[2], pose[3]};
}

// Refines the scale-based estimate with a perspective solve, and returns that estimate unchanged
// whenever the solve cannot run or gives no usable result.
cv::Vec6d HeadPoseSolvePnP(const CLNFModel& model, double fx, double fy, double cx, double cy) {
  const cv::Vec6d estimate = HeadPoseInCamera(model, fx, fy, cx, cy);
  const double s = model.poseParams[0];
  if (model.landmarks2D.empty() || s == 0 || !std::isfinite(s)) return estimate;
  const int n = model.NumberOfLandmarks();
  if (n == 0 || model.landmarks2D.rows != 2 * n || model.landmarks2D.cols != 1) return estimate;

  cv::Mat_<double> shape3D;
  model.shapeModel.Shape3D(shape3D, model.shapeParams);
  // Coordinates are stored one axis after the other, so reshaping to one row per axis and
  // transposing gives one point per row. With 68 landmarks, x takes entries 0 to 67 and y 68 to
  // 135.
  const cv::Mat_<double> objectPoints = shape3D.reshape(1, 3).t();
  const cv::Mat_<double> imagePoints = model.landmarks2D.reshape(1, 2).t();
  const cv::Matx33d camera(fx, 0, cx, 0, fy, cy, 0, 0, 1);

  // The guess is an axis-angle vector, so the Euler angles are converted to one first.
  cv::Mat_<double> rotation(
      AxisAngleFromRotation(RotationFromEuler(cv::Vec3d(estimate[3], estimate[4], estimate[5]))));
  cv::Mat_<double> translation = (cv::Mat_<double>(3, 1) << estimate[0], estimate[1], estimate[2]);
  bool solved = false;
  try {
    // Rotation and translation are both input and output: the flag true makes the solver start
    // from the estimate. The empty matrix means no lens distortion.
    solved = cv::solvePnP(objectPoints, imagePoints, camera, cv::Mat(), rotation, translation, true,
                          cv::SOLVEPNP_ITERATIVE);
  } catch (const cv::Exception&) {
    solved = false;
  }
  // checkRange rejects NaN and infinite values, which a solve reported as successful could still
  // contain.
  if (!solved || !cv::checkRange(rotation) || !cv::checkRange(translation)) return estimate;
  const cv::Vec3d angles = EulerFromAxisAngle(cv::Vec3d(rotation(0), rotation(1), rotation(2)));
  return {translation(0), translation(1), translation(2), angles[0], angles[1], angles[2]};
}

}  // namespace LandmarkDetector
