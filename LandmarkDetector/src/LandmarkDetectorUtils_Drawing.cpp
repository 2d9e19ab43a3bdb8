/*
 * Draws landmarks and a head-pose box straight into an image. Shapes and box edges both go through
 * PixelOfPoint, which turns coordinates into integer pixels or rejects them, and a rejected point
 * drops whatever would be drawn from it. PaintModelPoints picks the visibilities for the model's
 * current view, hands the landmarks to DrawLandmarkPoints and then calls itself for the part
 * models.
 */
#include "LandmarkDetector/src/LandmarkDetectorUtils_Drawing.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

namespace LandmarkDetector {

namespace {

const cv::Scalar kGreen(0, 255, 0, 0);
const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);

// Rounds up for a non-negative value and a positive divisor: 3 * 1000 over 640 gives 3639 / 640 =
// 5.
int CeilDivide(int value, int divisor) { return (value + divisor - 1) / divisor; }

bool PointOfShape(const cv::Mat_<double>& shape, int n, int i, cv::Point& pixel) {
  return PixelOfPoint(shape(i), shape(i + n), pixel);
}

void DrawRingLine(cv::Mat& image, const cv::Mat_<double>& shape, int n, int from, int to,
                  const cv::Scalar& colour) {
  cv::Point a, b;
  if (!PointOfShape(shape, n, from, a) || !PointOfShape(shape, n, to, b)) return;
  cv::line(image, a, b, colour, 1, cv::LINE_8, 0);
}

// An empty matrix or one that is not int32 makes every point invisible, so a face drawn with it
// shows nothing.
bool Visible(const cv::Mat& visibilities, int i) {
  if (visibilities.empty() || visibilities.type() != CV_32S) return false;
  if (i >= static_cast<int>(visibilities.total())) return false;
  return visibilities.at<int>(i) != 0;
}

}  // namespace

bool PixelOfPoint(double x, double y, cv::Point& pixel) {
  constexpr double kLimit = 1 << 30;
  // Written as a negated "less than" so that NaN, which fails every comparison, is rejected too.
  // The bound also keeps the casts below within int, where converting a larger double would be
  // undefined.
  if (!(std::abs(x) < kLimit) || !(std::abs(y) < kLimit)) return false;
  pixel = cv::Point(static_cast<int>(x), static_cast<int>(y));
  return true;
}

// The image is passed as a cv::Mat header that shares its pixels, so the drawing appears in the
// caller's image.
void DrawLandmarkPoints(cv::Mat image, const cv::Mat_<double>& shape, const cv::Mat& visibilities) {
  if (image.empty() || shape.empty() || shape.cols != 1) return;
  const int rows = shape.rows;
  // Integer division makes 57 rows give 28 points and 13 rows give 6; the odd last row is not
  // read.
  const int n = rows / 2;
  if (rows >= 132) {
    const int outer = CeilDivide(3 * image.cols, 640);
    const int inner = CeilDivide(image.cols, 640);
    for (int i = 0; i < n; ++i) {
      cv::Point p;
      if (!Visible(visibilities, i) || !PointOfShape(shape, n, i, p)) continue;
      cv::circle(image, p, 1, kGreen, outer, cv::LINE_8, 0);
      // The thinner blue circle must come second, or the green one would cover it.
      cv::circle(image, p, 1, kBlue, inner, cv::LINE_8, 0);
    }
  } else if (rows == 56 || rows == 57) {
    for (int i = 0; i < 28; ++i) {
      // Each point joins the next, except that the last point of a ring goes back to its first: 7
      // to 0, 19 to 8 and 27 to 20.
      int next = i + 1;
      if (i == 7) next = 0;
      if (i == 19) next = 8;
      if (i == 27) next = 20;
      DrawRingLine(image, shape, n, i, next, i >= 8 && i <= 19 ? kRed : kBlue);
    }
  } else if (rows == 12 || rows == 13) {
    for (int i = 0; i < 6; ++i) DrawRingLine(image, shape, n, i, (i + 1) % 6, kBlue);
  }
}

void PaintModelPoints(cv::Mat image, const CLNFModel& model) {
  const PatchExpertSet& experts = model.patchExperts;
  const int view = experts.ViewIndex(model.poseParams, 0);
  cv::Mat visibilities;
  // When there is no entry for this view the matrix stays empty, and a shape of face size is then
  // not drawn.
  if (!experts.visibilities.empty() && view < static_cast<int>(experts.visibilities[0].size())) {
    visibilities = experts.visibilities[0][static_cast<size_t>(view)];
  }
  DrawLandmarkPoints(image, model.landmarks2D, visibilities);

  for (size_t p = 0; p < model.partModels.size(); ++p) {
    const CLNFModel& part = model.partModels[p];
    const size_t mapped = p < model.partMappings.size() ? model.partMappings[p].size() : 0;
    // A part whose every point is drawn as one of the model's own is not drawn again.
    if (static_cast<size_t>(part.NumberOfLandmarks()) != mapped) PaintModelPoints(image, part);
  }
}

void PaintHeadBox(cv::Mat image, const cv::Vec6d& pose, const cv::Scalar& colour, int thickness,
                  float fx, float fy, float cx, float cy) {
  if (image.empty()) return;
  thickness = std::clamp(thickness, 1, 32767);  // what OpenCV's lines accept
  static const double kCorners[8][3] = {{-1, 1, -1}, {1, 1, -1},  {1, 1, 1},    {-1, 1, 1},
                                        {1, -1, 1},  {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
  static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {2, 4}, {1, 5},
                                    {0, 6}, {3, 7}, {6, 5}, {5, 4}, {4, 7}, {7, 6}};
  const cv::Matx33d rotation = RotationFromEuler(cv::Vec3d(pose[3], pose[4], pose[5]));
  cv::Mat_<double> corners(8, 3);
  for (int i = 0; i < 8; ++i) {
    // Corners of +-1 times 100 give the edge of 200. The rotation comes before the translation, so
    // the cube turns about its own centre and not about the camera.
    const cv::Vec3d corner =
        rotation * (100.0 * cv::Vec3d(kCorners[i][0], kCorners[i][1], kCorners[i][2])) +
        cv::Vec3d(pose[0], pose[1], pose[2]);
    for (int k = 0; k < 3; ++k) corners(i, k) = corner[k];
  }
  cv::Mat_<double> projected;
  ProjectPoints3D(projected, corners, fx, fy, cx, cy);

  const cv::Rect inside(0, 0, image.cols, image.rows);
  for (const auto& edge : kEdges) {
    cv::Point a, b;
    if (!PixelOfPoint(projected(edge[0], 0), projected(edge[0], 1), a) ||
        !PixelOfPoint(projected(edge[1], 0), projected(edge[1], 1), b)) {
      continue;
    }
    // An edge with both ends outside is left out even where it crosses the image.
    if (!inside.contains(a) && !inside.contains(b)) continue;
    cv::line(image, a, b, colour, thickness, cv::LINE_8, 0);
  }
}

}  // namespace LandmarkDetector
