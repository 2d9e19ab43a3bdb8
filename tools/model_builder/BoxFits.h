#pragma once
// Fits of the model started from the cascade box and from boxes a detector could plausibly give
// when it is wrong (moved by a third of the face, too small, too large). The validator is judged
// on such fits and trained on them: the failures they produce are the ones it must turn away.

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tools/model_builder/TrainingFaces.h"

namespace model_builder {

enum class StartBox { kCascade, kMovedLeft, kMovedRight, kMovedUp, kMovedDown, kSmall, kLarge };
constexpr int kStartBoxCount = 7;

// "cascade", "moved" (all four directions), "scaled 0.6", "scaled 1.6".
const char* StartBoxGroup(StartBox kind);

// The box a fit starts from: the cascade box, moved by a third of its width, or scaled about
// its centre by 0.6 or 1.6.
cv::Rect_<double> StartBoxOf(const cv::Rect_<double>& cascadeBox, StartBox kind);

// A start box made from the cascade box: its centre moved by (dx, dy) box widths, then its
// sides scaled by `scale` about that centre.
struct BoxChange {
  double dx = 0, dy = 0, scale = 1;
};
cv::Rect_<double> ChangedBox(const cv::Rect_<double>& cascadeBox, const BoxChange& change);

struct BoxFit {
  cv::Mat landmarks;  // 2n x 1 doubles; empty when the face got no cascade box
  cv::Vec3d rotation{0, 0, 0};
  double error = 0;       // mean point error / outer-eye-corner distance
  bool accepted = false;  // the fit succeeded (validated when asked for)
  double certainty = 0;   // the validator's score, lower is more certain; NaN if unscored
};

struct BoxFitOptions {
  std::string mainModelPath;
  std::string cascadePath;
  bool validate = true;  // score with the model's validator (false: fit only)
  int step = 1;          // every step-th face
  int threads = 1;
};

// Per face (every `step`-th, others left empty), the fit from each start box in StartBox order.
// Faces the cascade does not box get no fits. Fits run as the application's still-image fit
// does: five start orientations, the likeliest kept. The result does not depend on `threads`.
std::vector<std::array<BoxFit, kStartBoxCount>> FitFromStartBoxes(
    const std::vector<LabelledFace>& faces, const BoxFitOptions& options);

// The same from any list of start boxes: per face one fit per change, in the list's order.
std::vector<std::vector<BoxFit>> FitFromChangedBoxes(const std::vector<LabelledFace>& faces,
                                                     const BoxFitOptions& options,
                                                     const std::vector<BoxChange>& changes);

}  // namespace model_builder

namespace model_builder {

// For experiments with the validator's settings: the fits' landmarks kept in an OpenCV storage
// file, so that the slow fits run once. Reading gives nothing unless the file holds fits of
// `faceCount` faces.
bool SaveBoxFits(const std::string& path,
                 const std::vector<std::array<BoxFit, kStartBoxCount>>& fits);
std::vector<std::array<BoxFit, kStartBoxCount>> LoadBoxFits(const std::string& path,
                                                            size_t faceCount);
// The same for fits from any list of changed boxes; the file keeps the list, and reading gives
// nothing unless it holds fits of `faceCount` faces from the same boxes.
bool SaveChangedBoxFits(const std::string& path, const std::vector<std::vector<BoxFit>>& fits,
                        const std::vector<BoxChange>& changes);
std::vector<std::vector<BoxFit>> LoadChangedBoxFits(const std::string& path, size_t faceCount,
                                                    const std::vector<BoxChange>& changes);

}  // namespace model_builder
