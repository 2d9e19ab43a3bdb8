#include "tools/model_builder/DetectorGeometry.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <cmath>

namespace model_builder {

cv::Matx33d RotationFromEuler(double rx, double ry, double rz) {
  const double s1 = std::sin(rx), c1 = std::cos(rx);
  const double s2 = std::sin(ry), c2 = std::cos(ry);
  const double s3 = std::sin(rz), c3 = std::cos(rz);
  return {c2 * c3, -c2 * s3, s2,
          c1 * s3 + s1 * s2 * c3, c1 * c3 - s1 * s2 * s3, -s1 * c2,
          s1 * s3 - c1 * s2 * c3, s1 * c3 + c1 * s2 * s3, c1 * c2};
}

cv::Vec3d EulerFromRotation(const cv::Matx33d& r) {
  const double q0 = std::sqrt(std::max(1e-12, 1.0 + r(0, 0) + r(1, 1) + r(2, 2))) / 2.0;
  const double q1 = (r(2, 1) - r(1, 2)) / (4.0 * q0);
  const double q2 = (r(0, 2) - r(2, 0)) / (4.0 * q0);
  const double q3 = (r(1, 0) - r(0, 1)) / (4.0 * q0);
  const double ry = std::asin(std::clamp(2.0 * (q0 * q2 + q1 * q3), -1.0, 1.0));
  const double rx = std::atan2(2.0 * (q0 * q1 - q2 * q3), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3);
  const double rz = std::atan2(2.0 * (q0 * q3 - q1 * q2), q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3);
  return {rx, ry, rz};
}

cv::Mat Landmarks2D(const ShapeModel& model, const cv::Mat& local, const Pose& pose) {
  const int n = model.Points();
  cv::Mat shape = model.mean.clone();
  if (!local.empty() && model.Modes() > 0) shape += model.modes * local;
  const cv::Matx33d r = RotationFromEuler(pose[1], pose[2], pose[3]);
  cv::Mat out(2 * n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    const double x = shape.at<double>(i), y = shape.at<double>(i + n), z = shape.at<double>(i + 2 * n);
    out.at<double>(i) = pose[0] * (r(0, 0) * x + r(0, 1) * y + r(0, 2) * z) + pose[4];
    out.at<double>(i + n) = pose[0] * (r(1, 0) * x + r(1, 1) * y + r(1, 2) * z) + pose[5];
  }
  return out;
}

namespace {

// Weak-perspective pose of a fixed 3D shape: affine least squares, then the nearest scaled
// pair of orthonormal rows.
void FitRigid(const cv::Mat& shape3D, const cv::Mat& landmarks, double& s, cv::Matx33d& r,
              double& tx, double& ty) {
  const int n = shape3D.rows / 3;
  cv::Mat x(3, n, CV_64F), y(2, n, CV_64F);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) x.at<double>(k, i) = shape3D.at<double>(i + k * n);
    for (int k = 0; k < 2; ++k) y.at<double>(k, i) = landmarks.at<double>(i + k * n);
  }
  cv::Mat xm, ym;
  cv::reduce(x, xm, 1, cv::REDUCE_AVG);
  cv::reduce(y, ym, 1, cv::REDUCE_AVG);
  cv::Mat xc = x - cv::repeat(xm, 1, n), yc = y - cv::repeat(ym, 1, n);
  cv::Mat a = yc * xc.t() * (xc * xc.t()).inv(cv::DECOMP_SVD);
  cv::SVD svd(a, cv::SVD::FULL_UV);
  cv::Mat rows = svd.u * svd.vt.rowRange(0, 2);
  s = (svd.w.at<double>(0) + svd.w.at<double>(1)) / 2.0;
  // One refinement of the scale for the fixed rows.
  cv::Mat p = rows * xc;
  s = p.dot(yc) / std::max(1e-12, p.dot(p));
  cv::Vec3d r1(rows.at<double>(0, 0), rows.at<double>(0, 1), rows.at<double>(0, 2));
  cv::Vec3d r2(rows.at<double>(1, 0), rows.at<double>(1, 1), rows.at<double>(1, 2));
  cv::Vec3d r3 = r1.cross(r2);
  r = cv::Matx33d(r1[0], r1[1], r1[2], r2[0], r2[1], r2[2], r3[0], r3[1], r3[2]);
  cv::Mat t = ym - s * rows * xm;
  tx = t.at<double>(0);
  ty = t.at<double>(1);
}

}  // namespace

ShapeFit FitToLandmarks(const ShapeModel& model, const cv::Mat& landmarks) {
  const int n = model.Points(), m = model.Modes();
  ShapeFit fit;
  fit.local = cv::Mat::zeros(m, 1, CV_64F);
  cv::Matx33d r;
  double s = 1, tx = 0, ty = 0;
  for (int iteration = 0; iteration < 12; ++iteration) {
    cv::Mat shape = m > 0 ? cv::Mat(model.mean + model.modes * fit.local) : model.mean;
    FitRigid(shape, landmarks, s, r, tx, ty);
    if (m == 0) break;
    // Regularised linear solve for the local parameters at the fixed pose.
    cv::Mat j(2 * n, m, CV_64F), res(2 * n, 1, CV_64F);
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 2; ++k) {
        double projected = (k == 0 ? tx : ty);
        for (int c = 0; c < 3; ++c) projected += s * r(k, c) * model.mean.at<double>(i + c * n);
        res.at<double>(i + k * n) = landmarks.at<double>(i + k * n) - projected;
        for (int mode = 0; mode < m; ++mode) {
          double v = 0;
          for (int c = 0; c < 3; ++c) v += r(k, c) * model.modes.at<double>(i + c * n, mode);
          j.at<double>(i + k * n, mode) = s * v;
        }
      }
    }
    cv::Mat h = j.t() * j;
    for (int mode = 0; mode < m; ++mode) h.at<double>(mode, mode) += 1.0 / model.eigenvalues.at<double>(mode);
    cv::solve(h, j.t() * res, fit.local, cv::DECOMP_CHOLESKY);
  }
  const cv::Vec3d euler = EulerFromRotation(r);
  fit.pose = {s, euler[0], euler[1], euler[2], tx, ty};
  return fit;
}

cv::Mat PointRows(const cv::Mat& shape) {
  const int n = shape.rows / 2;
  cv::Mat out(n, 2, CV_64F);
  for (int i = 0; i < n; ++i) {
    out.at<double>(i, 0) = shape.at<double>(i);
    out.at<double>(i, 1) = shape.at<double>(i + n);
  }
  return out;
}

cv::Matx22d SimilarityBetweenShapes(const cv::Mat& source, const cv::Mat& destination) {
  const int n = source.rows;
  auto normalised = [n](const cv::Mat& set, double& spread) {
    cv::Mat centred = set.clone();
    for (int c = 0; c < 2; ++c) centred.col(c) -= cv::mean(set.col(c))[0];
    spread = std::sqrt(centred.dot(centred) / n);
    return cv::Mat(centred / spread);
  };
  double sSrc = 1, sDst = 1;
  cv::Mat src = normalised(source, sSrc), dst = normalised(destination, sDst);
  cv::Mat h = src.t() * dst;
  cv::SVD svd(h);
  cv::Mat v = svd.vt.t(), ut = svd.u.t();
  const double d = cv::determinant(v * ut);
  cv::Mat c = cv::Mat::eye(2, 2, CV_64F);
  c.at<double>(1, 1) = d > 0 ? 1.0 : -1.0;
  cv::Mat rot = v * c * ut;
  return cv::Matx22d(rot) * (sDst / sSrc);
}

cv::Mat SampleArea(const cv::Mat& grey, const cv::Matx22f& b, double x, double y, int rows, int cols) {
  cv::Mat area(rows, cols, CV_32F);
  cv::Matx23f map(b(0, 0), b(0, 1), static_cast<float>(x), -b(0, 1), b(0, 0), static_cast<float>(y));
  CvMat src = cvMat(grey.rows, grey.cols, CV_8UC1, const_cast<unsigned char*>(grey.data));
  src.step = static_cast<int>(grey.step);
  CvMat dst = cvMat(rows, cols, CV_32FC1, area.data);
  CvMat mapping = cvMat(2, 3, CV_32F, map.val);
  cvGetQuadrangleSubPix(&src, &dst, &mapping);
  return area;
}

}  // namespace model_builder
