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

// Reads one value of a binary model file as it lies in the file (little-endian, as written).
template <typename T>
bool ReadBinaryValue(std::istream& stream, T& value) {
  return static_cast<bool>(stream.read(reinterpret_cast<char*>(&value), sizeof(value)));
}

// Discards whole lines that begin with '#', a space, a carriage return or a line feed. Stops at
// the first other character without consuming it, or at the end of the stream.
void SkipModelComments(std::istream& stream);

// ---- Rotations ----------------------------------------------------------------------------
//
// Euler angles (rx, ry, rz) in radians stand for R = Rx(rx) * Ry(ry) * Rz(rz), applied to
// column vectors. Axis-angle vectors follow cv::Rodrigues: the direction is the axis, the
// length the angle.

cv::Matx33d RotationFromEuler(const cv::Vec3d& eulerAngles);

// Angles with ry in [-pi/2, pi/2] and rx, rz in [-pi, pi]. Finite for every finite rotation,
// half turns and ry = +-pi/2 included; at ry = +-pi/2 only rx + rz (or rx - rz) is defined and
// rz is returned as 0.
cv::Vec3d EulerFromRotation(const cv::Matx33d& rotation);

cv::Vec3d EulerFromAxisAngle(const cv::Vec3d& axisAngle);
cv::Vec3d AxisAngleFromRotation(const cv::Matx33d& rotation);

// Replaces `matrix` by the proper rotation (determinant +1) nearest to it.
void NearestRotationMatrix(cv::Matx33d& matrix);

// ---- Alignment and projection --------------------------------------------------------------

// The rotation R with to_i ~ R * from_i for two n x 2 point sets (one point per row) that are
// both centred on the origin. Always a rotation, never a reflection.
cv::Matx22d RotationBetweenPointSets(const cv::Mat_<double>& from, const cv::Mat_<double>& to);

// Scale times rotation that best maps the n x 2 `source` onto `destination` once both are
// centred; the translation between them is not part of the result. Neither set may have all
// its points equal.
cv::Matx22d SimilarityBetweenShapes(const cv::Mat_<double>& source,
                                    const cv::Mat_<double>& destination);

// Pinhole projection of n x 3 points (X, Y, Z per row) into an n x 2 `destination`. A point
// with Z = 0 keeps its own X and Y.
void ProjectPoints3D(cv::Mat_<double>& destination, const cv::Mat_<double>& points, double fx,
                     double fy, double cx, double cy);

}  // namespace LandmarkDetector
