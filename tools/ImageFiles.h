#pragma once
// Labelled photos for the command-line tools that measure the fit: the pixels as stored, in
// 8-bit grey, read through the platform's bounded reader and decoded by the platform's image
// codecs (the one image reader the application uses too).

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace tools {

// The photo at `path` (JPEG, PNG or GIF) as an 8-bit grey image of its stored pixels, converted
// from colour the way the detector bridge converts. Its orientation flag is not applied: the
// labels beside a photo are in its stored pixels. Empty when the file cannot be read or decoded.
cv::Mat_<uchar> ReadGreyImage(const std::string& path);

// Labelled faces of a directory: every NAME.jpg or NAME.png with NAME.pts beside it, by name.
std::vector<std::filesystem::path> LabelledImages(const std::filesystem::path& dir);

}  // namespace tools
