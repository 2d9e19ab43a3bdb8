#pragma once
// Resampling of a face onto a fixed reference face, triangle by triangle, so that the
// detection validator scores every face on the same pixel grid with the same mask.

#include <istream>
#include <opencv2/core.hpp>

namespace LandmarkDetector {

class PiecewiseAffineWarp {
 public:
  int numPixels = 0;             // grid pixels inside the mask
  double minX = 0;               // reference x of grid column 0
  double minY = 0;               // reference y of grid row 0
  cv::Mat destinationLandmarks;  // CV_64F 2n x 1, x block then y block: the reference shape
  cv::Mat sourceLandmarks;       // CV_64F 2n x 1: the face being warped
  cv::Mat triangulation;         // CV_32S T x 3 landmark indices
  cv::Mat triangleIdMap;         // CV_32S H x W, valid under the mask
  cv::Mat pixelMask;             // CV_8U H x W
  cv::Mat coefficients;          // CV_64F T x 6: reference point -> face point per triangle
  cv::Mat alpha;                 // CV_64F T x 3: first barycentric coordinate a0 + a1 x + a2 y
  cv::Mat beta;                  // CV_64F T x 3: second barycentric coordinate
  cv::Mat mapX;                  // CV_32F H x W, -1 outside the mask
  cv::Mat mapY;

  PiecewiseAffineWarp() = default;
  PiecewiseAffineWarp(const PiecewiseAffineWarp& other);
  PiecewiseAffineWarp& operator=(const PiecewiseAffineWarp& other);
  PiecewiseAffineWarp(PiecewiseAffineWarp&&) = default;
  PiecewiseAffineWarp& operator=(PiecewiseAffineWarp&&) = default;

  // Reads one warp record from a binary stream positioned at its first byte. A damaged or
  // inconsistent record (wrong matrix shapes, indices out of range, a pixel count that is
  // not the mask's) prints a message, leaves this warp unchanged and returns false.
  bool Read(std::istream& stream);

  // Warps `image` by `landmarks` (CV_64F 2n x 1 in the reference's landmark order) onto the
  // grid. Returns false, leaving `output` empty, when the landmarks do not fit this warp or
  // the image cannot be resampled.
  bool Warp(const cv::Mat& image, cv::Mat& output, const cv::Mat& landmarks);

  void ComputeCoefficients();
  void WarpRegion(cv::Mat& mapXOut, cv::Mat& mapYOut) const;

  int NumberOfLandmarks() const { return destinationLandmarks.rows / 2; }
  int Height() const { return pixelMask.rows; }
  int Width() const { return pixelMask.cols; }
};

}  // namespace LandmarkDetector
