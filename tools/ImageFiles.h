#pragma once
// Reading photos for the command-line tools: JPEG and PNG files decoded to 8-bit grey.

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tools {

// The photo at `path` as an 8-bit grey image, converted from colour the way the detector
// bridge converts; empty when the file cannot be read or decoded.
cv::Mat_<uchar> ReadGreyImage(const std::string& path);

// Labelled faces of a directory: every NAME.jpg or NAME.png with NAME.pts beside it, by name.
std::vector<std::filesystem::path> LabelledImages(const std::filesystem::path& dir);

}  // namespace tools
