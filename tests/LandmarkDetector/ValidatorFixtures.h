#pragma once
// A small irregular "face" for the warp and validator tests: six landmarks, a fan of five
// triangles around the last one, and a smooth pattern to warp. The shape is wider than tall
// and lopsided, so that any mix-up of rows and columns changes the results.

#include <cmath>
#include <opencv2/core.hpp>

#include "tests/support/PatchWriters.h"

namespace ValidatorFixtures {

inline cv::Mat_<double> ReferenceShape() {
  const double xs[] = {0, 20, 26, 9, -5, 9};
  const double ys[] = {0, -1, 10, 15, 7, 6};
  cv::Mat_<double> shape(12, 1);
  for (int i = 0; i < 6; ++i) {
    shape(i) = xs[i] + 30;
    shape(i + 6) = ys[i] + 20;
  }
  return shape;
}

inline cv::Mat Triangles() {
  return (cv::Mat_<int>(5, 3) << 5, 0, 1, 5, 1, 2, 5, 2, 3, 5, 3, 4, 5, 4, 0);
}

inline LandmarkDetector::PiecewiseAffineWarp Warp() {
  return ModelWriters::BuildPiecewiseAffineWarp(ReferenceShape(), Triangles());
}

// The pattern, in reference coordinates.
inline double Pattern(double x, double y) {
  return 100 + 50 * std::sin(x / 5.0) + 40 * std::cos(y / 7.0) + 0.8 * x;
}

// An image showing the pattern through the affine map p = A q + t, and the landmarks that
// the same map gives the reference shape.
struct AffineFace {
  cv::Mat image;  // CV_64F
  cv::Mat_<double> landmarks;
};

inline AffineFace MakeAffineFace(const cv::Matx22d& a, const cv::Vec2d& t, cv::Size size) {
  AffineFace face;
  const cv::Matx22d inverse = a.inv();
  face.image.create(size, CV_64F);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const cv::Vec2d q = inverse * (cv::Vec2d(x, y) - t);
      face.image.at<double>(y, x) = Pattern(q[0], q[1]);
    }
  const cv::Mat_<double> reference = ReferenceShape();
  face.landmarks.create(12, 1);
  for (int i = 0; i < 6; ++i) {
    const cv::Vec2d p = a * cv::Vec2d(reference(i), reference(i + 6)) + t;
    face.landmarks(i) = p[0];
    face.landmarks(i + 6) = p[1];
  }
  return face;
}

}  // namespace ValidatorFixtures
