/*
 * Loads per-view face models from a binary stream and scores how well landmarks fit a grey image.
 * Loading builds a complete object on the side, checks its sizes against each view's warp, and
 * replaces the current one only on success. Scoring picks the view nearest to the head rotation,
 * warps the image onto that view's grid, normalises the masked pixels and hands them to the scorer
 * chosen by validatorType. The scorers index without bounds checks, so they depend on the checks
 * made at load. Convolution scoring also stores kernel spectra in the object, so simultaneous
 * calls on one object need outside locking.
 */
#include "LandmarkDetector/src/DetectionValidator.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_TemplateMatching.h"

namespace LandmarkDetector {
namespace {

// Marks a fit that could not be scored. It compares false with everything, itself included, so
// callers need std::isnan to detect it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns false in every case, so a reader can report a problem and fail in a single return
// statement.
bool refuseValidator(const std::string& what) {
  std::cout << "ERROR: damaged validator file: " << what << std::endl;
  return false;
}

// More than one channel is refused because the later checks compare rows and columns only, and
// element access assumes one value per cell.
bool readMatrix(std::istream& stream, cv::Mat& out, const char* name) {
  if (!LoadMatrixBinary(stream, out)) return refuseValidator(std::string("cannot read ") + name);
  if (out.channels() != 1) return refuseValidator(std::string(name) + " has more than one channel");
  return true;
}

// A stored vector of any orientation, held as a CV_64F column.
bool readColumn(std::istream& stream, cv::Mat& out, const char* name) {
  // A row or a column is accepted. An empty matrix also passes here and is left to the size checks
  // in ReadViews.
  cv::Mat raw;
  if (!readMatrix(stream, raw, name)) return false;
  if (raw.rows != 1 && raw.cols != 1 && !raw.empty())
    return refuseValidator(std::string(name) + " is not a vector");
  raw.reshape(1, static_cast<int>(raw.total())).convertTo(out, CV_64F);
  return true;
}

// Id 0 is the logistic function, 1 a scaled tanh, and any other id leaves x unchanged. For x = 0
// they give 0.5, 0 and 0.
double activation(double x, int id) {
  switch (id) {
    case 0:
      return 1.0 / (1.0 + std::exp(-x));
    case 1:
      return 1.7159 * std::tanh(0.6666666666666666 * x);
    default:
      return x;
  }
}

// A very negative x makes exp overflow to infinity, which still yields 0 and not NaN.
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The maps a view's network produces from its H x W input, layer by layer; false (with a
// message) when a layer cannot take what the previous one gives.
bool checkNetworkShapes(const DetectionValidator& v, size_t view, cv::Size input) {
  // Only sizes are tracked, starting from one map of the warp's grid. The arithmetic here must
  // stay in step with ScoreCNN, which allocates and indexes by the same formulas.
  std::vector<cv::Size> maps{input};
  // Each kind of layer keeps its data in its own vector, so a separate counter per kind finds the
  // next entry while cnnLayerKinds gives the overall order.
  size_t conv = 0, pool = 0, fc = 0;
  for (int kind : v.cnnLayerKinds[view]) {
    if (kind == 0) {
      // Kernels are indexed by input map first, then by output map, so the outer size is the
      // number of maps the layer takes.
      const auto& kernels = v.cnnConvKernels[view][conv++];
      if (kernels.size() != maps.size())
        return refuseValidator("a convolution layer expects another number of input maps");
      // Taking the first kernel is valid because readNetwork refuses a layer with fewer than one
      // input or one kernel.
      const cv::Size k = kernels[0][0].size();
      for (const auto& perInput : kernels)
        for (const cv::Mat& kernel : perInput)
          if (kernel.size() != k)
            return refuseValidator("the kernels of a convolution layer differ in size");
      for (const cv::Size& m : maps)
        if (k.width > m.width || k.height > m.height || k.area() == 0)
          return refuseValidator("a convolution kernel is larger than its input map");
      // Only positions where the kernel fits entirely are kept: a 10 x 10 map and a 3 x 3 kernel
      // give 8 x 8.
      maps.assign(kernels[0].size(),
                  cv::Size(maps[0].width - k.width + 1, maps[0].height - k.height + 1));
    } else if (kind == 1) {
      const int s = v.cnnPoolScales[view][pool++];
      for (cv::Size& m : maps) {
        if (m.width < 2 || m.height < 2)
          return refuseValidator("a subsampling layer gets a map below 2 x 2");
        // This is (size - 1) / s rounded up, which keeps the 2 x 2 block at each step inside the
        // map. Width 8 with s = 3 gives (7 + 2) / 3 = 3 columns, starting at 0, 3 and 6, and the
        // last block reads columns 6 and 7.
        m = cv::Size((m.width - 1 + s - 1) / s, (m.height - 1 + s - 1) / s);
      }
    } else if (kind == 2) {
      const cv::Mat& w = v.cnnFcWeights[view][fc++];
      int64_t inputs = 0;
      for (const cv::Size& m : maps) inputs += static_cast<int64_t>(m.area());
      // Weights hold one row per output and one column per input value, so four 5 x 5 maps need
      // 100 columns.
      if (inputs == 0 || w.cols != inputs || w.rows < 1)
        return refuseValidator("a fully connected layer's weights do not fit its input");
      maps.assign(1, cv::Size(w.rows, 1));
    }
  }
  if (maps.empty() || maps[0].area() == 0) return refuseValidator("the network produces no output");
  return true;
}

bool readNetwork(std::istream& stream, DetectionValidator& v) {
  std::int32_t layers = 0;
  if (!ReadBinaryValue(stream, layers) || layers < 0)
    return refuseValidator("bad network layer count");
  // One entry is added to every vector for each view, even if the network has no layer of that
  // kind, so that a view index means the same view in all of them.
  auto& kernels = v.cnnConvKernels.emplace_back();
  auto& spectra = v.cnnConvKernelSpectra.emplace_back();
  auto& convBiases = v.cnnConvBiases.emplace_back();
  auto& poolScales = v.cnnPoolScales.emplace_back();
  auto& fcWeights = v.cnnFcWeights.emplace_back();
  auto& fcBiases = v.cnnFcBiases.emplace_back();
  auto& kinds = v.cnnLayerKinds.emplace_back();
  for (int layer = 0; layer < layers; ++layer) {
    std::int32_t kind = 0;
    if (!ReadBinaryValue(stream, kind)) return refuseValidator("the network ends early");
    kinds.push_back(kind);
    if (kind == 0) {
      std::int32_t inputs = 0, count = 0;
      if (!ReadBinaryValue(stream, inputs) || !ReadBinaryValue(stream, count) || inputs < 1 ||
          count < 1)
        return refuseValidator("bad convolution layer size");
      auto& biases = convBiases.emplace_back();
      // The stream holds all biases of the layer before its kernels, one bias per output map.
      for (int k = 0; k < count; ++k) {
        float b = 0;
        if (!ReadBinaryValue(stream, b)) return refuseValidator("the convolution biases end early");
        biases.push_back(b);
      }
      auto& layerKernels = kernels.emplace_back();
      auto& layerSpectra = spectra.emplace_back();
      for (int i = 0; i < inputs; ++i) {
        auto& perInput = layerKernels.emplace_back();
        for (int k = 0; k < count; ++k) {
          cv::Mat raw;
          if (!readMatrix(stream, raw, "a convolution kernel")) return false;
          cv::Mat kernel;
          raw.convertTo(kernel, CV_32F);
          // Stored as a convolution kernel; correlating with its flip convolves.
          cv::flip(kernel, kernel, -1);
          perInput.push_back(kernel);
        }
        // An empty matrix marks a spectrum not computed yet. ScoreCNN fills the slot on first use.
        layerSpectra.emplace_back(count, std::pair<int, cv::Mat>(0, cv::Mat()));
      }
    } else if (kind == 1) {
      std::int32_t step = 0;
      if (!ReadBinaryValue(stream, step) || step < 1)
        return refuseValidator("bad subsampling step");
      poolScales.push_back(step);
    } else if (kind == 2) {
      float bias = 0;
      cv::Mat raw;
      if (!ReadBinaryValue(stream, bias)) return refuseValidator("the network ends early");
      if (!readMatrix(stream, raw, "fully connected weights")) return false;
      cv::Mat weights;
      raw.convertTo(weights, CV_32F);
      fcBiases.push_back(bias);
      fcWeights.push_back(weights);
    }
  }
  return true;
}

}  // namespace

DetectionValidator::DetectionValidator(const DetectionValidator& other)
    : validatorType(other.validatorType),
      orientations(other.orientations),
      warps(other.warps),
      svrBiases(other.svrBiases),
      nnHiddenActivation(other.nnHiddenActivation),
      nnOutputActivation(other.nnOutputActivation),
      cnnConvBiases(other.cnnConvBiases),
      cnnPoolScales(other.cnnPoolScales),
      cnnFcBiases(other.cnnFcBiases),
      cnnLayerKinds(other.cnnLayerKinds),
      saidCannotValidate(other.saidCannotValidate) {
  // Copying a cv::Mat shares its pixels, so the matrices are cloned here instead of being copied
  // in the initialiser list. Otherwise a change through one validator would show in the other.
  auto cloneAll = [](const std::vector<cv::Mat>& in) {
    std::vector<cv::Mat> out;
    out.reserve(in.size());
    for (const cv::Mat& m : in) out.push_back(m.clone());
    return out;
  };
  svrWeights = cloneAll(other.svrWeights);
  meanImages = cloneAll(other.meanImages);
  stdImages = cloneAll(other.stdImages);
  for (const auto& view : other.nnWeights) nnWeights.push_back(cloneAll(view));
  for (const auto& view : other.cnnFcWeights) cnnFcWeights.push_back(cloneAll(view));
  for (const auto& view : other.cnnConvKernels) {
    auto& v = cnnConvKernels.emplace_back();
    for (const auto& layer : view) {
      auto& l = v.emplace_back();
      for (const auto& input : layer) l.push_back(cloneAll(input));
    }
  }
  for (const auto& view : other.cnnConvKernelSpectra) {
    auto& v = cnnConvKernelSpectra.emplace_back();
    for (const auto& layer : view) {
      auto& l = v.emplace_back();
      for (const auto& input : layer) {
        auto& in = l.emplace_back();
        for (const auto& slot : input) in.emplace_back(slot.first, slot.second.clone());
      }
    }
  }
}

DetectionValidator& DetectionValidator::operator=(const DetectionValidator& other) {
  // The temporary has to select the move assignment; without one this line would call itself
  // endlessly. The copy is complete before the current object changes.
  if (this != &other) *this = DetectionValidator(other);
  return *this;
}

bool DetectionValidator::Read(const std::string& path) {
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) {
    std::cout << "WARNING: Can't find the Face checker location" << std::endl;
    return false;
  }
  return Read(stream);
}

bool DetectionValidator::Read(std::istream& stream) {
  // OpenCV throws on impossible shapes or sizes, which a damaged stream can cause. Such an
  // exception becomes an ordinary failed read, with the previous model still in place.
  try {
    return ReadViews(stream);
  } catch (const cv::Exception& e) {
    return refuseValidator(e.what());
  }
}

bool DetectionValidator::ReadViews(std::istream& stream) {
  // Everything is read into this local object, so an early return leaves the current model
  // untouched.
  DetectionValidator v;
  std::int32_t views = 0;
  if (!ReadBinaryValue(stream, v.validatorType) || !ReadBinaryValue(stream, views) || views < 0)
    return refuseValidator("bad header");
  // The orientations of all views come first in the stream, ahead of the per-view data, hence two
  // loops.
  for (int i = 0; i < views; ++i) {
    cv::Mat orientation;
    if (!readColumn(stream, orientation, "a view orientation")) return false;
    if (orientation.rows != 3)
      return refuseValidator("a view orientation does not hold three angles");
    cv::Vec3d radians;
    // Stored degrees become radians, 90 turning into about 1.5708, so the rotation given to
    // NearestView must be in radians too.
    for (int k = 0; k < 3; ++k) radians[k] = orientation.at<double>(k) * M_PI * (1.0 / 180.0);
    v.orientations.push_back(radians);
  }
  for (int i = 0; i < views; ++i) {
    cv::Mat mean, deviation;
    if (!readColumn(stream, mean, "a mean image") ||
        !readColumn(stream, deviation, "a deviation image"))
      return false;
    v.meanImages.push_back(mean);
    v.stdImages.push_back(deviation);
    if (v.validatorType == 0) {
      double bias = 0;
      cv::Mat weights;
      if (!ReadBinaryValue(stream, bias)) return refuseValidator("the SVR bias is missing");
      if (!readColumn(stream, weights, "SVR weights")) return false;
      v.svrBiases.push_back(bias);
      // Turned into a row to match the transposed face vector in ScoreSVR, as dot needs equal
      // shapes.
      v.svrWeights.push_back(weights.reshape(1, 1));
    } else if (v.validatorType == 1) {
      std::int32_t layers = 0, hidden = 0, output = 0;
      if (!ReadBinaryValue(stream, layers) || !ReadBinaryValue(stream, hidden) ||
          !ReadBinaryValue(stream, output) || layers < 0)
        return refuseValidator("bad network header");
      v.nnHiddenActivation.push_back(hidden);
      v.nnOutputActivation.push_back(output);
      auto& weights = v.nnWeights.emplace_back();
      for (int l = 0; l < layers; ++l) {
        cv::Mat raw;
        if (!readMatrix(stream, raw, "network weights")) return false;
        cv::Mat held;
        // Transposed so that a row vector can be multiplied from the left in ScoreNeuralNet. An
        // empty matrix stays empty and fails the row check below.
        if (!raw.empty()) cv::Mat(raw.t()).convertTo(held, CV_64F);
        weights.push_back(held);
      }
    } else if (v.validatorType == 2) {
      if (!readNetwork(stream, v)) return false;
    }
    PiecewiseAffineWarp warp;
    if (!warp.Read(stream)) return refuseValidator("a view's warp cannot be read");

    // The scorer's sizes must agree with the view's grid; nothing would stop an indexing
    // past them later.
    const int pixels = warp.numPixels;
    if (pixels < 1) return refuseValidator("a view's warp covers no pixels");
    if (mean.rows != pixels || deviation.rows != pixels)
      return refuseValidator("the mean or deviation image does not match the warp's pixel count");
    if (v.validatorType == 0 && v.svrWeights.back().cols != pixels)
      return refuseValidator("the SVR weights do not match the warp's pixel count");
    if (v.validatorType == 1) {
      // The extra row holds the bias weights. With 100 pixels the first layer needs 101 rows; if
      // it has 20 columns, the next one needs 21 rows.
      int inputs = pixels;
      for (const cv::Mat& w : v.nnWeights.back()) {
        if (w.rows != inputs + 1 || w.cols < 1)
          return refuseValidator("a network layer does not fit its input");
        inputs = w.cols;
      }
    }
    // readNetwork has just appended this view's network, so it is the last entry.
    if (v.validatorType == 2 &&
        !checkNetworkShapes(v, v.cnnLayerKinds.size() - 1, warp.pixelMask.size()))
      return false;
    v.warps.push_back(std::move(warp));
  }
  *this = std::move(v);
  return true;
}

// Uses the Euclidean distance between the angle triples. A tie keeps the earlier view, and a NaN
// rotation, which never compares as smaller, ends at view 0.
int DetectionValidator::NearestView(const cv::Vec3d& rotation) const {
  int best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < orientations.size(); ++i) {
    const double d = cv::norm(orientations[i] - rotation);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

double DetectionValidator::ScoreFit(const cv::Vec3d& rotation, const cv::Mat& image,
                                    const cv::Mat& landmarks) {
  if (warps.empty()) {
    // The warning is printed once, so that scoring frame after frame does not flood the output.
    if (!saidCannotValidate) {
      std::cout << "WARNING: no face validator is loaded, fits cannot be validated" << std::endl;
      saidCannotValidate = true;
    }
    return kNaN;
  }
  if (image.empty() || image.channels() != 1) return kNaN;
  const int view = NearestView(rotation);
  cv::Mat grey, warped;
  try {
    // The scorers read the warped face as double, so the image is converted before warping.
    image.convertTo(grey, CV_64F);
  } catch (const cv::Exception&) {
    return kNaN;
  }
  if (!warps[view].Warp(grey, warped, landmarks)) return kNaN;
  try {
    switch (validatorType) {
      case 0:
        return ScoreSVR(warped, view);
      case 1:
        return ScoreNeuralNet(warped, view);
      case 2:
        return ScoreCNN(warped, view);
      default:
        // Other types load with just their images and warp, and score 0 rather than NaN.
        return 0.0;
    }
  } catch (const cv::Exception&) {
    return kNaN;
  }
}

cv::Mat DetectionValidator::FaceVectorFromWarp(const cv::Mat& warped, int view) const {
  // Pixels are gathered column by column, an order the stored mean, deviation and weights must
  // share. The mask's non-zero count has to equal numPixels, which sizes the vector.
  const cv::Mat& mask = warps[view].pixelMask;
  cv::Mat vector(warps[view].numPixels, 1, CV_64F);
  double* out = vector.ptr<double>();
  int k = 0;
  for (int c = 0; c < mask.cols; ++c)
    for (int r = 0; r < mask.rows; ++r)
      if (mask.at<uchar>(r, c) != 0) out[k++] = warped.at<double>(r, c);

  // Two passes, so that a face of equal pixels has a deviation of exactly 0.
  double mean = 0;
  for (int i = 0; i < k; ++i) mean += out[i];
  mean /= k;
  double squares = 0;
  for (int i = 0; i < k; ++i) squares += (out[i] - mean) * (out[i] - mean);
  const double deviation = std::sqrt(squares / k);
  // A flat face would give 0 / 0; dividing by 1 makes it all zeros instead. Pixels 10, 20, 30 have
  // mean 20 and deviation about 8.165, giving about -1.225, 0 and 1.225.
  const double d = deviation == 0 ? 1.0 : deviation;
  for (int i = 0; i < k; ++i) out[i] = (out[i] - mean) / d;
  // After the face's own brightness and contrast are removed, each pixel is standardised by the
  // view's stored mean and deviation for that position.
  cv::divide(vector - meanImages[view], stdImages[view], vector);
  return vector;
}

double DetectionValidator::ScoreSVR(const cv::Mat& warped, int view) const {
  const cv::Mat face = FaceVectorFromWarp(warped, view);
  return svrWeights[view].dot(face.t()) + svrBiases[view];
}

double DetectionValidator::ScoreNeuralNet(const cv::Mat& warped, int view) const {
  cv::Mat r = FaceVectorFromWarp(warped, view).t();
  const auto& layers = nnWeights[view];
  for (size_t l = 0; l < layers.size(); ++l) {
    // A leading 1 picks up the bias row of the weights: a 1 x 100 input becomes 1 x 101, and a 101
    // x 20 layer yields 1 x 20.
    cv::Mat withBias(1, r.cols + 1, CV_64F);
    withBias.at<double>(0) = 1.0;
    r.copyTo(withBias.colRange(1, r.cols + 1));
    r = withBias * layers[l];
    const int id = l + 1 == layers.size() ? nnOutputActivation[view] : nnHiddenActivation[view];
    for (int c = 0; c < r.cols; ++c) r.at<double>(0, c) = activation(r.at<double>(0, c), id);
  }
  // Maps an output of 0, 0.5 or 1 to -1, 0 or 1. Only the first output counts.
  return (r.at<double>(0, 0) - 0.5) * 2;
}

double DetectionValidator::ScoreCNN(const cv::Mat& warped, int view) {
  const cv::Mat face = FaceVectorFromWarp(warped, view);
  const cv::Mat& mask = warps[view].pixelMask;
  cv::Mat input(mask.size(), CV_32F, cv::Scalar(0));
  // Puts the vector back on the grid in the same column-by-column order as FaceVectorFromWarp;
  // another order would scramble the face. Pixels outside the mask stay 0.
  int k = 0;
  for (int c = 0; c < mask.cols; ++c)
    for (int r = 0; r < mask.rows; ++r)
      if (mask.at<uchar>(r, c) != 0)
        input.at<float>(r, c) = static_cast<float>(face.at<double>(k++));

  std::vector<cv::Mat> maps{input};
  size_t conv = 0, pool = 0, fc = 0;
  for (int kind : cnnLayerKinds[view]) {
    if (kind == 0) {
      const auto& kernels = cnnConvKernels[view][conv];
      auto& spectra = cnnConvKernelSpectra[view][conv];
      const auto& biases = cnnConvBiases[view][conv];
      ++conv;
      std::vector<cv::Mat> outputs(kernels[0].size());
      for (size_t i = 0; i < maps.size(); ++i) {
        // Kept across the kernels of one input map and started empty for the next, as they belong
        // to that map.
        cv::Mat imageSpectrum, integral, squared;
        for (size_t kernel = 0; kernel < kernels[i].size(); ++kernel) {
          auto& slot = spectra[i][kernel];
          TemplateSpectra cache;
          // The stored spectrum is lent to the call through a temporary cache. If the slot was
          // empty and the call added an entry, it is saved below for later fits.
          if (!slot.second.empty()) cache.emplace(slot.first, slot.second);
          cv::Mat correlation;
          if (!MatchTemplateCached(maps[i], imageSpectrum, integral, squared, kernels[i][kernel],
                                   cache, correlation, cv::TM_CCORR))
            return kNaN;
          if (slot.second.empty() && !cache.empty()) slot = *cache.begin();
          // The outputs start as empty matrices, so the first input map sets the sum and later
          // ones add to it.
          if (i == 0)
            outputs[kernel] = correlation;
          else
            outputs[kernel] += correlation;
        }
      }
      // The bias goes in once, after all input maps are summed; inside the loop above it would be
      // counted once per input.
      for (size_t kernel = 0; kernel < outputs.size(); ++kernel)
        for (int r = 0; r < outputs[kernel].rows; ++r) {
          float* row = outputs[kernel].ptr<float>(r);
          for (int c = 0; c < outputs[kernel].cols; ++c) row[c] = sigmoid(row[c] + biases[kernel]);
        }
      maps = std::move(outputs);
    } else if (kind == 1) {
      const int s = cnnPoolScales[view][pool++];
      const float scale = 1.0f / static_cast<float>(s);
      for (cv::Mat& m : maps) {
        cv::Mat out((m.rows - 1 + s - 1) / s, (m.cols - 1 + s - 1) / s, CV_32F);
        for (int r = 0; r < out.rows; ++r)
          for (int c = 0; c < out.cols; ++c) {
            const int y = r * s;
            const int x = c * s;
            // Each of the four pixels ends up weighted by 1 / (s * s), which is their mean when s
            // is 2.
            const float top = m.at<float>(y, x) * scale + m.at<float>(y, x + 1) * scale;
            const float bottom = m.at<float>(y + 1, x) * scale + m.at<float>(y + 1, x + 1) * scale;
            out.at<float>(r, c) = top * scale + bottom * scale;
          }
        m = out;
      }
    } else if (kind == 2) {
      const cv::Mat& weights = cnnFcWeights[view][fc];
      const float bias = cnnFcBiases[view][fc];
      ++fc;
      cv::Mat row(1, weights.cols, CV_32F);
      int n = 0;
      // Flattens map after map, column by column; the weight columns must follow this order.
      for (const cv::Mat& m : maps)
        for (int c = 0; c < m.cols; ++c)
          for (int r = 0; r < m.rows; ++r) row.at<float>(0, n++) = m.at<float>(r, c);
      // The weights are stored as outputs by inputs, so they are transposed for a row input. One
      // bias serves all outputs.
      cv::Mat out = row * weights.t();
      for (int c = 0; c < out.cols; ++c) out.at<float>(0, c) = sigmoid(out.at<float>(0, c) + bias);
      maps.assign(1, out);
    }
  }
  // As in ScoreNeuralNet, the first output is rescaled; after a sigmoid layer the score lies
  // between -1 and 1.
  return (static_cast<double>(maps[0].at<float>(0, 0)) - 0.5) * 2;
}

}  // namespace LandmarkDetector
