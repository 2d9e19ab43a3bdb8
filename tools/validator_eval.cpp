// validator_eval: how well the landmark model's validator tells good fits from failed ones, on
// labelled faces.
//
//   validator_eval [--model MAIN_MODEL_FILE] [--cascade CASCADE_XML] [--threads N] [--step K]
//                  [--sweep 1] [--fits-cache FILE [--validator FILE]] [--list FILE] DIR...
//
// Every labelled face the cascade boxes (every K-th one with --step) is fitted seven times: from
// its cascade box, from that box moved by a third of its width left, right, up and down, and from
// it scaled about its centre by 0.6 and by 1.6, so that there are failed fits to turn away. Per
// kind of start box it prints the number of fits, the share the validator accepts, the share of
// accepted fits whose error is above 0.15 (error: mean point distance over the outer-eye-corner
// distance), and the share of fits under 0.05 that it rejects. --sweep 1 adds the same figures
// at other validator thresholds than the detector's.
//
// The fits do not depend on the validator, only their scores do. With --fits-cache the fits run
// once, unvalidated, and are kept in FILE; every run then scores them with the validator file
// given by --validator (by default the one beside the main model file), so that candidate
// validators are compared on the same fits in seconds. --list writes a line per fit: the face,
// the start box (StartBox order), the fit's error and its score.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

#include "LandmarkDetector/src/DetectionValidator.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "tools/ToolMain.h"
#include "tools/model_builder/BoxFits.h"
#include "tools/model_builder/TrainingFits.h"

using model_builder::BoxFit;
using model_builder::kStartBoxCount;
using model_builder::StartBox;

namespace {

struct Figures {
  int fits = 0, accepted = 0, acceptedFar = 0, close = 0, closeRejected = 0;

  void Add(const BoxFit& fit, bool accept) {
    ++fits;
    accepted += accept;
    acceptedFar += accept && fit.error > 0.15;
    close += fit.error < 0.05;
    closeRejected += !accept && fit.error < 0.05;
  }
  static double Share(int part, int whole) { return whole ? static_cast<double>(part) / whole : 0; }
  void Print(const char* name) const {
    std::printf(
        "%-11s fits %4d  accepted %.3f  accepted above 0.15 %.3f (%d)  under 0.05 rejected %.3f "
        "(%d of %d)\n",
        name, fits, Share(accepted, fits), Share(acceptedFar, accepted), acceptedFar,
        Share(closeRejected, close), closeRejected, close);
  }
};

// The figures of every start-box group and of all fits together, accepting at `threshold`.
void PrintTable(const std::vector<std::array<BoxFit, kStartBoxCount>>& fits, double threshold) {
  const StartBox groups[] = {StartBox::kCascade, StartBox::kMovedLeft, StartBox::kSmall,
                             StartBox::kLarge};
  Figures all;
  for (StartBox group : groups) {
    Figures figures;
    for (const auto& face : fits)
      for (int b = 0; b < kStartBoxCount; ++b) {
        const BoxFit& fit = face[b];
        if (fit.landmarks.empty()) continue;
        if (std::string(model_builder::StartBoxGroup(static_cast<StartBox>(b))) !=
            model_builder::StartBoxGroup(group))
          continue;
        // The detector accepts a fit scored below its threshold; an unscored one (NaN) never.
        const bool accept = fit.certainty < threshold;
        figures.Add(fit, accept);
        all.Add(fit, accept);
      }
    figures.Print(model_builder::StartBoxGroup(group));
  }
  all.Print("all");
}

struct EvalOptions {
  model_builder::BoxFitOptions fits;
  bool sweep = false;
  std::string fitsCache;
  std::string validatorPath;  // empty: the one beside the main model file
  std::string listPath;       // one line per fit written here
  std::vector<std::string> dirs;
};

// False on an unknown option or one without its value.
bool ParseOptions(int argc, char** argv, EvalOptions& options) {
  const char* resources = std::getenv("FACESWAP_RESOURCES");
  const std::string bundle =
      std::string(resources && *resources ? resources : FACESWAP_RESOURCE_DIR) + "/model.bundle";
  options.fits.mainModelPath = bundle + "/model/main_clnf_general.txt";
  options.fits.cascadePath = bundle + "/classifiers/haarcascade_frontalface_alt.xml";
  options.fits.threads = 4;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    const bool hasValue = i + 1 < argc;
    if (key == "--model" && hasValue)
      options.fits.mainModelPath = argv[++i];
    else if (key == "--cascade" && hasValue)
      options.fits.cascadePath = argv[++i];
    else if (key == "--threads" && hasValue)
      options.fits.threads = std::max(1, std::atoi(argv[++i]));
    else if (key == "--step" && hasValue)
      options.fits.step = std::max(1, std::atoi(argv[++i]));
    else if (key == "--sweep" && hasValue)
      options.sweep = std::string(argv[++i]) == "1";
    else if (key == "--fits-cache" && hasValue)
      options.fitsCache = argv[++i];
    else if (key == "--validator" && hasValue)
      options.validatorPath = argv[++i];
    else if (key == "--list" && hasValue)
      options.listPath = argv[++i];
    else if (key.rfind("--", 0) == 0)
      return false;
    else
      options.dirs.push_back(key);
  }
  return true;
}

// The fits kept in the cache (run unvalidated and kept there when it holds none), scored with
// the chosen validator file as the detector scores a finished fit. Empty when that file cannot
// be read.
std::vector<std::array<BoxFit, kStartBoxCount>> CachedScoredFits(
    const std::vector<model_builder::LabelledFace>& faces, const EvalOptions& parsed) {
  auto fits = model_builder::LoadBoxFits(parsed.fitsCache, faces.size());
  if (fits.empty()) {
    model_builder::BoxFitOptions unvalidated = parsed.fits;
    unvalidated.validate = false;
    fits = model_builder::FitFromStartBoxes(faces, unvalidated);
    if (!model_builder::SaveBoxFits(parsed.fitsCache, fits))
      std::cerr << "validator_eval: could not keep the fits in " << parsed.fitsCache << "\n";
  }
  std::string path = parsed.validatorPath;
  if (path.empty()) {
    const std::string& model = parsed.fits.mainModelPath;
    const size_t slash = model.find_last_of('/');
    path = (slash == std::string::npos ? std::string() : model.substr(0, slash + 1)) +
           "validator_general.dat";
  }
  LandmarkDetector::DetectionValidator validator;
  if (!validator.Read(path) || validator.orientations.empty()) {
    std::cerr << "validator_eval: no validator could be read from " << path << "\n";
    return {};
  }
  for (size_t f = 0; f < faces.size(); ++f)
    for (BoxFit& fit : fits[f]) {
      if (fit.landmarks.empty()) continue;
      fit.error = model_builder::NormalisedError(fit.landmarks, faces[f].landmarks);
      fit.certainty = validator.ScoreFit(fit.rotation, faces[f].grey, fit.landmarks);
    }
  return fits;
}

int toolMain(int argc, char** argv) {
  EvalOptions parsed;
  if (!ParseOptions(argc, argv, parsed)) {
    std::cerr << "usage: validator_eval [--model FILE] [--cascade FILE] [--threads N] [--step K] "
                 "[--sweep 1] [--fits-cache FILE [--validator FILE]] [--list FILE] DIR...\n";
    return 2;
  }
  const model_builder::BoxFitOptions& options = parsed.fits;
  const std::vector<std::string>& dirs = parsed.dirs;
  const bool sweep = parsed.sweep;
  if (dirs.empty()) {
    std::cerr << "validator_eval: no folder of labelled faces given\n";
    return 2;
  }
  if (cv::CascadeClassifier(options.cascadePath).empty()) {
    std::cerr << "validator_eval: the cascade " << options.cascadePath << " could not be loaded\n";
    return 1;
  }
  // Results alone on standard output; the detector's own lines go to standard error.
  std::cout.rdbuf(std::cerr.rdbuf());
  const std::vector<model_builder::LabelledFace> faces =
      model_builder::LoadFaces(dirs, options.threads);
  if (faces.empty()) {
    std::cerr << "validator_eval: no labelled face under the given folders\n";
    return 1;
  }
  const auto fits = parsed.fitsCache.empty() ? model_builder::FitFromStartBoxes(faces, options)
                                             : CachedScoredFits(faces, parsed);
  if (fits.empty()) return 1;
  int boxed = 0;
  for (const auto& face : fits) boxed += !face[0].landmarks.empty();
  std::printf("%zu faces, %d with a cascade box\n", faces.size(), boxed);
  LandmarkDetector::DetectorParameters defaults;
  defaults.SetDefaults();
  std::printf("at the detector's threshold %.2f:\n", defaults.validatorThreshold);
  PrintTable(fits, defaults.validatorThreshold);
  if (!parsed.listPath.empty()) {
    std::ofstream list(parsed.listPath);
    for (size_t f = 0; f < fits.size(); ++f)
      for (int b = 0; b < kStartBoxCount; ++b)
        if (!fits[f][b].landmarks.empty())
          list << faces[f].name << ' ' << b << ' ' << fits[f][b].error << ' '
               << fits[f][b].certainty << '\n';
  }
  if (sweep)
    for (double t = -0.95; t < 0.96; t += 0.1) {
      std::printf("at threshold %.2f:\n", t);
      PrintTable(fits, t);
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("validator_eval", [&] { return toolMain(argc, argv); });
}
