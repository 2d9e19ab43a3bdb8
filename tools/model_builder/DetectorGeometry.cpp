/*
 * Builds the coordinate frames for patch sampling: the shape model gives a face's landmarks at
 * reference scale, the similarity to them is inverted, and the inverse steers pixel sampling
 * around an image point. Shapes travel as 2n x 1 doubles.
 */
#include "tools/model_builder/DetectorGeometry.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <opencv2/imgproc.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

namespace model_builder {

cv::Mat Landmarks2D(const LandmarkDetector::PDM& pdm, const cv::Mat& local, const cv::Vec6d& pose) {
  cv::Mat_<double> params =
      local.empty() ? cv::Mat_<double>::zeros(pdm.NumberOfModes(), 1) : cv::Mat_<double>(local);
  cv::Mat_<double> out;
  pdm.Landmarks2D(out, params, pose);
  return out;
}

ShapeFit FitToLandmarks(const LandmarkDetector::PDM& pdm, const cv::Mat& landmarks) {
  ShapeFit fit;
  pdm.FitToLandmarks(fit.pose, fit.local, cv::Mat_<double>(landmarks), cv::Vec3d(0, 0, 0));
  return fit;
}

cv::Mat PointRows(const cv::Mat& shape) {
  const int n = shape.rows / 2;
  // All x come first, then all y: with n = 68, point 0 is read from entries 0 and 68.
  cv::Mat out(n, 2, CV_64F);
  for (int i = 0; i < n; ++i) {
    out.at<double>(i, 0) = shape.at<double>(i);
    out.at<double>(i, 1) = shape.at<double>(i + n);
  }
  return out;
}

cv::Matx22f ReferenceToImage(const LandmarkDetector::PDM& pdm, const ShapeFit& fit,
                             const cv::Mat& landmarks, double patchScaling) {
  const cv::Mat reference = Landmarks2D(pdm, fit.local, cv::Vec6d(patchScaling, 0, 0, 0, 0, 0));
  const cv::Matx22d a =
      LandmarkDetector::SimilarityBetweenShapes(PointRows(landmarks), PointRows(reference));
  // Inverts the 2x2 by its adjugate: a pure scale of 0.5 has det 0.25 and gives 2, so one
  // reference pixel spans two image pixels. A collapsed similarity yields zeros instead of a
  // division by zero.
  const double det = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  if (det == 0) return cv::Matx22f::zeros();
  return {static_cast<float>(a(1, 1) / det), static_cast<float>(-a(0, 1) / det),
          static_cast<float>(-a(1, 0) / det), static_cast<float>(a(0, 0) / det)};
}

cv::Mat SampleArea(const cv::Mat& grey, const cv::Matx22f& b, double x, double y, int rows,
                   int cols) {
  cv::Mat area(rows, cols, CV_32F);
  // Only b's first row is read; the second follows from it because b is a similarity. The last
  // column is the image point that lands on the patch centre.
  const cv::Matx23f map(b(0, 0), b(0, 1), static_cast<float>(x), -b(0, 1), b(0, 0),
                        static_cast<float>(y));
  cv::Mat mapMatrix(map);
  // These headers share the matrices' data, so the call fills area in place.
  CvMat src = cvMat(grey);
  CvMat dst = cvMat(area);
  CvMat mapping = cvMat(mapMatrix);
  cvGetQuadrangleSubPix(&src, &dst, &mapping);
  return area;
}

}  // namespace model_builder
