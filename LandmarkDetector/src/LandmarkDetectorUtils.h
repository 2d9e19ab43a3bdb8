#pragma once

// Helpers shared by every part of the landmark detector: the readers of the matrices embedded
// in model files, and the small geometric toolkit (rotations, shape alignment, projection).

#include <istream>

#include <opencv2/core.hpp>

namespace LandmarkDetector {

// ---- Model-file matrices -----------------------------------------------------------------
//
// Both forms store rows, cols and an OpenCV type code (only its low 12 bits count), then the
// elements in row-major order. The readers replace `out` with a freshly allocated continuous
// matrix. A damaged matrix (unreadable or negative header, unsupported type, data that ends
// early or does not parse, more than 2^31 - 1 bytes of data) prints an "ERROR(...)" line on
// standard output, leaves `out` empty and the stream failed, and makes the reader return false;
// no matrix is ever allocated from a header that was not read in full.

// Text form: "rows cols type" then the elements, separated by any white space. Types 4 (int32),
// 5 (float) and 6 (double) are parsed as numbers; type 0 reads each element as the next
// non-blank character, whose code is the value. Every other type is refused.
bool LoadMatrixText(std::istream& stream, cv::Mat& out);

// Binary form: int32 rows, int32 cols, int32 type, then the raw elements in the reader's byte
// order (little-endian model files). Any type code is accepted.
bool LoadMatrixBinary(std::istream& stream, cv::Mat& out);

// Discards whole lines that begin with '#', a space, a carriage return or a line feed. Stops at
// the first other character without consuming it, or at the end of the stream.
void SkipModelComments(std::istream& stream);

}  // namespace LandmarkDetector
