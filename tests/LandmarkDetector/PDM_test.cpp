/*
 * Exercises a linear shape model: file round trips and refusals, projection to 2D, bounds, a first
 * pose from a box, clamping, updates, Jacobians and fitting to landmarks. The models come from a
 * synthetic face writer or, where exact coordinates matter, from LinePDM. A pose is a six-vector
 * of scale, three rotation angles, then x and y translation; a landmark column holds all x values
 * before all y values. Landmarks2D turns pose and mode parameters into such a column, and the
 * Jacobian and fitting tests measure the other methods against it.
 */
#include "LandmarkDetector/src/PDM.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "tests/support/ModelWriters.h"

using LandmarkDetector::DetectorParameters;
using LandmarkDetector::PDM;

namespace {

// Bound that ClampParameters puts on a rotation angle, in radians, when limitPose is set.
constexpr double kHalfPi = std::numbers::pi / 2;

class TempDir {
 public:
  TempDir() {
    // counter_ is shared by the instances, so two directories alive in one process get different
    // names.
    path_ = std::filesystem::temp_directory_path() /
            ("pdm_test_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Empty matrices compare equal whatever their recorded sizes: OpenCV drops the size of an
// empty matrix on some assignments.
bool Identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() && b.empty()) return true;
  // The short circuit keeps cv::norm from throwing on matrices of different size or type. A
  // largest absolute difference of exactly 0 means that the elements agree without any tolerance.
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// A model with points whose x extent is known exactly.
PDM LinePDM(const std::vector<cv::Point3d>& points) {
  PDM pdm;
  const int n = static_cast<int>(points.size());
  // Coordinates are stacked by axis, not by point: (-5,0,0) and (5,0,0) become -5, 5, 0, 0, 0, 0.
  pdm.meanShape.create(3 * n, 1);
  for (int i = 0; i < n; ++i) {
    pdm.meanShape(i) = points[i].x;
    pdm.meanShape(n + i) = points[i].y;
    pdm.meanShape(2 * n + i) = points[i].z;
  }
  // Zero columns mean no modes of variation, so callers pass an empty matrix as the local
  // parameters and the shape stays the mean.
  pdm.principalComponents.create(3 * n, 0);
  pdm.eigenValues.create(1, 0);
  return pdm;
}

}  // namespace

TEST(PDM, WrittenModelReadsBackEqual) {
  TempDir dir;
  // A model with no modes has matrices without columns, which the format must carry as well.
  for (int modes : {0, 1, 24}) {
    SCOPED_TRACE(modes);
    const PDM written = ModelWriters::SyntheticFacePDM(modes, 3);
    const std::string path = dir.File("pdm_" + std::to_string(modes) + ".txt");
    ASSERT_TRUE(ModelWriters::WritePDMFile(path, written));
    // No intermediate file may stay beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    PDM read;
    ASSERT_TRUE(read.Read(path));
    // The comparison is exact, so the text must hold enough digits to restore a double, up to 17
    // significant ones.
    EXPECT_TRUE(Identical(read.meanShape, written.meanShape));
    EXPECT_TRUE(Identical(read.principalComponents, written.principalComponents));
    EXPECT_TRUE(Identical(read.eigenValues, written.eigenValues));
    EXPECT_EQ(read.NumberOfPoints(), 68);
    EXPECT_EQ(read.NumberOfModes(), modes);
  }
}

TEST(PDM, MalformedFilesLeaveTheModelEmpty) {
  struct BadFile {
    const char* name;
    std::string text;
  };
  // A matrix is stored as rows, columns and element type, then its values; type 6 is double. This
  // mean is one column of 6 numbers, hence two points.
  const std::string mean = "6 1 6\n1 2 3 4 5 6\n";
  const std::string components = "6 1 6\n1 0 0 0 0 0\n";
  // Appending "1 1 6\n2\n" to mean and components would make a valid file, and most cases break
  // one rule of it. The column case has two modes and two eigenvalues, so only the orientation is
  // wrong; the multiple-of-3 case has 4 rows in both matrices, so they still agree with each
  // other.
  const BadFile cases[] = {
      {"empty file", ""},
      {"mean of floats", "6 1 5\n1 2 3 4 5 6\n" + components + "1 1 6\n2\n"},
      {"components of ints", mean + "6 1 4\n1 0 0 0 0 0\n1 1 6\n2\n"},
      {"eigenvalues as a column", mean + "6 2 6\n1 0 0 0 0 0 0 1 0 0 0 0\n2 1 6\n2\n3\n"},
      {"eigenvalue count differs from modes", mean + components + "1 2 6\n2 3\n"},
      {"components rows differ", mean + "3 1 6\n1 0 0\n1 1 6\n2\n"},
      {"mean not a column", "3 2 6\n1 2 3 4 5 6\n" + components + "1 1 6\n2\n"},
      {"mean rows not a multiple of 3", "4 1 6\n1 2 3 4\n4 1 6\n1 0 0 0\n1 1 6\n2\n"},
      {"zero eigenvalue", mean + components + "1 1 6\n0\n"},
      {"negative eigenvalue", mean + components + "1 1 6\n-2\n"},
      {"unsupported type", mean + "6 1 14\n1 0 0 0 0 0\n1 1 6\n2\n"},
      {"truncated", mean + components + "1 1 6\n"},
      {"garbage", "PDM model file\n"},
  };
  TempDir dir;
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.txt");
    // Opening truncates the file of the previous case, and the temporary stream closes at the end
    // of this statement, so the text is on disk before Read opens it.
    std::ofstream(path) << c.text;
    PDM pdm = ModelWriters::SyntheticFacePDM(2);  // a previous model does not survive
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pdm.Read(path));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pdm.Empty());
    EXPECT_TRUE(pdm.principalComponents.empty());
    EXPECT_TRUE(pdm.eigenValues.empty());
    EXPECT_NE(printed.find("ERROR("), std::string::npos) << printed;
  }
  // A file that can't be opened is reported by name, so a wrong path can be found from the output.
  PDM missing;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(missing.Read(dir.File("no_such_file.txt")));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no_such_file.txt"), std::string::npos);

  // The writer refuses what the reader would refuse.
  PDM bad = ModelWriters::SyntheticFacePDM(2);
  // One zero eigenvalue is enough for refusal, as in the reader's "zero eigenvalue" case.
  bad.eigenValues(0, 1) = 0;
  std::ostringstream out;
  EXPECT_FALSE(ModelWriters::WritePDM(out, bad));
  EXPECT_FALSE(ModelWriters::WritePDMFile(dir.File("bad_out.txt"), bad));
  // The refusal must come before a file appears under the final name, or a later run could pick up
  // a partial model.
  EXPECT_FALSE(std::filesystem::exists(dir.File("bad_out.txt")));
}

TEST(PDM, CopiesAreDeep) {
  // Copying a cv::Mat shares its buffer, so member-wise copies of a model would alias each other.
  // The copy constructor and the assignment are separate paths to a clone and are tested
  // separately.
  const PDM original = ModelWriters::SyntheticFacePDM(3);
  PDM copy = original;
  PDM assigned;
  assigned = original;
  // With a shared buffer this write would change the original too, and the inequality below would
  // fail.
  copy.meanShape(0) += 1;
  assigned.principalComponents(0, 0) += 1;
  EXPECT_NE(copy.meanShape(0), original.meanShape(0));
  EXPECT_NE(assigned.principalComponents(0, 0), original.principalComponents(0, 0));
}

TEST(PDM, Landmarks2DShapeBoundsAndInitFromBox) {
  const PDM pdm = ModelWriters::SyntheticFacePDM(4);
  const int n = pdm.NumberOfPoints();
  const cv::Mat_<double> zero = cv::Mat_<double>::zeros(4, 1);
  cv::Mat_<double> landmarks;
  // At scale 1 without rotation or translation the projection just drops z, so the result is the
  // first 2n entries of the mean. The second call must then give 2 * mean + 10 in x and 2 * mean +
  // 20 in y.
  pdm.Landmarks2D(landmarks, zero, {1, 0, 0, 0, 0, 0});
  ASSERT_EQ(landmarks.rows, 2 * n);
  EXPECT_LT(cv::norm(landmarks - pdm.meanShape.rowRange(0, 2 * n), cv::NORM_INF), 1e-12);
  pdm.Landmarks2D(landmarks, zero, {2, 0, 0, 0, 10, 20});
  for (int i = 0; i < n; ++i) {
    ASSERT_NEAR(landmarks(i), 2 * pdm.meanShape(i) + 10, 1e-12);
    ASSERT_NEAR(landmarks(n + i), 2 * pdm.meanShape(n + i) + 20, 1e-12);
  }

  struct BoundsCase {
    double minX, maxX, minY, maxY;
    cv::Rect expected;
  };
  // Position and size are truncated separately, and the size comes from the real extent: 110.6 -
  // 10.7 = 99.9 gives width 99, where subtracting the truncated corners would give 100. In the
  // second case -10.7 becomes -10 and the width 30.9 becomes 30.
  const BoundsCase bounds[] = {
      {10.7, 110.6, 5.2, 20.9, {10, 5, 99, 15}},
      {-10.7, 20.2, -3.9, -1.1, {-10, -3, 30, 2}},  // toward zero, not down
      {0, 0, 0, 0, {0, 0, 0, 0}},
      {-1e12, 1e12, 0, 1, {INT_MIN, 0, INT_MAX, 1}},  // saturates instead of overflowing
  };
  for (const BoundsCase& c : bounds) {
    // The third point lies between the corners, so it can't widen the box. The differing z values
    // must not matter, as the view is along z.
    const PDM line =
        LinePDM({{c.minX, c.minY, 0}, {c.maxX, c.maxY, 5}, {(c.minX + c.maxX) / 2, c.minY, -5}});
    cv::Rect rect;
    line.ShapeBounds(rect, {1, 0, 0, 0, 0, 0}, cv::Mat_<double>());
    EXPECT_EQ(rect, c.expected);
  }

  for (const cv::Vec3d& rotation : {cv::Vec3d(0, 0, 0), cv::Vec3d(0.2, -0.5, 0.3)}) {
    SCOPED_TRACE(rotation);
    cv::Vec6d global;
    // The box spans x 100 to 300 and y 50 to 250, so the projected shape must be centred on (200,
    // 150) also when the rotation shifts its extent.
    pdm.InitFromBox(global, {100, 50, 200, 200}, zero, rotation);
    EXPECT_EQ(global[1], rotation[0]);
    EXPECT_EQ(global[3], rotation[2]);
    pdm.Landmarks2D(landmarks, zero, global);
    double minX, maxX, minY, maxY;
    cv::minMaxLoc(landmarks.rowRange(0, n), &minX, &maxX);
    cv::minMaxLoc(landmarks.rowRange(n, 2 * n), &minY, &maxY);
    EXPECT_NEAR((minX + maxX) / 2, 200, 1e-9);
    EXPECT_NEAR((minY + maxY) / 2, 150, 1e-9);
    // The scale averages the two fits of extent to box.
    EXPECT_NEAR(200 / (maxX - minX) + 200 / (maxY - minY), 2, 1e-9);
  }

  // A shape with no height takes its scale from its width alone.
  const PDM flat = LinePDM({{-5, 0, 0}, {5, 0, 0}});
  cv::Vec6d global;
  // The width 10 fits the box width 40 at scale 4, and the translation is the box centre (20, 5).
  // The height ratio would be 10 / 0, so averaging it in would make the scale infinite.
  flat.InitFromBox(global, {0, 0, 40, 10}, cv::Mat_<double>(), {0, 0, 0});
  EXPECT_EQ(global, cv::Vec6d(4, 0, 0, 0, 20, 5));
}

TEST(PDM, ClampParameters) {
  PDM pdm = ModelWriters::SyntheticFacePDM(3);
  // An eigenvalue is the variance of its mode: 4 means a standard deviation of 2, and the default
  // limit of three deviations is 6. So 7 becomes 6, while 6 and 5.5 stay.
  pdm.eigenValues = (cv::Mat_<double>(1, 3) << 4, 4, 4);
  struct ClampCase {
    float value, expected;
  };
  const ClampCase modes[] = {{7, 6}, {-7, -6}, {6, 6}, {-6, -6}, {5.5f, 5.5f}, {1e30f, 6}};
  DetectorParameters parameters;
  parameters.SetDefaults();
  for (const ClampCase& c : modes) {
    // The first and last modes get opposite signs, so one call tests the upper and the lower
    // bound.
    cv::Mat_<float> local = (cv::Mat_<float>(3, 1) << c.value, 0, -c.value);
    cv::Vec6d global(1, 0, 0, 0, 0, 0);
    pdm.ClampParameters(local, global, parameters);
    EXPECT_EQ(local(0), c.expected) << c.value;
    EXPECT_EQ(local(2), -c.expected) << c.value;
  }
  for (bool limit : {true, false}) {
    parameters.limitPose = limit;
    cv::Mat_<float> local = cv::Mat_<float>::zeros(3, 1);
    // Only the angles are subject to the limit: 2.0 and -3.0 go to plus and minus half pi, 1.0 is
    // within it, and the extreme scale and translations pass through in both runs.
    cv::Vec6d global(1e6, 2.0, 1.0, -3.0, -1e9, 1e9);
    pdm.ClampParameters(local, global, parameters);
    const cv::Vec6d expected = limit ? cv::Vec6d(1e6, kHalfPi, 1.0, -kHalfPi, -1e9, 1e9)
                                     : cv::Vec6d(1e6, 2.0, 1.0, -3.0, -1e9, 1e9);
    EXPECT_EQ(global, expected) << limit;
  }
}

TEST(PDM, ApplyUpdate) {
  const PDM pdm = ModelWriters::SyntheticFacePDM(5);
  const cv::Mat_<float> local = (cv::Mat_<float>(5, 1) << 1, -2, 3, -4, 5);
  const cv::Vec6d global(1.5, 0.3, -0.2, 0.1, 40, 50);

  cv::Mat_<float> rigidLocal = local.clone();
  cv::Vec6d rigidGlobal = global;
  // An update of length 6 holds the pose alone, so the mode parameters must come back bit for bit.
  const cv::Mat_<float> rigid = (cv::Mat_<float>(6, 1) << 0.1f, 0, 0, 0, 2, -3);
  pdm.ApplyUpdate(rigid, rigidLocal, rigidGlobal);
  EXPECT_TRUE(Identical(rigidLocal, local));
  // 0.1f is not exactly 0.1, hence the wider tolerance; the translation steps 2 and -3 are exact
  // as floats.
  EXPECT_NEAR(rigidGlobal[0], 1.6, 1e-6);
  EXPECT_NEAR(rigidGlobal[4], 42, 1e-12);
  EXPECT_NEAR(rigidGlobal[5], 47, 1e-12);
  EXPECT_NEAR(rigidGlobal[2], global[2], 1e-12);

  cv::Mat_<float> zeroLocal = local.clone();
  cv::Vec6d zeroGlobal = global;
  // The full length is 6 pose entries plus 5 modes.
  pdm.ApplyUpdate(cv::Mat_<float>::zeros(11, 1), zeroLocal, zeroGlobal);
  EXPECT_TRUE(Identical(zeroLocal, local));
  EXPECT_LT(cv::norm(zeroGlobal - global, cv::NORM_INF), 1e-12);

  cv::Mat_<float> fullLocal = local.clone();
  cv::Vec6d fullGlobal = global;
  cv::Mat_<float> full = cv::Mat_<float>::zeros(11, 1);
  // Entry 7 belongs to mode 7 - 6 = 1, which moves from -2 to -1.5. Both numbers are exact as
  // floats, so the check needs no tolerance.
  full(7) = 0.5f;
  pdm.ApplyUpdate(full, fullLocal, fullGlobal);
  EXPECT_EQ(fullLocal(1), -1.5f);
}

TEST(PDM, JacobiansMatchFiniteDifferencesThroughApplyUpdate) {
  const PDM pdm = ModelWriters::SyntheticFacePDM(6);
  const int n = pdm.NumberOfPoints(), m = pdm.NumberOfModes();
  const cv::Mat_<float> local = (cv::Mat_<float>(6, 1) << 8, -5, 3, 2, -1, 4);
  for (const cv::Vec6d& global :
       {cv::Vec6d(1.2, 0.1, -0.3, 0.2, 300, 200), cv::Vec6d(3.0, -0.6, 0.8, -1.2, -20, 10)}) {
    SCOPED_TRACE(global);
    cv::Mat_<float> J, JwT;
    // With identity weights the weighted transpose must be the plain transpose of J, which the
    // exact comparison below relies on.
    pdm.FullJacobian(local, global, J, cv::Mat_<float>::eye(2 * n, 2 * n), JwT);
    ASSERT_EQ(J.rows, 2 * n);
    ASSERT_EQ(J.cols, 6 + m);
    EXPECT_TRUE(Identical(JwT, cv::Mat_<float>(J.t())));

    // Steps one parameter and projects the result in double. Going through ApplyUpdate matters for
    // the rotation columns: the derivative must be that of the rotation step ApplyUpdate really
    // makes, so changing its convention means changing the Jacobian too.
    auto landmarksAfter = [&](int column, float delta) {
      cv::Mat_<float> update = cv::Mat_<float>::zeros(6 + m, 1);
      update(column) = delta;
      cv::Mat_<float> p = local.clone();
      cv::Vec6d g = global;
      pdm.ApplyUpdate(update, p, g);
      cv::Mat_<double> pd, out;
      p.convertTo(pd, CV_64F);
      pdm.Landmarks2D(out, pd, g);
      return out;
    };
    for (int column = 0; column < 6 + m; ++column) {
      // Columns 1 to 3 are rotations, in which the projection is not linear, so they get a smaller
      // step.
      const float delta = column >= 1 && column <= 3 ? 1e-3f : 1e-2f;
      // A central difference cancels the second-order term, leaving an error that shrinks with the
      // square of the step.
      const cv::Mat_<double> numeric =
          (landmarksAfter(column, delta) - landmarksAfter(column, -delta)) / (2.0 * delta);
      cv::Mat_<double> analytic;
      J.col(column).convertTo(analytic, CV_64F);
      // The error is relative to the largest entry of the column, but a column with entries below
      // 1 is judged absolutely, so near-zero columns don't blow up the ratio.
      const double scale = std::max(1.0, cv::norm(numeric, cv::NORM_INF));
      EXPECT_LT(cv::norm(numeric - analytic, cv::NORM_INF) / scale, 2e-3) << "column " << column;
    }

    // The rigid Jacobian is the first six columns.
    cv::Mat_<float> rigidJ, rigidJwT;
    pdm.RigidJacobian(local, global, rigidJ, cv::Mat_<float>::eye(2 * n, 2 * n), rigidJwT);
    EXPECT_TRUE(Identical(rigidJ, cv::Mat_<float>(J.colRange(0, 6))));
  }
}

TEST(PDM, JacobianWeighting) {
  const PDM pdm = ModelWriters::SyntheticFacePDM(3);
  const int n = pdm.NumberOfPoints();
  const cv::Mat_<float> local = cv::Mat_<float>::zeros(3, 1);
  const cv::Vec6d global(2, 0.1, 0.2, 0.3, 5, 6);

  cv::Mat_<float> balanced = cv::Mat_<float>::zeros(2 * n, 2 * n);
  // The diagonal alternates 0.5 and 1.5, which sums to 2n like the identity's. Code that took a
  // matrix for the identity from its trace alone would leave out these weights.
  for (int k = 0; k < 2 * n; ++k) balanced(k, k) = k % 2 ? 1.5f : 0.5f;  // trace = size
  ASSERT_EQ(cv::trace(balanced)[0], 2.0 * n);

  struct WeightCase {
    const char* name;
    cv::Mat_<float> weights;
  };
  const WeightCase cases[] = {
      {"identity", cv::Mat_<float>::eye(2 * n, 2 * n)},
      {"twos", cv::Mat_<float>::eye(2 * n, 2 * n) * 2},
      {"non-identity with trace equal to size", balanced},
  };
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat_<float> expectedJwT;
    for (bool full : {false, true}) {
      cv::Mat_<float> J, JwT;
      if (full)
        pdm.FullJacobian(local, global, J, c.weights, JwT);
      else
        pdm.RigidJacobian(local, global, J, c.weights, JwT);
      cv::Mat_<float> expected(J.t());
      // Column k of the transpose belongs to one landmark coordinate, so scaling it by the
      // diagonal entry k gives J' * W for diagonal weights.
      for (int k = 0; k < 2 * n; ++k) expected.col(k) *= c.weights(k, k);
      EXPECT_LT(cv::norm(JwT - expected, cv::NORM_INF), 1e-4) << (full ? "full" : "rigid");
    }
  }
}

TEST(PDM, FitToLandmarksRecoversAProjectedModel) {
  const PDM pdm = ModelWriters::SyntheticFacePDM(10);
  cv::RNG rng(11);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    cv::Mat_<double> local(10, 1);
    // Each parameter stays within 1.5 standard deviations of its mode, well inside the three that
    // the clamping test allows.
    for (int j = 0; j < 10; ++j) local(j) = rng.uniform(-1.5, 1.5) * std::sqrt(pdm.eigenValues(j));
    const cv::Vec6d global(rng.uniform(1.5, 4.0), rng.uniform(-0.3, 0.3), rng.uniform(-0.4, 0.4),
                           rng.uniform(-0.5, 0.5), rng.uniform(200.0, 400.0),
                           rng.uniform(200.0, 400.0));
    cv::Mat_<double> landmarks;
    pdm.Landmarks2D(landmarks, local, global);

    cv::Vec6d fittedGlobal;
    cv::Mat_<double> fittedLocal;
    // The fit gets nothing but the landmarks and a zero rotation, so scale, angles, translation
    // and modes must all be recovered from the 2D points.
    ASSERT_TRUE(pdm.FitToLandmarks(fittedGlobal, fittedLocal, landmarks, {0, 0, 0}));
    ASSERT_EQ(fittedLocal.rows, 10);
    ASSERT_EQ(fittedLocal.cols, 1);
    cv::Mat_<double> fitted;
    pdm.Landmarks2D(fitted, fittedLocal, fittedGlobal);
    EXPECT_LT(cv::norm(fitted - landmarks, cv::NORM_INF), 0.5);
    EXPECT_LT(std::abs(fittedGlobal[0] / global[0] - 1), 1e-3);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(fittedGlobal[k], global[k], 1e-3) << k;
    // The tolerance is relative: a translation of 200 to 400 may be off by 0.2 to 0.4.
    for (int k = 4; k <= 5; ++k) EXPECT_NEAR(fittedGlobal[k], global[k], 1e-3 * global[k]) << k;
  }
}

TEST(PDM, FitToLandmarksWithARigidModelReadFromFile) {
  // A model without modes, as the trainer fits poses with before it has any.
  TempDir dir;
  // Going through a file gives the fit the matrices without columns as the reader builds them, not
  // as the synthetic model does.
  const std::string path = dir.File("rigid.txt");
  ASSERT_TRUE(ModelWriters::WritePDMFile(path, ModelWriters::SyntheticFacePDM(0)));
  PDM rigid;
  ASSERT_TRUE(rigid.Read(path));
  ASSERT_EQ(rigid.NumberOfModes(), 0);
  const cv::Vec6d global(2.0, 0.2, -0.3, 0.1, 250, 180);
  cv::Mat_<double> landmarks;
  rigid.Landmarks2D(landmarks, cv::Mat_<double>(), global);
  landmarks(3) = 0;  // with a hidden point too
  cv::Vec6d fitted;
  cv::Mat_<double> local;
  ASSERT_TRUE(rigid.FitToLandmarks(fitted, local, landmarks, {0, 0, 0}));
  EXPECT_TRUE(local.empty());
  EXPECT_LT(cv::norm(fitted - global, cv::NORM_INF), 1e-3);
}

TEST(PDM, FitToLandmarksVisibility) {
  const PDM pdm = ModelWriters::SyntheticFacePDM(6);
  const int n = pdm.NumberOfPoints();
  const cv::Mat_<double> local = (cv::Mat_<double>(6, 1) << 10, -8, 5, 0, 3, -2);
  cv::Mat_<double> landmarks;
  pdm.Landmarks2D(landmarks, local, {2.5, 0.1, -0.2, 0.05, 320, 240});

  // Hidden points (x exactly 0) take no part: their y makes no difference.
  cv::Mat_<double> hidden = landmarks.clone();
  // The first 2n / 2 entries are the x values, so this hides the first point, the last one and two
  // between.
  for (int i : {0, 5, 30, 67}) hidden(i) = 0;
  cv::Mat_<double> hiddenMoved = hidden.clone();
  for (int i : {0, 5, 30, 67}) hiddenMoved(n + i) += 1000;
  cv::Vec6d g1, g2;
  cv::Mat_<double> p1, p2;
  ASSERT_TRUE(pdm.FitToLandmarks(g1, p1, hidden, {0, 0, 0}));
  ASSERT_TRUE(pdm.FitToLandmarks(g2, p2, hiddenMoved, {0, 0, 0}));
  // Exact equality, since even a tiny weight on a hidden point would show after a shift of 1000.
  EXPECT_EQ(g1, g2);
  EXPECT_TRUE(Identical(p1, p2));
  cv::Mat_<double> fitted;
  pdm.Landmarks2D(fitted, p1, g1);
  for (int i = 0; i < n; ++i) {
    // A hidden point did not steer the fit, so its position is not checked.
    if (hidden(i) == 0) continue;
    EXPECT_NEAR(fitted(i), landmarks(i), 0.5);
    EXPECT_NEAR(fitted(n + i), landmarks(n + i), 0.5);
  }
}

TEST(PDM, FitToLandmarksFailsCleanly) {
  const PDM pdm = ModelWriters::SyntheticFacePDM(4);
  const int n = pdm.NumberOfPoints();
  cv::Mat_<double> good;
  pdm.Landmarks2D(good, cv::Mat_<double>(), {2, 0, 0, 0, 100, 100});

  // Only the x half is zeroed; the y values stay, and the points still count as hidden.
  cv::Mat_<double> allHidden = good.clone();
  allHidden.rowRange(0, n) = 0.0;
  cv::Mat_<double> onePoint = allHidden.clone();
  // Point 3 is the only visible one, and the box around a single model point has no extent to
  // derive a scale from.
  onePoint(3) = 50;
  cv::Mat_<double> withNaN = good.clone();
  withNaN(n + 4) = NAN;
  cv::Mat_<double> withInfinity = good.clone();
  withInfinity(7) = INFINITY;

  struct FailCase {
    const char* name;
    const PDM* model;
    cv::Mat_<double> landmarks;
  };
  const PDM empty;
  // The short landmark column drops two values, so its length is still even and only the
  // comparison with the model's point count can reject it. The NaN sits in a y value, the infinity
  // in an x value.
  const FailCase cases[] = {
      {"empty model", &empty, good},
      {"wrong landmark count", &pdm, cv::Mat_<double>(good.rowRange(0, 2 * n - 2))},
      {"no visible point", &pdm, allHidden},
      {"degenerate model box", &pdm, onePoint},
      {"NaN landmark", &pdm, withNaN},
      {"infinite landmark", &pdm, withInfinity},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The sevens and the 2 by 2 size are markers: a failed fit must leave both outputs as the
    // caller had them.
    cv::Vec6d global(7, 7, 7, 7, 7, 7);
    cv::Mat_<double> local(2, 2, 7.0);
    EXPECT_FALSE(c.model->FitToLandmarks(global, local, c.landmarks, {0, 0, 0}));
    EXPECT_EQ(global, cv::Vec6d(7, 7, 7, 7, 7, 7));
    EXPECT_EQ(local.rows, 2);
  }
}
