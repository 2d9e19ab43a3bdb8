/*
 * Writes patch experts and detection validators in the layouts their readers expect, and builds
 * two of the inputs: sigma components and a piecewise affine warp. SVR patches go out as commented
 * text, CCNF patches and validators as raw binary. Each writer calls the one for the next smaller
 * unit, from scale to expert to neuron or matrix, and stops at the first failure. In-memory values
 * are converted on the way: radians to degrees, element types to int32 or float, and some matrices
 * transposed or flipped. Field order is the format, so reordering writes changes what a reader
 * gets.
 */
#include "tests/support/PatchWriters.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/support/ModelWriters.h"

namespace ModelWriters {
namespace {

using LandmarkDetector::CCNFNeuron;
using LandmarkDetector::CCNFPatchExpert;
using LandmarkDetector::DetectionValidator;
using LandmarkDetector::PiecewiseAffineWarp;
using LandmarkDetector::SVRPatchExpert;
using LandmarkDetector::SVRPatchExpertGroup;

// The bytes of T go out as they lie in memory, so T fixes the field's width in the file. Callers
// name it explicitly to keep a size_t or int argument from deciding that.
template <typename T>
void writeValue(std::ostream& stream, T value) {
  stream.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Gives a 3 x 1 column, so pi / 2 becomes 90. The validator transposes it to a row, the patch
// writers store it as it is.
cv::Mat degrees(const cv::Vec3d& radians) {
  cv::Mat out(3, 1, CV_64F);
  for (int k = 0; k < 3; ++k) out.at<double>(k) = radians[k] * 180.0 / M_PI;
  return out;
}

// Visibilities held as bytes would be refused by WriteMatrixText, so they are widened into a new
// matrix and the source stays unchanged.
cv::Mat asInt32(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_32S);
  return out;
}

bool writeDouble(std::ostream& stream, double value) {
  const auto old = stream.precision(std::numeric_limits<double>::max_digits10);
  stream << value;
  stream.precision(old);
  return static_cast<bool>(stream);
}

// The number of views is written once and the number of experts per view not at all, so uneven
// lists would shift everything that follows. Each view needs one expert per visibility row,
// landmarks marked invisible included: 68 rows call for 68 experts.
template <typename Expert>
bool scaleIsWhole(const PatchScale<Expert>& scale) {
  const size_t views = scale.viewCentres.size();
  if (scale.visibilities.size() != views || scale.experts.size() != views) return false;
  for (size_t v = 0; v < views; ++v)
    if (scale.experts[v].size() != static_cast<size_t>(scale.visibilities[v].rows)) return false;
  return true;
}

}  // namespace

bool WriteSvrExpert(std::ostream& stream, const SVRPatchExpert& expert) {
  stream << 2 << ' ' << expert.type << ' ';
  // The results of these writes can be ignored because a failed stream stays failed, and
  // WriteMatrixText reports it at the end.
  writeDouble(stream, expert.confidence);
  stream << ' ';
  writeDouble(stream, expert.scaling);
  stream << ' ';
  writeDouble(stream, expert.bias);
  stream << '\n';
  cv::Mat stored;
  // The file holds the transpose of the weights in memory: an 11 x 7 matrix is stored as 7 x 11.
  // The explicit Mat evaluates the transpose expression so that it can be converted to float.
  cv::Mat(expert.weights.t()).convertTo(stored, CV_32F);
  return WriteMatrixText(stream, stored);
}

bool WriteSvrGroup(std::ostream& stream, const SVRPatchExpertGroup& group) {
  stream << 3 << ' ' << group.width << ' ' << group.height << ' ' << group.experts.size() << '\n';
  for (const SVRPatchExpert& e : group.experts)
    if (!WriteSvrExpert(stream, e)) return false;
  return static_cast<bool>(stream);
}

// Comments stand only before whole items, never inside an expert record, and the view count
// precedes the centres because it tells how many matrices follow.
bool WriteSvrPatchScale(std::ostream& stream, const SvrPatchScale& scale) {
  if (!scaleIsWhole(scale)) return false;
  WriteComment(stream, "patch scaling");
  writeDouble(stream, scale.patchScaling);
  stream << '\n';
  WriteComment(stream, "number of views");
  stream << scale.viewCentres.size() << '\n';
  WriteComment(stream, "view centres, degrees");
  for (const cv::Vec3d& c : scale.viewCentres)
    if (!WriteMatrixText(stream, degrees(c))) return false;
  WriteComment(stream, "visibilities");
  for (const cv::Mat& v : scale.visibilities)
    if (!WriteMatrixText(stream, asInt32(v))) return false;
  WriteComment(stream, "patch experts, view by view");
  for (const auto& view : scale.experts)
    for (const SVRPatchExpertGroup& g : view)
      if (!WriteSvrGroup(stream, g)) return false;
  return static_cast<bool>(stream);
}

bool WriteSvrPatchFile(const std::string& path, const SvrPatchScale& scale) {
  return WriteModelFile(path, false,
                        [&](std::ostream& stream) { return WriteSvrPatchScale(stream, scale); });
}

bool WriteCcnfNeuron(std::ostream& stream, const CCNFNeuron& neuron) {
  writeValue<std::int32_t>(stream, 2);
  writeValue<std::int32_t>(stream, neuron.neuronType);
  writeValue<double>(stream, neuron.normWeights);
  writeValue<double>(stream, neuron.bias);
  writeValue<double>(stream, neuron.alpha);
  // Unlike SVR weights, these keep their orientation and are only converted to float.
  cv::Mat weights;
  neuron.weights.convertTo(weights, CV_32F);
  return WriteMatrixBinary(stream, weights);
}

bool WriteCcnfExpert(std::ostream& stream, const CCNFPatchExpert& expert) {
  writeValue<std::int32_t>(stream, 5);
  writeValue<std::int32_t>(stream, expert.width);
  writeValue<std::int32_t>(stream, expert.height);
  writeValue<std::int32_t>(stream, static_cast<std::int32_t>(expert.neurons.size()));
  // An expert without neurons ends after one extra zero: no betas and no confidence follow it.
  if (expert.neurons.empty()) {
    writeValue<std::int32_t>(stream, 0);
    return static_cast<bool>(stream);
  }
  for (const CCNFNeuron& n : expert.neurons)
    if (!WriteCcnfNeuron(stream, n)) return false;
  // The betas go out without a count, so their number has to be known from elsewhere when the
  // record is read.
  for (double beta : expert.betas) writeValue<double>(stream, beta);
  writeValue<double>(stream, expert.confidence);
  return static_cast<bool>(stream);
}

bool WriteCcnfPatchScale(std::ostream& stream, const CcnfPatchScale& scale,
                         const std::vector<int>& windowSizes,
                         const std::vector<std::vector<cv::Mat>>& sigmaComponents) {
  if (!scaleIsWhole(scale) || windowSizes.size() != sigmaComponents.size()) return false;
  writeValue<double>(stream, scale.patchScaling);
  writeValue<std::int32_t>(stream, static_cast<std::int32_t>(scale.viewCentres.size()));
  for (const cv::Vec3d& c : scale.viewCentres)
    if (!WriteMatrixBinary(stream, degrees(c))) return false;
  for (const cv::Mat& v : scale.visibilities)
    if (!WriteMatrixBinary(stream, asInt32(v))) return false;
  // Sigma components are shared by the whole scale and come before the experts. Each window size
  // is followed by its own component count and matrices, so size 3 with the two grid components
  // gives 3, 2 and two 9 x 9 matrices.
  writeValue<std::int32_t>(stream, static_cast<std::int32_t>(windowSizes.size()));
  for (size_t w = 0; w < windowSizes.size(); ++w) {
    writeValue<std::int32_t>(stream, windowSizes[w]);
    writeValue<std::int32_t>(stream, static_cast<std::int32_t>(sigmaComponents[w].size()));
    for (const cv::Mat& c : sigmaComponents[w]) {
      cv::Mat component;
      c.convertTo(component, CV_32F);
      if (!WriteMatrixBinary(stream, component)) return false;
    }
  }
  for (const auto& view : scale.experts)
    for (const CCNFPatchExpert& e : view)
      if (!WriteCcnfExpert(stream, e)) return false;
  return static_cast<bool>(stream);
}

bool WriteCcnfPatchFile(const std::string& path, const CcnfPatchScale& scale,
                        const std::vector<int>& windowSizes,
                        const std::vector<std::vector<cv::Mat>>& sigmaComponents) {
  return WriteModelFile(path, true, [&](std::ostream& stream) {
    return WriteCcnfPatchScale(stream, scale, windowSizes, sigmaComponents);
  });
}

// Builds two graph Laplacians over a ws x ws grid, one joining horizontal and vertical neighbours,
// the other diagonal ones. Steps only lead forward, so each pair is counted once, and both ends
// are updated to keep the matrix symmetric with rows summing to zero. For ws = 3 the centre's
// diagonal entry is 4 in both, a corner's is 2 in the first and 1 in the second.
std::vector<cv::Mat> GridSigmaComponents(int ws) {
  const int side = ws * ws;
  auto laplacian = [&](const std::vector<cv::Point>& steps) {
    cv::Mat l = cv::Mat::zeros(side, side, CV_32F);
    for (int y = 0; y < ws; ++y)
      for (int x = 0; x < ws; ++x)
        for (const cv::Point& s : steps) {
          const int nx = x + s.x, ny = y + s.y;
          // Without this test a step off the right edge would land on the first cell of the next
          // row.
          if (nx < 0 || ny < 0 || nx >= ws || ny >= ws) continue;
          const int a = y * ws + x, b = ny * ws + nx;
          l.at<float>(a, a) += 1;
          l.at<float>(b, b) += 1;
          l.at<float>(a, b) -= 1;
          l.at<float>(b, a) -= 1;
        }
    return l;
  };
  return {laplacian({{1, 0}, {0, 1}}), laplacian({{1, 1}, {1, -1}})};
}

// Expects the reference as 2n x 1, every x before every y, and one row of three point indices per
// triangle. Converting both first is what makes the typed element access below valid.
PiecewiseAffineWarp BuildPiecewiseAffineWarp(const cv::Mat& reference,
                                             const cv::Mat& triangulation) {
  PiecewiseAffineWarp warp;
  reference.convertTo(warp.destinationLandmarks, CV_64F);
  triangulation.convertTo(warp.triangulation, CV_32S);
  const int n = warp.destinationLandmarks.rows / 2;
  const cv::Mat xs = warp.destinationLandmarks.rowRange(0, n);
  const cv::Mat ys = warp.destinationLandmarks.rowRange(n, 2 * n);
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  cv::minMaxLoc(xs, &minX, &maxX);
  cv::minMaxLoc(ys, &minY, &maxY);
  // The grid covers whole pixels around the shape, both ends included: x from -3.4 to 5.2 gives
  // minX -4 and width 6 + 4 + 1 = 11.
  warp.minX = std::floor(minX);
  warp.minY = std::floor(minY);
  const int width = static_cast<int>(std::ceil(maxX) - warp.minX) + 1;
  const int height = static_cast<int>(std::ceil(maxY) - warp.minY) + 1;

  const int t = warp.triangulation.rows;
  warp.alpha.create(t, 3, CV_64F);
  warp.beta.create(t, 3, CV_64F);
  for (int l = 0; l < t; ++l) {
    const int p = warp.triangulation.at<int>(l, 0);
    const int q = warp.triangulation.at<int>(l, 1);
    const int r = warp.triangulation.at<int>(l, 2);
    const double xp = xs.at<double>(p), yp = ys.at<double>(p);
    const double xq = xs.at<double>(q), yq = ys.at<double>(q);
    const double xr = xs.at<double>(r), yr = ys.at<double>(r);
    // Twice the signed area of the triangle. Either winding works because the sign cancels in the
    // divisions, but the three points must not be collinear, as d would be zero.
    const double d = (xq - xp) * (yr - yp) - (xr - xp) * (yq - yp);
    double* a = warp.alpha.ptr<double>(l);
    double* b = warp.beta.ptr<double>(l);
    // Solves for alpha and beta as linear functions of x and y: alpha is 1 at q and 0 at p and r,
    // beta is 1 at r and 0 at p and q. With p (0, 0), q (4, 0) and r (0, 2), d is 8, alpha is
    // 0.25x and beta 0.5y, so (1, 1) gives 0.25 and 0.5 and lies inside.
    a[1] = (yr - yp) / d;
    a[2] = -(xr - xp) / d;
    a[0] = -(xp * a[1] + yp * a[2]);
    b[1] = -(yq - yp) / d;
    b[2] = (xq - xp) / d;
    b[0] = -(xp * b[1] + yp * b[2]);
  }

  warp.pixelMask = cv::Mat::zeros(height, width, CV_8U);
  warp.triangleIdMap = cv::Mat(height, width, CV_32S, cv::Scalar(-1));
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      const double x = warp.minX + j, y = warp.minY + i;
      // A pixel on a shared edge passes for both triangles; the break gives it to the one with the
      // lower index. Pixels in no triangle keep mask 0 and id -1.
      for (int l = 0; l < t; ++l) {
        const double* a = warp.alpha.ptr<double>(l);
        const double* b = warp.beta.ptr<double>(l);
        const double alpha = a[0] + a[1] * x + a[2] * y;
        const double beta = b[0] + b[1] * x + b[2] * y;
        if (alpha >= 0 && beta >= 0 && alpha + beta <= 1) {
          warp.pixelMask.at<uchar>(i, j) = 1;
          warp.triangleIdMap.at<int>(i, j) = l;
          break;
        }
      }
    }
  warp.numPixels = cv::countNonZero(warp.pixelMask);
  // The source starts as an independent copy of the destination. The coefficients and maps below
  // are only allocated, so their contents are unspecified until something fills them, and
  // WritePiecewiseAffineWarp leaves them out.
  warp.sourceLandmarks = warp.destinationLandmarks.clone();
  warp.coefficients.create(t, 6, CV_64F);
  warp.mapX.create(height, width, CV_32F);
  warp.mapY.create(height, width, CV_32F);
  return warp;
}

bool WritePiecewiseAffineWarp(std::ostream& stream, const PiecewiseAffineWarp& warp) {
  writeValue<std::int32_t>(stream, warp.numPixels);
  writeValue<double>(stream, warp.minX);
  writeValue<double>(stream, warp.minY);
  return WriteMatrixBinary(stream, warp.destinationLandmarks) &&
         WriteMatrixBinary(stream, warp.triangulation) &&
         WriteMatrixBinary(stream, warp.triangleIdMap) &&
         WriteMatrixBinary(stream, warp.pixelMask) && WriteMatrixBinary(stream, warp.alpha) &&
         WriteMatrixBinary(stream, warp.beta);
}

// Writes all orientations first, then view by view the mean and deviation images, the classifier
// data chosen by validatorType, and the warp. Only the lists used by every type are checked for
// length up front; the type-specific ones are read with at, which throws when an entry is missing.
bool WriteValidator(std::ostream& stream, const DetectionValidator& validator) {
  const size_t views = validator.warps.size();
  if (validator.orientations.size() != views || validator.meanImages.size() != views ||
      validator.stdImages.size() != views)
    return false;
  writeValue<std::int32_t>(stream, validator.validatorType);
  writeValue<std::int32_t>(stream, static_cast<std::int32_t>(views));
  for (const cv::Vec3d& o : validator.orientations)
    if (!WriteMatrixBinary(stream, degrees(o).t())) return false;
  for (size_t v = 0; v < views; ++v) {
    if (!WriteMatrixBinary(stream, validator.meanImages[v].t()) ||
        !WriteMatrixBinary(stream, validator.stdImages[v].t()))
      return false;
    if (validator.validatorType == 0) {
      writeValue<double>(stream, validator.svrBiases.at(v));
      if (!WriteMatrixBinary(stream, validator.svrWeights.at(v))) return false;
    } else if (validator.validatorType == 1) {
      const auto& layers = validator.nnWeights.at(v);
      writeValue<std::int32_t>(stream, static_cast<std::int32_t>(layers.size()));
      writeValue<std::int32_t>(stream, validator.nnHiddenActivation.at(v));
      writeValue<std::int32_t>(stream, validator.nnOutputActivation.at(v));
      // Layer weights are transposed like the images above, whereas the SVR weights are written as
      // they are.
      for (const cv::Mat& w : layers)
        if (!WriteMatrixBinary(stream, w.t())) return false;
    } else if (validator.validatorType == 2) {
      const auto& kinds = validator.cnnLayerKinds.at(v);
      writeValue<std::int32_t>(stream, static_cast<std::int32_t>(kinds.size()));
      // Each kind of layer has its own list, so each needs its own position: kinds 0, 1, 0, 1, 2
      // read conv 0, pool 0, conv 1, pool 1, fc 0.
      size_t conv = 0, pool = 0, fc = 0;
      for (int kind : kinds) {
        writeValue<std::int32_t>(stream, kind);
        if (kind == 0) {
          const auto& kernels = validator.cnnConvKernels.at(v).at(conv);
          const auto& biases = validator.cnnConvBiases.at(v).at(conv);
          ++conv;
          // The two counts are all the file says about the kernel grid. The inner lists' lengths
          // are not written, so each should match the number of biases.
          writeValue<std::int32_t>(stream, static_cast<std::int32_t>(kernels.size()));
          writeValue<std::int32_t>(stream, static_cast<std::int32_t>(biases.size()));
          for (float b : biases) writeValue<float>(stream, b);
          for (const auto& perInput : kernels)
            for (const cv::Mat& k : perInput) {
              cv::Mat stored;
              // Kernels in memory are turned by 180 degrees relative to the file; flipping both
              // axes undoes that, so 1 2 / 3 4 is stored as 4 3 / 2 1.
              cv::flip(k, stored, -1);
              stored.convertTo(stored, CV_32F);
              if (!WriteMatrixBinary(stream, stored)) return false;
            }
        } else if (kind == 1) {
          writeValue<std::int32_t>(stream, validator.cnnPoolScales.at(v).at(pool++));
        } else if (kind == 2) {
          writeValue<float>(stream, validator.cnnFcBiases.at(v).at(fc));
          cv::Mat w;
          validator.cnnFcWeights.at(v).at(fc++).convertTo(w, CV_32F);
          if (!WriteMatrixBinary(stream, w)) return false;
        }
      }
    }
    if (!WritePiecewiseAffineWarp(stream, validator.warps[v])) return false;
  }
  return static_cast<bool>(stream);
}

bool WriteValidatorFile(const std::string& path, const DetectionValidator& validator) {
  return WriteModelFile(path, true,
                        [&](std::ostream& stream) { return WriteValidator(stream, validator); });
}

}  // namespace ModelWriters
