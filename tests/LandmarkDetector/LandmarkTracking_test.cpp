#include "LandmarkDetector/src/LandmarkTracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "tests/LandmarkDetector/ModelTestSupport.h"
#include "tests/support/SyntheticModelWriter.h"

namespace LandmarkDetector {
namespace {

using testing::StandardOutput;
using testing::TemporaryDirectory;

const cv::Size kFrameSize(400, 400);

// The synthetic blob face tracked through frames rendered in code. The face search is a
// stand-in that reports the true face box when the face is in view, and counts its calls.
class SyntheticTracking : public ::testing::Test {
 protected:
  void Load(double validatorBias) {
    synthetic_ = ModelWriters::MakeSyntheticModel();
    synthetic_.validatorBias = validatorBias;
    const std::string mainPath = ModelWriters::WriteSyntheticModel(dir_.Path(), synthetic_);
    ASSERT_FALSE(mainPath.empty());
    model_ = CLNFModel();
    model_.modelPath = mainPath;
    StandardOutput quiet;
    ASSERT_TRUE(LoadLandmarkModel(model_)) << quiet.Text();
    model_.Reset();
    params_.SetDefaults();
  }
  void SetUp() override { Load(-1.0); }

  cv::Mat_<double> Truth(const cv::Vec6d& pose) const {
    return ModelWriters::ProjectSyntheticModel(synthetic_, pose, cv::Mat_<double>());
  }
  cv::Mat_<uchar> Frame(const cv::Vec6d& pose) const {
    return ModelWriters::RenderBlobs(Truth(pose), kFrameSize, synthetic_.blobSigma * pose[0]);
  }
  static cv::Mat_<uchar> Blank() { return cv::Mat_<uchar>(kFrameSize, uchar{30}); }

  static cv::Rect_<double> Extent(const cv::Mat_<double>& landmarks) {
    const int n = landmarks.rows / 2;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    cv::minMaxLoc(landmarks.rowRange(0, n), &minX, &maxX);
    cv::minMaxLoc(landmarks.rowRange(n, 2 * n), &minY, &maxY);
    return {minX, minY, maxX - minX, maxY - minY};
  }

  double LargestError(const cv::Mat_<double>& truth) const {
    const int n = truth.rows / 2;
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      largest = std::max(largest, std::hypot(model_.landmarks2D(i) - truth(i),
                                             model_.landmarks2D(i + n) - truth(i + n)));
    }
    return largest;
  }

  // One frame: the face at `pose`, or none when `inView` is false.
  bool Track(const cv::Vec6d& pose, bool inView) {
    const cv::Mat_<uchar> frame = inView ? Frame(pose) : Blank();
    const cv::Rect_<double> box = Extent(Truth(pose));
    FaceSearch search = [&](const cv::Mat_<uchar>&, cv::Point preference, cv::Rect_<double>& out) {
      searchFrames_.push_back(frameNumber_);
      preferences_.push_back(preference);
      out = inView ? box : cv::Rect_<double>(0, 0, 0, 0);
      return inView;
    };
    ++frameNumber_;
    StandardOutput quiet;
    return TrackLandmarksInFrame(frame, cv::Mat_<float>(), model_, params_, search);
  }

  TemporaryDirectory dir_;
  ModelWriters::SyntheticModel synthetic_;
  CLNFModel model_;
  DetectorParameters params_;
  int frameNumber_ = 0;  // of the frame being tracked, from 1
  std::vector<int> searchFrames_;
  std::vector<cv::Point> preferences_;
};

const cv::Vec6d kPose(1.0, 0, 0, 0, 200, 200);

TEST_F(SyntheticTracking, FollowsAMovingAndScalingFaceFromOneSearch) {
  for (bool useTemplate : {false, true}) {
    SCOPED_TRACE(useTemplate ? "with the face template" : "without the face template");
    model_.Reset();
    searchFrames_.clear();
    frameNumber_ = 0;
    params_.useFaceTemplate = useTemplate;
    cv::Vec6d pose(0.9, 0.05, -0.05, 0.03, 170, 190);
    for (int frame = 1; frame <= 12; ++frame) {
      ASSERT_TRUE(Track(pose, true)) << "frame " << frame;
      EXPECT_TRUE(model_.trackingActive);
      EXPECT_EQ(model_.failureCount, -1);
      EXPECT_LT(LargestError(Truth(pose)), 1.0) << "frame " << frame << " at " << pose;
      // Tracked frames search only the finer scales, from the last fit.
      if (frame > 1) EXPECT_EQ(params_.activeWindows, params_.trackWindows);
      EXPECT_FALSE(model_.trackingPatch.empty());
      pose[0] *= 1.03;
      pose[4] += 5;
      pose[5] -= 3;
    }
    EXPECT_EQ(searchFrames_, std::vector<int>{1});
  }
}

// When the face search runs: a table over the interval, the face never in view.
TEST_F(SyntheticTracking, InactiveTrackerSearchesOnItsSchedule) {
  struct Case {
    int reinitInterval;
    std::vector<int> searches;  // frames 1 to 60
  };
  const Case cases[] = {
      {4, {1, 25, 49}},
      {1, {1, 7, 13, 19, 25, 31, 37, 43, 49, 55}},
      {0, {1}},   // 0 is the only multiple of 0: the first frame after a reset, then never
      {-3, {1}},  // a negative interval reads as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("interval " + std::to_string(c.reinitInterval));
    model_.Reset();
    searchFrames_.clear();
    frameNumber_ = 0;
    params_.reinitInterval = c.reinitInterval;
    for (int frame = 1; frame <= 60; ++frame) {
      EXPECT_FALSE(Track(kPose, false));
      EXPECT_FALSE(model_.trackingActive);
    }
    EXPECT_EQ(searchFrames_, c.searches);
    EXPECT_EQ(model_.failureCount, 59);
  }
}

TEST_F(SyntheticTracking, FaceFoundLaterStartsTrackingOnTheNextScheduledSearch) {
  for (int frame = 1; frame <= 10; ++frame) EXPECT_FALSE(Track(kPose, false));
  // In view from frame 11, found at the search of frame 25.
  for (int frame = 11; frame <= 24; ++frame) EXPECT_FALSE(Track(kPose, true)) << frame;
  EXPECT_TRUE(Track(kPose, true));
  EXPECT_TRUE(model_.trackingActive);
  EXPECT_EQ(searchFrames_, (std::vector<int>{1, 25}));
}

TEST_F(SyntheticTracking, FirstDetectionCountsEvenWhenTheValidatorRejectsIt) {
  Load(0.0);  // every fit now fails validation
  EXPECT_TRUE(Track(kPose, true));
  EXPECT_FALSE(model_.detectionSucceeded);
  EXPECT_TRUE(model_.trackingActive);
  EXPECT_EQ(model_.failureCount, -1);
  EXPECT_FALSE(model_.trackingPatch.empty());
}

// Tracking that keeps failing: searches on the first failure and every interval-th after it,
// and gives up after 101 failures in a row.
TEST_F(SyntheticTracking, FailingTrackerSearchesEveryIntervalAndGivesUp) {
  struct Case {
    int reinitInterval;
    std::vector<int> searches;  // among failing frames 2 to 21
  };
  const Case cases[] = {
      {4, {2, 6, 10, 14, 18}},
      {1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
      {0, {}},
  };
  Load(0.0);
  for (const Case& c : cases) {
    SCOPED_TRACE("interval " + std::to_string(c.reinitInterval));
    model_.Reset();
    frameNumber_ = 0;
    params_.reinitInterval = c.reinitInterval;
    ASSERT_TRUE(Track(kPose, true));  // starts tracking
    searchFrames_.clear();
    int failures = 0;
    while (model_.trackingActive && failures < 200) {
      EXPECT_FALSE(Track(kPose, false));
      ++failures;
    }
    std::vector<int> early;
    for (int frame : searchFrames_)
      if (frame <= 21) early.push_back(frame);
    EXPECT_EQ(early, c.searches);
    EXPECT_EQ(failures, 101);
    EXPECT_EQ(model_.failureCount, 100);

    // Given up, the slow schedule applies: the next search is when the count reaches 119,
    // 20 frames later.
    searchFrames_.clear();
    for (int i = 0; i < 30; ++i) Track(kPose, false);
    if (c.reinitInterval == 4) EXPECT_EQ(searchFrames_, std::vector<int>{frameNumber_ - 30 + 20});
    if (c.reinitInterval == 0) EXPECT_TRUE(searchFrames_.empty());
  }
}

TEST_F(SyntheticTracking, FailedReinitialisationRestoresThePreviousFit) {
  Load(0.0);
  ASSERT_TRUE(Track(kPose, true));
  // The face is found again elsewhere, but the refit fails validation: the fit the search
  // started from comes back.
  const cv::Vec6d moved(1.1, 0, 0, 0, 230, 180);
  const cv::Mat_<uchar> frame = Frame(moved);
  cv::Mat_<double> landmarks;
  cv::Vec6d pose;
  double likelihood = 0;
  FaceSearch search = [&](const cv::Mat_<uchar>&, cv::Point, cv::Rect_<double>& box) {
    landmarks = model_.landmarks2D.clone();
    pose = model_.poseParams;
    likelihood = model_.fitLikelihood;
    box = Extent(Truth(moved));
    return true;
  };
  StandardOutput quiet;
  EXPECT_FALSE(TrackLandmarksInFrame(frame, cv::Mat_<float>(), model_, params_, search));
  ASSERT_FALSE(landmarks.empty()) << "no search on the first failure";
  EXPECT_TRUE(model_.trackingActive);
  EXPECT_FALSE(model_.detectionSucceeded);
  EXPECT_EQ(model_.poseParams, pose);
  EXPECT_EQ(model_.fitLikelihood, likelihood);
  EXPECT_EQ(cv::norm(model_.landmarks2D, landmarks, cv::NORM_INF), 0.0);
  EXPECT_EQ(model_.failureCount, 0);
}

TEST_F(SyntheticTracking, PreferencePointServesOneSearch) {
  // A model fresh from its constructor prefers the top-left corner at its first search.
  CLNFModel fresh;
  EXPECT_EQ(fresh.preferredPoint, cv::Vec2d(0, 0));
  model_.preferredPoint = cv::Vec2d(0, 0);
  Track(kPose, false);
  model_.preferredPoint = cv::Vec2d(0.5, 0.25);
  for (int frame = 2; frame <= 25; ++frame) Track(kPose, false);
  model_.preferredPoint = cv::Vec2d(-1, 0.5);  // one coordinate unset: no preference
  for (int frame = 26; frame <= 49; ++frame) Track(kPose, false);
  Track(kPose, false);
  ASSERT_EQ(searchFrames_, (std::vector<int>{1, 25, 49}));
  EXPECT_EQ(preferences_, (std::vector<cv::Point>{{0, 0}, {200, 100}, {-1, -1}}));
  EXPECT_EQ(model_.preferredPoint, cv::Vec2d(-1, 0.5));
}

TEST_F(SyntheticTracking, ModelThatCannotFitNeverSearches) {
  CLNFModel empty;
  bool searched = false;
  FaceSearch search = [&searched](const cv::Mat_<uchar>&, cv::Point, cv::Rect_<double>& box) {
    searched = true;
    box = cv::Rect_<double>(100, 100, 150, 150);
    return true;
  };
  EXPECT_FALSE(TrackLandmarksInFrame(Frame(kPose), cv::Mat_<float>(), empty, params_, search));
  EXPECT_FALSE(searched);
  EXPECT_FALSE(empty.trackingActive);
}

TEST_F(SyntheticTracking, OtherFaceDetectorKindsFindNoFace) {
  params_.faceDetectorKind = 1;
  params_.faceDetectorLocation = dir_.File("missing_cascade.xml");
  StandardOutput quiet;
  EXPECT_FALSE(TrackLandmarksInFrame(Frame(kPose), cv::Mat_<float>(), model_, params_));
  EXPECT_FALSE(model_.trackingActive);
  EXPECT_EQ(model_.loadedCascadePath, params_.faceDetectorLocation);  // loaded on first use
}

// The template step moves the translation by where the template matches, at full resolution
// when the model's scale is below the template scale, else on images shrunk to that scale.
TEST_F(SyntheticTracking, FaceTemplateCorrectsThePositionOrIsRefused) {
  struct Case {
    const char* what;
    double faceScale;
    double modelScale;  // of the pose the step starts from
    double templateScale;
    bool moves;
    double tolerance;  // pixels
  };
  const Case cases[] = {
      {"model scale below the template scale: full resolution", 0.25, 0.25, 0.3, true, 0.0},
      {"matched at 0.3 of the size", 1.0, 1.0, 0.3, true, 4.0},
      {"model scale 0 is refused", 1.0, 0.0, 0.3, false, 0.0},
      {"negative model scale is refused", 1.0, -1.0, 0.3, false, 0.0},
      {"template scale 0 is refused", 1.0, 1.0, 0.0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Vec6d truePose(c.faceScale, 0, 0, 0, 200, 200);
    const cv::Mat_<uchar> frame = Frame(truePose);
    model_.poseParams = truePose;
    UpdateFaceTemplate(frame, model_);
    const cv::Size patchSize = model_.trackingPatch.size();
    ASSERT_GT(patchSize.area(), 0);

    params_.faceTemplateScale = c.templateScale;
    const cv::Vec6d start(c.modelScale, 0, 0, 0, 207, 195);
    model_.poseParams = start;
    EXPECT_EQ(TrackFaceTemplate(frame, model_, params_), c.moves);
    if (c.moves) {
      EXPECT_NEAR(model_.poseParams[4], truePose[4], c.tolerance);
      EXPECT_NEAR(model_.poseParams[5], truePose[5], c.tolerance);
      if (c.templateScale / c.modelScale < 1) {
        EXPECT_EQ(model_.trackingPatch.cols, cvRound(patchSize.width * 0.3));  // shrunk in place
      } else {
        EXPECT_EQ(model_.trackingPatch.size(), patchSize);
      }
    } else {
      EXPECT_EQ(model_.poseParams, start);
      EXPECT_EQ(model_.trackingPatch.size(), patchSize);
    }
  }
}

TEST_F(SyntheticTracking, FaceTemplateLargerThanTheSearchAreaIsSkipped) {
  const cv::Mat_<uchar> frame = Frame(kPose);
  model_.poseParams = kPose;
  UpdateFaceTemplate(frame, model_);
  // The face near the corner: its search area is clipped smaller than the template.
  model_.trackingPatch = cv::Mat_<uchar>(300, 300, uchar{90});
  model_.poseParams = cv::Vec6d(1.0, 0, 0, 0, 60, 60);
  params_.faceTemplateScale = 0.1;  // s < 1: both shrink, the template still does not fit
  EXPECT_FALSE(TrackFaceTemplate(frame(cv::Rect(0, 0, 150, 150)), model_, params_));
  EXPECT_EQ(model_.poseParams, cv::Vec6d(1.0, 0, 0, 0, 60, 60));
  params_.faceTemplateScale = 5.0;  // full resolution
  EXPECT_FALSE(TrackFaceTemplate(frame(cv::Rect(0, 0, 150, 150)), model_, params_));
  EXPECT_EQ(model_.poseParams, cv::Vec6d(1.0, 0, 0, 0, 60, 60));

  // A face wholly outside the frame has no search area and no template.
  model_.poseParams = cv::Vec6d(1.0, 0, 0, 0, -900, -900);
  EXPECT_FALSE(TrackFaceTemplate(frame, model_, params_));
  UpdateFaceTemplate(frame, model_);
  EXPECT_TRUE(model_.trackingPatch.empty());
}

TEST_F(SyntheticTracking, HeadPoseInCameraReadsScaleAsInverseDepth) {
  model_.landmarks2D = Truth(kPose);
  struct Case {
    cv::Vec6d params;
    double fx, fy, cx, cy;
    cv::Vec6d pose;
  };
  const Case cases[] = {
      {{2, 0.1, -0.2, 0.3, 320, 240}, 500, 500, 320, 240, {0, 0, 250, 0.1, -0.2, 0.3}},
      {{2, 0, 0, 0, 420, 140}, 500, 400, 320, 240, {50, -62.5, 250, 0, 0, 0}},
      {{0, 0.1, 0, 0, 420, 140}, 500, 500, 320, 240, {0, 0, 0, 0, 0, 0}},  // scale 0
  };
  for (const Case& c : cases) {
    model_.poseParams = c.params;
    const cv::Vec6d pose = HeadPoseInCamera(model_, c.fx, c.fy, c.cx, c.cy);
    EXPECT_LT(cv::norm(pose - c.pose), 1e-9) << c.params << " gave " << pose;
  }
  CLNFModel never;  // never fitted: no landmarks
  never.poseParams = cv::Vec6d(2, 0, 0, 0, 1, 1);
  EXPECT_EQ(HeadPoseInCamera(never, 500, 500, 0, 0), cv::Vec6d(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(HeadPoseSolvePnP(never, 500, 500, 0, 0), cv::Vec6d(0, 0, 0, 0, 0, 0));
}

// Landmarks made by a true perspective camera: the refinement recovers that camera's pose,
// starting from the weak-perspective estimate whose angles it must first turn into a rotation
// vector.
TEST_F(SyntheticTracking, HeadPoseSolvePnPRecoversAPerspectivePose) {
  const double fx = 600, fy = 600, cx = 200, cy = 200;
  const cv::Vec3d angles(0.25, -0.35, 0.3);
  const cv::Vec3d position(20, -10, 900);
  const int n = model_.NumberOfLandmarks();
  cv::Mat_<double> shape;
  model_.shapeModel.Shape3D(shape, cv::Mat_<double>::zeros(model_.NumberOfModes(), 1));
  const cv::Matx33d r = RotationFromEuler(angles);
  model_.landmarks2D.create(2 * n, 1);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d p = r * cv::Vec3d(shape(i), shape(i + n), shape(i + 2 * n)) + position;
    model_.landmarks2D(i) = p[0] * fx / p[2] + cx;
    model_.landmarks2D(i + n) = p[1] * fy / p[2] + cy;
  }
  model_.shapeParams.setTo(0.0);
  const double s = fx / position[2];
  model_.poseParams = cv::Vec6d(s, 0.2, -0.3, 0.25, position[0] * s + cx, position[1] * s + cy);

  const cv::Vec6d pose = HeadPoseSolvePnP(model_, fx, fy, cx, cy);
  EXPECT_LT(cv::norm(cv::Vec3d(pose[0], pose[1], pose[2]) - position), 1.0) << pose;
  EXPECT_LT(cv::norm(cv::Vec3d(pose[3], pose[4], pose[5]) - angles), 1e-3) << pose;

  // Landmarks that cannot be solved leave the weak-perspective estimate.
  model_.landmarks2D.setTo(std::nan(""));
  EXPECT_EQ(HeadPoseSolvePnP(model_, fx, fy, cx, cy), HeadPoseInCamera(model_, fx, fy, cx, cy));
}

}  // namespace
}  // namespace LandmarkDetector
