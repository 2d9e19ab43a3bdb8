#include "LandmarkDetector/src/GazeEstimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "LandmarkDetector/src/CLNFModel.h"
#include "tests/LandmarkDetector/ModelTestSupport.h"
#include "tests/support/EyePartWriter.h"
#include "tests/support/MainModelWriters.h"
#include "tests/support/SyntheticModelWriter.h"

namespace LandmarkDetector {
namespace {

using testing::StandardOutput;
using testing::TemporaryDirectory;

TEST(HitEyeballSphere, NearerHitOrAMiss) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    cv::Point3f origin, direction, centre;
    float radius;
    bool hits;
    cv::Point3f hit;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 1}, {0, 0, 100}, 12, true, {0, 0, 88}},
      {{0, 0, 0}, {0, 0, 2}, {0, 0, 100}, 12, true, {0, 0, 88}},  // any length of direction
      {{0, 0, 0}, {0.6f, 0, 0.8f}, {60, 0, 80}, 5, true, {57, 0, 76}},
      {{0, 0, 10}, {0, 0, 1}, {0, 0, 100}, 12, true, {0, 0, 88}},  // another origin
      {{0, 0, 0}, {0, 0, 1}, {0, 13, 100}, 12, false, {}},         // passes beside it
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 100}, 12, false, {}},          // no direction
      {{0, 0, 0}, {nan, 0, 1}, {0, 0, 100}, 12, false, {}},
  };
  for (const Case& c : cases) {
    const auto hit = HitEyeballSphere(c.origin, c.direction, c.centre, c.radius);
    ASSERT_EQ(hit.has_value(), c.hits) << c.direction << " to " << c.centre;
    if (c.hits) EXPECT_LT(cv::norm(*hit - c.hit), 1e-3) << *hit;
  }
}

TEST(PupilCentre, MeanOfThePupilRingOnly) {
  cv::Mat_<double> eye(3, 28);
  for (int i = 0; i < 28; ++i) {
    eye(0, i) = i < 8 ? 1 : 100 + i;
    eye(1, i) = i < 8 ? 2 : -50;
    eye(2, i) = i < 8 ? 3 : 7;
  }
  const auto pupil = PupilCentre(eye);
  ASSERT_TRUE(pupil.has_value());
  EXPECT_EQ(*pupil, cv::Point3f(1, 2, 3));
  EXPECT_FALSE(PupilCentre(eye.colRange(0, 7)).has_value());
  EXPECT_FALSE(PupilCentre(cv::Mat_<double>()).has_value());
}

// A 68-point face whose only placed points are the eye corners and lids, both eyes 26 units
// wide, with 28-point eye parts placed on them, at depth 500 before a 500-pixel camera.
class Gaze : public ::testing::Test {
 protected:
  void SetUp() override {
    const ModelWriters::EyePartModel eye = ModelWriters::MakeEyePartModel();
    cv::Mat_<double> mean = cv::Mat_<double>::zeros(3 * 68, 1);
    const int lids[] = {8, 10, 12, 14, 16, 18};
    for (int side = 0; side < 2; ++side) {
      const double centreX = side == 0 ? -30 : 30;
      for (int k = 0; k < 6; ++k) {
        const int i = (side == 0 ? 36 : 42) + k;
        mean(i) = centreX + eye.meanShape(lids[k]);
        mean(i + 68) = -30 + eye.meanShape(lids[k] + 28);
      }
    }
    model_.shapeModel.meanShape = mean;
    model_.shapeParams = cv::Mat_<double>();
    model_.poseParams = cv::Vec6d(1, 0, 0, 0, 300, 200);
    model_.shapeModel.Landmarks2D(model_.landmarks2D, model_.shapeParams, model_.poseParams);
    for (bool left : {true, false}) {
      CLNFModel part;
      part.shapeModel.meanShape = eye.meanShape.clone();
      part.shapeModel.principalComponents = eye.components.clone();
      part.shapeModel.eigenValues = eye.eigenvalues.clone();
      model_.partModels.push_back(part);
      model_.partNames.push_back(left ? "left_eye_28" : "right_eye_28");
      model_.partMappings.push_back(ModelWriters::EyePartMapping(left));
    }
    model_.hasEyeParts28 = true;
    ASSERT_TRUE(ModelWriters::PlaceEyeParts(model_));
  }

  // The eyeball centre in camera space: the corners' midpoint, 3.5 units up.
  cv::Point3d EyeballCentre(bool left) const {
    const double x = left ? 270 : 330;
    return {(x - kCx) * kFx / kFx, (170 - kCy) - 3.5, kFx};
  }

  static constexpr float kFx = 500, kCx = 300, kCy = 180;
  CLNFModel model_;
};

TEST_F(Gaze, HitsTheEyeballOnTheRayThroughThePupilFacingTheCamera) {
  for (double look : {0.0, 8.0, -8.0}) {
    ASSERT_TRUE(ModelWriters::PlaceEyeParts(model_, look));
    for (bool left : {true, false}) {
      SCOPED_TRACE(std::string(left ? "left" : "right") + " eye, look " + std::to_string(look));
      cv::Point3f gaze(7, 7, 7);
      ASSERT_TRUE(EyeGazeDirection(model_, gaze, left, kFx, kFx, kCx, kCy));
      EXPECT_NEAR(cv::norm(gaze), 1.0, 1e-5);
      const cv::Point3d c = EyeballCentre(left);
      const cv::Point3d hit = c + kEyeballRadius * cv::Point3d(gaze.x, gaze.y, gaze.z);
      // The hit lies on the camera's ray through the pupil...
      const auto pupil =
          PupilCentre(model_.partModels[left ? 0 : 1].ShapeInCamera(kFx, kFx, kCx, kCy));
      ASSERT_TRUE(pupil.has_value());
      const cv::Point3d p(pupil->x, pupil->y, pupil->z);
      EXPECT_LT(cv::norm(hit.cross(p)) / (cv::norm(hit) * cv::norm(p)), 1e-5);
      // ... on the side of the eyeball that faces the camera.
      EXPECT_LT(gaze.dot(cv::Point3f(c)), 0.0f);
    }
  }
  // Turning the pupils right (+x in the image) turns the gaze right.
  cv::Point3f straight, turned;
  ASSERT_TRUE(ModelWriters::PlaceEyeParts(model_, 0));
  ASSERT_TRUE(EyeGazeDirection(model_, straight, true, kFx, kFx, kCx, kCy));
  ASSERT_TRUE(ModelWriters::PlaceEyeParts(model_, 8));
  ASSERT_TRUE(EyeGazeDirection(model_, turned, true, kFx, kFx, kCx, kCy));
  EXPECT_GT(turned.x, straight.x + 0.1f);
}

TEST_F(Gaze, MissesAndMissingPiecesLeaveTheGazeUntouched) {
  const cv::Point3f untouched(0, 0, -1);
  cv::Point3f gaze = untouched;

  // Pupils turned 20 units aside: the ray through them passes beside the eyeball.
  ASSERT_TRUE(ModelWriters::PlaceEyeParts(model_, 80));
  EXPECT_FALSE(EyeGazeDirection(model_, gaze, true, kFx, kFx, kCx, kCy));
  EXPECT_EQ(gaze, untouched);

  // A pupil at the camera (depth 0 with fx 8 at scale 1, the pupil 8 units in front) gives
  // no direction.
  CLNFModel atCamera = model_;
  CLNFModel& part = atCamera.partModels[0];
  part.poseParams = cv::Vec6d(1, 0, 0, 0, 270, 170);
  part.shapeParams.setTo(0.0);
  part.shapeModel.Landmarks2D(part.landmarks2D, part.shapeParams, part.poseParams);
  EXPECT_FALSE(EyeGazeDirection(atCamera, gaze, true, 8, 8, 270, 170));
  EXPECT_EQ(gaze, untouched);
  ASSERT_TRUE(ModelWriters::PlaceEyeParts(model_, 0));

  // No right eye part: said on standard output.
  CLNFModel oneEye = model_;
  oneEye.partModels.pop_back();
  oneEye.partNames.pop_back();
  oneEye.partMappings.pop_back();
  {
    StandardOutput output;
    EXPECT_FALSE(EyeGazeDirection(oneEye, gaze, false, kFx, kFx, kCx, kCy));
    EXPECT_EQ(output.Text(), "Couldn't find the eye model, something wrong\n");
  }
  EXPECT_EQ(gaze, untouched);
  EXPECT_TRUE(EyeGazeDirection(oneEye, gaze, true, kFx, kFx, kCx, kCy));

  // A face of fewer points than the eye corners need, or never fitted.
  CLNFModel small = model_;
  small.shapeModel.meanShape = model_.shapeModel.meanShape.rowRange(0, 3 * 40).clone();
  small.landmarks2D = model_.landmarks2D.rowRange(0, 80).clone();
  gaze = untouched;
  EXPECT_FALSE(EyeGazeDirection(small, gaze, true, kFx, kFx, kCx, kCy));
  CLNFModel unfitted = model_;
  unfitted.partModels[0].landmarks2D.release();
  EXPECT_FALSE(EyeGazeDirection(unfitted, gaze, true, kFx, kFx, kCx, kCy));
  EXPECT_EQ(gaze, untouched);
}

TEST_F(Gaze, LinesAreDrawnFromEachPupilThatHasAGaze) {
  const cv::Vec3b colour(110, 220, 0);
  auto drawn = [&colour](const cv::Mat& image) {
    int count = 0;
    for (int r = 0; r < image.rows; ++r)
      for (int c = 0; c < image.cols; ++c) count += image.at<cv::Vec3b>(r, c) == colour ? 1 : 0;
    return count;
  };
  cv::Point3f left, right;
  ASSERT_TRUE(ModelWriters::PlaceEyeParts(model_, 8));
  ASSERT_TRUE(EyeGazeDirection(model_, left, true, kFx, kFx, kCx, kCy));
  ASSERT_TRUE(EyeGazeDirection(model_, right, false, kFx, kFx, kCx, kCy));

  cv::Mat both(400, 600, CV_8UC3, cv::Scalar::all(0));
  ProjectGazeLines(both, model_, left, right, kFx, kFx, kCx, kCy);
  EXPECT_GT(drawn(both), 40);
  // Each line starts at its pupil (projected back into the image at (270 + 2, 170)).
  EXPECT_GT(drawn(both(cv::Rect(265, 165, 14, 10))), 0);
  EXPECT_GT(drawn(both(cv::Rect(325, 165, 14, 10))), 0);

  cv::Mat one(400, 600, CV_8UC3, cv::Scalar::all(0));
  ProjectGazeLines(one, model_, left, cv::Point3f(0, 0, 0), kFx, kFx, kCx, kCy);
  EXPECT_GT(drawn(one), 0);
  EXPECT_EQ(drawn(one(cv::Rect(320, 150, 60, 60))), 0);

  CLNFModel noParts = model_;
  noParts.partModels.clear();
  noParts.partNames.clear();
  noParts.partMappings.clear();
  cv::Mat none(400, 600, CV_8UC3, cv::Scalar::all(0));
  ProjectGazeLines(none, noParts, left, right, kFx, kFx, kCx, kCy);
  EXPECT_EQ(drawn(none), 0);
}

// Eye parts written as files are read as part models, which marks the model as having them;
// on a face of fewer than 46 points the gaze is still refused.
TEST(GazeFromFiles, WrittenEyePartsAreReadAsPartModels) {
  TemporaryDirectory dir;
  const auto synthetic = ModelWriters::MakeSyntheticModel();
  ASSERT_FALSE(ModelWriters::WriteSyntheticModel(dir.Path(), synthetic).empty());
  const auto eye = ModelWriters::MakeEyePartModel();
  ModelWriters::MainModelFile main;
  main.clnfLocation = ModelWriters::SyntheticModelFiles::clnf;
  main.validatorLocation = ModelWriters::SyntheticModelFiles::validator;
  for (bool left : {true, false}) {
    const std::string name = left ? "left_eye_28" : "right_eye_28";
    ASSERT_FALSE(ModelWriters::WriteEyePartModel(dir.Path(), name, eye).empty());
    main.parts.push_back({name + ".txt", name, {{0, 8}, {1, 14}}});
  }
  ASSERT_TRUE(ModelWriters::WriteMainModelFile(dir.File("main_eyes.txt"), main));
  CLNFModel model;
  {
    StandardOutput quiet;
    ASSERT_TRUE(model.ReadMainFile(dir.File("main_eyes.txt")));
  }
  EXPECT_TRUE(model.hasEyeParts28);
  ASSERT_EQ(model.partModels.size(), 2u);
  EXPECT_EQ(model.partModels[0].NumberOfLandmarks(), 28);
  EXPECT_EQ(model.partModels[1].NumberOfModes(), 1);
  cv::Point3f gaze(0, 0, -1);
  EXPECT_FALSE(EyeGazeDirection(model, gaze, true, 500, 500, 200, 200));
  EXPECT_EQ(gaze, cv::Point3f(0, 0, -1));
}

}  // namespace
}  // namespace LandmarkDetector
