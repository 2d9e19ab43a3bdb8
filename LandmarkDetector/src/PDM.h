#pragma once

#include <istream>
#include <opencv2/core.hpp>
#include <string>

#include "LandmarkDetector/src/DetectorParameters.h"

namespace LandmarkDetector {

// The point distribution model: a linear 3D shape model of n landmarks and m modes, seen
// through a weak-perspective camera.
//
// Global parameters are (scale, rx, ry, rz, tx, ty): Euler angles in radians, translation in
// pixels. Local parameters hold one value per mode, as an m x 1 column (doubles for the shape
// operations, floats for the optimiser's). A 3D shape is 3n x 1 (x block, y block, z block),
// a 2D shape 2n x 1 (x block, y block).
//
// The operations do not check their arguments' sizes: local parameters are m x 1, weights
// 2n x 2n (or empty), updates 6 or 6 + m rows. An empty local parameter matrix stands for all
// zeros.
class PDM {
 public:
  PDM() = default;
  PDM(const PDM& other);
  PDM& operator=(const PDM& other);
  PDM(PDM&&) noexcept = default;
  PDM& operator=(PDM&&) noexcept = default;

  // Reads the three matrices of a PDM text file. A file that is missing or malformed (a matrix
  // that does not read, is not of doubles, or does not fit the others; an eigenvalue that is
  // not positive) prints a line on standard output, leaves the model empty and returns false.
  bool Read(const std::string& location);
  bool Read(std::istream& stream);

  bool Empty() const { return meanShape.empty(); }
  int NumberOfPoints() const { return meanShape.rows / 3; }
  int NumberOfModes() const { return principalComponents.cols; }

  void Shape3D(cv::Mat_<double>& out, const cv::Mat_<double>& local) const;
  // The 2D shape of a 3D shape under `global`; Landmarks2D is Shape3D followed by this.
  static void ProjectShape3D(const cv::Mat_<double>& shape3D, const cv::Vec6d& global,
                             cv::Mat_<double>& out);
  void Landmarks2D(cv::Mat_<double>& out, const cv::Mat_<double>& local,
                   const cv::Vec6d& global) const;

  // Global parameters that put the centre of the rotated shape's extent on the box centre and
  // scale its extent to the box. A zero extent along one axis takes the scale from the other;
  // a shape that is a single point keeps scale 1.
  void InitFromBox(cv::Vec6d& global, const cv::Rect_<double>& box, const cv::Mat_<double>& local,
                   const cv::Vec3d& rotation) const;

  // Bounding box of the 2D shape, each value truncated toward zero (and saturated to int).
  void ShapeBounds(cv::Rect& out, const cv::Vec6d& global, const cv::Mat_<double>& local) const;

  // J is 2n x 6 (rigid) or 2n x (6 + m) (full); JwT is the transpose of J with each row k of J
  // scaled by W(k, k) first. Only the diagonal of W is read; an empty W means no weighting.
  void RigidJacobian(const cv::Mat_<float>& local, const cv::Vec6d& global, cv::Mat_<float>& J,
                     const cv::Mat_<float>& W, cv::Mat_<float>& JwT) const;
  void FullJacobian(const cv::Mat_<float>& local, const cv::Vec6d& global, cv::Mat_<float>& J,
                    const cv::Mat_<float>& W, cv::Mat_<float>& JwT) const;
  // The unweighted Jacobian at a 3D shape already made from the local parameters (what the
  // two above compute first); the full one `withModes`.
  void JacobianAt(const cv::Mat_<double>& shape3D, const cv::Vec6d& global, bool withModes,
                  cv::Mat_<float>& J) const;

  // Adds scale and translation, composes the rotation after the current one (in the model's
  // frame) and, for a 6 + m row update, adds the mode increments to `local`.
  void ApplyUpdate(const cv::Mat_<float>& update, cv::Mat_<float>& local, cv::Vec6d& global) const;

  // Limits each mode to three standard deviations and, with `limitPose`, each angle to
  // [-pi/2, pi/2]. Scale and translation are left alone.
  void ClampParameters(cv::Mat_<float>& local, cv::Vec6d& global,
                       const DetectorParameters& parameters) const;

  // Finds the pose and shape whose projection best matches `landmarks` (2n x 1; a point whose
  // x is exactly 0 is invisible and left out), starting from `rotation`. Returns false, and
  // leaves both outputs as they were, when there is nothing to fit (empty model, landmarks of
  // the wrong size, no visible point, a degenerate model box) or the fit breaks down (a
  // linear solve that fails, non-finite parameters).
  bool FitToLandmarks(cv::Vec6d& outGlobal, cv::Mat_<double>& outLocal,
                      const cv::Mat_<double>& landmarks, const cv::Vec3d& rotation) const;

  cv::Mat_<double> meanShape;            // 3n x 1
  cv::Mat_<double> principalComponents;  // 3n x m, one mode per column
  cv::Mat_<double> eigenValues;          // 1 x m, the variance of each mode

 private:
  void Clear();
  void Jacobian(const cv::Mat_<float>& local, const cv::Vec6d& global, bool withModes,
                cv::Mat_<float>& J, const cv::Mat_<float>& W, cv::Mat_<float>& JwT) const;
};

}  // namespace LandmarkDetector
