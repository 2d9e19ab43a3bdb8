/*
 * Computes a unit gaze vector per eye and draws such vectors onto an image. Both paths look up the
 * eye's part model by name, bring its points into camera space and average the pupil ring. The
 * gaze path then places an eyeball from the main model's eye corners and head rotation, meets it
 * with the camera ray through the pupil, and normalises the vector from eyeball centre to hit. The
 * drawing path takes gazes from its caller and needs only the pupil. Failures travel upward as an
 * empty matrix, an empty optional or false.
 */
#include "LandmarkDetector/src/GazeEstimation.h"

#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_Drawing.h"
#include "LandmarkDetector/src/LandmarkTracking.h"

namespace LandmarkDetector {

namespace {

constexpr float kGazeLineLength = 50.0f;
// Rotated by the head pose before use, so the eyeball centre turns with the head; with no rotation
// it only lowers y by 3.5.
const cv::Vec3d kEyeballOffset(0, -3.5, 0);  // from the eye corners' midpoint, head frame

bool Finite(const cv::Point3f& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Squares are summed in double, so large float coordinates do not overflow.
double Length(const cv::Point3f& p) {
  const double x = p.x, y = p.y, z = p.z;
  return std::sqrt(x * x + y * y + z * z);
}

// The last part model of that name (a later entry of a main file overrides an earlier one).
const CLNFModel* EyePart(const CLNFModel& model, bool left) {
  const std::string name = left ? "left_eye_28" : "right_eye_28";
  const CLNFModel* found = nullptr;
  // Bounded by both lists, so lists of unequal length are not read past the shorter one. The
  // result points into the model and is valid only while its part list is unchanged.
  for (size_t p = 0; p < model.partNames.size() && p < model.partModels.size(); ++p) {
    if (model.partNames[p] == name) found = &model.partModels[p];
  }
  return found;
}

// The model's points in camera space, or an empty matrix when it holds no fit to read them from.
cv::Mat_<double> InCamera(const CLNFModel& model, float fx, float fy, float cx, float cy) {
  const int n = model.NumberOfLandmarks();
  // The fit must be a single column of 2n values. The empty result needs no test of its own,
  // because the callers' size checks reject it.
  if (n == 0 || model.landmarks2D.rows != 2 * n || model.landmarks2D.cols != 1) return {};
  return model.ShapeInCamera(fx, fy, cx, cy);
}

std::optional<cv::Point3f> PupilOf(const CLNFModel& part, float fx, float fy, float cx, float cy) {
  const auto pupil = PupilCentre(InCamera(part, fx, fy, cx, cy));
  if (!pupil || !Finite(*pupil)) return std::nullopt;
  return pupil;
}

}  // namespace

std::optional<cv::Point3f> HitEyeballSphere(const cv::Point3f& origin, const cv::Point3f& direction,
                                            const cv::Point3f& centre, float radius) {
  // Solves a*t^2 + b*t + k = 0. For a ray from 0 along (0, 0, 1), centre (0, 0, 500) and radius
  // 12: a = 1, b = -1000, k = 249856, disc = 576, so t = (1000 - 24) / 2 = 488.
  const float a = direction.dot(direction);
  if (!(a > 0) || !std::isfinite(a)) return std::nullopt;
  const float b = 2 * direction.dot(origin - centre);
  const float k =
      origin.dot(origin) + centre.dot(centre) - 2 * origin.dot(centre) - radius * radius;
  const float disc = b * b - 4 * a * k;
  // Written as a negated comparison so that NaN is rejected too; a disc of 0 is a tangent ray and
  // counts as a hit.
  if (!(disc >= 0)) return std::nullopt;
  const float t = (-b - std::sqrt(disc)) / (2 * a);
  return origin + t * direction;
}

std::optional<cv::Point3f> PupilCentre(const cv::Mat_<double>& eyeInCamera) {
  if (eyeInCamera.rows != 3 || eyeInCamera.cols < 8) return std::nullopt;
  cv::Vec3d sum(0, 0, 0);
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) sum[k] += eyeInCamera(k, i);
  }
  return cv::Point3f(static_cast<float>(sum[0] / 8), static_cast<float>(sum[1] / 8),
                     static_cast<float>(sum[2] / 8));
}

bool EyeGazeDirection(const CLNFModel& model, cv::Point3f& gaze, bool left, float fx, float fy,
                      float cx, float cy) {
  const CLNFModel* part = EyePart(model, left);
  if (!part) {
    std::cout << "Couldn't find the eye model, something wrong" << std::endl;
    return false;
  }
  const auto pupil = PupilOf(*part, fx, fy, cx, cy);
  if (!pupil) return false;
  const double pupilDistance = Length(*pupil);
  if (!(pupilDistance > 0)) return false;  // a pupil at the camera gives no direction
  const cv::Point3f direction(static_cast<float>(pupil->x / pupilDistance),
                              static_cast<float>(pupil->y / pupilDistance),
                              static_cast<float>(pupil->z / pupilDistance));

  const cv::Mat_<double> face = InCamera(model, fx, fy, cx, cy);
  const int first = left ? 36 : 42;
  const int second = left ? 39 : 45;
  // Also catches the empty matrix, before any corner is read. The left eye needs 40 columns and
  // the right 46.
  if (face.cols <= second) return false;
  const cv::Vec6d pose = HeadPoseInCamera(model, fx, fy, cx, cy);
  const cv::Matx33d rotation = RotationFromEuler(cv::Vec3d(pose[3], pose[4], pose[5]));
  const cv::Vec3d offset = rotation * kEyeballOffset;
  cv::Point3f centre;
  centre.x = static_cast<float>((face(0, first) + face(0, second)) / 2 + offset[0]);
  centre.y = static_cast<float>((face(1, first) + face(1, second)) / 2 + offset[1]);
  centre.z = static_cast<float>((face(2, first) + face(2, second)) / 2 + offset[2]);
  if (!Finite(centre)) return false;

  const auto hit = HitEyeballSphere(cv::Point3f(0, 0, 0), direction, centre, kEyeballRadius);
  if (!hit) return false;
  // With the centre at (0, 0, 500) and the hit at (0, 0, 488) this is (0, 0, -12), which gives the
  // gaze (0, 0, -1), back towards the camera.
  const cv::Point3f fromCentre = *hit - centre;
  const double length = Length(fromCentre);
  if (!(length > 0) || !std::isfinite(length)) return false;
  // Written only after the last check, which keeps the caller's value intact on failure.
  gaze = cv::Point3f(static_cast<float>(fromCentre.x / length),
                     static_cast<float>(fromCentre.y / length),
                     static_cast<float>(fromCentre.z / length));
  return true;
}

// The image header is passed by value but shares its pixels, so the lines appear in the caller's
// image.
void ProjectGazeLines(cv::Mat image, const CLNFModel& model, const cv::Point3f& leftGaze,
                      const cv::Point3f& rightGaze, float fx, float fy, float cx, float cy) {
  if (image.empty()) return;
  const std::pair<bool, cv::Point3f> eyes[] = {{true, leftGaze}, {false, rightGaze}};
  for (const auto& [left, gaze] : eyes) {
    if (!Finite(gaze) || !(Length(gaze) > 0)) continue;
    const CLNFModel* part = EyePart(model, left);
    if (!part) continue;
    const auto pupil = PupilOf(*part, fx, fy, cx, cy);
    if (!pupil) continue;
    const cv::Point3f end = *pupil + kGazeLineLength * gaze;
    // One point per row here, whereas the camera-space shapes hold one per column.
    cv::Mat_<double> segment =
        (cv::Mat_<double>(2, 3) << pupil->x, pupil->y, pupil->z, end.x, end.y, end.z);
    cv::Mat_<double> projected;
    ProjectPoints3D(projected, segment, fx, fy, cx, cy);
    cv::Point from, to;
    // Both ends must convert to pixels, otherwise this eye's line is dropped whole and the loop
    // goes on to the other eye.
    if (!PixelOfPoint(projected(0, 0), projected(0, 1), from) ||
        !PixelOfPoint(projected(1, 0), projected(1, 1), to)) {
      continue;
    }
    cv::line(image, from, to, cv::Scalar(110, 220, 0, 0), 2, cv::LINE_8, 0);
  }
}

}  // namespace LandmarkDetector
