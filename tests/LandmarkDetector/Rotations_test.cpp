/*
 * Checks the conversions between Euler angles, rotation matrices and axis-angle vectors, then 2D
 * alignment and camera projection. Away from the singular cases, angles must survive a round trip;
 * at them, where several triples give one rotation, the rebuilt matrices are compared instead. The
 * alignment tests mostly apply a known transform to a point set and ask for it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/calib3d.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

using namespace LandmarkDetector;

namespace {

constexpr double kPi = std::numbers::pi;

bool AllFinite(const cv::Vec3d& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

double MaxDifference(const cv::Matx33d& a, const cv::Matx33d& b) {
  return cv::norm(a - b, cv::NORM_INF);
}

}  // namespace

TEST(Rotations, EulerMatrixEulerRoundTripInsideHalfPi) {
  EXPECT_LT(MaxDifference(RotationFromEuler({0, 0, 0}), cv::Matx33d::eye()), 1e-15);
  EXPECT_EQ(EulerFromRotation(cv::Matx33d::eye()), cv::Vec3d(0, 0, 0));
  // A zero rotation has no axis, so dividing by its length would give NaN, which fails these exact
  // comparisons.
  EXPECT_EQ(EulerFromAxisAngle({0, 0, 0}), cv::Vec3d(0, 0, 0));
  EXPECT_EQ(AxisAngleFromRotation(cv::Matx33d::eye()), cv::Vec3d(0, 0, 0));

  // R = Rx * Ry * Rz on column vectors.
  auto rx = [](double a) { return cv::Matx33d(1, 0, 0, 0, cos(a), -sin(a), 0, sin(a), cos(a)); };
  auto ry = [](double a) { return cv::Matx33d(cos(a), 0, sin(a), 0, 1, 0, -sin(a), 0, cos(a)); };
  auto rz = [](double a) { return cv::Matx33d(cos(a), -sin(a), 0, sin(a), cos(a), 0, 0, 0, 1); };

  // At a middle angle of pi / 2 the outer two can no longer be told apart; 1e-3 short of it the
  // cosine is still about 1e-3 and all three come back.
  const double limit = kPi / 2 - 1e-3;
  const int steps = 12;
  for (int i = 0; i <= steps; ++i)
    for (int j = 0; j <= steps; ++j)
      for (int k = 0; k <= steps; ++k) {
        const cv::Vec3d angles(-limit + 2 * limit * i / steps, -limit + 2 * limit * j / steps,
                               -limit + 2 * limit * k / steps);
        const cv::Matx33d r = RotationFromEuler(angles);
        ASSERT_LT(MaxDifference(r, rx(angles[0]) * ry(angles[1]) * rz(angles[2])), 1e-14);
        const cv::Vec3d back = EulerFromRotation(r);
        ASSERT_LT(cv::norm(back - angles, cv::NORM_INF), 1e-9) << angles << " -> " << back;
        const cv::Vec3d viaAxisAngle = EulerFromAxisAngle(AxisAngleFromRotation(r));
        ASSERT_LT(cv::norm(viaAxisAngle - angles, cv::NORM_INF), 1e-9) << angles;
      }
}

TEST(Rotations, EulerFromRotationFiniteAtGimbalLockAndHalfTurns) {
  std::vector<cv::Matx33d> rotations;
  // At y = pi / 2 only x + z counts: (0.3, pi / 2, 0.7) and (1, pi / 2, 0) are one rotation. The
  // neighbouring values of y test sines that round to 1.
  for (double y : {kPi / 2, -kPi / 2, std::nextafter(kPi / 2, 0.0), kPi / 2 + 1e-15})
    for (double x : {0.0, 0.3, -1.2, kPi / 2, kPi})
      for (double z : {0.0, 0.7, -kPi / 2, kPi}) rotations.push_back(RotationFromEuler({x, y, z}));
  // Half turns: trace -1, where the quaternion's scalar part vanishes.
  for (const cv::Vec3d& axis :
       {cv::Vec3d(1, 0, 0), cv::Vec3d(0, 1, 0), cv::Vec3d(0, 0, 1),
        cv::Vec3d(1, 1, 0) / std::sqrt(2.0), cv::Vec3d(1, -2, 3) / std::sqrt(14.0)}) {
    cv::Matx33d r;
    cv::Rodrigues(axis * kPi, r);
    rotations.push_back(r);
    // Just short of a half turn the scalar part is about 5e-10, small enough for a division by it
    // to magnify rounding errors.
    cv::Rodrigues(axis * (kPi - 1e-9), r);
    rotations.push_back(r);
  }
  rotations.push_back(RotationFromEuler({kPi, 0, 0}));
  rotations.push_back(RotationFromEuler({0, kPi, 0}));
  rotations.push_back(RotationFromEuler({0, 0, kPi}));

  for (const cv::Matx33d& r : rotations) {
    const cv::Vec3d angles = EulerFromRotation(r);
    ASSERT_TRUE(AllFinite(angles)) << r;
    // The middle angle stays within a quarter turn, so (0, pi, 0) comes back as half turns about x
    // and z.
    EXPECT_LE(std::abs(angles[1]), kPi / 2);
    // The angles stand for the same rotation even where they are not unique.
    EXPECT_LT(MaxDifference(RotationFromEuler(angles), r), 1e-6) << r << " -> " << angles;
    EXPECT_TRUE(AllFinite(EulerFromAxisAngle(AxisAngleFromRotation(r))));
  }
}

TEST(Rotations, NearestRotationMatrix) {
  const cv::Matx33d rotation = RotationFromEuler({0.3, -0.4, 1.1});
  cv::Matx33d same = rotation;
  NearestRotationMatrix(same);
  EXPECT_LT(MaxDifference(same, rotation), 1e-12);

  // Negating one column makes the determinant -1. The closest orthogonal matrix is then the
  // reflection itself, so reaching a proper rotation takes a sign correction. Several rotations
  // are equally near, so only the properties of the result are checked.
  cv::Matx33d reflection = rotation * cv::Matx33d::diag({1, 1, -1});
  ASSERT_LT(cv::determinant(reflection), 0);
  NearestRotationMatrix(reflection);
  EXPECT_NEAR(cv::determinant(reflection), 1.0, 1e-12);
  EXPECT_LT(MaxDifference(reflection * reflection.t(), cv::Matx33d::eye()), 1e-12);

  // A first-order small rotation is pulled back onto the rotations.
  cv::Matx33d small(1, -0.02, 0.01, 0.02, 1, -0.03, -0.01, 0.03, 1);
  // The input's determinant is 1 + 0.0009 + 0.0001 + 0.0004 = 1.0014.
  NearestRotationMatrix(small);
  EXPECT_NEAR(cv::determinant(small), 1.0, 1e-12);
  EXPECT_LT(MaxDifference(small * small.t(), cv::Matx33d::eye()), 1e-12);
}

TEST(Alignment, RotationBetweenPointSets) {
  const cv::Mat_<double> points = (cv::Mat_<double>(4, 2) << 1, 2, -3, 0.5, 2, -1, 0, -1.5);
  cv::Mat_<double> centred = points.clone();
  for (int c = 0; c < 2; ++c) centred.col(c) -= cv::mean(centred.col(c))[0];

  const cv::Matx22d identity = RotationBetweenPointSets(centred, centred);
  EXPECT_LT(cv::norm(identity - cv::Matx22d::eye(), cv::NORM_INF), 1e-12);

  cv::Mat_<double> mirrored = centred.clone();
  mirrored.col(0) *= -1;
  const cv::Matx22d r = RotationBetweenPointSets(centred, mirrored);
  EXPECT_NEAR(cv::determinant(r), 1.0, 1e-12);
  EXPECT_LT(cv::norm(r * r.t() - cv::Matx22d::eye(), cv::NORM_INF), 1e-12);

  // It maps the first set onto the second: to_i = R * from_i.
  const double a = 0.7;
  const cv::Matx22d known(cos(a), -sin(a), sin(a), cos(a));
  // Points are rows, so R * p becomes p * R^T; a transposed result would turn by -0.7 instead.
  const cv::Mat_<double> rotated = centred * cv::Mat(known.t());
  EXPECT_LT(cv::norm(RotationBetweenPointSets(centred, rotated) - known, cv::NORM_INF), 1e-12);
}

TEST(Alignment, SimilarityRecoversScaleRotationAndIgnoresOffset) {
  cv::RNG rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    const int n = 3 + trial % 66;
    cv::Mat_<double> source(n, 2);
    rng.fill(source, cv::RNG::UNIFORM, -100, 100);
    const double k = rng.uniform(0.1, 10.0);
    const double angle = rng.uniform(-3.1, 3.1);
    const cv::Matx22d expected = k * cv::Matx22d(cos(angle), -sin(angle), sin(angle), cos(angle));
    cv::Mat_<double> destination = source * cv::Mat(expected.t());
    destination.col(0) += rng.uniform(-500.0, 500.0);
    destination.col(1) += rng.uniform(-500.0, 500.0);
    const cv::Mat_<double> sourceCopy = source.clone();

    const cv::Matx22d found = SimilarityBetweenShapes(source, destination);
    // The matrix entries grow with k, so the tolerance does too: 1e-10 at k = 0.1, 1e-8 at k = 10.
    ASSERT_LT(cv::norm(found - expected, cv::NORM_INF), 1e-9 * k) << trial;
    ASSERT_EQ(cv::norm(source - sourceCopy, cv::NORM_INF), 0.0) << "input left alone";
  }
}

TEST(Projection, ProjectPoints3D) {
  // A point at depth 0 keeps its x and y, here (3, -4), with no division and no centre added. One
  // behind the camera is still divided: (-6, 3, -3) lands at (1320, -160).
  const cv::Mat_<double> points =
      (cv::Mat_<double>(4, 3) << 0, 0, 5, 3, -4, 0, 10, 20, 2, -6, 3, -3);
  // The output starts with the wrong size, so the call must reshape it to one row per point; the
  // empty set further down must then clear it.
  cv::Mat_<double> projected(7, 7, 1.0);
  ProjectPoints3D(projected, points, 500, 400, 320, 240);
  const cv::Mat_<double> expected =
      (cv::Mat_<double>(4, 2) << 320, 240, 3, -4, 10 * 500 / 2.0 + 320, 20 * 400 / 2.0 + 240,
       -6 * 500 / -3.0 + 320, 3 * 400 / -3.0 + 240);
  ASSERT_EQ(projected.rows, 4);
  ASSERT_EQ(projected.cols, 2);
  EXPECT_LT(cv::norm(projected - expected, cv::NORM_INF), 1e-12);

  ProjectPoints3D(projected, cv::Mat_<double>(0, 3), 1, 1, 0, 0);
  EXPECT_TRUE(projected.empty());
}
