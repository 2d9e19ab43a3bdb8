#pragma once
// Where each eye looks: the direction from the centre of a model eyeball to the point where the
// ray from the camera through the pupil meets that eyeball. The pupil comes from the eye's
// 28-point part model ("left_eye_28", "right_eye_28"), the eyeball centre from the main
// model's eye corners and the head rotation. Points are in camera space, in shape-model units,
// the camera at the origin looking along +z.

#include <opencv2/core.hpp>
#include <optional>

namespace LandmarkDetector {

class CLNFModel;

inline constexpr float kEyeballRadius = 12.0f;

// The nearer point where the ray origin + t * direction meets the sphere; nothing when the
// ray misses it or the direction is zero or not finite.
std::optional<cv::Point3f> HitEyeballSphere(const cv::Point3f& origin, const cv::Point3f& direction,
                                            const cv::Point3f& centre, float radius);

// The mean of the first eight points (the pupil ring) of an eye shape in camera space (3 x m,
// one column per point); nothing when it has fewer than eight points.
std::optional<cv::Point3f> PupilCentre(const cv::Mat_<double>& eyeInCamera);

// Writes the unit gaze of the left or right eye into `gaze` and returns true. Returns false,
// leaving `gaze` untouched, when the model has no such eye part (saying so on standard
// output), has fewer than the 46 face points the eyeball centre is read from, or the pupil
// lies at the camera, the ray through it misses the eyeball, or the geometry is not finite.
bool EyeGazeDirection(const CLNFModel& model, cv::Point3f& gaze, bool left, float fx, float fy,
                      float cx, float cy);

// Draws each eye's gaze as a line from its pupil 50 units along the gaze, projected into the
// image, in (110, 220, 0) two pixels wide. An eye without its part model, or whose gaze is
// zero or not finite, is left out.
void ProjectGazeLines(cv::Mat image, const CLNFModel& model, const cv::Point3f& leftGaze,
                      const cv::Point3f& rightGaze, float fx, float fy, float cx, float cy);

}  // namespace LandmarkDetector
