// Builds the landmark model shipped in resources/model.bundle/model/ from the labelled faces:
//   train_landmark_model [--data DIR] [--out DIR] [--threads N] [--cascade FILE] [--seed N]
// DIR defaults to $FACESWAP_DATA_DIR/faces/train (or ../shared/data/faces/train); the output to
// resources/model.bundle/model. The same data and seed give the same files. Settings for
// experiments (the defaults are what ships):
//   --scales 0.177,0.354,0.5,0.707 patch scalings, coarse to fine (at most four)
//   --windows 11,9,7,5             the fit's search window at each of those (one scale can be
//                                  trained alone: --scales 0.5 --windows 7)
//   --label-offset 1               pixels the labels sit right of the content (for the mirrors)
//   --drift-negatives 12           hard negatives where fits of the training faces drift: this
//                                  many per training area and fit; the fits are those of experts
//                                  trained first without them (0: none)
//   --drift-models MAIN_FILE,...   those of these models instead
//   --drift-starts box             the boxes those fits start from: the face detector's, and/or
//                                  (moved) the six wrong ones the validator is judged on, moved by
//                                  a third of the width or scaled by 0.6 and 1.6
//   --patch-size 11                side of the experts' patches, reference pixels
//   --inward-negatives 0           extra negatives per area towards the face's centre, one
//                                  count per scale, coarse to fine (the last one for the rest)
//   --experts-only 1               stop after writing the patch experts and the clnf file
//   --prior-scale 0.25             factor on the mode variances
//   --expert-c 1 / --validator-c 0.005  liblinear regularisation
//   --validator-accept 0.98        share of the model's held-out fits under 0.05 the validator
//                                  accepts
//   --validator-grids 3            a validator unit per cell of each n x n grid (list)
//   --validator-units 64 / --validator-epochs 30  hidden units added, and passes of training all
//                                  units together by back-propagation afterwards
//   --validator-decay 2.5e-3       weight decay of the validator's hidden weights (it overfits
//                                  the training faces' fits without it)
//   --validator-mirror-fits 1      mirror faces learn from their originals' fits mirrored
//   --validator-far-weight 5       weight of the validator's bad fits beyond 0.15
//   --validator-bad 0.1            fits further off than this are the validator's bad samples
//   --validator-jitters 0          copies of each fit moved a little, labelled by their error
//   --validator-members 4          validator networks with their own seeds, logits averaged
//   --fits-cache FILE              keep the validator's training fits in FILE and reuse them
//   --validator-boxes DX/DY/S,...  more start boxes for the validator's training fits: the
//                                  cascade box's centre moved by DX, DY box widths, its sides
//                                  scaled by S (none: only the seven of validator_eval)
//   --extra-fits-cache FILE        keep the fits from those boxes in FILE and reuse them
//   --gradient-experts 1           a gradient expert beside each intensity expert
//   --precision-experts 0          an intensity expert against the nearest offsets as well
//   --views 0,20,-20,40,-40        yaw of each view's centre, degrees
//   --areas-per-face 2             jittered training areas around each labelled point
//   --validator-only 1             retrain only the validator on the experts in the output folder
//   --holdout-dir DIR              leave every tenth face out and link it into DIR for measuring
//   --ccnf-neurons 0               CCNF experts of that many neurons instead of SVR experts
//   --ccnf-epochs 40               gradient-descent passes per CCNF expert
//   --ccnf-betas 1                 edge weights chosen on held-out maps (0: none)
//   --svr-window-epochs 0          SVR groups refined afterwards on whole windows, that many passes
//   --refine-svr DIR               refine the SVR experts of DIR that way into --out, nothing else
//   --ccnf-from-svr DIR            CCNF files holding the SVR intensity templates of DIR as
//                                  neurons written into --out (for models mixing both), nothing
//                                  else
//   --ccnf-drift-weight 0          the betas minimise capture distance + this x drift from the
//   truth
//   --rechoose-betas DIR           the betas of DIR's CCNF experts chosen again that way into
//                                  --out (neurons kept), nothing else
//   --frontal-ccnf DIR             DIR's CCNF files cut to their frontal view into --out, nothing
//                                  else (every start of the fit then reads the same experts)
//   --ccnf-target 1                width of the CCNF experts' Gaussian target, reference pixels
//   --probe-step K                 compare only: CCNF experts of every K-th landmark (first view)
//                                  trained and measured, with the SVR experts of --probe-svr DIR
//                                  measured on the same held-out maps; nothing is written
//   --subset K/M[+O]               train on the faces whose (index + O) % M < K only (how the
//                                  accuracy grows with the number of faces)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/Patch_experts.h"
#include "tests/support/MainModelWriters.h"
#include "tests/support/ModelWriters.h"
#include "tests/support/PatchWriters.h"
#include "tools/ToolMain.h"
#include "tools/model_builder/BoxCheck.h"
#include "tools/model_builder/BoxFits.h"
#include "tools/model_builder/CcnfTrainer.h"
#include "tools/model_builder/DetectorGeometry.h"
#include "tools/model_builder/ParallelFor.h"
#include "tools/model_builder/PatchExpertTrainer.h"
#include "tools/model_builder/ShapeModel.h"
#include "tools/model_builder/TrainingFaces.h"
#include "tools/model_builder/TrainingFits.h"
#include "tools/model_builder/ValidatorTrainer.h"

using namespace model_builder;

namespace {

struct Options {
  std::string data;
  std::string out = "resources/model.bundle/model";
  std::string cascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml";
  int threads = 8;
  unsigned seed = 1;
  double expertC = 1.0;
  double validatorC = 0.005;
  double validatorAccept = 0.98;  // share of held-out good fits the validator accepts
  std::vector<int> validatorGrids = {3};
  int validatorExtraUnits = 64, validatorEpochs = 30;
  double validatorBadError = 0.1, validatorFarWeight = 5.0;
  bool validatorMirrorFits = true;
  int validatorFitJitters = 0, validatorMembers = 4;
  double validatorDecay = 2.5e-3;
  std::string fitsCache;  // the validator's training fits kept here between experiments
  // Start boxes of more training fits, shrunk, grown and moved further than the seven: the
  // failures that get past the validator are mostly fits drawn onto the inner face or past it.
  // The second thirteen fill in the scales and diagonal moves between and beyond the first.
  std::vector<BoxChange> validatorBoxes = {
      {0, 0, 0.5},      {0, 0, 0.7},      {0, 0, 0.8},       {0, 0, 1.3},       {0, 0, 2},
      {0.25, 0.25, 1},  {-0.25, 0.25, 1}, {0.5, 0, 1},       {0, -0.5, 1},      {0.2, 0, 0.7},
      {-0.2, 0, 0.7},   {0, 0.2, 0.7},    {0, -0.2, 0.7},    {0, 0, 0.55},      {0, 0, 0.65},
      {0, 0, 0.75},     {0, 0, 1.15},     {0, 0, 1.45},      {0, 0, 1.8},       {0.33, 0.33, 1},
      {-0.33, 0.33, 1}, {0.33, -0.33, 1}, {-0.33, -0.33, 1}, {0.15, 0.15, 0.6}, {-0.15, -0.15, 0.6},
      {0, 0.4, 1.3}};
  std::string extraFitsCache;  // their fits kept here
  bool gradientExperts = true;
  bool precisionExperts = false;
  double priorScale = 0.25;
  std::vector<double> scalings = {0.177, 0.354, 0.5, 0.707};
  std::vector<int> windows = {11, 9, 7, 5};  // the fit's search window at each scaling
  std::vector<double> viewYaws = {0, 20, -20, 40, -40};
  bool validatorOnly = false;
  bool expertsOnly = false;
  // The labels sit about a pixel right of the content they mark: measured as the offset that
  // makes the experts of originals and mirrors agree best on held-out training faces.
  double labelOffsetX = 1.0;
  std::string holdoutDir;  // for tuning: every tenth face is left out and linked here
  int subsetKeep = 1, subsetOf = 1, subsetOffset = 0;  // --subset K/M+O
  std::vector<int> inwardNegatives = {0};              // per scale; the last one serves the rest
  // Hard negatives where fits of the training faces drift: of these models, or (none listed) of
  // the experts trained first without them.
  std::vector<std::string> driftModels;
  int driftNegatives = 12;  // copies of each per training area and fit
  // Where those fits start: "box" (the cascade box) and/or "moved" (the six wrong boxes of the
  // validator's judgement, which show where a fit that did not capture the face ends).
  std::vector<std::string> driftStarts = {"box"};
  CcnfSettings ccnf;
  bool ccnfExperts = false;
  int svrWindowEpochs = 0;  // SVR groups refined on whole windows afterwards
  std::string probeSvr;
  std::string frontalCcnf;    // CCNF files of this folder cut to their first view in --out
  std::string rechooseBetas;  // CCNF experts of this folder given new betas in --out
  std::string ccnfFromSvr;    // SVR intensity templates of this folder as CCNF files in --out
  std::string refineSvr;      // SVR experts of this folder refined on windows into --out  // with
                              // --probe-step: SVR experts of this folder measured alike
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The 3D shape model of the faces' labels, its mode variances scaled by `priorScale`: linear
// experts are noisy, and the fit trusts the shape prior more when the variances it divides by
// are smaller (a factor chosen on held-out training faces).
LandmarkDetector::PDM BuildReportedShapeModel(const std::vector<LabelledFace>& faces,
                                              double priorScale,
                                              std::chrono::steady_clock::time_point start) {
  std::vector<cv::Mat> shapes;
  shapes.reserve(faces.size());
  for (const auto& f : faces) shapes.push_back(f.landmarks);
  ShapeModelReport shapeReport;
  ShapeModel model = BuildShapeModel(shapes, shapeReport);
  model.eigenvalues *= priorScale;
  std::printf(
      "shape model: %d modes (%.1f %% of variance); outer eye corners %.1f, jaw ends %.1f, nose "
      "tip "
      "depth %.1f, asymmetry %.2g; held-out fit residual %.4f of inter-ocular (%.1f s)\n",
      shapeReport.modes, 100 * shapeReport.varianceKept, shapeReport.outerEyeCorners,
      shapeReport.jawEnds, shapeReport.noseDepth, shapeReport.asymmetry,
      shapeReport.heldOutResidual, Seconds(start));
  return ToPdm(model);
}

// The sigma components of each window a CCNF file declares.
std::vector<std::vector<cv::Mat>> SigmaComponentsOf(const std::vector<int>& windowSizes) {
  std::vector<std::vector<cv::Mat>> components;
  components.reserve(windowSizes.size());
  for (int ws : windowSizes) components.push_back(CcnfSigmaComponents(ws));
  return components;
}

// The CCNF experts of another folder with their betas chosen again, into the output folder.
bool RechooseBetasInto(const Options& options, const std::vector<LabelledFace>& faces,
                       const std::vector<ShapeFit>& fits, const LandmarkDetector::PDM& pdm,
                       std::chrono::steady_clock::time_point start) {
  std::filesystem::create_directories(options.out);
  for (size_t s = 0; s < options.scalings.size(); ++s) {
    char name[64];
    std::snprintf(name, sizeof name, "/ccnf_patches_%.3g_general.txt", options.scalings[s]);
    LandmarkDetector::PatchExpertSet set;
    if (!set.Read({}, {}, {options.rechooseBetas + name})) return false;
    ModelWriters::CcnfPatchScale scale;
    scale.patchScaling = set.patchScaling[0];
    scale.viewCentres = set.viewCentres[0];
    scale.visibilities = set.visibilities[0];
    scale.experts = set.ccnfIntensity[0];
    const CcnfScaleReport report = RechooseCcnfBetas(scale, {faces, fits}, pdm, options.windows[s],
                                                     options.threads, options.ccnf);
    const std::vector<int> windowSizes = {11, 9, 7, 5};
    const std::vector<std::vector<cv::Mat>> components = SigmaComponentsOf(windowSizes);
    if (!ModelWriters::WriteCcnfPatchFile(options.out + name, scale, windowSizes, components))
      return false;
    std::printf(
        "betas of %s chosen again: held-out mean shift from %.2f to %.2f px, drift from the truth "
        "%.3f px; betas %.3f, %.4f of the output scale (%.1f s)\n",
        name + 1, report.startDistance, report.shiftedDistance, report.drift,
        report.meanBetaSimilarity, report.meanBetaSparsity, Seconds(start));
  }
  return true;
}

// The CCNF files of another folder with their first view only.
bool WriteFrontalCcnf(const Options& options) {
  std::filesystem::create_directories(options.out);
  for (double scaling : options.scalings) {
    char name[64];
    std::snprintf(name, sizeof name, "/ccnf_patches_%.3g_general.txt", scaling);
    LandmarkDetector::PatchExpertSet set;
    if (!set.Read({}, {}, {options.frontalCcnf + name})) return false;
    ModelWriters::CcnfPatchScale scale;
    scale.patchScaling = set.patchScaling[0];
    scale.viewCentres = {set.viewCentres[0][0]};
    scale.visibilities = {set.visibilities[0][0]};
    scale.experts = {set.ccnfIntensity[0][0]};
    const std::vector<int> windowSizes = {11, 9, 7, 5};
    const std::vector<std::vector<cv::Mat>> components = SigmaComponentsOf(windowSizes);
    if (!ModelWriters::WriteCcnfPatchFile(options.out + name, scale, windowSizes, components))
      return false;
  }
  return true;
}

// The SVR intensity templates of every scale of another folder as CCNF files in the output
// folder, named as trained CCNF files are, so that a model can mix them with trained ones.
bool WriteCcnfFromSvr(const Options& options) {
  std::filesystem::create_directories(options.out);
  for (double scaling : options.scalings) {
    char svrName[64], ccnfName[64];
    std::snprintf(svrName, sizeof svrName, "/svr_patches_%.3g_general.txt", scaling);
    std::snprintf(ccnfName, sizeof ccnfName, "/ccnf_patches_%.3g_general.txt", scaling);
    LandmarkDetector::PatchExpertSet set;
    if (!set.Read({options.ccnfFromSvr + svrName}, {}, {})) return false;
    ModelWriters::SvrPatchScale svr;
    svr.patchScaling = set.patchScaling[0];
    svr.viewCentres = set.viewCentres[0];
    svr.visibilities = set.visibilities[0];
    svr.experts = set.svrIntensity[0];
    const CcnfScaleFile file = CcnfFromSvrScale(svr);
    if (!ModelWriters::WriteCcnfPatchFile(options.out + ccnfName, file.scale, file.windowSizes,
                                          file.sigmaComponents))
      return false;
    std::printf("wrote %s\n", ccnfName + 1);
  }
  return true;
}

}  // namespace

namespace {

// "DX/DY/S,..." into start-box changes; false when an item is not three numbers or S <= 0.
bool ParseBoxChanges(const std::string& text, std::vector<BoxChange>& changes) {
  changes.clear();
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    BoxChange change;
    char tail = 0;
    if (std::sscanf(item.c_str(), "%lf/%lf/%lf%c", &change.dx, &change.dy, &change.scale, &tail) !=
            3 ||
        !(change.scale > 0))
      return false;
    changes.push_back(change);
  }
  return !changes.empty();
}

// The model's fits from the extra start boxes, taken from the cache when it holds them, added
// to each face's fits.
void AddChangedBoxFits(const std::vector<LabelledFace>& faces, const BoxFitOptions& boxOptions,
                       const Options& options, std::vector<std::vector<cv::Mat>>& modelFits) {
  if (options.validatorBoxes.empty()) return;
  auto fits =
      options.extraFitsCache.empty()
          ? std::vector<std::vector<BoxFit>>()
          : LoadChangedBoxFits(options.extraFitsCache, faces.size(), options.validatorBoxes);
  if (fits.empty()) {
    fits = FitFromChangedBoxes(faces, boxOptions, options.validatorBoxes);
    if (!options.extraFitsCache.empty())
      SaveChangedBoxFits(options.extraFitsCache, fits, options.validatorBoxes);
  }
  int added = 0;
  for (size_t f = 0; f < faces.size(); ++f)
    for (const BoxFit& fit : fits[f])
      if (fit.landmarks.rows == faces[f].landmarks.rows) {
        modelFits[f].push_back(fit.landmarks);
        ++added;
      }
  std::printf("%d more fits from %zu more start boxes\n", added, options.validatorBoxes.size());
}

// What the expert trainers share: the faces, their shape fits, the shape model, and when the
// run began.
struct TrainingSet {
  const std::vector<LabelledFace>& faces;
  const std::vector<ShapeFit>& fits;
  const LandmarkDetector::PDM& pdm;
  std::chrono::steady_clock::time_point start;
};

// The SVR experts of every scale written into `dir`, their file names appended to `svrFiles`.
bool TrainSvrExperts(const Options& options, const TrainingSet& set, const std::string& dir,
                     std::vector<std::string>& svrFiles) {
  const auto& [faces, fits, pdm, start] = set;
  const int scaleCount = std::min<int>(4, static_cast<int>(options.scalings.size()));
  bool ok = true;
  for (int s = 0; s < scaleCount; ++s) {
    PatchScaleReport report;
    SetInwardNegatives(options.inwardNegatives[std::min<size_t>(
        static_cast<size_t>(s), options.inwardNegatives.size() - 1)]);
    ModelWriters::SvrPatchScale file =
        TrainSvrScale(faces, fits, pdm, options.scalings[s], options.windows[s], options.threads,
                      options.seed, options.expertC, options.gradientExperts,
                      options.precisionExperts, options.viewYaws, report);
    if (options.svrWindowEpochs > 0)
      RefineSvrScale(file, faces, fits, pdm, options.windows[s], options.threads, options.seed,
                     options.svrWindowEpochs, options.ccnf.targetWidth);
    char name[64];
    std::snprintf(name, sizeof name, "svr_patches_%.3g_general.txt", options.scalings[s]);
    ok = ModelWriters::WriteSvrPatchFile(dir + name, file) && ok;
    svrFiles.push_back(name);
    std::printf(
        "patch experts at %.3g (window %d): %d samples per landmark; held-out peak within 1 px "
        "%.3f, mean "
        "peak offset %.2f px, window mean over peak %.3f (%.1f s)\n",
        options.scalings[s], options.windows[s], report.trainingSamples, report.peakWithin1px,
        report.meanPeakOffset, report.floorRatio, Seconds(start));
    for (size_t v = 0; v < report.facesPerView.size(); ++v)
      std::printf("  view at yaw %g: %d faces within 20 degrees\n", options.viewYaws[v],
                  report.facesPerView[v]);
    const CcnfScaleReport shift =
        MeasureSvrScale(faces, fits, pdm, file.experts, file.viewCentres, options.scalings[s],
                        options.windows[s], options.threads);
    std::printf(
        "  held-out mean shift from %.2f to %.2f px, peak within 1 px %.3f, drift from the truth "
        "%.3f px\n",
        shift.startDistance, shift.shiftedDistance, shift.peakWithin1px, shift.drift);
  }
  return ok;
}

// The model of `dir` (its clnf file) with a neutral validator, as a main file to fit with: the
// loader insists on a validator, and fits that are not validated need no real one.
bool WriteUnvalidatedModel(const LandmarkDetector::PDM& pdm, const std::string& dir,
                           std::string& mainPath) {
  LandmarkDetector::DetectionValidator neutral;
  neutral.validatorType = 0;
  neutral.orientations = {cv::Vec3d(0, 0, 0)};
  neutral.warps = {BuildValidatorWarp(pdm, 46.0)};
  neutral.svrBiases = {-1.0};
  neutral.svrWeights = {cv::Mat::zeros(1, neutral.warps[0].numPixels, CV_64F)};
  neutral.meanImages = {cv::Mat::zeros(neutral.warps[0].numPixels, 1, CV_64F)};
  neutral.stdImages = {cv::Mat::ones(neutral.warps[0].numPixels, 1, CV_64F)};
  ModelWriters::MainModelFile provisional;
  provisional.clnfLocation = "clnf_general.txt";
  provisional.validatorLocation = "validator_neutral.dat";
  mainPath = dir + "main_unvalidated.txt";
  return ModelWriters::WriteValidatorFile(dir + "validator_neutral.dat", neutral) &&
         ModelWriters::WriteMainModelFile(mainPath, provisional);
}

// The fits whose drift gives the experts their hard negatives: of each --drift-models model, or
// of experts trained first without them (written into `dir`, where the final experts replace
// them). None when the run asks for no drift negatives.
bool DriftFits(const Options& options, const TrainingSet& set, const std::string& dir,
               std::vector<std::vector<cv::Mat>>& driftFits) {
  if (options.driftNegatives == 0) return true;
  std::vector<std::string> models = options.driftModels;
  std::string provisional;
  if (models.empty()) {
    std::vector<std::string> svrFiles;
    ModelWriters::ClnfFile clnf;
    clnf.pdmLocation = "pdm_68_general.txt";
    if (!TrainSvrExperts(options, set, dir, svrFiles)) return false;
    clnf.intensityPatches = svrFiles;
    if (!ModelWriters::WriteClnfFile(dir + "clnf_general.txt", clnf) ||
        !WriteUnvalidatedModel(set.pdm, dir, provisional))
      return false;
    models.push_back(provisional);
  }
  for (const std::string& model : models)
    for (const std::string& from : options.driftStarts) {
      if (from == "moved") {
        // Every start box but the cascade's own.
        const auto boxFits =
            FitFromStartBoxes(set.faces, {model, options.cascade, false, 1, options.threads});
        int fitted = 0;
        for (int k = 0; k < kStartBoxCount; ++k) {
          if (k == static_cast<int>(StartBox::kCascade)) continue;
          std::vector<cv::Mat> one(set.faces.size());
          for (size_t f = 0; f < set.faces.size(); ++f) {
            one[f] = boxFits[f][k].landmarks;
            fitted += !one[f].empty();
          }
          driftFits.push_back(one);
        }
        if (fitted == 0) {
          std::fprintf(stderr, "no fits of %s from the wrong boxes\n", model.c_str());
          return false;
        }
        std::printf("drift fits of %s from six wrong boxes: %d fits (%.1f s)\n", model.c_str(),
                    fitted, Seconds(set.start));
        continue;
      }
      TrainingFitReport report;
      driftFits.push_back(
          FitTrainingFaces(set.faces, model, options.cascade, 1, options.threads, report));
      if (report.fitted == 0) {
        std::fprintf(stderr, "no fits of %s\n", model.c_str());
        return false;
      }
      std::printf("drift fits of %s from the box: %d faces, mean %.4f, above 0.08 %.3f (%.1f s)\n",
                  model.c_str(), report.fitted, report.meanError, report.failShare,
                  Seconds(set.start));
    }
  if (!provisional.empty()) {
    std::filesystem::remove(provisional);
    std::filesystem::remove(dir + "validator_neutral.dat");
  }
  return true;
}

int toolMain(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  const char* dataDir = std::getenv("FACESWAP_DATA_DIR");
  options.data = std::string(dataDir ? dataDir : "../shared/data") + "/faces/train";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--data")
      options.data = value;
    else if (key == "--out")
      options.out = value;
    else if (key == "--threads")
      options.threads = std::max(1, std::atoi(value.c_str()));
    else if (key == "--cascade")
      options.cascade = value;
    else if (key == "--expert-c")
      options.expertC = std::atof(value.c_str());
    else if (key == "--validator-c")
      options.validatorC = std::atof(value.c_str());
    else if (key == "--validator-grids") {
      options.validatorGrids.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');)
        options.validatorGrids.push_back(std::atoi(item.c_str()));
    } else if (key == "--validator-units")
      options.validatorExtraUnits = std::max(0, std::atoi(value.c_str()));
    else if (key == "--validator-epochs")
      options.validatorEpochs = std::max(0, std::atoi(value.c_str()));
    else if (key == "--validator-bad")
      options.validatorBadError = std::atof(value.c_str());
    else if (key == "--validator-far-weight")
      options.validatorFarWeight = std::atof(value.c_str());
    else if (key == "--validator-mirror-fits")
      options.validatorMirrorFits = value == "1";
    else if (key == "--validator-jitters")
      options.validatorFitJitters = std::max(0, std::atoi(value.c_str()));
    else if (key == "--validator-members")
      options.validatorMembers = std::max(1, std::atoi(value.c_str()));
    else if (key == "--validator-decay")
      options.validatorDecay = std::atof(value.c_str());
    else if (key == "--fits-cache")
      options.fitsCache = value;
    else if (key == "--validator-accept")
      options.validatorAccept = std::atof(value.c_str());
    else if (key == "--scales") {
      options.scalings.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');)
        options.scalings.push_back(std::atof(item.c_str()));
    } else if (key == "--windows") {
      options.windows.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');)
        options.windows.push_back(std::atoi(item.c_str()));
    } else if (key == "--views") {
      options.viewYaws.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');)
        options.viewYaws.push_back(std::atof(item.c_str()));
    } else if (key == "--areas-per-face") {
      model_builder::SetAreasPerFace(std::atoi(value.c_str()));
    } else if (key == "--inward-negatives") {
      options.inwardNegatives.clear();
      std::stringstream list(value);
      for (std::string item; std::getline(list, item, ',');)
        options.inwardNegatives.push_back(std::max(0, std::atoi(item.c_str())));
      if (options.inwardNegatives.empty()) options.inwardNegatives.push_back(0);
    } else if (key == "--drift-models") {
      std::stringstream items(value);
      for (std::string item; std::getline(items, item, ',');)
        if (!item.empty()) options.driftModels.push_back(item);
    } else if (key == "--drift-starts") {
      options.driftStarts.clear();
      std::stringstream items(value);
      bool known = true;
      for (std::string item; std::getline(items, item, ',');) {
        known = known && (item == "box" || item == "moved");
        options.driftStarts.push_back(item);
      }
      if (options.driftStarts.empty() || !known) {
        std::fprintf(stderr, "--drift-starts takes box and/or moved\n");
        return 2;
      }
    } else if (key == "--drift-negatives") {
      options.driftNegatives = std::max(0, std::atoi(value.c_str()));
    } else if (key == "--patch-size") {
      model_builder::SetPatchSize(std::atoi(value.c_str()));
    } else if (key == "--precision-experts") {
      options.precisionExperts = value == "1";
    } else if (key == "--gradient-experts")
      options.gradientExperts = value == "1";
    else if (key == "--holdout-dir")
      options.holdoutDir = value;
    else if (key == "--ccnf-neurons") {
      options.ccnf.neurons = std::atoi(value.c_str());
      options.ccnfExperts = options.ccnf.neurons > 0;
    } else if (key == "--ccnf-epochs")
      options.ccnf.epochs = std::max(1, std::atoi(value.c_str()));
    else if (key == "--ccnf-betas")
      options.ccnf.fitBetas = value == "1";
    else if (key == "--ccnf-window-epochs")
      options.ccnf.windowEpochs = std::max(0, std::atoi(value.c_str()));
    else if (key == "--svr-window-epochs")
      options.svrWindowEpochs = std::max(0, std::atoi(value.c_str()));
    else if (key == "--ccnf-target")
      options.ccnf.targetWidth = std::atof(value.c_str());
    else if (key == "--probe-step")
      options.ccnf.probeStep = std::max(1, std::atoi(value.c_str()));
    else if (key == "--probe-svr")
      options.probeSvr = value;
    else if (key == "--refine-svr")
      options.refineSvr = value;
    else if (key == "--ccnf-drift-weight")
      options.ccnf.driftWeight = std::atof(value.c_str());
    else if (key == "--frontal-ccnf")
      options.frontalCcnf = value;
    else if (key == "--rechoose-betas")
      options.rechooseBetas = value;
    else if (key == "--ccnf-from-svr")
      options.ccnfFromSvr = value;
    else if (key == "--subset") {
      if (std::sscanf(value.c_str(), "%d/%d+%d", &options.subsetKeep, &options.subsetOf,
                      &options.subsetOffset) < 2 ||
          options.subsetOf < 1 || options.subsetKeep < 1 || options.subsetKeep > options.subsetOf ||
          options.subsetOffset < 0) {
        std::fprintf(stderr, "--subset wants K/M or K/M+O with 1 <= K <= M and O >= 0\n");
        return 2;
      }
    } else if (key == "--experts-only")
      options.expertsOnly = value == "1";
    else if (key == "--label-offset")
      options.labelOffsetX = std::atof(value.c_str());
    else if (key == "--validator-only")
      options.validatorOnly = value == "1";
    else if (key == "--validator-boxes") {
      if (value == "none")
        options.validatorBoxes.clear();
      else if (!ParseBoxChanges(value, options.validatorBoxes)) {
        std::fprintf(stderr, "--validator-boxes wants DX/DY/S,... with S > 0\n");
        return 2;
      }
    } else if (key == "--extra-fits-cache")
      options.extraFitsCache = value;
    else if (key == "--seed")
      options.seed = static_cast<unsigned>(std::atoi(value.c_str()));
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (options.windows.size() < options.scalings.size() ||
      std::any_of(options.windows.begin(), options.windows.end(),
                  [](int w) { return w < 1 || w % 2 == 0; })) {
    std::fprintf(stderr, "--windows wants an odd window for every patch scaling\n");
    return 2;
  }
  if (!options.frontalCcnf.empty()) return WriteFrontalCcnf(options) ? 0 : 1;
  if (!options.ccnfFromSvr.empty()) return WriteCcnfFromSvr(options) ? 0 : 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<LabelledFace> originals = LoadFaces({options.data}, options.threads);
  if (originals.empty()) {
    std::fprintf(stderr, "no labelled faces under %s\n", options.data.c_str());
    return 1;
  }
  if (!options.holdoutDir.empty()) {
    // Settings are compared on faces the model never saw, never on the validation set.
    std::filesystem::create_directories(options.holdoutDir);
    std::vector<LabelledFace> kept;
    for (size_t i = 0; i < originals.size(); ++i) {
      if (i % 10 != 9) {
        kept.push_back(std::move(originals[i]));
        continue;
      }
      const std::filesystem::path stem(originals[i].name);
      for (const char* ext : {".jpg", ".pts"}) {
        std::error_code ec;
        std::filesystem::create_symlink(
            std::filesystem::absolute(stem.string() + ext),
            std::filesystem::path(options.holdoutDir) / (stem.filename().string() + ext), ec);
      }
    }
    originals = std::move(kept);
  }
  if (options.subsetOf > 1) {
    std::vector<LabelledFace> kept;
    for (size_t i = 0; i < originals.size(); ++i)
      if (static_cast<int>((i + options.subsetOffset) % options.subsetOf) < options.subsetKeep)
        kept.push_back(std::move(originals[i]));
    originals = std::move(kept);
  }
  std::printf("faces: %zu labelled photos (%.1f s)\n", originals.size(), Seconds(start));

  if (!options.validatorOnly) {
    const BoxCheckReport box = CheckCascadeBoxes(originals, options.cascade, options.threads);
    std::printf(
        "cascade boxes: %d of %d faces; converted box vs 68-point extent: IoU %.3f, centre offset "
        "(%.3f, %.3f) of the extent, size ratio %.3f x %.3f\n",
        box.boxed, box.faces, box.meanIoU, box.centreOffsetX, box.centreOffsetY, box.widthRatio,
        box.heightRatio);
  }

  // Mirror pairs side by side: (2k, 2k + 1).
  std::vector<LabelledFace> faces;
  faces.reserve(2 * originals.size());
  for (auto& f : originals) {
    LabelledFace mirrored = Mirror(f, options.labelOffsetX);
    faces.push_back(std::move(f));
    faces.push_back(std::move(mirrored));
  }
  originals.clear();

  // Retraining only the validator keeps the model's own shape model, experts and their list.
  LandmarkDetector::PDM pdm;
  if (options.validatorOnly) {
    if (!pdm.Read(options.out + "/pdm_68_general.txt")) {
      std::fprintf(stderr, "no shape model in %s to retrain the validator for\n",
                   options.out.c_str());
      return 1;
    }
  } else {
    pdm = BuildReportedShapeModel(faces, options.priorScale, start);
  }
  std::vector<ShapeFit> fits(faces.size());
  ParallelFor(static_cast<int>(faces.size()), options.threads,
              [&](int f) { fits[f] = FitToLandmarks(pdm, faces[f].landmarks); });

  if (!options.refineSvr.empty()) {
    // The SVR experts of another folder refined on whole windows into the output folder.
    std::filesystem::create_directories(options.out);
    const std::vector<int>& windows = options.windows;
    for (size_t s = 0; s < std::min<size_t>(4, options.scalings.size()); ++s) {
      char name[64];
      std::snprintf(name, sizeof name, "/svr_patches_%.3g_general.txt", options.scalings[s]);
      LandmarkDetector::PatchExpertSet set;
      if (!set.Read({options.refineSvr + name}, {}, {})) return 1;
      ModelWriters::SvrPatchScale file;
      file.patchScaling = set.patchScaling[0];
      file.viewCentres = set.viewCentres[0];
      file.visibilities = set.visibilities[0];
      file.experts = set.svrIntensity[0];
      RefineSvrScale(file, faces, fits, pdm, windows[s], options.threads, options.seed,
                     std::max(1, options.svrWindowEpochs), options.ccnf.targetWidth);
      if (!ModelWriters::WriteSvrPatchFile(options.out + name, file)) return 1;
      std::printf("refined %s (%.1f s)\n", name + 1, Seconds(start));
    }
    return 0;
  }
  if (!options.rechooseBetas.empty())
    return RechooseBetasInto(options, faces, fits, pdm, start) ? 0 : 1;
  if (options.ccnf.probeStep > 1) {
    for (size_t s = 0; s < std::min<size_t>(4, options.scalings.size()); ++s) {
      const std::vector<int>& windows = options.windows;
      if (options.ccnfExperts) {
        CcnfScaleReport report;
        TrainCcnfScale(faces, fits, pdm, options.scalings[s], windows[s], options.threads,
                       options.seed, options.ccnf, options.viewYaws, report);
        std::printf(
            "probe CCNF %.3g: mean shift from %.2f to %.3f px, peak within 1 px %.3f, drift %.3f "
            "px; betas %.3f, "
            "%.4f (%.1f s)\n",
            options.scalings[s], report.startDistance, report.shiftedDistance, report.peakWithin1px,
            report.drift, report.meanBetaSimilarity, report.meanBetaSparsity, Seconds(start));
      }
      if (!options.probeSvr.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/svr_patches_%.3g_general.txt", options.scalings[s]);
        LandmarkDetector::PatchExpertSet set;
        if (!set.Read({options.probeSvr + name}, {}, {})) continue;
        const CcnfScaleReport report = MeasureSvrScale(
            faces, fits, pdm, set.svrIntensity[0], set.viewCentres[0], options.scalings[s],
            windows[s], options.threads, options.ccnf.probeStep);
        std::printf(
            "probe SVR %.3g: mean shift from %.2f to %.3f px, peak within 1 px %.3f, drift %.3f "
            "px\n",
            options.scalings[s], report.startDistance, report.shiftedDistance, report.peakWithin1px,
            report.drift);
        for (const auto& d : report.signedDrift)
          std::printf(" %d:%+.2f,%+.2f", static_cast<int>(d[0]), d[1], d[2]);
        std::printf("\n");
        if (options.svrWindowEpochs > 0) {
          ModelWriters::SvrPatchScale file;
          file.patchScaling = set.patchScaling[0];
          file.viewCentres = set.viewCentres[0];
          file.visibilities = set.visibilities[0];
          file.experts = set.svrIntensity[0];
          RefineSvrScale(file, faces, fits, pdm, windows[s], options.threads, options.seed,
                         options.svrWindowEpochs, options.ccnf.targetWidth, options.ccnf.probeStep);
          const CcnfScaleReport refined =
              MeasureSvrScale(faces, fits, pdm, file.experts, file.viewCentres, options.scalings[s],
                              windows[s], options.threads, options.ccnf.probeStep);
          std::printf(
              "probe SVR refined on windows %.3g: mean shift from %.2f to %.3f px, peak within 1 "
              "px %.3f, "
              "drift %.3f px (%.1f s)\n",
              options.scalings[s], refined.startDistance, refined.shiftedDistance,
              refined.peakWithin1px, refined.drift, Seconds(start));
        }
      }
    }
    return 0;
  }

  std::filesystem::create_directories(options.out);
  const std::string dir = options.out + "/";
  bool ok = options.validatorOnly || ModelWriters::WritePDMFile(dir + "pdm_68_general.txt", pdm);

  // The detector's default search windows, coarse to fine.
  const std::vector<double>& scalings = options.scalings;
  const std::vector<int>& windows = options.windows;
  std::vector<std::string> svrFiles, ccnfFiles;
  const int scaleCount = std::min<int>(4, static_cast<int>(scalings.size()));
  for (int s = 0; s < (options.validatorOnly || !options.ccnfExperts ? 0 : scaleCount); ++s) {
    CcnfScaleReport report;
    const CcnfScaleFile file =
        TrainCcnfScale(faces, fits, pdm, scalings[s], windows[s], options.threads, options.seed,
                       options.ccnf, options.viewYaws, report);
    char name[64];
    std::snprintf(name, sizeof name, "ccnf_patches_%.3g_general.txt", scalings[s]);
    ok = ModelWriters::WriteCcnfPatchFile(dir + name, file.scale, file.windowSizes,
                                          file.sigmaComponents) &&
         ok;
    ccnfFiles.push_back(name);
    std::printf(
        "CCNF experts at %.3g (window %d, %d neurons): %d samples per landmark; held-out mean "
        "shift from %.2f "
        "to %.2f px, peak within 1 px %.3f, drift from the truth %.3f px; betas %.3f, %.4f of the "
        "output scale "
        "(%.1f s)\n",
        scalings[s], windows[s], options.ccnf.neurons, report.trainingSamples, report.startDistance,
        report.shiftedDistance, report.peakWithin1px, report.drift, report.meanBetaSimilarity,
        report.meanBetaSparsity, Seconds(start));
  }
  if (!options.validatorOnly && !options.ccnfExperts) {
    std::vector<std::vector<cv::Mat>> driftFits;
    ok = DriftFits(options, {faces, fits, pdm, start}, dir, driftFits) && ok;
    SetDriftNegatives(&driftFits, options.driftNegatives);
    ok = TrainSvrExperts(options, {faces, fits, pdm, start}, dir, svrFiles) && ok;
    SetDriftNegatives(nullptr, 0);
  }

  if (options.validatorOnly)  // the experts already in the output folder are used
    for (double scaling : scalings) {
      char name[64];
      std::snprintf(
          name, sizeof name,
          options.ccnfExperts ? "ccnf_patches_%.3g_general.txt" : "svr_patches_%.3g_general.txt",
          scaling);
      (options.ccnfExperts ? ccnfFiles : svrFiles).push_back(name);
    }
  ModelWriters::ClnfFile clnf;
  clnf.pdmLocation = "pdm_68_general.txt";
  clnf.intensityPatches = svrFiles;
  clnf.ccnfPatches = ccnfFiles;
  if (!options.validatorOnly)
    ok = ModelWriters::WriteClnfFile(dir + "clnf_general.txt", clnf) && ok;
  if (options.expertsOnly) return ok ? 0 : 1;

  // The model without its validator fits the training faces as the application would; its
  // converged and failed fits teach the validator what it will be shown.
  std::string provisionalPath;
  ok = WriteUnvalidatedModel(pdm, dir, provisionalPath) && ok;
  // Every original face fitted from its cascade box and from moved and scaled boxes: the
  // failures the validator must turn away and the good fits it must keep.
  BoxFitOptions boxOptions;
  boxOptions.mainModelPath = provisionalPath;
  boxOptions.cascadePath = options.cascade;
  boxOptions.validate = false;
  boxOptions.step = 2;
  boxOptions.threads = options.threads;
  auto boxFits = options.fitsCache.empty() ? decltype(FitFromStartBoxes(faces, boxOptions))()
                                           : LoadBoxFits(options.fitsCache, faces.size());
  if (boxFits.empty()) {
    boxFits = FitFromStartBoxes(faces, boxOptions);
    if (!options.fitsCache.empty()) SaveBoxFits(options.fitsCache, boxFits);
  }
  for (size_t f = 0; f < faces.size(); ++f)
    for (BoxFit& fit : boxFits[f])
      if (!fit.landmarks.empty()) fit.error = NormalisedError(fit.landmarks, faces[f].landmarks);
  std::vector<std::vector<cv::Mat>> modelFits(faces.size());
  AddChangedBoxFits(faces, boxOptions, options, modelFits);
  std::filesystem::remove(provisionalPath);
  std::filesystem::remove(dir + "validator_neutral.dat");
  int boxed = 0, cascadeFails = 0, startFails = 0, startFits = 0;
  double cascadeError = 0;
  for (size_t f = 0; f < faces.size(); ++f)
    for (int b = 0; b < kStartBoxCount; ++b) {
      const BoxFit& fit = boxFits[f][b];
      if (fit.landmarks.empty()) continue;
      modelFits[f].push_back(fit.landmarks);
      if (b == 0) {
        ++boxed;
        cascadeError += fit.error;
        cascadeFails += fit.error > 0.08;
      } else {
        ++startFits;
        startFails += fit.error > 0.15;
      }
    }
  std::printf(
      "fits of the training faces (originals with a cascade box: %d): from the box mean error "
      "%.4f of inter-ocular, %.3f above 0.08; from moved and scaled boxes %.3f above 0.15 "
      "(%.1f s)\n",
      boxed, boxed ? cascadeError / boxed : 0.0,
      boxed ? static_cast<double>(cascadeFails) / boxed : 0.0,
      startFits ? static_cast<double>(startFails) / startFits : 0.0, Seconds(start));

  ValidatorReport validatorReport;
  ValidatorSettings validatorSettings;
  validatorSettings.acceptShare = options.validatorAccept;
  validatorSettings.c = options.validatorC;
  validatorSettings.threads = options.threads;
  validatorSettings.seed = options.seed;
  validatorSettings.grids = options.validatorGrids;
  validatorSettings.extraUnits = options.validatorExtraUnits;
  validatorSettings.epochs = options.validatorEpochs;
  validatorSettings.badError = options.validatorBadError;
  validatorSettings.farWeight = options.validatorFarWeight;
  validatorSettings.mirrorFits = options.validatorMirrorFits;
  validatorSettings.fitJitters = options.validatorFitJitters;
  validatorSettings.members = options.validatorMembers;
  validatorSettings.decay = options.validatorDecay;
  const LandmarkDetector::DetectionValidator validator = TrainValidator(
      ValidatorData{faces, fits, modelFits, pdm}, validatorSettings, validatorReport);
  ok = ModelWriters::WriteValidatorFile(dir + "validator_general.dat", validator) && ok;
  std::printf(
      "validator: %d pixels, %d triangles, %d hidden units, %d training vectors; held-out good "
      "samples accepted %.3f; bad samples accepted %.3f (shift %.3f, scale %.3f, roll %.3f, "
      "shape %.3f, %d failed fits of the model %.3f, collapsed %.3f; %.3f and %.3f at 95 %% and "
      "98 %% of good samples); of %d held-out fits of the model, under 0.05 rejected %.3f, "
      "accepted above 0.15 %.3f; on the training fits %.3f and %.3f (%.1f s)\n",
      validatorReport.numPixels, validatorReport.triangles, validatorReport.hiddenUnits,
      validatorReport.trainingSamples, validatorReport.heldOutTrueAccept,
      validatorReport.heldOutFalseAccept, validatorReport.falseAcceptByKind[0],
      validatorReport.falseAcceptByKind[1], validatorReport.falseAcceptByKind[2],
      validatorReport.falseAcceptByKind[3], validatorReport.failedFits,
      validatorReport.falseAcceptByKind[4], validatorReport.falseAcceptByKind[5],
      validatorReport.falseAcceptAt[0], validatorReport.falseAcceptAt[1],
      validatorReport.heldOutFits, validatorReport.closeFitsRejected,
      validatorReport.acceptedFitsAbove015, validatorReport.trainingCloseFitsRejected,
      validatorReport.trainingAcceptedFitsAbove015, Seconds(start));

  ModelWriters::MainModelFile mainFile;
  mainFile.clnfLocation = "clnf_general.txt";
  mainFile.validatorLocation = "validator_general.dat";
  ok = ModelWriters::WriteMainModelFile(dir + "main_clnf_general.txt", mainFile) && ok;
  if (!ok) {
    std::fprintf(stderr, "could not write the model into %s\n", options.out.c_str());
    return 1;
  }
  std::printf("model written to %s (%.1f s)\n", options.out.c_str(), Seconds(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runTool("train_landmark_model", [&] { return toolMain(argc, argv); });
}
