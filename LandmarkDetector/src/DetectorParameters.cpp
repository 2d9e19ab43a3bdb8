/*
 * Fills the tuning record in one of two ways: with the complete defaults, or with the settings of
 * a single part model picked by name. The part record starts from a plain object and does not go
 * through `SetDefaults`, so its model and face detector locations stay empty, and a scalar that no
 * branch sets keeps its in-class value.
 */
#include "LandmarkDetector/src/DetectorParameters.h"

namespace LandmarkDetector {

void DetectorParameters::SetDefaults() {
  iterations = 5;
  limitPose = true;
  validateDetections = true;
  validatorThreshold = -0.45;
  trackWindows = {0, 9, 7, 5};
  startWindows = {11, 9, 7, 5};
  activeWindows = startWindows;
  faceTemplateScale = 0.3;
  useFaceTemplate = false;
  modelLocation = "model/main_clnf_general.txt";
  sigma = 1.5;
  regFactor = 25.0;
  weightFactor = 0.0;
  tryFiveRotations = false;
  reinitInterval = 4;
  faceDetectorLocation = "classifiers/haarcascade_frontalface_alt.xml";
  faceDetectorKind = 0;
  refineWithParts = false;
  scaleDependentTuning = true;
  useEyeParts28 = true;
}

DetectorParameters DetectorParameters::ForPart(const std::string& partName) {
  DetectorParameters parameters;
  parameters.validateDetections = false;
  parameters.refineWithParts = false;
  parameters.scaleDependentTuning = false;

  // The list is copied twice before it is moved. Moving it first would leave the other two
  // assignments reading a moved-from vector.
  auto setWindows = [&parameters](std::vector<int> windows) {
    parameters.startWindows = windows;
    parameters.trackWindows = windows;
    parameters.activeWindows = std::move(windows);
  };
  if (partName == "left_eye" || partName == "right_eye") {
    setWindows({5, 3});
    parameters.sigma = 2.0;
    parameters.regFactor = 0.1;
  } else if (partName == "left_eye_28" || partName == "right_eye_28") {
    // Small to large, unlike the main lists.
    setWindows({3, 5, 9});
    parameters.sigma = 1.0;
    parameters.regFactor = 0.5;
  } else if (partName == "mouth") {
    setWindows({7, 7});
    parameters.sigma = 2.0;
    parameters.regFactor = 1.0;
  } else if (partName == "brow") {
    setWindows({11, 9});
    parameters.sigma = 3.5;
    parameters.regFactor = 10.0;
  } else if (partName == "inner") {
    setWindows({9});
    parameters.sigma = 1.75;
    parameters.regFactor = 2.5;
    // The other branches leave this factor at 0.
    parameters.weightFactor = 2.5;
  }
  return parameters;
}

}  // namespace LandmarkDetector
