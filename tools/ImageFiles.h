#pragma once
// Reading photos for the command-line tools: JPEG and PNG files decoded to 8-bit grey.

#include <string>

#include <opencv2/core.hpp>

namespace tools {

// The photo at `path` as an 8-bit grey image, converted from colour the way the detector
// bridge converts; empty when the file cannot be read or decoded.
cv::Mat_<uchar> ReadGreyImage(const std::string& path);

}  // namespace tools
