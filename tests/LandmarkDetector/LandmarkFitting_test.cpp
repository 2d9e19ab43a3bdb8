/*
 * Fits a small synthetic landmark model to images drawn from that same model, so the true position
 * of each landmark is known. A test projects the model with a chosen pose and shape, renders a
 * blob at each projected point, starts the fit from a box or a set pose, and compares the result
 * with the projection. Other tests call the single stages directly (scales, optimiser, mean shift,
 * weights) with hand-made responses. The fixture's model and parameters carry over from one fit to
 * the next within a test, so a test that needs a fresh start has to set one.
 */
#include "LandmarkDetector/src/LandmarkFitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "tests/LandmarkDetector/ModelTestSupport.h"
#include "tests/support/SyntheticModelWriter.h"

namespace LandmarkDetector {
namespace {

using testing::StandardOutput;
using testing::TemporaryDirectory;

// A synthetic model loaded from files written in a scratch directory, with the parameters the
// application uses.
class SyntheticFit : public ::testing::Test {
 protected:
  // Replaces both the model and the parameters, so a test that loads a second model has to set its
  // parameters after this call. A failed ASSERT here leaves only this function, not the test that
  // called it.
  void Load(const ModelWriters::SyntheticModel& synthetic) {
    synthetic_ = synthetic;
    const std::string mainPath = ModelWriters::WriteSyntheticModel(dir_.Path(), synthetic_);
    ASSERT_FALSE(mainPath.empty());
    model_ = CLNFModel();
    model_.modelPath = mainPath;
    StandardOutput quiet;
    ASSERT_TRUE(LoadLandmarkModel(model_)) << quiet.Text();
    params_.SetDefaults();
    params_.tryFiveRotations = true;
  }
  void SetUp() override { Load(ModelWriters::MakeSyntheticModel()); }

  // The mean shape stacks x, y and z for each landmark in one column, hence three rows a landmark.
  int Landmarks() const { return synthetic_.meanShape.rows / 3; }

  // The blobs grow with the face: a pose of scale 0.2 needs blobs a fifth as wide, or the image
  // would not look like the model seen at that size.
  cv::Mat_<uchar> Render(const cv::Mat_<double>& landmarks, double scale) const {
    return ModelWriters::RenderBlobs(landmarks, cv::Size(400, 400), synthetic_.blobSigma * scale);
  }

  // The box around the projected points, as the shape model fills it.
  static cv::Rect_<double> Extent(const cv::Mat_<double>& landmarks) {
    // Projected landmarks are one column with all x values first and then all y values, so
    // landmark i is at rows i and i + n.
    const int n = landmarks.rows / 2;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    cv::minMaxLoc(landmarks.rowRange(0, n), &minX, &maxX);
    cv::minMaxLoc(landmarks.rowRange(n, 2 * n), &minY, &maxY);
    return {minX, minY, maxX - minX, maxY - minY};
  }

  // Returns the worst landmark's distance in pixels, not the mean, so a single stray point is
  // enough to fail a test.
  double LargestError(const cv::Mat_<double>& fitted, const cv::Mat_<double>& truth) const {
    const int n = Landmarks();
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      largest = std::max(largest, std::hypot(fitted(i) - truth(i), fitted(i + n) - truth(i + n)));
    }
    return largest;
  }

  TemporaryDirectory dir_;
  ModelWriters::SyntheticModel synthetic_;
  CLNFModel model_;
  DetectorParameters params_;
};

// The same model object is fitted to one box after another without a reset, so each fit must also
// be independent of where the previous one ended.
TEST_F(SyntheticFit, BlobFaceIsFoundFromJitteredBoxesWithinOnePixel) {
  const cv::Vec6d pose(1.0, 0.08, -0.12, 0.1, 205, 195);
  const cv::Mat_<double> shape = (cv::Mat_<double>(2, 1) << 3.0, -2.0);
  // The truth has a turned head and a shape away from the mean, so pose and shape parameters both
  // have to move to reach it.
  const cv::Mat_<double> truth = ModelWriters::ProjectSyntheticModel(synthetic_, pose, shape);
  const cv::Mat_<uchar> image = Render(truth, pose[0]);
  const cv::Rect_<double> extent = Extent(truth);

  // Each box's centre moved and its sides resized by up to a tenth of the face.
  const double jitters[][4] = {
      {0, 0, 0, 0},           {-0.1, 0.1, 0.1, 0.1},
      {0.1, -0.1, -0.1, 0.1}, {-0.1, -0.1, 0.1, -0.1},
      {0.1, 0.1, -0.1, -0.1}, {0.1, 0, 0.1, 0},
      {0, -0.1, 0, -0.1},     {-0.1, 0, -0.1, 0},
      {0, 0.1, 0.1, -0.1},
  };
  for (const auto& jitter : jitters) {
    // The box keeps its moved centre while it is resized. For an extent from x = 0 to 100 and the
    // jitter {-0.1, 0.1, 0.1, 0.1}, the width is 110 and the left edge is 0.4 * 100 - 55 = -15,
    // which puts the centre at x = 40.
    const double width = extent.width * (1 + jitter[2]);
    const double height = extent.height * (1 + jitter[3]);
    const cv::Rect_<double> box(extent.x + (0.5 + jitter[0]) * extent.width - width / 2,
                                extent.y + (0.5 + jitter[1]) * extent.height - height / 2, width,
                                height);
    StandardOutput quiet;
    ASSERT_TRUE(FitLandmarksInBox(image, cv::Mat_<float>(), box, model_, params_)) << box << "\n"
                                                                                   << quiet.Text();
    EXPECT_TRUE(model_.detectionSucceeded);
    EXPECT_LT(LargestError(model_.landmarks2D, truth), 1.0)
        << box << " reached " << model_.poseParams << " " << model_.shapeParams.t();
    // The same parameters go into the next fit, so the windows in use must be back at the start
    // windows once a fit ends.
    EXPECT_EQ(params_.activeWindows, params_.startWindows);
  }
}

// A part is a whole model of its own, tied to the main one by pairs of landmark indices. The test
// fits twice, with the eye part first left out and then included.
TEST_F(SyntheticFit, PartModelsRefineTheirLandmarksWhenAsked) {
  // The synthetic model again as a part over every landmark, once as an eye part that the
  // parameters leave out.
  std::string mapping;
  // Writes the identity mapping "0 0 1 1 ...", which ties each landmark of the main model to the
  // same landmark of the part.
  for (int i = 0; i < Landmarks(); ++i)
    mapping += " " + std::to_string(i) + " " + std::to_string(i);
  const std::string main = dir_.File("parts_main.txt");
  // The eye part gets the pairs (0, 99) and (-1, 0) instead, one index too large and one negative,
  // so using either pair unchecked would read outside a landmark column.
  testing::WriteText(
      main, std::string("LandmarkDetector ") + ModelWriters::SyntheticModelFiles::clnf +
                "\nDetectionValidator " + ModelWriters::SyntheticModelFiles::validator +
                "\nLandmarkDetector_part " + ModelWriters::SyntheticModelFiles::main + " inner" +
                mapping + "\nLandmarkDetector_part " + ModelWriters::SyntheticModelFiles::main +
                " left_eye_28 0 99 -1 0\n");
  CLNFModel model;
  {
    StandardOutput quiet;
    ASSERT_TRUE(model.ReadMainFile(main));
  }
  ASSERT_EQ(model.partModels.size(), 2u);
  params_.refineWithParts = true;
  params_.useEyeParts28 = false;

  const cv::Vec6d pose(1.0, 0.05, 0.1, -0.05, 195, 205);
  const cv::Mat_<double> truth =
      ModelWriters::ProjectSyntheticModel(synthetic_, pose, cv::Mat_<double>());
  // Sets the starting pose from the true extent with no rotation; the fit itself has to find the
  // small angles.
  model.shapeModel.InitFromBox(model.poseParams, Extent(truth), model.shapeParams,
                               cv::Vec3d(0, 0, 0));
  EXPECT_TRUE(model.LocateLandmarks(Render(truth, 1.0), cv::Mat_<float>(), params_));
  EXPECT_LT(LargestError(model.landmarks2D, truth), 1.0);
  // The part covers the same landmarks as the main model, so its own fit can be held against the
  // same truth.
  EXPECT_LT(LargestError(model.partModels[0].landmarks2D, truth), 1.0);
  EXPECT_EQ(cv::countNonZero(model.partModels[1].landmarks2D), 0);  // never fitted

  // With the eye part included, its mapping points past both models and it is passed over.
  params_.useEyeParts28 = true;
  // Puts the pose back to the unrotated start; otherwise the second fit would begin at the answer
  // of the first.
  model.shapeModel.InitFromBox(model.poseParams, Extent(truth), model.shapeParams,
                               cv::Vec3d(0, 0, 0));
  EXPECT_TRUE(model.LocateLandmarks(Render(truth, 1.0), cv::Mat_<float>(), params_));
  EXPECT_LT(LargestError(model.landmarks2D, truth), 1.0);
}

// A hidden landmark must not pull on the pose or shape, yet it still gets a position, because the
// shape model places it from the landmarks that are seen.
TEST_F(SyntheticFit, HiddenLandmarksTakeNoPartAndNoneVisibleLeavesThePoseAlone) {
  auto synthetic = ModelWriters::MakeSyntheticModel();
  synthetic.hiddenLandmarks = {3, 7};
  Load(synthetic);
  const cv::Vec6d pose(1.0, 0.05, -0.1, 0.05, 200, 200);
  cv::Mat_<double> truth =
      ModelWriters::ProjectSyntheticModel(synthetic_, pose, cv::Mat_<double>());
  // The hidden landmarks' blobs are drawn far from where they belong; nothing may follow them.
  cv::Mat_<double> drawn = truth.clone();
  // Landmark 3 is drawn 25 pixels too far right and landmark 7 is drawn 20 pixels too high, the
  // second through the y half of the column.
  drawn(3) += 25;
  drawn(7 + Landmarks()) -= 20;
  model_.shapeModel.InitFromBox(model_.poseParams, Extent(truth), model_.shapeParams,
                                cv::Vec3d(0, 0, 0));
  EXPECT_TRUE(model_.LocateLandmarks(Render(drawn, 1.0), cv::Mat_<float>(), params_));
  // The error runs over hidden landmarks too and is taken against the true positions, not the
  // drawn ones. Following a displaced blob would give an error near 20 or 25.
  EXPECT_LT(LargestError(model_.landmarks2D, truth), 1.0);
  // -1e8 is the likelihood of a landmark that took no part in the fit; landmarks that were used
  // must lie above it.
  EXPECT_EQ(model_.landmarkLikelihoods(3), -1e8);
  EXPECT_EQ(model_.landmarkLikelihoods(7), -1e8);
  EXPECT_GT(model_.landmarkLikelihoods(0), -1e8);

  // No landmark visible: the system has no solution, so the pose stays where it started
  // instead of turning into NaN.
  for (int i = 0; i < Landmarks(); ++i) synthetic.hiddenLandmarks.push_back(i);
  // Landmarks 3 and 7 are now listed twice, which does no harm to hiding them. Loading replaces
  // the model, so the start has to be set again below.
  Load(synthetic);
  model_.shapeModel.InitFromBox(model_.poseParams, Extent(truth), model_.shapeParams,
                                cv::Vec3d(0, 0, 0));
  const cv::Vec6d start = model_.poseParams;
  // The verdict is left unchecked, since this case is only about the parameters staying finite and
  // unchanged.
  model_.LocateLandmarks(Render(truth, 1.0), cv::Mat_<float>(), params_);
  EXPECT_EQ(model_.poseParams, start);
  // checkRange fails on NaN and on infinity.
  EXPECT_TRUE(cv::checkRange(model_.landmarks2D));
}

TEST_F(SyntheticFit, ValidatorScoreAtTheThresholdFails) {
  struct Case {
    double score;
    bool succeeds;
  };
  const Case cases[] = {{-0.45, false}, {-0.4501, true}, {0.3, false}};
  for (const Case& c : cases) {
    auto synthetic = ModelWriters::MakeSyntheticModel();
    // The validator's bias sets its score directly, so the fitted image does not matter to the
    // verdict; the certainty checked at the end equals the bias.
    synthetic.validatorBias = c.score;
    Load(synthetic);
    const cv::Vec6d pose(1.0, 0, 0, 0, 200, 200);
    const cv::Mat_<double> truth =
        ModelWriters::ProjectSyntheticModel(synthetic_, pose, cv::Mat_<double>());
    model_.shapeModel.InitFromBox(model_.poseParams, Extent(truth), model_.shapeParams,
                                  cv::Vec3d(0, 0, 0));
    StandardOutput quiet;
    EXPECT_EQ(model_.LocateLandmarks(Render(truth, 1.0), cv::Mat_<float>(), params_), c.succeeds)
        << c.score;
    EXPECT_EQ(model_.detectionSucceeded, c.succeeds);
    EXPECT_DOUBLE_EQ(model_.fitCertainty, c.score);
  }
}

// With validation off, a completed fit reports success and the fixed certainty -1, which is on the
// good side of a score where lower is better.
TEST_F(SyntheticFit, WithoutValidationCertaintyFollowsTheFit) {
  params_.validateDetections = false;
  const cv::Vec6d pose(1.0, 0, 0, 0, 200, 200);
  const cv::Mat_<double> truth =
      ModelWriters::ProjectSyntheticModel(synthetic_, pose, cv::Mat_<double>());
  model_.shapeModel.InitFromBox(model_.poseParams, Extent(truth), model_.shapeParams,
                                cv::Vec3d(0, 0, 0));
  EXPECT_TRUE(model_.LocateLandmarks(Render(truth, 1.0), cv::Mat_<float>(), params_));
  EXPECT_EQ(model_.fitCertainty, -1.0);
}

// The scale has to fall during the fit for this case: it starts above 0.25, and the smaller blobs
// draw it towards 0.2.
TEST_F(SyntheticFit, FaceShrinkingBelowAQuarterStopsTheFit) {
  // Blobs of a face at scale 0.2; the fit starts at 0.27, just above the finest size it can fit.
  const cv::Vec6d pose(0.2, 0, 0, 0, 200, 200);
  const cv::Mat_<double> truth =
      ModelWriters::ProjectSyntheticModel(synthetic_, pose, cv::Mat_<double>());
  // The pose is set by hand instead of from a box, because the starting scale has to be exactly
  // 0.27.
  model_.poseParams = cv::Vec6d(0.27, 0, 0, 0, 200, 200);
  model_.shapeParams.setTo(0.0);
  StandardOutput output;
  EXPECT_FALSE(model_.LocateLandmarks(Render(truth, 0.2), cv::Mat_<float>(), params_));
  // The message is searched for within the output, so other text printed during the fit does not
  // matter.
  EXPECT_NE(output.Text().find("Face too small for landmark detection\n"), std::string::npos);
  EXPECT_FALSE(model_.detectionSucceeded);
  // A fit that was given up gets the certainty 1, the bad end of the scale, and the pose keeps the
  // scale at which it stopped.
  EXPECT_EQ(model_.fitCertainty, 1.0);
  EXPECT_LT(model_.poseParams[0], 0.25);
}

// A scale can be passed over in two ways, by a face too small for its patches or by a window size
// of 0. Either way the call still returns true and must leave the pose and the earlier likelihood
// alone.
TEST_F(SyntheticFit, NoQualifyingScaleLeavesTheParametersAlone) {
  model_.poseParams = cv::Vec6d(0.2, 0, 0, 0, 200, 200);  // below 0.9 x every patch scaling
  // 123 stands for the likelihood of an earlier fit; a call that resets or recomputes it would
  // show here.
  model_.fitLikelihood = 123.0;
  const cv::Vec6d before = model_.poseParams;
  EXPECT_TRUE(model_.FitAllScales(cv::Mat_<uchar>(400, 400, uchar{30}), cv::Mat_<float>(),
                                  params_.startWindows, params_));
  EXPECT_EQ(model_.poseParams, before);
  EXPECT_EQ(model_.fitLikelihood, 123.0);

  model_.poseParams = cv::Vec6d(1.0, 0, 0, 0, 200, 200);
  // The face is now large enough, so only the zero windows keep the scales from being fitted.
  EXPECT_TRUE(model_.FitAllScales(cv::Mat_<uchar>(400, 400, uchar{30}), cv::Mat_<float>(),
                                  std::vector<int>{0, 0, 0, 0}, params_));
  EXPECT_EQ(model_.poseParams, cv::Vec6d(1.0, 0, 0, 0, 200, 200));
  EXPECT_EQ(model_.fitLikelihood, 123.0);
}

// With no iteration every start ends with the same likelihood, and the frontal start wins the
// tie; when only one start lies on the face, its likelihood picks it.
TEST_F(SyntheticFit, FiveStartsAreTriedInOrderAndTiesKeepTheFrontalStart) {
  struct Case {
    const char* what;
    cv::Vec3d rendered;  // the start whose placement the blobs are drawn at
    int iterations;
    cv::Vec3d kept;
  };
  // The angles are in radians, and 0.5236 is 30 degrees. In the tie case the blobs are drawn for
  // the right turn, yet without iterations nothing is measured that could favour that start, so
  // the frontal one stays.
  const Case cases[] = {
      {"tie", {0, 0.5236, 0}, 0, {0, 0, 0}},
      {"turned right", {0, 0.5236, 0}, 1, {0, 0.5236, 0}},
      {"turned left", {0, -0.5236, 0}, 1, {0, -0.5236, 0}},
      {"tilted down", {-0.5236, 0, 0}, 1, {-0.5236, 0, 0}},
  };
  const cv::Rect_<double> box(120, 110, 160, 170);
  for (const Case& c : cases) {
    cv::Vec6d renderedPose;
    // Takes the pose from the same box and rotation that the matching start uses, so that start
    // already lies on the blobs before its first iteration.
    model_.shapeModel.InitFromBox(renderedPose, box, cv::Mat_<double>(), c.rendered);
    const cv::Mat_<double> truth =
        ModelWriters::ProjectSyntheticModel(synthetic_, renderedPose, cv::Mat_<double>());
    params_.iterations = c.iterations;
    params_.validateDetections = false;
    FitLandmarksInBox(Render(truth, renderedPose[0]), cv::Mat_<float>(), box, model_, params_);
    const cv::Vec3d kept(model_.poseParams[1], model_.poseParams[2], model_.poseParams[3]);
    // One iteration may shift the angles a little, so they are not compared exactly. The starts
    // named here are at least 0.52 apart, which leaves no doubt about which one a distance below
    // 0.1 belongs to.
    EXPECT_LT(cv::norm(kept - c.kept), 0.1) << c.what << ": kept " << kept;
  }
}

// The starts fitted side by side on copies of the model leave the model exactly as one start
// after the other does: the kept fit, its likelihoods (also when no start reached a patch scale
// and the likelihood of an earlier fit stays), verdict and certainty, and the kernel tables,
// including one built earlier with another sigma, which every start must keep using.
TEST_F(SyntheticFit, StartsSideBySideLeaveTheModelAsOneAfterTheOther) {
  struct Case {
    const char* what;
    std::vector<int> windows;
    bool validate;
    bool staleTable;
  };
  // Windows of 0 make each start skip its scales, which is the case where the likelihoods put in
  // beforehand must survive.
  const Case cases[] = {
      {"validated", {11, 9, 7, 5}, true, false},
      {"unvalidated", {11, 9, 7, 5}, false, false},
      {"no scale fitted", {0, 0, 0, 0}, true, false},
      {"table from another sigma", {11, 9, 7, 5}, false, true},
  };
  const cv::Rect_<double> box(120, 110, 160, 170);
  cv::Vec6d renderedPose;
  model_.shapeModel.InitFromBox(renderedPose, box, cv::Mat_<double>(), cv::Vec3d(0, 0.5236, 0));
  const cv::Mat_<uchar> image =
      Render(ModelWriters::ProjectSyntheticModel(synthetic_, renderedPose, cv::Mat_<double>()),
             renderedPose[0]);
  for (const Case& c : cases) {
    // Both models are copied from the fixture for each case, so no kernel table or fit passes from
    // one case to the next.
    CLNFModel oneByOne(model_);
    CLNFModel sideBySide(model_);
    OrientationCopies copies;
    if (c.staleTable) {
      // The copies exist before the model gains a table for window 9 with sigma 3.
      DetectorParameters without9 = params_;
      // A window of 0 skips the second scale, so neither fit builds the table for window 9. The
      // side-by-side fit still creates its copies, and these then lack the table that the model
      // gains below.
      without9.startWindows = {11, 0, 7, 5};
      FitLandmarksInBox(image, cv::Mat_<float>(), box, oneByOne, without9);
      FitLandmarksInBox(image, cv::Mat_<float>(), box, sideBySide, without9, &copies);
      std::vector<cv::Mat> none(static_cast<size_t>(Landmarks()));
      const cv::Mat_<float> zero(Landmarks(), 1, 0.f);
      cv::Mat_<float> shifts;
      // The responses are empty, so the call matters only for the table it builds. The factor is
      // -0.5 / sigma^2, and -0.5 / 9 therefore means sigma 3.
      for (CLNFModel* model : {&oneByOne, &sideBySide})
        model->MeanShiftWithKDE(shifts, none, zero, zero, 9, 0, 0, model->kdeCache, -0.5f / 9.0f);
    }
    for (CLNFModel* model : {&oneByOne, &sideBySide}) {
      // Recognisable values in place of an earlier fit's likelihoods. When no start reaches a
      // scale, both ways of running have to keep them.
      model->fitLikelihood = 123.0;
      model->landmarkLikelihoods = cv::Mat_<double>(Landmarks(), 1, 7.0);
    }
    DetectorParameters params = params_;
    params.startWindows = c.windows;
    params.validateDetections = c.validate;

    // Each run gets its own copy of the parameters, so nothing that one fit changes in them
    // reaches another.
    DetectorParameters oneByOneParams = params;
    const bool wantOk = FitLandmarksInBox(image, cv::Mat_<float>(), box, oneByOne, oneByOneParams);
    // The sequential model is fitted once and serves as the reference for both rounds. The
    // side-by-side model enters the second round with its first result and must still end up the
    // same.
    for (int round = 0; round < 2; ++round) {  // the second round reuses the copies
      DetectorParameters sideParams = params;
      const bool ok =
          FitLandmarksInBox(image, cv::Mat_<float>(), box, sideBySide, sideParams, &copies);
      // Four copies serve the five starts, and the second round must not add to them.
      EXPECT_EQ(copies.Count(), 4u) << c.what;
      EXPECT_EQ(ok, wantOk) << c.what;
      EXPECT_EQ(sideBySide.detectionSucceeded, oneByOne.detectionSucceeded) << c.what;
      EXPECT_EQ(sideBySide.fitCertainty, oneByOne.fitCertainty) << c.what;
      EXPECT_EQ(sideBySide.fitLikelihood, oneByOne.fitLikelihood) << c.what;
      EXPECT_EQ(sideBySide.poseParams, oneByOne.poseParams) << c.what;
      // A largest difference of 0 asks for equal values, not close ones: running side by side may
      // not change the arithmetic at all.
      EXPECT_EQ(cv::norm(sideBySide.landmarks2D, oneByOne.landmarks2D, cv::NORM_INF), 0.0)
          << c.what;
      EXPECT_EQ(
          cv::norm(sideBySide.landmarkLikelihoods, oneByOne.landmarkLikelihoods, cv::NORM_INF), 0.0)
          << c.what;
      // Equal counts are asserted first; the loop then looks up each size of the reference, so
      // together they show that both caches hold the same window sizes.
      ASSERT_EQ(sideBySide.kdeCache.size(), oneByOne.kdeCache.size()) << c.what;
      for (const auto& [size, table] : oneByOne.kdeCache)
        EXPECT_EQ(cv::norm(sideBySide.kdeCache.at(size), table, cv::NORM_INF), 0.0) << c.what;
    }
  }
}

// Without iterations the rotation stays what the start set, so it can be compared exactly with
// zero.
TEST_F(SyntheticFit, WithoutFiveRotationsOneFrontalStartRuns) {
  params_.tryFiveRotations = false;
  params_.iterations = 0;
  FitLandmarksInBox(cv::Mat_<uchar>(400, 400, uchar{30}), cv::Mat_<float>(),
                    cv::Rect_<double>(120, 110, 160, 170), model_, params_);
  EXPECT_EQ(cv::Vec3d(model_.poseParams[1], model_.poseParams[2], model_.poseParams[3]),
            cv::Vec3d(0, 0, 0));
}

// With nothing to iterate, the optimiser hands back the base parameters, a likelihood of 0 and
// -1e8 for each landmark.
TEST_F(SyntheticFit, ZeroIterationsReturnTheStartParameters) {
  const cv::Vec6d basePose(1.0, 0.1, -0.05, 0.02, 200, 190);
  const cv::Mat_<double> baseShape = (cv::Mat_<double>(2, 1) << 0.1, 3.3);
  cv::Mat_<double> baseLandmarks;
  // The landmarks handed to a run must be the projection of its base pose and base shape, so they
  // are computed from those two.
  model_.shapeModel.Landmarks2D(baseLandmarks, baseShape, basePose);
  std::vector<cv::Mat> responses(static_cast<size_t>(Landmarks()));
  for (auto& response : responses) response = cv::Mat_<float>(11, 11, 0.5f);
  params_.iterations = 0;

  // Filled with 9s so that an output left unwritten would be noticed.
  cv::Vec6d pose(9, 9, 9, 9, 9, 9);
  cv::Mat_<double> shape;
  cv::Mat_<double> likelihoods;
  RlmsRun run;
  run.basePose = basePose;
  run.baseShape = baseShape;
  run.baseLandmarks = baseLandmarks;
  run.windowSize = 11;
  const double likelihood = model_.OptimiseRLMS(run, responses, params_, pose, shape, likelihoods);
  EXPECT_EQ(likelihood, 0.0);
  EXPECT_EQ(pose, basePose);
  ASSERT_EQ(shape.rows, 2);
  // The shape passes through single precision inside the optimiser: 0.1 comes back as the float
  // nearest to 0.1, which differs from the double 0.1 from about the ninth decimal.
  EXPECT_EQ(shape(0), static_cast<double>(0.1f));
  EXPECT_EQ(shape(1), static_cast<double>(3.3f));
  ASSERT_EQ(likelihoods.rows, Landmarks());
  for (int i = 0; i < Landmarks(); ++i) EXPECT_EQ(likelihoods(i), -1e8);
}

// A run that is not measured moves the parameters exactly as a measured one and leaves the
// likelihoods it was given alone.
TEST_F(SyntheticFit, UnmeasuredRunMovesAsTheMeasuredOne) {
  const cv::Vec6d basePose(1.0, 0.1, -0.05, 0.02, 200, 190);
  const cv::Mat_<double> baseShape = (cv::Mat_<double>(2, 1) << 0.1, 3.3);
  cv::Mat_<double> baseLandmarks;
  model_.shapeModel.Landmarks2D(baseLandmarks, baseShape, basePose);
  std::vector<cv::Mat> responses(static_cast<size_t>(Landmarks()));
  for (size_t i = 0; i < responses.size(); ++i) {
    cv::Mat_<float> response(11, 11, 0.1f);
    // Each landmark gets one peak on a flat background, at a cell that changes with its index.
    // Landmark 4 peaks at row 4 and column 12 % 11 = 1. The uneven pulls make the parameters move.
    response(static_cast<int>(i % 11), static_cast<int>((3 * i) % 11)) = 1.0f;
    responses[i] = response;
  }
  // Runs both kinds of step, the pose alone and the pose together with the shape.
  for (const RlmsParameters moved : {RlmsParameters::Rigid, RlmsParameters::RigidAndShape}) {
    cv::Vec6d measuredPose, unmeasuredPose;
    cv::Mat_<double> measuredShape, unmeasuredShape, measured;
    // Three rows do not match the number of landmarks, so a run that allocated or filled its
    // likelihoods would change the size as well as the values.
    cv::Mat_<double> untouched(3, 1, 7.0);
    RlmsRun run;
    run.parameters = moved;
    run.basePose = basePose;
    run.baseShape = baseShape;
    run.baseLandmarks = baseLandmarks;
    run.windowSize = 11;
    const double likelihood =
        model_.OptimiseRLMS(run, responses, params_, measuredPose, measuredShape, measured);
    // Only this setting differs between the two runs; the bases, responses and window stay the
    // same.
    run.measureLikelihood = false;
    const double none =
        model_.OptimiseRLMS(run, responses, params_, unmeasuredPose, unmeasuredShape, untouched);
    EXPECT_NE(likelihood, 0.0);
    EXPECT_EQ(none, 0.0);
    EXPECT_EQ(unmeasuredPose, measuredPose);
    EXPECT_EQ(cv::norm(unmeasuredShape, measuredShape, cv::NORM_INF), 0.0);
    // Makes sure that the parameters did move; two runs that both stood still would agree as well.
    EXPECT_NE(measuredPose, basePose);
    ASSERT_EQ(untouched.rows, 3);
    EXPECT_EQ(untouched(0), 7.0);
  }
}

// The kernel weights for a window are computed on first use and kept by window size alone, without
// the sigma they were built with.
TEST_F(SyntheticFit, KernelTablesAreBuiltOncePerWindowSize) {
  const int n = Landmarks();
  std::vector<cv::Mat> responses(static_cast<size_t>(n));
  for (auto& response : responses) {
    response = cv::Mat_<float>::zeros(9, 9);
    // Rows are y and columns are x, so the peaks lie at (6, 2) with weight 1 and at (1, 7) with
    // weight 0.5.
    response.at<float>(2, 6) = 1.0f;
    response.at<float>(7, 1) = 0.5f;
  }
  // Sub-pixel positions round to the nearest tenth: 3.04 uses step 30, 3.06 step 31.
  auto shiftAt = [&](float x, float y, float a) {
    cv::Mat_<float> dxs(n, 1, x);
    cv::Mat_<float> dys(n, 1, y);
    cv::Mat_<float> shifts;
    model_.MeanShiftWithKDE(shifts, responses, dxs, dys, 9, 0, 0, model_.kdeCache, a);
    // The function returns the shift from the current position, so the position is added back to
    // get the mean itself. The x shifts come first and the y shifts start at row n.
    return cv::Vec2f(shifts(0) + x, shifts(n) + y);  // the kernel-weighted mean
  };
  const float a = -0.5f / (1.5f * 1.5f);
  // Works out the same mean directly from the two peaks. At (3, 4) both are 13 squared units away,
  // so the weights stay 1 to 0.5 and the mean is (6.5 / 1.5, 5.5 / 1.5), about (4.33, 3.67).
  auto expected = [&](float x, float y) {
    const float k1 = std::exp(a * ((y - 2) * (y - 2) + (x - 6) * (x - 6)));
    const float k2 = 0.5f * std::exp(a * ((y - 7) * (y - 7) + (x - 1) * (x - 1)));
    return cv::Vec2f((6 * k1 + 1 * k2) / (k1 + k2), (2 * k1 + 7 * k2) / (k1 + k2));
  };
  EXPECT_LT(cv::norm(shiftAt(3.04f, 4.0f, a) - expected(3.0f, 4.0f)), 1e-4);
  EXPECT_LT(cv::norm(shiftAt(3.06f, 4.0f, a) - expected(3.1f, 4.0f)), 1e-4);
  ASSERT_EQ(model_.kdeCache.count(9), 1u);
  // One row for each sub-pixel position, ten steps a pixel over 9 pixels on both axes, and one
  // column for each of the 9 x 9 response cells. The last step on an axis is 8.9, which is where
  // larger positions are clamped.
  EXPECT_EQ(model_.kdeCache.at(9).rows, 90 * 90);
  EXPECT_EQ(model_.kdeCache.at(9).cols, 81);

  // Another sigma with the same window size reads the table built first.
  EXPECT_LT(cv::norm(shiftAt(3.0f, 4.0f, -0.5f / 9.0f) - expected(3.0f, 4.0f)), 1e-4);
  // Positions outside the window are clamped for the lookup, and the shift is from there.
  EXPECT_LT(cv::norm(shiftAt(-2.0f, 20.0f, a) - cv::Vec2f(-2.0f, 20.0f) -
                     (expected(0.0f, 8.9f) - cv::Vec2f(0.0f, 8.9f))),
            1e-4);
  EXPECT_EQ(model_.kdeCache.size(), 1u);
}

// The matrix is square with two rows a landmark, one for x and one for y. A factor of 0 gives the
// identity; otherwise the diagonal holds the factor times the expert's confidence, here 2 * 1.
TEST_F(SyntheticFit, WeightsAreEqualUnlessAWeightFactorIsSet) {
  cv::Mat_<float> weights;
  params_.weightFactor = 0.0;
  model_.BuildWeightMatrix(weights, 0, 0, params_);
  EXPECT_EQ(cv::norm(weights, cv::Mat_<float>::eye(2 * Landmarks(), 2 * Landmarks())), 0.0);
  params_.weightFactor = 2.0;
  model_.BuildWeightMatrix(weights, 0, 0, params_);
  // Every synthetic expert has confidence 1.
  EXPECT_EQ(cv::norm(weights, 2.0 * cv::Mat_<float>::eye(2 * Landmarks(), 2 * Landmarks())), 0.0);
}

// An unreadable cascade file has to end as "no face found" and not as an exception, whether the
// file is missing or damaged.
TEST_F(SyntheticFit, StillImageWithoutACascadeFindsNoFaceAndKeepsTheLastFit) {
  const std::string damaged = dir_.File("damaged_cascade.xml");
  testing::WriteText(damaged, "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>garbage");
  for (const std::string& cascade : {dir_.File("missing_cascade.xml"), damaged}) {
    // A fresh copy for each file, so the second path is tried by a model that has no path recorded
    // yet.
    CLNFModel model(model_);
    // Marks the landmarks with 5 to stand for an earlier fit, which a search without a face must
    // leave in place.
    model.landmarks2D.setTo(5.0);
    params_.faceDetectorLocation = cascade;
    StandardOutput quiet;
    // Starts as true so that the check below can only pass if the call returned false.
    bool found = true;
    EXPECT_NO_THROW(found = FitStillImage(cv::Mat_<uchar>(300, 300, uchar{40}), cv::Mat_<float>(),
                                          model, params_));
    EXPECT_FALSE(found);
    EXPECT_TRUE(model.haarCascade.empty());
    // The path is recorded even though loading failed.
    EXPECT_EQ(model.loadedCascadePath, cascade);
    EXPECT_EQ(cv::countNonZero(model.landmarks2D == 5.0), model.landmarks2D.rows);
  }
}

// Needs a real cascade file, which it finds through an environment variable; without that variable
// the test is skipped.
TEST_F(SyntheticFit, StillImageWithoutAFaceKeepsTheLastFit) {
  const char* cascade = std::getenv("FACESWAP_RESOURCES");
  if (!cascade) GTEST_SKIP() << "no resource bundle";
  params_.faceDetectorLocation =
      std::string(cascade) + "/model.bundle/classifiers/haarcascade_frontalface_alt.xml";
  model_.landmarks2D.setTo(5.0);
  // An image of one flat grey holds nothing for the cascade to find, so the search runs and ends
  // without a face.
  EXPECT_FALSE(
      FitStillImage(cv::Mat_<uchar>(240, 320, uchar{40}), cv::Mat_<float>(), model_, params_));
  EXPECT_FALSE(model_.haarCascade.empty());
  EXPECT_EQ(cv::countNonZero(model_.landmarks2D == 5.0), model_.landmarks2D.rows);

  // The cascade stays loaded even when the parameters later name another file.
  params_.faceDetectorLocation = dir_.File("missing_cascade.xml");
  EXPECT_FALSE(
      FitStillImage(cv::Mat_<uchar>(240, 320, uchar{40}), cv::Mat_<float>(), model_, params_));
  // A cascade that is already loaded is kept, so naming a missing file afterwards neither replaces
  // nor empties it.
  EXPECT_FALSE(model_.haarCascade.empty());
}

}  // namespace
}  // namespace LandmarkDetector
