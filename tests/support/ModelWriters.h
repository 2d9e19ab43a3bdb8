#pragma once

// Writers for every model-file form the landmark detector reads. Tests build their model
// fixtures with these instead of checked-in files, and the model trainer writes its output
// with them, so whatever they write must read back exactly through the detector's readers.

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "LandmarkDetector/src/PDM.h"

namespace ModelWriters {

// Text matrix: "rows cols type" on one line, then one line per row, every line starting in
// the first column (a line that starts with a space would be taken for a comment). Doubles and
// floats are written with enough digits to read back bit for bit. Only single-channel int32,
// float and double matrices are written: the text reader turns type 0 into character codes,
// so byte matrices cannot round-trip. Returns false for any other type, for non-finite
// values (they would not parse back) and for a failed stream.
bool WriteMatrixText(std::ostream& stream, const cv::Mat& matrix);

// Binary matrix: int32 rows, int32 cols, int32 type, then the elements row-major in the
// machine's (little-endian) byte order. Any type; returns false when the stream fails.
bool WriteMatrixBinary(std::ostream& stream, const cv::Mat& matrix);

// A "# ..." line. Only valid where the reader skips comments, i.e. before a text matrix or
// another item the format marks as skippable. Line breaks inside `text` are flattened.
void WriteComment(std::ostream& stream, std::string_view text);

// Writes a file through `body` into a temporary file beside `path` and renames it into place,
// so a reader never sees half a model. Text files are written in the "C" locale. Returns false
// (and leaves no file behind) when `body` returns false or the file cannot be written.
bool WriteModelFile(const std::string& path, bool binary,
                    const std::function<bool(std::ostream&)>& body);

// ---- Point distribution model --------------------------------------------------------------

// The PDM text file: mean shape, principal components and eigenvalues, each a text matrix of
// doubles preceded by a comment. Returns false, writing nothing, for a model the reader would
// refuse (mean not 3n x 1, components not 3n x m, eigenvalues not 1 x m or not positive).
bool WritePDM(std::ostream& stream, const LandmarkDetector::PDM& pdm);
bool WritePDMFile(const std::string& path, const LandmarkDetector::PDM& pdm);

// ---- Fixtures ------------------------------------------------------------------------------

// A 68-point face model in millimetres, centred on its centroid (x right, y down, z away from
// the camera, so the nose tip has the most negative z), with `modes` orthonormal random modes
// and decreasing variances. Deterministic for a given seed.
LandmarkDetector::PDM SyntheticFacePDM(int modes, std::uint64_t seed = 1);

}  // namespace ModelWriters
