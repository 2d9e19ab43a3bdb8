/*
 * Builds a small synthetic 28-point eye model, writes it as the chain of files a landmark model is
 * loaded from, and poses the eye parts of a loaded model to fit its face landmarks. Points 0 to 7
 * and 20 to 27 form two rings, and 8 to 19 the lids. EyePartMapping ties six lid points to the
 * face's own eye landmarks, and PlaceEyeParts uses the mappings stored in the model to place each
 * eye.
 */
#include "tests/support/EyePartWriter.h"

#include <cmath>

#include "LandmarkDetector/src/CLNFModel.h"
#include "tests/support/MainModelWriters.h"
#include "tests/support/ModelWriters.h"

namespace ModelWriters {

namespace {

constexpr int kPoints = 28;

// Shapes are one column with all x values first, then all y, then all z, so one point's
// coordinates are 28 rows apart.
void SetPoint(cv::Mat_<double>& shape, int i, double x, double y, double z) {
  shape(i) = x;
  shape(i + kPoints) = y;
  shape(i + 2 * kPoints) = z;
}

}  // namespace

EyePartModel MakeEyePartModel() {
  EyePartModel eye;
  eye.meanShape.create(3 * kPoints, 1);
  for (int j = 0; j < 8; ++j) {
    const double a = 2 * CV_PI * j / 8;
    SetPoint(eye.meanShape, j, 2.5 * std::cos(a), 2.5 * std::sin(a), -8);
    SetPoint(eye.meanShape, 20 + j, 5 * std::cos(a), 5 * std::sin(a), -7);
  }
  for (int j = 0; j < 12; ++j) {
    const double a = 2 * CV_PI * j / 12;
    // The lids curve forward over the eyeball, so their points are not in one plane.
    const double x = -13 * std::cos(a);
    // The depth is 0 at the corners, where x is -13 or 13, and -3 in the middle, where x is 0.
    SetPoint(eye.meanShape, 8 + j, x, -4 * std::sin(a), -3 * (1 - (x / 13) * (x / 13)));
  }
  // The single mode of variation shifts both rings sideways and leaves the lids still, since only
  // x rows of ring points are set.
  eye.components = cv::Mat_<double>::zeros(3 * kPoints, 1);
  for (int j = 0; j < 8; ++j) {
    eye.components(j) = 1;
    eye.components(20 + j) = 1;
  }
  // Sixteen ones have norm 4, so each entry becomes 0.25. A shape parameter of 4 then moves the
  // rings by 1 unit.
  eye.components /= cv::norm(eye.components);
  // The eigenvalue is the variance, so one standard deviation is 4, which is that same shift of 1
  // unit.
  eye.eigenvalues = (cv::Mat_<double>(1, 1) << 16.0);
  return eye;
}

std::string WriteEyePartModel(const std::string& dir, const std::string& name,
                              const EyePartModel& eye) {
  LandmarkDetector::PDM pdm;
  pdm.meanShape = eye.meanShape.clone();
  pdm.principalComponents = eye.components.clone();
  pdm.eigenValues = eye.eigenvalues.clone();
  ClnfFile clnf;
  clnf.pdmLocation = name + "_pdm.txt";
  MainModelFile main;
  main.clnfLocation = name + "_clnf.txt";
  const std::string mainPath = dir + "/" + name + ".txt";
  // The main file names the CLNF file, which names the PDM file. Writing stops at the first
  // failure, and the caller then gets an empty path.
  const bool written = WritePDMFile(dir + "/" + clnf.pdmLocation, pdm) &&
                       WriteClnfFile(dir + "/" + main.clnfLocation, clnf) &&
                       WriteMainModelFile(mainPath, main);
  return written ? mainPath : std::string();
}

std::vector<std::pair<int, int>> EyePartMapping(bool left) {
  const int first = left ? 36 : 42;
  std::vector<std::pair<int, int>> mapping;
  // Takes every second lid point: for the left eye 36 goes with 8, 37 with 10, and so on up to 41
  // with 18.
  for (int k = 0; k < 6; ++k) mapping.emplace_back(first + k, 8 + 2 * k);
  return mapping;
}

// Sets pose, shape and 2D landmarks of each eye part from the face's current landmarks. Other
// parts are skipped. On failure, eyes handled earlier keep their new placement.
bool PlaceEyeParts(LandmarkDetector::CLNFModel& model, double look) {
  const int n = model.NumberOfLandmarks();
  if (model.landmarks2D.rows != 2 * n) return false;
  for (size_t p = 0; p < model.partModels.size() && p < model.partMappings.size(); ++p) {
    const std::string& name = model.partNames[p];
    if (name != "left_eye_28" && name != "right_eye_28") continue;
    LandmarkDetector::CLNFModel& part = model.partModels[p];
    const int points = part.NumberOfLandmarks();
    // Unmapped points stay at zero in the target; only the mapped ones carry a position.
    cv::Mat_<double> target = cv::Mat_<double>::zeros(2 * points, 1);
    for (const auto& [mainIndex, partIndex] : model.partMappings[p]) {
      if (mainIndex < 0 || mainIndex >= n || partIndex < 0 || partIndex >= points) return false;
      target(partIndex) = model.landmarks2D(mainIndex);
      target(partIndex + points) = model.landmarks2D(mainIndex + n);
    }
    if (!part.shapeModel.FitToLandmarks(
            part.poseParams, part.shapeParams, target,
            cv::Vec3d(model.poseParams[1], model.poseParams[2], model.poseParams[3]))) {
      return false;
    }
    // The lids alone hardly fix the eye's turn, so the eye takes the head's rotation and only
    // its fitted size; it is then moved so that its mapped points centre on their targets.
    for (int k = 1; k <= 3; ++k) part.poseParams[k] = model.poseParams[k];
    // With the translation at zero, the offsets measured below are the whole translation the eye
    // needs.
    part.poseParams[4] = part.poseParams[5] = 0;
    // Replaces the fitted value of the sideways mode, so the caller decides where the rings sit.
    if (part.shapeParams.rows > 0) part.shapeParams(0) = look;
    part.shapeModel.Landmarks2D(part.landmarks2D, part.shapeParams, part.poseParams);
    cv::Point2d offset(0, 0);
    for (const auto& [mainIndex, partIndex] : model.partMappings[p]) {
      offset.x += target(partIndex) - part.landmarks2D(partIndex);
      offset.y += target(partIndex + points) - part.landmarks2D(partIndex + points);
    }
    const double mapped = static_cast<double>(model.partMappings[p].size());
    if (mapped == 0) return false;
    // The mean offset puts the centre of the mapped points on the centre of their targets.
    part.poseParams[4] = offset.x / mapped;
    part.poseParams[5] = offset.y / mapped;
    // The landmarks were computed without translation, so they are computed again from the final
    // pose.
    part.shapeModel.Landmarks2D(part.landmarks2D, part.shapeParams, part.poseParams);
  }
  return true;
}

}  // namespace ModelWriters
