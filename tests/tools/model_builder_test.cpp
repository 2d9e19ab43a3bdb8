// Steps of the landmark model builder: mirroring, the learner, the validator's warp and the
// patch experts on a synthetic face whose landmarks are the only features of the image.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <set>

#include "LandmarkDetector/src/PDM.h"
#include "tests/support/ModelWriters.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/LinearLearner.h"
#include "tools/model_builder/PatchExpertTrainer.h"
#include "tools/model_builder/TrainingFaces.h"
#include "tools/model_builder/ValidatorTrainer.h"

namespace {

using namespace model_builder;

TEST(ModelBuilder, MirrorSwapsSidesAndTwiceGivesTheFaceBack) {
  for (int i = 0; i < kLandmarkCount; ++i) EXPECT_EQ(kMirrorPartner[kMirrorPartner[i]], i) << i;
  EXPECT_EQ(kMirrorPartner[36], 45);
  EXPECT_EQ(kMirrorPartner[0], 16);
  EXPECT_EQ(kMirrorPartner[48], 54);
  EXPECT_EQ(kMirrorPartner[30], 30);

  LabelledFace face;
  face.grey = cv::Mat(40, 60, CV_8U);
  cv::randu(face.grey, 0, 255);
  face.landmarks.create(2 * kLandmarkCount, 1, CV_64F);
  cv::randu(face.landmarks, 0, 39);
  // Labels that sit `offset` pixels right of their content keep that offset on the mirror.
  for (double offset : {0.0, 1.0}) {
    const LabelledFace mirrored = Mirror(face, offset);
    // The outer corner of the left eye lands where the right one was, flipped.
    EXPECT_DOUBLE_EQ(mirrored.landmarks.at<double>(36), 59.0 - face.landmarks.at<double>(45) + 2 * offset);
    EXPECT_DOUBLE_EQ(mirrored.landmarks.at<double>(36 + kLandmarkCount),
                     face.landmarks.at<double>(45 + kLandmarkCount));
    EXPECT_EQ(mirrored.grey.at<unsigned char>(3, 0), face.grey.at<unsigned char>(3, 59));
    const LabelledFace back = Mirror(mirrored, offset);
    EXPECT_LT(cv::norm(back.landmarks, face.landmarks, cv::NORM_INF), 1e-9) << offset;
    EXPECT_EQ(cv::norm(back.grey, face.grey, cv::NORM_INF), 0.0);
  }
}

TEST(ModelBuilder, LogisticLearnerScoresThePositiveClassAndIsRepeatable) {
  // Two clouds along the first feature; the second feature is noise.
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> features;
  std::vector<unsigned char> labels;
  for (int i = 0; i < 400; ++i) {
    const bool positive = i % 4 == 0;
    features.push_back((positive ? 1.0f : -1.0f) + noise(random));
    features.push_back(noise(random));
    labels.push_back(positive);
  }
  const LinearFit a = TrainLogistic(features, 400, 2, labels, 1.0, 3.0);
  const LinearFit b = TrainLogistic(features, 400, 2, labels, 1.0, 3.0);
  EXPECT_GT(a.weights[0], 1.0);
  EXPECT_LT(std::abs(a.weights[1]), std::abs(a.weights[0]) / 5);
  EXPECT_EQ(a.weights, b.weights);
  EXPECT_EQ(a.bias, b.bias);
}

TEST(ModelBuilder, ValidatorWarpCoversTheFaceWithProperTriangles) {
  const LandmarkDetector::PDM pdm = ModelWriters::SyntheticFacePDM(5);
  const LandmarkDetector::PiecewiseAffineWarp warp = BuildValidatorWarp(pdm, 46.0);
  ASSERT_GT(warp.triangulation.rows, 60);
  EXPECT_EQ(warp.numPixels, cv::countNonZero(warp.pixelMask));
  EXPECT_NEAR(warp.Width(), 47, 2);
  EXPECT_GT(warp.numPixels, 1000);
  std::set<int> used;
  for (int t = 0; t < warp.triangulation.rows; ++t)
    for (int v = 0; v < 3; ++v) used.insert(warp.triangulation.at<int>(t, v));
  EXPECT_EQ(used.size(), 68u) << "every landmark is a vertex";
  // The reference shape warped onto itself samples each masked grid pixel at its own place.
  LandmarkDetector::PiecewiseAffineWarp copy = warp;
  cv::Mat ramp(200, 200, CV_64F);
  for (int r = 0; r < ramp.rows; ++r)
    for (int c = 0; c < ramp.cols; ++c) ramp.at<double>(r, c) = c;
  cv::Mat shifted = warp.destinationLandmarks.clone();
  shifted.rowRange(0, 68) += 100;
  shifted.rowRange(68, 136) += 100;
  cv::Mat out;
  ASSERT_TRUE(copy.Warp(ramp, out, shifted));
  for (int r = 0; r < out.rows; ++r)
    for (int c = 0; c < out.cols; ++c)
      if (warp.pixelMask.at<unsigned char>(r, c)) ASSERT_NEAR(out.at<double>(r, c), warp.minX + c + 100, 1e-3);
}

// Faces made of a dark blob at each projected landmark on a bright background, in random
// poses: every landmark looks alike up close, so only the centring of the patch tells.
std::vector<LabelledFace> BlobFaces(const LandmarkDetector::PDM& pdm, int count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<LabelledFace> faces;
  for (int f = 0; f < count; ++f) {
    const cv::Vec6d pose(0.9 + 0.3 * unit(random), 0, 0, (unit(random) - 0.5) * 0.4, 100 + 10 * unit(random),
                         110 + 10 * unit(random));
    LabelledFace face;
    face.landmarks = Landmarks2D(pdm, cv::Mat(), pose);
    face.grey = cv::Mat(220, 220, CV_8U, cv::Scalar(200));
    for (int i = 0; i < 68; ++i)
      cv::circle(face.grey, cv::Point2d(face.landmarks.at<double>(i), face.landmarks.at<double>(i + 68)), 3,
                 cv::Scalar(40), cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(face.grey, face.grey, cv::Size(5, 5), 1.0);
    faces.push_back(face);
  }
  return faces;
}

TEST(ModelBuilder, PatchExpertsPeakOnTheirLandmarksInTheDetectorsFrame) {
  const LandmarkDetector::PDM pdm = ModelWriters::SyntheticFacePDM(3);
  const std::vector<LabelledFace> faces = BlobFaces(pdm, 40);
  std::vector<ShapeFit> fits;
  for (const auto& f : faces) fits.push_back(FitToLandmarks(pdm, f.landmarks));
  PatchScaleReport report;
  const ModelWriters::SvrPatchScale scale = TrainSvrScale(faces, fits, pdm, 0.5, 7, 2, 1, 1.0, false, false, {0.0}, report);
  ASSERT_EQ(scale.experts.size(), 1u);
  ASSERT_EQ(scale.experts[0].size(), 68u);
  EXPECT_GT(report.peakWithin1px, 0.9) << "held-out responses peak at the landmark";
  for (const auto& group : scale.experts[0]) {
    ASSERT_EQ(group.experts.size(), 1u);
    EXPECT_GT(group.experts[0].scaling, 0.0);
  }
}

}  // namespace
