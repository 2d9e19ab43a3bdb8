// The shipped landmark model: its files read back through the detector's readers with the
// properties fitting relies on, its validator separates labelled faces and the model's close
// fits from misplaced, collapsed and failed ones, and the landmarks tool finds most of a fixed
// sample of validation faces with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectionValidator.h"
#include "LandmarkDetector/src/PDM.h"
#include "LandmarkDetector/src/Patch_experts.h"
#include "tools/IdealResponses.h"
#include "tools/model_builder/BoxFits.h"
#include "tools/model_builder/TrainingFaces.h"

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

fs::path ModelDir() { return fs::path(Env("FACESWAP_RESOURCES")) / "model.bundle" / "model"; }

fs::path ValidationDir() {
  return fs::path(Env("FACESWAP_DATA_DIR", "../shared/data")) / "faces" / "val" / "helen";
}

// Every `step`-th labelled validation face, in name order: the same sample on every run.
std::vector<fs::path> ValidationSample(size_t count) {
  std::vector<fs::path> stems;
  std::error_code ec;
  for (fs::directory_iterator it(ValidationDir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".jpg") continue;
    fs::path pts = it->path();
    pts.replace_extension(".pts");
    if (fs::exists(pts)) stems.push_back(it->path().parent_path() / it->path().stem());
  }
  std::sort(stems.begin(), stems.end());
  std::vector<fs::path> sample;
  for (size_t i = 0; i < count && !stems.empty(); ++i)
    sample.push_back(stems[i * stems.size() / count]);
  return sample;
}

TEST(ShippedLandmarkModel, ShapeModelIsAMillimetreFaceWithOrthonormalModes) {
  LandmarkDetector::PDM pdm;
  ASSERT_TRUE(pdm.Read((ModelDir() / "pdm_68_general.txt").string()));
  ASSERT_EQ(pdm.NumberOfPoints(), 68);
  const int m = pdm.NumberOfModes();
  EXPECT_GE(m, 15);
  EXPECT_LE(m, 40);
  const cv::Mat gram = pdm.principalComponents.t() * pdm.principalComponents;
  EXPECT_LT(cv::norm(gram - cv::Mat::eye(m, m, CV_64F), cv::NORM_INF), 1e-6);
  for (int k = 0; k < m; ++k) EXPECT_GT(pdm.eigenValues(k), 0.0);

  auto point = [&](int i) {
    return cv::Vec3d(pdm.meanShape(i), pdm.meanShape(i + 68), pdm.meanShape(i + 136));
  };
  cv::Vec3d centroid(0, 0, 0);
  for (int i = 0; i < 68; ++i) centroid += point(i) / 68.0;
  EXPECT_LT(cv::norm(centroid), 1e-6) << "rotations act about the model origin";
  EXPECT_NEAR(cv::norm(point(36) - point(45)), 90.0, 10.0) << "outer eye corners, millimetres";
  EXPECT_NEAR(cv::norm(point(0) - point(16)), 140.0, 20.0) << "jaw ends, millimetres";
  EXPECT_LT(point(30)[2], (point(36)[2] + point(45)[2]) / 2) << "the nose tip faces the camera";
  EXPECT_GT(point(8)[1], point(27)[1]) << "y grows downwards: the chin is below the nose bridge";
  EXPECT_NEAR(point(0)[0], -point(16)[0], 1e-6) << "mirror symmetric";
}

TEST(ShippedLandmarkModel, PatchExpertsCoverEveryLandmarkCoarseToFine) {
  // The model holds SVR or CCNF experts; the fit uses the CCNF ones when there are any.
  std::vector<std::string> svrPaths, ccnfPaths;
  std::ifstream clnf(ModelDir() / "clnf_general.txt");
  for (std::string line; std::getline(clnf, line);) {
    if (line.rfind("PatchesIntensity ", 0) == 0)
      svrPaths.push_back((ModelDir() / line.substr(17)).string());
    if (line.rfind("PatchesCCNF ", 0) == 0)
      ccnfPaths.push_back((ModelDir() / line.substr(12)).string());
  }
  const size_t scales = ccnfPaths.empty() ? svrPaths.size() : ccnfPaths.size();
  ASSERT_GE(scales, 3u);
  ASSERT_LE(scales, 4u) << "the window lists have four entries";
  LandmarkDetector::PatchExpertSet experts;
  ASSERT_TRUE(experts.Read(svrPaths, {}, ccnfPaths));
  ASSERT_EQ(experts.NumberOfScales(), static_cast<int>(scales));
  // The coarsest scale must not be above the too-small threshold, or small faces go unfitted.
  EXPECT_LE(experts.patchScaling[0], 0.25);
  for (int s = 0; s < experts.NumberOfScales(); ++s) {
    if (s > 0) {
      // Coarse to fine, each scale's window reaching what the coarser one leaves.
      EXPECT_GT(experts.patchScaling[s], experts.patchScaling[s - 1]);
      EXPECT_LE(experts.patchScaling[s] / experts.patchScaling[s - 1], 2.01);
    }
    ASSERT_GE(experts.NumberOfViews(s), 1);
    // A frontal view first: the fit from a frontal start uses it.
    EXPECT_EQ(experts.viewCentres[s][0], cv::Vec3d(0, 0, 0));
    for (int v = 0; v < experts.NumberOfViews(s); ++v) {
      for (int i = 0; i < 68; ++i) {
        EXPECT_TRUE(experts.IsVisible(s, v, i));
        if (!ccnfPaths.empty()) {
          const auto& expert = experts.ccnfIntensity[s][v][i];
          ASSERT_FALSE(expert.neurons.empty());
          EXPECT_EQ(expert.width, 11);
          EXPECT_EQ(expert.height, 11);
          // The sigma matrices of every window the fit may use can be built.
          auto copy = expert;
          for (int ws : {11, 9, 7, 5}) {
            const std::vector<cv::Mat>* components = nullptr;
            for (const auto& window : experts.sigmaComponents)
              if (!window.empty() && window.front().rows == ws * ws) components = &window;
            ASSERT_NE(components, nullptr) << "no sigma components for window " << ws;
            EXPECT_TRUE(copy.BuildSigmas(*components, ws));
          }
          for (const auto& neuron : expert.neurons) EXPECT_GT(neuron.alpha, 0.0);
          continue;
        }
        const auto& group = experts.svrIntensity[s][v][i];
        ASSERT_FALSE(group.experts.empty());
        EXPECT_EQ(group.width, 11);
        EXPECT_EQ(group.height, 11);
        for (const auto& expert : group.experts)
          EXPECT_GT(expert.scaling, 0.0) << "a higher correlation must mean a likelier landmark";
      }
    }
  }
}

// The labels themselves pass; the same shape moved off the face, or drawn into a small area on
// it (as a fit that slid onto the nose tip of a close-up), does not.
TEST(ShippedLandmarkModel, ValidatorAcceptsLabelledFacesAndRejectsMisplacedOrCollapsedOnes) {
  LandmarkDetector::DetectionValidator validator;
  ASSERT_TRUE(validator.Read((ModelDir() / "validator_general.dat").string()));
  ASSERT_TRUE(validator.CanValidate());
  const auto sample = ValidationSample(20);
  if (sample.empty()) GTEST_SKIP() << "no validation faces under " << ValidationDir();
  struct Case {
    const char* name;
    double shiftX;  // of the face width
    double shiftY;
    double scale;  // about the nose tip
    bool accept;
    int atLeast;  // of the 20 faces decided so
  };
  const Case cases[] = {
      {"labels", 0, 0, 1, true, 19},
      {"moved sideways by half the face", 0.5, 0, 1, false, 19},
      {"moved up by a third of the face", 0, -1.0 / 3, 1, false, 19},
      {"collapsed onto the nose tip", 0, 0, 0.1, false, 20},
      {"collapsed to a third about the nose tip", 0, 0, 1.0 / 3, false, 20},
  };
  for (const Case& c : cases) {
    int decided = 0;
    for (const auto& stem : sample) {
      const cv::Mat grey = model_builder::DecodeJpegGrey(stem.string() + ".jpg");
      const cv::Mat labels = model_builder::ReadPointFile(stem.string() + ".pts");
      ASSERT_FALSE(grey.empty());
      ASSERT_EQ(labels.rows, 136);
      double lo, hi;
      cv::minMaxLoc(labels.rowRange(0, 68), &lo, &hi);
      const double noseX = labels.at<double>(30), noseY = labels.at<double>(30 + 68);
      cv::Mat shape = labels.clone();
      for (int i = 0; i < 68; ++i) {
        shape.at<double>(i) =
            noseX + c.scale * (labels.at<double>(i) - noseX) + c.shiftX * (hi - lo);
        shape.at<double>(i + 68) =
            noseY + c.scale * (labels.at<double>(i + 68) - noseY) + c.shiftY * (hi - lo);
      }
      decided += (validator.ScoreFit(cv::Vec3d(0, 0, 0), grey, shape) < -0.45) == c.accept;
    }
    EXPECT_GE(decided, c.atLeast) << c.name;
  }
}

// The fit over response maps that peak at the labels reaches them from the mean shape placed
// too small, too large or off to one side: the optimiser (the responses' frame, the mean shifts,
// the Jacobian, the regularised steps) is sound, and what the fit loses on real photos is the
// patch experts'. A mistaken sign or frame there leaves the shape where it started or worse.
TEST(ShippedLandmarkModel, FitOverResponsesPeakedAtTheLabelsReachesThem) {
  const auto sample = ValidationSample(12);
  if (sample.size() < 12) GTEST_SKIP() << "no validation faces under " << ValidationDir();
  LandmarkDetector::CLNFModel model;
  model.modelPath = (ModelDir() / "main_clnf_general.txt").string();
  {
    std::streambuf* kept = std::cout.rdbuf(nullptr);
    const bool loaded = LandmarkDetector::LoadLandmarkModel(model);
    std::cout.rdbuf(kept);
    ASSERT_TRUE(loaded);
  }
  LandmarkDetector::DetectorParameters params;
  params.SetDefaults();
  struct Start {
    const char* name;
    double scale;  // of the labelled pose's size, about the face's centre
    double shift;  // of the face's width, sideways
  };
  const Start starts[] = {{"labelled pose", 1, 0},
                          {"a fifth too small", 0.8, 0},
                          {"a quarter too large", 1.25, 0},
                          {"moved by a tenth of the face", 1, 0.1}};
  std::vector<double> fromLabelledPose;
  for (const Start& start : starts) {
    double sum = 0, worst = 0;
    size_t face = 0;
    for (const auto& stem : sample) {
      const cv::Mat_<uchar> grey = model_builder::DecodeJpegGrey(stem.string() + ".jpg");
      const cv::Mat_<double> labels = model_builder::ReadPointFile(stem.string() + ".pts");
      ASSERT_FALSE(grey.empty());
      ASSERT_EQ(labels.rows, 136);
      cv::Vec6d pose;
      cv::Mat_<double> shape;
      ASSERT_TRUE(model.shapeModel.FitToLandmarks(pose, shape, labels, cv::Vec3d(0, 0, 0)));
      double lo, hi;
      cv::minMaxLoc(labels.rowRange(0, 68), &lo, &hi);
      const double cx = cv::mean(labels.rowRange(0, 68))[0];
      const double cy = cv::mean(labels.rowRange(68, 136))[0];
      model.shapeParams = cv::Mat_<double>::zeros(shape.size());
      model.poseParams = pose;
      model.poseParams[0] *= start.scale;
      model.poseParams[4] = cx - start.scale * (cx - pose[4]) + start.shift * (hi - lo);
      model.poseParams[5] = cy - start.scale * (cy - pose[5]);
      ASSERT_TRUE(tools::FitWithIdealResponses(model, grey, labels, params.startWindows, params,
                                               tools::IdealMaps()));
      const double interocular =
          std::hypot(labels(36) - labels(45), labels(36 + 68) - labels(45 + 68));
      double error = 0;
      for (int i = 0; i < 68; ++i)
        error += std::hypot(model.landmarks2D(i) - labels(i),
                            model.landmarks2D(i + 68) - labels(i + 68));
      error /= 68 * interocular;
      sum += error;
      if (&start == &starts[0]) fromLabelledPose.push_back(error);
      worst = std::max(worst, std::abs(error - fromLabelledPose[face++]));
    }
    // Over all validation faces such fits end at 0.016 from every one of these starts (the shape
    // model alone comes within 0.012 of the labels; its prior and the landmarks a turned view
    // hides keep a few faces further off, wherever they start).
    EXPECT_LT(sum / sample.size(), 0.02) << start.name;
    EXPECT_LT(worst, 0.003) << start.name << ": a face ends elsewhere than from its labelled pose";
  }
}

// The model's own fits from the cascade box and from boxes moved by a third of the face or
// scaled by 0.6 and 1.6: of the fits the validator accepts, hardly any lie far off the labels,
// and hardly any close fit is turned away.
TEST(ShippedLandmarkModel, ValidatorTurnsAwayFailedFitsAndKeepsCloseOnes) {
  const fs::path bundle = fs::path(Env("FACESWAP_RESOURCES")) / "model.bundle";
  const auto sample = ValidationSample(30);
  if (sample.size() < 30) GTEST_SKIP() << "no validation faces under " << ValidationDir();
  std::vector<model_builder::LabelledFace> faces;
  for (const auto& stem : sample) {
    model_builder::LabelledFace face;
    face.name = stem.string();
    face.grey = model_builder::DecodeJpegGrey(stem.string() + ".jpg");
    face.landmarks = model_builder::ReadPointFile(stem.string() + ".pts");
    ASSERT_FALSE(face.grey.empty());
    faces.push_back(face);
  }
  model_builder::BoxFitOptions options;
  options.mainModelPath = (bundle / "model" / "main_clnf_general.txt").string();
  options.cascadePath = (bundle / "classifiers" / "haarcascade_frontalface_alt.xml").string();
  options.threads = 2;
  std::vector<std::array<model_builder::BoxFit, model_builder::kStartBoxCount>> fits;
  {
    // The detector's progress lines are not the test's output.
    std::streambuf* kept = std::cout.rdbuf(nullptr);
    fits = model_builder::FitFromStartBoxes(faces, options);
    std::cout.rdbuf(kept);
  }
  int boxed = 0, accepted = 0, acceptedFar = 0, close = 0, closeRejected = 0, failed = 0;
  for (const auto& face : fits) {
    boxed += !face[0].landmarks.empty();
    for (const auto& fit : face) {
      if (fit.landmarks.empty()) continue;
      accepted += fit.accepted;
      acceptedFar += fit.accepted && fit.error > 0.15;
      close += fit.error < 0.05;
      closeRejected += !fit.accepted && fit.error < 0.05;
      failed += fit.error > 0.15;
    }
  }
  std::printf(
      "%d boxed faces: %d fits accepted, %d of them above 0.15 (of %d failed fits); %d of "
      "%d fits under 0.05 rejected\n",
      boxed, accepted, acceptedFar, failed, closeRejected, close);
  // The goals are at most 1 % of accepted fits far off and at most 3 % of close fits turned
  // away; the limits hold what the shipped validator reaches on this sample, 3 of 73 and 0 of
  // 38 (the ones before it accepted 2 far-off fits of 74, 2 of 79, 7 of 77, and the first one 84
  // of 186). Over all validation faces it lets fewer through: 4 of 691 against 7 of 698.
  ASSERT_GE(boxed, 25);
  EXPECT_GT(failed, 30) << "the moved and scaled boxes make failures to turn away";
  EXPECT_LE(acceptedFar, 3) << "accepted fits far off the labels";
  EXPECT_LE(closeRejected, 1) << "close fits turned away";
}

TEST(ShippedLandmarkModel, LandmarksToolFindsMostOfSixtyValidationFaces) {
  const fs::path tool = fs::path(Env("FACESWAP_BUILD_DIR")) / "tools" / "landmarks";
  if (!fs::exists(tool)) GTEST_SKIP() << "no landmarks tool at " << tool;
  const auto sample = ValidationSample(60);
  if (sample.size() < 60) GTEST_SKIP() << "no validation faces under " << ValidationDir();
  const fs::path dir =
      fs::temp_directory_path() / ("landmark_model_sample_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& stem : sample)
    for (const char* ext : {".jpg", ".pts"})
      fs::create_symlink(stem.string() + ext, dir / (stem.filename().string() + ext));
  const fs::path bundle = fs::path(Env("FACESWAP_RESOURCES")) / "model.bundle";
  const std::string command =
      "'" + tool.string() + "' --eval --model '" +
      (bundle / "model" / "main_clnf_general.txt").string() + "' --cascade '" +
      (bundle / "classifiers" / "haarcascade_frontalface_alt.xml").string() + "' '" + dir.string() +
      "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  fs::remove_all(dir);
  std::string summary;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("faces=", 0) == 0) summary = line;
  ASSERT_FALSE(summary.empty()) << "no summary line from the landmarks tool:\n" << output;
  std::printf("%s\n", summary.c_str());
  int faces = 0, boxes = 0, found = 0;
  double mean = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(), "faces=%d boxes=%d found=%d nme_mean=%lf", &faces, &boxes,
                        &found, &mean),
            4)
      << summary;
  EXPECT_EQ(faces, 60);
  EXPECT_GE(found, 48) << "the model must find at least 80 % of the sample";
  // The model trained without hard negatives where its fits drift measured 0.0397 here, the one
  // trained with them 0.0351.
  EXPECT_LE(mean, 0.037) << "mean error over the outer-eye-corner distance";
}

}  // namespace
