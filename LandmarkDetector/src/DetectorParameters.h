#pragma once

#include <string>
#include <vector>

namespace LandmarkDetector {

// The detector's tuning record. A plain value: copies are member-wise and deep.
//
// The three window lists are indexed by patch scale; a window of 0 skips that scale. They must
// hold an entry for every patch scale of the model.
struct DetectorParameters {
  // Lists and locations start empty. The scalars start at the values `SetDefaults` gives them,
  // so a record that is only partly set up (as the per-part records are) never holds garbage.
  DetectorParameters() = default;

  // Every field to its default; `activeWindows` becomes a separate copy of `startWindows`.
  void SetDefaults();

  // The record the model reader builds for a part model, chosen by the part's name. Names
  // outside the known set get empty window lists and the scalar values of the plain record.
  static DetectorParameters ForPart(const std::string& partName);

  int iterations = 5;
  bool limitPose = true;
  bool validateDetections = true;
  double validatorThreshold = -0.45;
  std::vector<int> trackWindows;
  std::vector<int> startWindows;
  std::vector<int> activeWindows;
  double faceTemplateScale = 0.3;
  bool useFaceTemplate = false;
  std::string modelLocation;
  double sigma = 1.5;
  double regFactor = 25.0;
  double weightFactor = 0.0;
  bool tryFiveRotations = false;
  int reinitInterval = 4;
  std::string faceDetectorLocation;
  int faceDetectorKind = 0;
  bool refineWithParts = false;
  bool scaleDependentTuning = true;
  bool useEyeParts28 = true;
};

}  // namespace LandmarkDetector
