// Steps of the landmark model builder: mirroring, the learner, the validator's warp and the
// patch experts on a synthetic face whose landmarks are the only features of the image.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>

#include "LandmarkDetector/src/PDM.h"
#include "LandmarkDetector/src/Patch_experts.h"
#include "tests/support/ModelWriters.h"
#include "tools/model_builder/BoxFits.h"
#include "tools/model_builder/CcnfTrainer.h"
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
    EXPECT_DOUBLE_EQ(mirrored.landmarks.at<double>(36),
                     59.0 - face.landmarks.at<double>(45) + 2 * offset);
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

// The validator is judged and trained on fits from these boxes: moved by a third of the box's
// width in each direction, or scaled about its centre, never anything else.
TEST(ModelBuilder, StartBoxesAreTheCascadeBoxMovedOrScaledAboutItsCentre) {
  const cv::Rect_<double> box(90, 60, 120, 150);
  struct Case {
    StartBox kind;
    cv::Rect_<double> expected;
    const char* group;
  };
  const Case cases[] = {
      {StartBox::kCascade, box, "cascade"},
      {StartBox::kMovedLeft, {50, 60, 120, 150}, "moved"},
      {StartBox::kMovedRight, {130, 60, 120, 150}, "moved"},
      {StartBox::kMovedUp, {90, 20, 120, 150}, "moved"},
      {StartBox::kMovedDown, {90, 100, 120, 150}, "moved"},
      {StartBox::kSmall, {114, 90, 72, 90}, "scaled 0.6"},
      {StartBox::kLarge, {54, 15, 192, 240}, "scaled 1.6"},
  };
  static_assert(sizeof(cases) / sizeof(cases[0]) == kStartBoxCount);
  // The same boxes as changes of the cascade box: its centre moved in box widths, then scaled.
  const BoxChange changes[] = {{0, 0, 1},       {-1.0 / 3, 0, 1}, {1.0 / 3, 0, 1}, {0, -1.0 / 3, 1},
                               {0, 1.0 / 3, 1}, {0, 0, 0.6},      {0, 0, 1.6}};
  auto expectBox = [](const cv::Rect_<double>& got, const cv::Rect_<double>& expected,
                      const char* what) {
    EXPECT_NEAR(got.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(got.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(got.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(got.height, expected.height, 1e-9) << what;
  };
  for (int k = 0; k < kStartBoxCount; ++k) {
    const Case& c = cases[k];
    expectBox(StartBoxOf(box, c.kind), c.expected, c.group);
    expectBox(ChangedBox(box, changes[k]), c.expected, c.group);
    EXPECT_STREQ(StartBoxGroup(c.kind), c.group);
  }
  // Moved first, then scaled about the moved centre (150 + 30, 135 + 60).
  expectBox(ChangedBox(box, {0.25, 0.5, 0.5}), {150, 157.5, 60, 75}, "moved and shrunk");
}

// The validator is compared on kept fits: what comes back must be the same fits, with the
// rotations that pick its view, and a file of another face count must give nothing.
TEST(ModelBuilder, KeptBoxFitsComeBackWithTheirRotationsAndOnlyForTheirFaces) {
  std::vector<std::array<BoxFit, kStartBoxCount>> fits(3);
  for (int f = 0; f < 3; ++f)
    for (int b = 0; b < kStartBoxCount; ++b) {
      if (f == 1 || (f == 2 && b == 4)) continue;  // no cascade box; one fit missing
      fits[f][b].landmarks = cv::Mat(136, 1, CV_64F);
      cv::randu(fits[f][b].landmarks, -50.0, 900.0);
      fits[f][b].rotation = cv::Vec3d(0.1 * f, -0.2 * b, 0.3);
    }
  const std::string path = ::testing::TempDir() + "box_fits_" + std::to_string(::getpid()) + ".yml";
  ASSERT_TRUE(SaveBoxFits(path, fits));
  const auto back = LoadBoxFits(path, 3);
  ASSERT_EQ(back.size(), 3u);
  for (int f = 0; f < 3; ++f)
    for (int b = 0; b < kStartBoxCount; ++b) {
      ASSERT_EQ(back[f][b].landmarks.empty(), fits[f][b].landmarks.empty()) << f << " " << b;
      if (fits[f][b].landmarks.empty()) continue;
      EXPECT_EQ(cv::norm(back[f][b].landmarks, fits[f][b].landmarks, cv::NORM_INF), 0.0);
      EXPECT_EQ(back[f][b].rotation, fits[f][b].rotation);
    }
  EXPECT_TRUE(LoadBoxFits(path, 4).empty());
  EXPECT_TRUE(LoadBoxFits(path + ".missing", 3).empty());

  // Fits from a list of changed boxes come back only for the same list: fits kept for other
  // boxes would teach the validator the wrong failures.
  const std::vector<BoxChange> boxes = {{0, 0, 0.5}, {0.25, -0.25, 0.8}};
  std::vector<std::vector<BoxFit>> changed(3);
  for (int f = 0; f < 3; ++f) changed[f].assign(fits[f].begin(), fits[f].begin() + 2);
  ASSERT_TRUE(SaveChangedBoxFits(path, changed, boxes));
  const auto kept = LoadChangedBoxFits(path, 3, boxes);
  ASSERT_EQ(kept.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(kept[f].size(), 2u);
    for (int b = 0; b < 2; ++b) {
      ASSERT_EQ(kept[f][b].landmarks.empty(), changed[f][b].landmarks.empty()) << f << " " << b;
      if (!changed[f][b].landmarks.empty())
        EXPECT_EQ(cv::norm(kept[f][b].landmarks, changed[f][b].landmarks, cv::NORM_INF), 0.0);
    }
  }
  EXPECT_TRUE(LoadChangedBoxFits(path, 3, {{0, 0, 0.5}, {0.25, -0.25, 0.7}}).empty());
  EXPECT_TRUE(LoadChangedBoxFits(path, 3, {{0, 0, 0.5}}).empty());
  EXPECT_TRUE(LoadBoxFits(path, 3).empty());
  std::remove(path.c_str());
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
      if (warp.pixelMask.at<unsigned char>(r, c))
        ASSERT_NEAR(out.at<double>(r, c), warp.minX + c + 100, 1e-3);
}

// Faces made of a dark blob at each projected landmark on a bright background, in random
// poses: every landmark looks alike up close, so only the centring of the patch tells.
std::vector<LabelledFace> BlobFaces(const LandmarkDetector::PDM& pdm, int count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<LabelledFace> faces;
  for (int f = 0; f < count; ++f) {
    const cv::Vec6d pose(0.9 + 0.3 * unit(random), 0, 0, (unit(random) - 0.5) * 0.4,
                         100 + 10 * unit(random), 110 + 10 * unit(random));
    LabelledFace face;
    face.landmarks = Landmarks2D(pdm, cv::Mat(), pose);
    face.grey = cv::Mat(220, 220, CV_8U, cv::Scalar(200));
    // Drawn at sixteenths of a pixel, so that each blob's centre is its label.
    for (int i = 0; i < 68; ++i)
      cv::circle(face.grey,
                 cv::Point(static_cast<int>(std::lround(16 * face.landmarks.at<double>(i))),
                           static_cast<int>(std::lround(16 * face.landmarks.at<double>(i + 68)))),
                 3 * 16, cv::Scalar(40), cv::FILLED, cv::LINE_AA, 4);
    cv::GaussianBlur(face.grey, face.grey, cv::Size(5, 5), 1.0);
    faces.push_back(face);
  }
  return faces;
}

// Forty blob faces of the three-mode synthetic shape model, with its fit to each face's labels.
struct BlobSet {
  LandmarkDetector::PDM pdm = ModelWriters::SyntheticFacePDM(3);
  std::vector<LabelledFace> faces = BlobFaces(pdm, 40);
  std::vector<ShapeFit> fits = [this] {
    std::vector<ShapeFit> out;
    for (const auto& f : faces) out.push_back(FitToLandmarks(pdm, f.landmarks));
    return out;
  }();
};

// Small CCNF experts: enough for blobs, quick to train.
CcnfSettings SmallCcnf() {
  CcnfSettings settings;
  settings.neurons = 2;
  settings.epochs = 8;
  return settings;
}

TEST(ModelBuilder, PatchExpertsPeakOnTheirLandmarksInTheDetectorsFrame) {
  const BlobSet set;
  const auto& [pdm, faces, fits] = set;
  PatchScaleReport report;
  const ModelWriters::SvrPatchScale scale =
      TrainSvrScale(faces, fits, pdm, 0.5, 7, 2, 1, 1.0, false, false, {0.0}, report);
  ASSERT_EQ(scale.experts.size(), 1u);
  ASSERT_EQ(scale.experts[0].size(), 68u);
  EXPECT_GT(report.peakWithin1px, 0.9) << "held-out responses peak at the landmark";
  for (const auto& group : scale.experts[0]) {
    ASSERT_EQ(group.experts.size(), 1u);
    EXPECT_GT(group.experts[0].scaling, 0.0);
  }
}

// The trainer cuts its patches and the detector samples its areas and reads its maps by one
// convention: written, read back and run by the detector's collection at the labels, the
// experts' maps show no offset on average, whatever the patch and window sizes (and with extra
// negatives towards the face's centre). A half-pixel disagreement (a centre taken at side / 2
// instead of (side - 1) / 2, say) would show as a mean offset of a half.
TEST(ModelBuilder, TrainedExpertsShowNoOffsetThroughTheDetectorsReaderAndSampler) {
  const BlobSet set;
  const auto& [pdm, faces, fits] = set;
  struct Case {
    int patch, window;
    double scaling;
    int inwardNegatives;  // extra negatives towards the face's centre must not move the peak
  };
  for (const Case& c : {Case{11, 7, 0.5, 0}, Case{9, 5, 0.7, 0}, Case{7, 9, 0.35, 3}}) {
    SCOPED_TRACE(testing::Message() << "patch " << c.patch << ", window " << c.window
                                    << ", inward negatives " << c.inwardNegatives);
    SetPatchSize(c.patch);
    SetInwardNegatives(c.inwardNegatives);
    PatchScaleReport report;
    const ModelWriters::SvrPatchScale scale = TrainSvrScale(faces, fits, pdm, c.scaling, c.window,
                                                            2, 1, 1.0, false, false, {0.0}, report);
    SetPatchSize(11);
    SetInwardNegatives(0);
    const std::string path = testing::TempDir() + "svr_trainer_scale.txt";
    ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(path, scale));
    LandmarkDetector::PatchExpertSet experts;
    ASSERT_TRUE(experts.Read({path}, {}, {}));
    std::remove(path.c_str());
    const int half = (c.window - 1) / 2;
    double sumX = 0, sumY = 0, atCentre = 0, maps = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
      if (!HeldOut(f)) continue;
      const cv::Mat reference =
          Landmarks2D(pdm, fits[f].local, cv::Vec6d(c.scaling, 0, 0, 0, 0, 0));
      std::vector<cv::Mat> responses;
      cv::Matx22f toImage;
      cv::Matx22d toReference;
      ASSERT_TRUE(experts.ComputeResponsesFromShapes(responses, toImage, toReference, faces[f].grey,
                                                     cv::Mat(), faces[f].landmarks, reference, 0,
                                                     c.window, 0));
      for (const cv::Mat& r : responses) {
        // The centre of mass of the map's peak region, in the map's own pixels.
        cv::Point peak;
        cv::minMaxLoc(r, nullptr, nullptr, nullptr, &peak);
        double mass = 0, x = 0, y = 0;
        for (int row = std::max(0, peak.y - 1); row <= std::min(c.window - 1, peak.y + 1); ++row)
          for (int col = std::max(0, peak.x - 1); col <= std::min(c.window - 1, peak.x + 1);
               ++col) {
            const double v = r.at<float>(row, col);
            mass += v;
            x += v * col;
            y += v * row;
          }
        sumX += x / mass - half;
        sumY += y / mass - half;
        atCentre += peak.x == half && peak.y == half;
        ++maps;
      }
    }
    ASSERT_GT(maps, 0);
    EXPECT_GT(atCentre / maps, 0.9);
    EXPECT_NEAR(sumX / maps, 0.0, 0.1);
    EXPECT_NEAR(sumY / maps, 0.0, 0.1);
  }
}

// Fits that drift teach the experts where not to answer: with every face's fit put 4 reference
// pixels right of its labels, the held-out maps answer less there, against the answer as far
// left, than without those fits; with the fits put left, the other way round. A drift carried
// into the reference frame the wrong way round would lower the answer on the other side.
TEST(ModelBuilder, DriftNegativesLowerTheAnswerWhereFitsDrifted) {
  const BlobSet set;
  // Named one by one: the lambdas below take them, which clang 14 allows of no structured binding.
  const auto& pdm = set.pdm;
  const auto& faces = set.faces;
  const auto& fits = set.fits;
  constexpr double kScaling = 0.5;
  constexpr int kWindow = 11, kDrift = 4;
  auto driftedBy = [&](int dx) {
    std::vector<std::vector<cv::Mat>> drifted(1);
    for (size_t f = 0; f < faces.size(); ++f) {
      const cv::Matx22f b = ReferenceToImage(pdm, fits[f], faces[f].landmarks, kScaling);
      cv::Mat moved = faces[f].landmarks.clone();
      for (int i = 0; i < 68; ++i) {
        moved.at<double>(i) += b(0, 0) * dx;
        moved.at<double>(i + 68) += b(1, 0) * dx;
      }
      drifted[0].push_back(moved);
    }
    return drifted;
  };
  // Mean held-out answer kDrift reference pixels right of the labels over the answer as far left.
  auto rightOverLeft = [&](const std::vector<std::vector<cv::Mat>>* drift) {
    SetDriftNegatives(drift, 8);
    PatchScaleReport report;
    ModelWriters::SvrPatchScale scale =
        TrainSvrScale(faces, fits, pdm, kScaling, kWindow, 2, 1, 1.0, false, false, {0.0}, report);
    SetDriftNegatives(nullptr, 0);
    double right = 0, left = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
      if (!HeldOut(f)) continue;
      const cv::Matx22f b = ReferenceToImage(pdm, fits[f], faces[f].landmarks, kScaling);
      for (int i = 0; i < 68; ++i) {
        const cv::Mat area =
            SampleArea(faces[f].grey, b, faces[f].landmarks.at<double>(i),
                       faces[f].landmarks.at<double>(i + 68), kWindow + 10, kWindow + 10);
        cv::Mat response;
        scale.experts[0][i].ComputeResponse(area, response);
        const int half = (kWindow - 1) / 2;
        right += response.at<float>(half, half + kDrift);
        left += response.at<float>(half, half - kDrift);
      }
    }
    return right / left;
  };
  const auto right = driftedBy(kDrift), left = driftedBy(-kDrift);
  const double without = rightOverLeft(nullptr);
  const double driftedRight = rightOverLeft(&right);
  const double driftedLeft = rightOverLeft(&left);
  EXPECT_LT(driftedRight, 0.7 * without);
  EXPECT_GT(driftedLeft, without / 0.7);
}

TEST(ModelBuilder, CcnfSigmaComponentsKeepTheSigmaMatrixPositiveDefinite) {
  for (int ws : {5, 11}) {
    const std::vector<cv::Mat> components = CcnfSigmaComponents(ws);
    ASSERT_EQ(components.size(), 2u);
    for (const cv::Mat& c : components) {
      ASSERT_EQ(c.rows, ws * ws);
      EXPECT_EQ(cv::norm(c, c.t(), cv::NORM_INF), 0.0) << "symmetric";
      cv::Mat eigenvalues;
      cv::eigen(c, eigenvalues);
      double smallest = 0;
      cv::minMaxLoc(eigenvalues, &smallest);
      EXPECT_GT(smallest, -1e-3)
          << "positive semi-definite, so any betas >= 0 keep sigma invertible";
    }
    // Similarity: a constant map costs nothing; a map that changes between neighbours does.
    const cv::Mat flat = cv::Mat::ones(ws * ws, 1, CV_32F);
    EXPECT_NEAR(cv::norm(components[0] * flat), 0.0, 1e-4);
    // Sparsity: the centre's row pairs it only with positions more than ws / 4 away.
    const int centre = (ws / 2) * ws + ws / 2;
    EXPECT_EQ(components[1].at<float>(centre, centre + 1), 0.0f);
    EXPECT_EQ(components[1].at<float>(centre, 0), 1.0f);
  }
}

TEST(ModelBuilder, MeanShiftQualityRewardsAPeakAtTheCentre) {
  cv::Mat peaked = cv::Mat::zeros(9, 9, CV_32F), flat = cv::Mat::ones(9, 9, CV_32F);
  peaked.at<float>(4, 4) = 1.0f;
  cv::GaussianBlur(peaked, peaked, cv::Size(5, 5), 1.0);
  const ShiftQuality good = MeanShiftQuality({peaked}, 1.5), none = MeanShiftQuality({flat}, 1.5);
  EXPECT_DOUBLE_EQ(good.start, none.start);
  EXPECT_LT(good.shifted, 0.5 * good.start);
  EXPECT_EQ(good.within1, 1.0);
  // A flat map pulls every start towards the window's middle only through the cut-off kernel.
  EXPECT_GT(none.shifted, 0.7 * none.start);
}

TEST(ModelBuilder, CcnfExpertsPeakOnTheirLandmarksThroughTheDetectorsReader) {
  const BlobSet set;
  const auto& [pdm, faces, fits] = set;
  const CcnfSettings settings = SmallCcnf();
  CcnfScaleReport report;
  CcnfScaleFile file = TrainCcnfScale(faces, fits, pdm, 0.5, 7, 2, 1, settings, {0.0}, report);
  ASSERT_EQ(file.scale.experts.size(), 1u);
  ASSERT_EQ(file.scale.experts[0].size(), 68u);
  EXPECT_GT(report.peakWithin1px, 0.9) << "held-out responses peak at the landmark";
  EXPECT_LT(report.shiftedDistance, 0.7 * report.startDistance);
  // Twice the same training gives the same experts.
  CcnfScaleReport again;
  const CcnfScaleFile second =
      TrainCcnfScale(faces, fits, pdm, 0.5, 7, 2, 1, settings, {0.0}, again);
  EXPECT_EQ(cv::norm(file.scale.experts[0][5].neurons[1].weights,
                     second.scale.experts[0][5].neurons[1].weights, cv::NORM_INF),
            0.0);

  // Written and read back, the detector's collection gives a map that peaks at the point.
  const std::string path = testing::TempDir() + "ccnf_trainer_scale.txt";
  ASSERT_TRUE(
      ModelWriters::WriteCcnfPatchFile(path, file.scale, file.windowSizes, file.sigmaComponents));
  LandmarkDetector::PatchExpertSet experts;
  ASSERT_TRUE(experts.Read({}, {}, {path}));
  ASSERT_EQ(experts.NumberOfScales(), 1);
  std::vector<cv::Mat> responses;
  cv::Matx22f toImage;
  cv::Matx22d toReference;
  const int face = 9;  // a held-out face
  ASSERT_TRUE(HeldOut(face));
  ASSERT_TRUE(experts.ComputeResponses(responses, toImage, toReference, faces[face].grey, cv::Mat(),
                                       pdm, fits[face].pose, fits[face].local, 7, 0));
  int peaks = 0;
  for (const cv::Mat& r : responses) {
    cv::Point peak;
    cv::minMaxLoc(r, nullptr, nullptr, nullptr, &peak);
    peaks += std::abs(peak.x - 3) <= 1 && std::abs(peak.y - 3) <= 1;
  }
  EXPECT_GE(peaks, 60);
  std::remove(path.c_str());
}

// The edge weights chosen again on trained experts: with the training's objective they come out
// as trained; weighting the drift from the truth trades capture for hold, never the reverse.
TEST(ModelBuilder, CcnfBetasChosenAgainFollowTheirObjective) {
  const BlobSet set;
  const auto& [pdm, faces, fits] = set;
  const CcnfSettings settings = SmallCcnf();
  CcnfScaleReport trained;
  const CcnfScaleFile file =
      TrainCcnfScale(faces, fits, pdm, 0.5, 7, 2, 1, settings, {0.0}, trained);
  ModelWriters::CcnfPatchScale same = file.scale;
  const CcnfScaleReport again = RechooseCcnfBetas(same, {faces, fits}, pdm, 7, 2, settings);
  for (int i = 0; i < 68; ++i) {
    EXPECT_EQ(same.experts[0][i].betas, file.scale.experts[0][i].betas) << "landmark " << i;
    EXPECT_EQ(same.experts[0][i].confidence, file.scale.experts[0][i].confidence);
  }
  EXPECT_DOUBLE_EQ(again.shiftedDistance, trained.shiftedDistance);
  EXPECT_DOUBLE_EQ(again.drift, trained.drift);

  ModelWriters::CcnfPatchScale holding = file.scale;
  CcnfSettings driftFirst = settings;
  driftFirst.driftWeight = 20;
  const CcnfScaleReport held = RechooseCcnfBetas(holding, {faces, fits}, pdm, 7, 2, driftFirst);
  EXPECT_LE(held.drift, trained.drift + 1e-12);
  EXPECT_GE(held.shiftedDistance, trained.shiftedDistance - 1e-12);
}

// A model mixing kinds holds an SVR scale's intensity templates as CCNF neurons: through the
// detector's readers and collection the converted experts give the intensity experts' own maps
// (the gradient experts, which a neuron cannot read, are left out).
TEST(ModelBuilder, SvrTemplatesAsCcnfNeuronsGiveTheIntensityExpertsMaps) {
  const BlobSet set;
  const auto& [pdm, faces, fits] = set;
  PatchScaleReport report;
  ModelWriters::SvrPatchScale svr =
      TrainSvrScale(faces, fits, pdm, 0.5, 7, 2, 1, 1.0, true, false, {0.0}, report);
  const CcnfScaleFile ccnf = CcnfFromSvrScale(svr);
  ASSERT_EQ(ccnf.scale.experts.size(), 1u);
  ASSERT_EQ(ccnf.scale.experts[0].size(), 68u);
  for (auto& group : svr.experts[0]) {
    ASSERT_EQ(group.experts.size(), 2u) << "an intensity and a gradient expert";
    group.experts.resize(1);  // what the neurons can hold
  }
  const std::string svrPath = testing::TempDir() + "svr_as_ccnf_svr.txt";
  const std::string ccnfPath = testing::TempDir() + "svr_as_ccnf_ccnf.txt";
  ASSERT_TRUE(ModelWriters::WriteSvrPatchFile(svrPath, svr));
  ASSERT_TRUE(ModelWriters::WriteCcnfPatchFile(ccnfPath, ccnf.scale, ccnf.windowSizes,
                                               ccnf.sigmaComponents));
  LandmarkDetector::PatchExpertSet svrSet, ccnfSet;
  ASSERT_TRUE(svrSet.Read({svrPath}, {}, {}));
  ASSERT_TRUE(ccnfSet.Read({}, {}, {ccnfPath}));
  std::remove(svrPath.c_str());
  std::remove(ccnfPath.c_str());
  for (int window : {7, 11}) {
    SCOPED_TRACE(testing::Message() << "window " << window);
    for (int face : {9, 19}) {
      std::vector<cv::Mat> fromSvr, fromCcnf;
      cv::Matx22f toImage;
      cv::Matx22d toReference;
      // Off the labels, so that the maps are not all alike.
      const cv::Vec6d pose = fits[face].pose + cv::Vec6d(0, 0, 0, 0.05, 1.5, -1.0);
      ASSERT_TRUE(svrSet.ComputeResponses(fromSvr, toImage, toReference, faces[face].grey,
                                          cv::Mat(), pdm, pose, fits[face].local, window, 0));
      ASSERT_TRUE(ccnfSet.ComputeResponses(fromCcnf, toImage, toReference, faces[face].grey,
                                           cv::Mat(), pdm, pose, fits[face].local, window, 0));
      double worst = 0;
      for (int i = 0; i < 68; ++i) {
        // The same map up to the sigma matrix's uniform scale.
        const cv::Mat a = fromSvr[i] / cv::sum(fromSvr[i])[0];
        const cv::Mat b = fromCcnf[i] / cv::sum(fromCcnf[i])[0];
        worst = std::max(worst, cv::norm(a, b, cv::NORM_INF) / cv::norm(a, cv::NORM_INF));
      }
      EXPECT_LT(worst, 1e-4);
    }
  }
}

TEST(ModelBuilder, SvrGroupsRefinedOnWindowsStillPeakOnTheirLandmarks) {
  const BlobSet set;
  const auto& [pdm, faces, fits] = set;
  PatchScaleReport report;
  ModelWriters::SvrPatchScale scale =
      TrainSvrScale(faces, fits, pdm, 0.5, 7, 2, 1, 1.0, true, false, {0.0}, report);
  ModelWriters::SvrPatchScale again = scale;
  RefineSvrScale(scale, faces, fits, pdm, 7, 2, 1, 3, 1.0);
  RefineSvrScale(again, faces, fits, pdm, 7, 2, 1, 3, 1.0);
  const CcnfScaleReport refined =
      MeasureSvrScale(faces, fits, pdm, scale.experts, scale.viewCentres, scale.patchScaling, 7, 2);
  EXPECT_GT(refined.peakWithin1px, 0.9);
  EXPECT_LT(refined.drift, 0.5);
  for (int i = 0; i < 68; ++i)
    for (size_t e = 0; e < scale.experts[0][i].experts.size(); ++e) {
      const auto& expert = scale.experts[0][i].experts[e];
      EXPECT_GT(expert.scaling, 0.0);
      EXPECT_EQ(cv::norm(expert.weights, again.experts[0][i].experts[e].weights, cv::NORM_INF), 0.0)
          << "repeatable";
    }
}

}  // namespace
