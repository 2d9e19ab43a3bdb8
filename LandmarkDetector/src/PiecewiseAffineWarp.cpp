/*
 * Warps the part of an image under a triangulated set of landmarks onto a fixed reference grid,
 * one affine map per triangle. Read fills the grid, mask, triangle map and per-triangle weights
 * from a binary stream and must succeed before Warp can. Warp stores the current landmarks, turns
 * them into six coefficients per triangle, evaluates these at each masked grid pixel to find where
 * to sample, and lets cv::remap fetch the values. The coefficients and both maps are members
 * rewritten by each such call, so one object cannot serve two threads at once.
 */
#include "LandmarkDetector/src/PiecewiseAffineWarp.h"

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"

namespace LandmarkDetector {
namespace {

// Always returns false, so a caller can report the damage and fail in one statement.
bool refuseWarp(const std::string& what) {
  std::cout << "ERROR: damaged face warp in the validator file: " << what << std::endl;
  return false;
}

// Reads one binary matrix and converts it to `type`; matrices of several channels are not
// a warp's.
bool readAs(std::istream& stream, cv::Mat& out, int type, const char* name) {
  cv::Mat raw;
  if (!LoadMatrixBinary(stream, raw)) return refuseWarp(std::string("cannot read ") + name);
  // Checked before converting because convertTo keeps the channel count: a matrix of several
  // channels would never get the single-channel type that the at<> reads rely on.
  if (raw.channels() != 1) return refuseWarp(std::string(name) + " has more than one channel");
  if (raw.type() == type)
    out = raw;
  else
    raw.convertTo(out, type);
  return true;
}

}  // namespace

// Copying a cv::Mat only shares its pixels. Without the clones, a Warp on one object would
// overwrite the coefficients and maps of the other in place.
PiecewiseAffineWarp::PiecewiseAffineWarp(const PiecewiseAffineWarp& other)
    : numPixels(other.numPixels),
      minX(other.minX),
      minY(other.minY),
      destinationLandmarks(other.destinationLandmarks.clone()),
      sourceLandmarks(other.sourceLandmarks.clone()),
      triangulation(other.triangulation.clone()),
      triangleIdMap(other.triangleIdMap.clone()),
      pixelMask(other.pixelMask.clone()),
      coefficients(other.coefficients.clone()),
      alpha(other.alpha.clone()),
      beta(other.beta.clone()),
      mapX(other.mapX.clone()),
      mapY(other.mapY.clone()) {}

PiecewiseAffineWarp& PiecewiseAffineWarp::operator=(const PiecewiseAffineWarp& other) {
  // The temporary selects the move assignment; with only this operator the line would call itself
  // without end. The clones are finished before this object changes.
  if (this != &other) *this = PiecewiseAffineWarp(other);
  return *this;
}

bool PiecewiseAffineWarp::Read(std::istream& stream) {
  std::int32_t pixels = 0;
  double x0 = 0;
  double y0 = 0;
  if (!stream.read(reinterpret_cast<char*>(&pixels), sizeof(pixels)) ||
      !stream.read(reinterpret_cast<char*>(&x0), sizeof(x0)) ||
      !stream.read(reinterpret_cast<char*>(&y0), sizeof(y0)))
    return refuseWarp("the record ends before its grid origin");

  // Everything is read into locals and checked first, so a refused record leaves the object as it
  // was, though the stream has already advanced. The || chain also fixes the order of the matrices
  // in the stream.
  cv::Mat destination, triangles, ids, mask, a, b;
  if (!readAs(stream, destination, CV_64F, "the reference landmarks") ||
      !readAs(stream, triangles, CV_32S, "the triangulation") ||
      !readAs(stream, ids, CV_32S, "the triangle map") ||
      !readAs(stream, mask, CV_8U, "the pixel mask") ||
      !readAs(stream, a, CV_64F, "the alpha coefficients") ||
      !readAs(stream, b, CV_64F, "the beta coefficients"))
    return false;

  if (destination.cols != 1 || destination.rows < 2 || destination.rows % 2 != 0)
    return refuseWarp("the reference landmarks are not a 2n x 1 column");
  // The column holds n x values followed by n y values: with 136 rows n is 68, and landmark 3 has
  // its x in row 3 and its y in row 71.
  const int n = destination.rows / 2;
  const int t = triangles.rows;
  if (triangles.cols != 3 || a.rows != t || a.cols != 3 || b.rows != t || b.cols != 3)
    return refuseWarp("the triangulation and its coefficients do not have T x 3 entries alike");
  for (int r = 0; r < t; ++r)
    for (int c = 0; c < 3; ++c) {
      const int v = triangles.at<int>(r, c);
      if (v < 0 || v >= n) return refuseWarp("a triangle names a landmark that does not exist");
    }
  if (mask.empty() || ids.size() != mask.size())
    return refuseWarp("the pixel mask and the triangle map differ in size");
  if (pixels != cv::countNonZero(mask))
    return refuseWarp("the pixel count is not the number of pixels in the mask");
  // Only masked pixels need a valid triangle, as WarpRegion never looks at the id of the others.
  for (int r = 0; r < mask.rows; ++r)
    for (int c = 0; c < mask.cols; ++c)
      if (mask.at<uchar>(r, c) != 0) {
        const int id = ids.at<int>(r, c);
        if (id < 0 || id >= t)
          return refuseWarp("a masked pixel names a triangle that does not exist");
      }

  numPixels = pixels;
  minX = x0;
  minY = y0;
  destinationLandmarks = destination;
  triangulation = triangles;
  triangleIdMap = ids;
  pixelMask = mask;
  alpha = a;
  beta = b;
  mapX.create(mask.size(), CV_32F);
  mapY.create(mask.size(), CV_32F);
  coefficients.create(t, 6, CV_64F);
  sourceLandmarks = destinationLandmarks;
  return true;
}

bool PiecewiseAffineWarp::Warp(const cv::Mat& image, cv::Mat& output, const cv::Mat& landmarks) {
  output.release();
  if (pixelMask.empty() || landmarks.rows != destinationLandmarks.rows || landmarks.cols != 1 ||
      landmarks.channels() != 1)
    return false;
  try {
    // After reading, the source shares the reference's data: a fresh matrix keeps the
    // reference intact.
    cv::Mat source;
    landmarks.convertTo(source, CV_64F);
    sourceLandmarks = source;
    // The order matters: the coefficients come from sourceLandmarks, and WarpRegion reads the
    // coefficients.
    ComputeCoefficients();
    WarpRegion(mapX, mapY);
    cv::remap(image, output, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  } catch (const cv::Exception&) {
    output.release();
    return false;
  }
  return true;
}

void PiecewiseAffineWarp::ComputeCoefficients() {
  const int n = NumberOfLandmarks();
  const int t = triangulation.rows;
  if (coefficients.rows != t || coefficients.cols != 6 || coefficients.type() != CV_64F)
    coefficients.create(t, 6, CV_64F);
  for (int l = 0; l < t; ++l) {
    const int p = triangulation.at<int>(l, 0);
    const int q = triangulation.at<int>(l, 1);
    const int r = triangulation.at<int>(l, 2);
    const double xp = sourceLandmarks.at<double>(p);
    const double yp = sourceLandmarks.at<double>(p + n);
    const double dxq = sourceLandmarks.at<double>(q) - xp;
    const double dxr = sourceLandmarks.at<double>(r) - xp;
    const double dyq = sourceLandmarks.at<double>(q + n) - yp;
    const double dyr = sourceLandmarks.at<double>(r + n) - yp;
    const double* a = alpha.ptr<double>(l);
    const double* b = beta.ptr<double>(l);
    double* c = coefficients.ptr<double>(l);
    // A grid point (x, y) has weights a[0] + a[1]x + a[2]y and b[0] + b[1]x + b[2]y along the
    // edges p-q and p-r. Multiplying out gives one affine function per coordinate. With xp = 10,
    // dxq = 4, dxr = 2, a = (0, 0.5, 0) and b = (0, 0, 0.25), c starts 10, 2, 0.5, and the point
    // (1, 2) maps to x = 13.
    c[0] = xp + dxq * a[0] + dxr * b[0];
    c[1] = dxq * a[1] + dxr * b[1];
    c[2] = dxq * a[2] + dxr * b[2];
    c[3] = yp + dyq * a[0] + dyr * b[0];
    c[4] = dyq * a[1] + dyr * b[1];
    c[5] = dyq * a[2] + dyr * b[2];
  }
}

void PiecewiseAffineWarp::WarpRegion(cv::Mat& mapXOut, cv::Mat& mapYOut) const {
  if (mapXOut.size() != pixelMask.size() || mapXOut.type() != CV_32F)
    mapXOut.create(pixelMask.size(), CV_32F);
  if (mapYOut.size() != pixelMask.size() || mapYOut.type() != CV_32F)
    mapYOut.create(pixelMask.size(), CV_32F);
  // No id accepted by Read is negative, so the first masked pixel always sets c before it is used.
  // Later pixels look up a row only when the triangle changes.
  int current = -1;
  const double* c = nullptr;
  for (int i = 0; i < pixelMask.rows; ++i) {
    const uchar* mask = pixelMask.ptr<uchar>(i);
    const int* ids = triangleIdMap.ptr<int>(i);
    float* xs = mapXOut.ptr<float>(i);
    float* ys = mapYOut.ptr<float>(i);
    const double y = minY + i;
    for (int j = 0; j < pixelMask.cols; ++j) {
      if (mask[j] == 0) {
        // Position (-1, -1) lies outside the image, so remap's constant border turns unmasked
        // pixels to 0.
        xs[j] = -1;
        ys[j] = -1;
        continue;
      }
      if (ids[j] != current) {
        current = ids[j];
        c = coefficients.ptr<double>(current);
      }
      const double x = minX + j;
      xs[j] = static_cast<float>(c[0] + c[1] * x + c[2] * y);
      ys[j] = static_cast<float>(c[3] + c[4] * x + c[5] * y);
    }
  }
}

}  // namespace LandmarkDetector
