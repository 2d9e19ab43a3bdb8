#pragma once

// A 28-point eye part model written in code: the shape of the eye parts a landmark model can
// name ("left_eye_28", "right_eye_28"), so that gaze and part drawing can be driven without
// trained eye data. Points 0-7 ring the pupil, 8-19 the lids (8 and 14 the corners), 20-27 the
// iris; one shape mode turns the pupil and iris sideways.

#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

namespace LandmarkDetector {
class CLNFModel;
}

namespace ModelWriters {

struct EyePartModel {
  cv::Mat_<double> meanShape;    // 84 x 1: x block, y block, z block (model units)
  cv::Mat_<double> components;   // 84 x 1: pupil and iris move along +x
  cv::Mat_<double> eigenvalues;  // 1 x 1
};

// An eye 26 units from corner to corner, as the 68-point face's eyes are, its pupil 8 units in
// front of the lids.
EyePartModel MakeEyePartModel();

// Writes the part's own main file, clnf file (shape model only) and PDM into `dir` under
// names starting with `name`. Returns the main file's path, empty on failure.
std::string WriteEyePartModel(const std::string& dir, const std::string& name,
                              const EyePartModel& eye);

// Main-model points 36-41 (left) or 42-47 (right) of the 68-point markup onto the lid points.
std::vector<std::pair<int, int>> EyePartMapping(bool left);

// Places every 28-point eye part of `model` on the model's current landmarks through its
// mapping, as part refinement starts it, with its pupils turned by `look` along the shape
// mode. False when a part cannot be placed.
bool PlaceEyeParts(LandmarkDetector::CLNFModel& model, double look = 0);

}  // namespace ModelWriters
