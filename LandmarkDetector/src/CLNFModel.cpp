/*
 * Loads a landmark model from a tree of text files and answers whether enough of it arrived for a
 * fit. The main file names a detector file, part models that are read by recursion, and a
 * validator; the detector file in turn names the shape model, triangulations and patch experts.
 * Most load failures below the main file don't stop the reading, so the readiness check has to run
 * before a fit. Fit state is sized from the shape model once reading ends, and copies get their
 * own matrices.
 */
#include "LandmarkDetector/src/CLNFModel.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

namespace LandmarkDetector {

namespace {

// A location inside a model file is relative to the directory of the file naming it. A file
// named without any directory lives in the current directory, so its children do too.
std::string ResolveLocation(const std::string& namingFile, const std::string& location) {
  // From "model/main.txt", the location "eyes/left.txt" becomes "model/eyes/left.txt". The
  // directory is put in front even of a location that starts with a slash.
  const auto slash = namingFile.find_last_of('/');
  if (slash == std::string::npos) return location;
  return namingFile.substr(0, slash) + "/" + location;
}

// std::getline splits at the newline alone, so a line ending in CR LF can keep its CR, which would
// become part of a file name.
void StripCarriageReturn(std::string& text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

// Triangulation files are never read after loading, so a bad one only costs its entries.
constexpr int kMaxTriangulations = 1024;

void ReadTriangulations(const std::string& path, std::vector<cv::Mat_<int>>& triangulations) {
  std::ifstream file(path);
  if (!file.is_open()) {
    std::cout << std::endl << "Couldn't open the Triangulations file " << path << std::endl;
    return;
  }
  SkipModelComments(file);
  int count = 0;
  file >> count;
  // The count is bounded before the vector is allocated, so a damaged number can't ask for a huge
  // block.
  if (!file || count < 0 || count > kMaxTriangulations) {
    std::cout << std::endl
              << "The Triangulations file " << path << " has no valid count" << std::endl;
    return;
  }
  std::vector<cv::Mat_<int>> read(static_cast<size_t>(count));
  for (auto& triangulation : read) {
    SkipModelComments(file);
    cv::Mat matrix;
    if (!LoadMatrixText(file, matrix) || matrix.channels() != 1) {
      std::cout << std::endl << "The Triangulations file " << path << " is damaged" << std::endl;
      return;
    }
    matrix.convertTo(triangulation, CV_32S);
  }
  // The list is replaced only once every matrix has been read; on failure the earlier entries
  // stay.
  triangulations = std::move(read);
}

}  // namespace

CLNFModel::CLNFModel() : poseParams(0, 0, 0, 0, 0, 0), preferredPoint(0, 0) {}

// The read result isn't passed on here, so ask ReadyToFit whether the model is usable.
CLNFModel::CLNFModel(const std::string& mainFilePath) : CLNFModel() { ReadMainFile(mainFilePath); }

// The classifier is loaded anew from its file, because copying a cv::CascadeClassifier shares the
// underlying object between the copies.
CLNFModel::CLNFModel(const CLNFModel& other) : CLNFModel(other, FittingOnly{}) {
  loadedCascadePath = other.loadedCascadePath;
  if (!loadedCascadePath.empty()) {
    try {
      haarCascade.load(loadedCascadePath);
    } catch (const cv::Exception&) {
      // An unloadable cascade leaves the classifier empty; the next still-image fit retries.
    }
  }
}

// A new field has to be added to this list by hand. Those not taken over start at their defaults,
// among them the tracking patch, the preferred point and the two configured paths.
CLNFModel::CLNFModel(const CLNFModel& other, FittingOnly)
    : shapeModel(other.shapeModel),
      patchExperts(other.patchExperts),
      shapeParams(other.shapeParams.clone()),
      poseParams(other.poseParams),
      partModels(other.partModels),
      partNames(other.partNames),
      partMappings(other.partMappings),
      partParameters(other.partParameters),
      validator(other.validator),
      detectionSucceeded(other.detectionSucceeded),
      trackingActive(other.trackingActive),
      fitCertainty(other.fitCertainty),
      hasEyeParts28(other.hasEyeParts28),
      landmarks2D(other.landmarks2D.clone()),
      fitLikelihood(other.fitLikelihood),
      landmarkLikelihoods(other.landmarkLikelihoods.clone()),
      failureCount(other.failureCount),
      preferredPoint(0, 0) {
  // Copying the vector would copy only matrix headers that share pixels, so each matrix is cloned,
  // as are the cached kernel tables below.
  for (const auto& triangulation : other.triangulations)
    triangulations.push_back(triangulation.clone());
  for (const auto& [size, table] : other.kdeCache) kdeCache[size] = table.clone();
}

CLNFModel& CLNFModel::operator=(const CLNFModel& other) {
  if (this != &other) {
    // All copying happens before this model is touched, so an exception on the way leaves it
    // unchanged.
    CLNFModel copy(other);
    *this = std::move(copy);
  }
  return *this;
}

int CLNFModel::NumberOfLandmarks() const { return shapeModel.NumberOfPoints(); }

int CLNFModel::NumberOfModes() const { return shapeModel.NumberOfModes(); }

bool CLNFModel::ReadMainFile(const std::string& path) { return ReadMainFile(path, 0); }

bool CLNFModel::ReadMainFile(const std::string& path, int depth) {
  std::cout << "Reading the CLNF landmark detector/tracker from: " << path << std::endl;
  std::ifstream file(path);
  if (!file.is_open()) {
    std::cout << "Couldn't open the model file, aborting" << std::endl;
    return false;
  }

  std::string line;
  while (std::getline(file, line)) {
    std::istringstream tokens(line);
    std::string keyword;
    std::string location;
    // A line without both a keyword and a location is skipped. Here the location ends at the first
    // blank, since more fields may follow it.
    if (!(tokens >> keyword >> location)) continue;
    StripCarriageReturn(location);
    const std::string fullLocation = ResolveLocation(path, location);

    if (keyword == "LandmarkDetector") {
      std::cout << "Reading the landmark detector module from: " << fullLocation << std::endl;
      // A failure here doesn't change the return value; ReadyToFit later names what is absent.
      LoadModelFile(fullLocation);
    } else if (keyword == "LandmarkDetector_part") {
      std::string name;
      tokens >> name;
      std::cout << "Reading part based module...." << name << std::endl;
      // Index pairs follow the name: "left_eye_28 36 8 37 10" yields (36, 8) and (37, 10), main
      // index first. Reading stops at the first thing that isn't a number, and an unpaired last
      // number is dropped.
      std::vector<std::pair<int, int>> mapping;
      int mainIndex = 0;
      int partIndex = 0;
      while (tokens >> mainIndex >> partIndex) mapping.emplace_back(mainIndex, partIndex);
      partMappings.push_back(std::move(mapping));

      CLNFModel part;
      // The top file has depth 0, so with a limit of 4 parts are read at depths 1 to 3.
      if (depth + 1 < kMaxPartDepth) {
        part.ReadMainFile(fullLocation, depth + 1);
      } else {
        std::cout << "Part models nest too deeply, not reading " << fullLocation << std::endl;
      }
      // Even an unread part is stored, because models, names, mappings and parameters are matched
      // by index. Fitting passes over a part that isn't ready.
      partModels.push_back(std::move(part));
      partNames.push_back(name);
      partParameters.push_back(DetectorParameters::ForPart(name));
      if (name == "left_eye_28" || name == "right_eye_28") hasEyeParts28 = true;
      std::cout << "Done" << std::endl;
    } else if (keyword == "DetectionValidator") {
      std::cout << "Reading the landmark validation module...." << std::flush;
      validator.Read(fullLocation);
      std::cout << "Done" << std::endl;
    }
  }
  // This must follow the loop, since the sizes of the fit state come from the shape model just
  // read.
  ResetAfterRead();
  return true;
}

bool CLNFModel::LoadModelFile(const std::string& path) {
  std::cout << "clnf_location = " << path << std::endl;
  std::ifstream file(path);
  if (!file.is_open()) {
    std::cout << "Couldn't open the CLNF model file aborting" << std::endl;
    return false;
  }

  // Patch files are gathered first and handed over in a single call, in the order they appear
  // within each kind.
  std::vector<std::string> intensityFiles;
  std::vector<std::string> depthFiles;
  std::vector<std::string> ccnfFiles;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream tokens(line);
    std::string keyword;
    if (!(tokens >> keyword)) continue;
    // The location is the rest of the line after one separator, so it may hold blanks.
    std::string location;
    std::getline(tokens, location);
    if (!location.empty()) location.erase(0, 1);
    StripCarriageReturn(location);
    const std::string fullLocation = ResolveLocation(path, location);

    if (keyword == "PDM") {
      std::cout << "Reading the PDM module from: " << fullLocation << "...." << std::flush;
      shapeModel.Read(fullLocation);
      std::cout << "Done" << std::endl;
    } else if (keyword == "Triangulations") {
      std::cout << "Reading the Triangulations module from: " << fullLocation << "...."
                << std::flush;
      ReadTriangulations(fullLocation, triangulations);
      std::cout << "Done" << std::endl;
    } else if (keyword == "PatchesIntensity") {
      intensityFiles.push_back(fullLocation);
    } else if (keyword == "PatchesDepth") {
      depthFiles.push_back(fullLocation);
    } else if (keyword == "PatchesCCNF") {
      ccnfFiles.push_back(fullLocation);
    }
  }
  patchExperts.Read(intensityFiles, depthFiles, ccnfFiles);
  return true;
}

// Allocates the state for the loaded shape: 68 landmarks and 34 modes give 136 x 1 landmarks and
// 34 x 1 shape parameters. The pose starts at scale 1 with no rotation or shift.
void CLNFModel::ResetAfterRead() {
  const int n = NumberOfLandmarks();
  const int m = NumberOfModes();
  landmarks2D = cv::Mat_<double>::zeros(2 * n, 1);
  detectionSucceeded = false;
  trackingActive = false;
  fitLikelihood = -10.0;
  fitCertainty = 1.0;
  shapeParams = cv::Mat_<double>::zeros(m, 1);
  poseParams = cv::Vec6d(1, 0, 0, 0, 0, 0);
  failureCount = -1;
}

// Clears the fit state in place, keeping the matrix sizes and the loaded model. Part models keep
// their own state.
void CLNFModel::Reset() {
  landmarks2D.setTo(0.0);
  detectionSucceeded = false;
  trackingActive = false;
  fitLikelihood = -10.0;
  fitCertainty = 1.0;
  shapeParams.setTo(0.0);
  poseParams = cv::Vec6d(1, 0, 0, 0, 0, 0);
  failureCount = -1;
  trackingPatch.release();
}

bool CLNFModel::ScaleReady(int scale) const {
  const int n = NumberOfLandmarks();
  const auto& experts = patchExperts;
  // The range check comes first because every later lookup indexes with this scale.
  if (scale < 0 || scale >= static_cast<int>(experts.patchScaling.size())) return false;
  if (scale >= static_cast<int>(experts.visibilities.size()) ||
      scale >= static_cast<int>(experts.viewCentres.size())) {
    return false;
  }
  const size_t views = experts.visibilities[scale].size();
  if (views == 0 || experts.viewCentres[scale].size() != views) return false;
  for (const auto& visibility : experts.visibilities[scale]) {
    if (visibility.rows != n || visibility.cols != 1 || visibility.type() != CV_32S) return false;
  }
  // CCNF experts take precedence: when there are some, the SVR experts aren't examined, even for a
  // scale that CCNF lacks.
  const bool ccnf = !experts.ccnfIntensity.empty();
  const size_t scales = ccnf ? experts.ccnfIntensity.size() : experts.svrIntensity.size();
  if (static_cast<size_t>(scale) >= scales) return false;
  const size_t expertViews =
      ccnf ? experts.ccnfIntensity[scale].size() : experts.svrIntensity[scale].size();
  // Views are matched by index across centres, visibilities and experts, so their counts must
  // agree.
  if (expertViews != views) return false;
  for (size_t view = 0; view < views; ++view) {
    const size_t count =
        ccnf ? experts.ccnfIntensity[scale][view].size() : experts.svrIntensity[scale][view].size();
    if (count != static_cast<size_t>(n)) return false;
  }
  return true;
}

// Checks in order and reports only the first gap; on success the text is cleared. Part models
// aren't examined, since the fit tests each one before using it.
bool CLNFModel::ReadyToFit(bool needValidator, std::string* missing) const {
  std::string absent;
  const int n = NumberOfLandmarks();
  if (n <= 0) {
    absent = "the point distribution model";
  } else if (patchExperts.patchScaling.empty()) {
    absent = "the patch experts";
  } else {
    for (int scale = 0; scale < static_cast<int>(patchExperts.patchScaling.size()); ++scale) {
      if (!ScaleReady(scale)) {
        absent = "the patch experts of scale " + std::to_string(scale);
        break;
      }
    }
  }
  if (absent.empty() && needValidator && !validator.CanValidate()) {
    absent = "the detection validator";
  }
  // Catches a model filled through LoadModelFile alone: its shape is loaded, but the fit state was
  // never sized to it.
  if (absent.empty() && (shapeParams.rows != NumberOfModes() || landmarks2D.rows != 2 * n)) {
    absent = "a model read from its main file";
  }
  if (missing) *missing = absent;
  return absent.empty();
}

bool LoadLandmarkModel(CLNFModel& model) {
  DetectorParameters params;
  params.SetDefaults();
  params.modelLocation = model.modelPath;
  params.faceDetectorLocation = model.cascadePath;
  if (!model.ReadMainFile(params.modelLocation)) return false;
  std::string missing;
  // Whether a validator is required follows from the default parameters, not from those a later
  // fit is given.
  if (!model.ReadyToFit(params.validateDetections, &missing)) {
    std::cout << "The landmark model is incomplete, it lacks " << missing
              << "; no face can be fitted" << std::endl;
    return false;
  }
  return true;
}

}  // namespace LandmarkDetector
