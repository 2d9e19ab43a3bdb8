#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace model_builder {

// Faces come in mirrored pairs (2k, 2k + 1); pairs with k % 5 == 4 are held out of training
// for calibration and the reports, by every trainer alike.
inline bool HeldOut(size_t face) { return (face / 2) % 5 == 4; }

constexpr int kLandmarkCount = 68;

// Mirror partner of every point of the 68-point markup.
extern const std::array<int, kLandmarkCount> kMirrorPartner;

struct LabelledFace {
  std::string name;
  cv::Mat grey;       // 8-bit, one channel
  cv::Mat landmarks;  // 2n x 1 doubles: x block then y block, 0-based pixels
  bool mirrored = false;
};

// Reads a .pts file (1-based) into 0-based 2n x 1 landmarks; empty on any fault.
cv::Mat ReadPointFile(const std::string& path);

// Decodes an image file to 8-bit grey.
cv::Mat DecodeJpegGrey(const std::string& path);

// Every NAME.jpg with NAME.pts beside it below each folder, sorted by path so that the
// order (and with it every seeded choice) is the same on every run.
std::vector<LabelledFace> LoadFaces(const std::vector<std::string>& folders, int threads);

// The face flipped left to right, its points renumbered by the mirror permutation. Labels that
// sit `labelOffsetX` pixels right of the image content they mark keep that offset on the mirror
// image (x' = cols - 1 - x + 2 offset), so originals and mirrors teach the experts one position.
LabelledFace Mirror(const LabelledFace& face, double labelOffsetX = 0.0);

}  // namespace model_builder
