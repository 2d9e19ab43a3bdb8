// fit_stages: measures where the landmark fit loses accuracy, on labelled faces.
//
//   fit_stages [--model MAIN_MODEL_FILE] [--cascade CASCADE_XML] [--start box|truth|truth-pose]
//              [--start-scale F] [--reg R] [--sigma S] [--weight W]
//              [--windows "11,9,7,5;0,0,0,5;..."]
//              [--ideal WIDTH [--ideal-mix M,...] [--ideal-points A-B,...] [--ideal-along W]
//              [--own-along W]] DIR...
//
// Each window list is one run over the faces that get a cascade box (a window of 0 skips that
// patch scale). The start is the application's own (the cascade box and five start
// orientations), the shape-model fit to the labels ("truth"), or its pose with the mean shape
// ("truth-pose"); --start-scale multiplies the size of a truth start, or of the cascade box,
// about its centre. Per run it prints the mean error over the outer-eye-corner distance, the
// share above 0.08, the mean error of each part of the face, and the mean signed and the mean
// absolute pose difference from the fit to the labels. --reg, --sigma and --weight replace the
// detector's shape regularisation, mean-shift kernel width and the factor on each expert's
// confidence as its landmark's weight (before their per-scale tuning), to tell what
// the experts lose from what the fit's settings lose. --ideal replaces each response map with a
// Gaussian of WIDTH reference pixels at the labelled point, or with that much of it per scale
// mixed into the experts' own map (--ideal-mix, 0 = the experts alone): what the fit reaches with
// experts that peak at the truth. --ideal-points keeps the experts' own maps for every landmark
// not listed (ranges of 0-based indices), and --ideal-along makes a contour point's Gaussian W
// reference pixels wide along its contour; --own-along W instead averages the experts' own maps of
// those points W reference pixels each way along their contour (with --ideal-mix 0: a search
// across the contour only). From the box, the start orientation is then chosen on
// the likelihood of those maps. Comparing runs separates what the patch experts of each scale add
// from what they lose.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <opencv2/objdetect.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "LandmarkDetector/src/LandmarkFitting.h"
#include "tools/IdealResponses.h"
#include "tools/ImageFiles.h"
#include "tools/LandmarkFile.h"
#include "tools/ToolMain.h"

namespace fs = std::filesystem;
using LandmarkDetector::CLNFModel;
using LandmarkDetector::DetectorParameters;

namespace {

constexpr int kPoints = 68;
constexpr int kParts = 5;
constexpr std::array<int, kParts + 1> kPartStarts = {0, 17, 27, 36, 48, 68};
constexpr std::array<const char*, kParts> kPartNames = {"jaw", "brows", "nose", "eyes", "mouth"};

struct Run {
  std::vector<int> windows;
  int faces = 0;
  int failures = 0;
  double errorSum = 0;
  std::array<double, kParts> partSums{};
  std::array<double, 4> poseSums{};     // relative scale, pitch, yaw, roll (degrees)
  std::array<double, 4> poseAbsSums{};  // the same, unsigned
};

std::vector<int> ParseWindows(const std::string& text) {
  std::vector<int> windows;
  std::stringstream items(text);
  for (std::string item; std::getline(items, item, ',');)
    windows.push_back(std::atoi(item.c_str()));
  return windows;
}

void PrintUsage() {
  std::cerr << "usage: fit_stages [--model MAIN_MODEL_FILE] [--cascade CASCADE_XML] [--start "
               "box|truth|truth-pose]\n"
               "                  [--start-scale F] [--reg R] [--sigma S] [--weight W] [--windows "
               "\"11,9,7,5;0,0,0,5\"]\n"
               "                  [--ideal WIDTH [--ideal-mix M,...] [--ideal-points A-B,...] "
               "[--ideal-along W] [--own-along W]] DIR...\n";
}

}  // namespace

namespace {

int toolMain(int argc, char** argv) {
  const char* resources = std::getenv("FACESWAP_RESOURCES");
  std::string model = std::string(resources && *resources ? resources : FACESWAP_RESOURCE_DIR) +
                      "/model.bundle/model/main_clnf_general.txt";
  std::string cascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml";
  std::string start = "box";
  double startScale = 1.0;
  double regFactor = 0, sigma = 0, weightFactor = 0;
  double idealWidth = 0;
  std::vector<double> idealMix = {1.0};
  std::vector<int> idealPoints;
  double idealAlong = 0, ownAlong = 0;
  std::vector<Run> runs;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--model" && hasValue) {
      model = argv[++i];
    } else if (argument == "--cascade" && hasValue) {
      cascade = argv[++i];
    } else if (argument == "--start" && hasValue) {
      start = argv[++i];
    } else if (argument == "--reg" && hasValue) {
      regFactor = std::atof(argv[++i]);
    } else if (argument == "--sigma" && hasValue) {
      sigma = std::atof(argv[++i]);
    } else if (argument == "--weight" && hasValue) {
      weightFactor = std::atof(argv[++i]);
    } else if (argument == "--ideal" && hasValue) {
      idealWidth = std::atof(argv[++i]);
    } else if (argument == "--ideal-mix" && hasValue) {
      idealMix.clear();
      std::stringstream items(argv[++i]);
      for (std::string item; std::getline(items, item, ',');)
        idealMix.push_back(std::atof(item.c_str()));
    } else if (argument == "--ideal-points" && hasValue) {
      std::stringstream items(argv[++i]);
      for (std::string item; std::getline(items, item, ',');) {
        const size_t dash = item.find('-');
        const int first = std::atoi(item.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(item.c_str() + dash + 1);
        for (int p = first; p <= last; ++p) idealPoints.push_back(p);
      }
    } else if (argument == "--ideal-along" && hasValue) {
      idealAlong = std::atof(argv[++i]);
    } else if (argument == "--own-along" && hasValue) {
      ownAlong = std::atof(argv[++i]);
    } else if (argument == "--start-scale" && hasValue) {
      startScale = std::atof(argv[++i]);
    } else if (argument == "--windows" && hasValue) {
      std::stringstream lists(argv[++i]);
      for (std::string list; std::getline(lists, list, ';');)
        runs.push_back(Run{ParseWindows(list)});
    } else if (argument.rfind("--", 0) == 0) {
      PrintUsage();
      return argument == "--help" ? 0 : 2;
    } else {
      dirs.push_back(argument);
    }
  }
  if (dirs.empty() || (start != "box" && start != "truth" && start != "truth-pose") ||
      !(startScale > 0) || idealMix.empty()) {
    PrintUsage();
    return 2;
  }

  CLNFModel fit;
  fit.modelPath = model;
  // The reader reports on standard output; keep that for the figures.
  std::streambuf* out = std::cout.rdbuf(std::cerr.rdbuf());
  const bool loaded = LandmarkDetector::LoadLandmarkModel(fit);
  std::cout.rdbuf(out);
  if (!loaded || !fit.haarCascade.load(cascade)) {
    std::cerr << "fit_stages: cannot load " << (loaded ? cascade : model) << "\n";
    return 1;
  }
  DetectorParameters params;
  params.SetDefaults();
  params.tryFiveRotations = true;
  if (regFactor > 0) params.regFactor = regFactor;
  if (sigma > 0) params.sigma = sigma;
  if (weightFactor > 0) params.weightFactor = weightFactor;
  if (runs.empty()) runs.push_back(Run{params.startWindows});

  std::vector<fs::path> labelled;
  for (const auto& dir : dirs)
    for (const fs::path& image : tools::LabelledImages(dir)) labelled.push_back(image);

  for (const auto& image : labelled) {
    fs::path pts = image;
    pts.replace_extension(".pts");
    const LandmarkFileResult truth = readLandmarkFile(pts.string());
    if (!truth.points) continue;
    const cv::Mat_<uchar> grey = tools::ReadGreyImage(image.string());
    if (grey.empty()) continue;
    cv::Rect_<double> box(0, 0, 0, 0);
    LandmarkDetector::PickOneFaceBox(box, grey, fit.haarCascade, cv::Point(-1, -1));
    if (box.width == 0) continue;

    const mm& points = *truth.points;
    cv::Mat_<double> labels(2 * kPoints, 1);
    for (int i = 0; i < kPoints; ++i) {
      labels(i) = points.x[i];
      labels(i + kPoints) = points.y[i];
    }
    const double interocular = std::hypot(points.x[36] - points.x[45], points.y[36] - points.y[45]);
    cv::Vec6d truthPose;
    cv::Mat_<double> truthShape;
    if (!fit.shapeModel.FitToLandmarks(truthPose, truthShape, labels, cv::Vec3d(0, 0, 0))) continue;

    for (Run& run : runs) {
      params.startWindows = run.windows;
      params.activeWindows = run.windows;
      const cv::Mat_<float> noDepth;
      if (start == "box") {
        cv::Rect_<double> grown = box;
        grown.x -= (startScale - 1) * box.width / 2;
        grown.y -= (startScale - 1) * box.height / 2;
        grown.width *= startScale;
        grown.height *= startScale;
        if (idealWidth > 0) {
          const std::array<cv::Vec3d, 5> rotations = {
              cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0.5236, 0), cv::Vec3d(0, -0.5236, 0),
              cv::Vec3d(0.5236, 0, 0), cv::Vec3d(-0.5236, 0, 0)};
          double best = 0;
          cv::Vec6d bestPose;
          cv::Mat_<double> bestShape;
          for (size_t r = 0; r < rotations.size(); ++r) {
            fit.shapeParams = cv::Mat_<double>::zeros(truthShape.size());
            fit.shapeModel.InitFromBox(fit.poseParams, grown, fit.shapeParams, rotations[r]);
            tools::FitWithIdealResponses(fit, grey, labels, run.windows, params,
                                         {idealWidth, idealMix, idealPoints, idealAlong, ownAlong});
            if (r == 0 || fit.fitLikelihood > best) {
              best = fit.fitLikelihood;
              bestPose = fit.poseParams;
              bestShape = fit.shapeParams.clone();
            }
          }
          fit.poseParams = bestPose;
          fit.shapeParams = bestShape;
          fit.shapeModel.Landmarks2D(fit.landmarks2D, fit.shapeParams, fit.poseParams);
        } else {
          LandmarkDetector::FitLandmarksInBox(grey, noDepth, grown, fit, params);
        }
      } else {
        fit.shapeParams =
            start == "truth" ? truthShape.clone() : cv::Mat_<double>::zeros(truthShape.size());
        fit.poseParams = truthPose;
        if (startScale != 1.0) {
          cv::Mat_<double> placed;
          fit.shapeModel.Landmarks2D(placed, fit.shapeParams, truthPose);
          const double cx = cv::mean(placed.rowRange(0, kPoints))[0];
          const double cy = cv::mean(placed.rowRange(kPoints, 2 * kPoints))[0];
          fit.poseParams[0] *= startScale;
          fit.poseParams[4] = cx - startScale * (cx - truthPose[4]);
          fit.poseParams[5] = cy - startScale * (cy - truthPose[5]);
        }
        if (idealWidth > 0)
          tools::FitWithIdealResponses(fit, grey, labels, run.windows, params,
                                       {idealWidth, idealMix, idealPoints, idealAlong, ownAlong});
        else
          fit.LocateLandmarks(grey, noDepth, params);
      }
      double error = 0;
      for (int part = 0; part < kParts; ++part) {
        double sum = 0;
        for (int i = kPartStarts[part]; i < kPartStarts[part + 1]; ++i)
          sum += std::hypot(fit.landmarks2D(i) - points.x[i],
                            fit.landmarks2D(i + kPoints) - points.y[i]);
        run.partSums[part] += sum / interocular / (kPartStarts[part + 1] - kPartStarts[part]);
        error += sum / interocular / kPoints;
      }
      run.poseSums[0] += fit.poseParams[0] / truthPose[0] - 1.0;
      run.poseAbsSums[0] += std::abs(fit.poseParams[0] / truthPose[0] - 1.0);
      for (int k = 1; k < 4; ++k) {
        run.poseSums[k] += (fit.poseParams[k] - truthPose[k]) * 180.0 / CV_PI;
        run.poseAbsSums[k] += std::abs(fit.poseParams[k] - truthPose[k]) * 180.0 / CV_PI;
      }
      run.errorSum += error;
      run.failures += error > 0.08;
      ++run.faces;
    }
  }

  for (const Run& run : runs) {
    std::string windows;
    for (int w : run.windows) windows += (windows.empty() ? "" : ",") + std::to_string(w);
    const double n = std::max(1, run.faces);
    std::printf("windows %s start %s: faces %d nme_mean %.4f fail_0.08 %.4f |", windows.c_str(),
                start.c_str(), run.faces, run.errorSum / n, run.failures / n);
    for (int part = 0; part < kParts; ++part)
      std::printf(" %s %.4f", kPartNames[part], run.partSums[part] / n);
    std::printf(" | pose bias: scale %+.4f pitch %+.2f yaw %+.2f roll %+.2f\n", run.poseSums[0] / n,
                run.poseSums[1] / n, run.poseSums[2] / n, run.poseSums[3] / n);
    std::printf("  mean absolute pose error: scale %.4f pitch %.2f yaw %.2f roll %.2f\n",
                run.poseAbsSums[0] / n, run.poseAbsSums[1] / n, run.poseAbsSums[2] / n,
                run.poseAbsSums[3] / n);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("fit_stages", [&] { return toolMain(argc, argv); });
}
