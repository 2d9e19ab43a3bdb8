// Fitting a CLNFModel to an image: the coarse-to-fine walk over the patch scales and the
// regularised landmark mean-shift that climbs each scale's response maps.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_DoubleSums.h"

namespace LandmarkDetector {

namespace {

// Likelihood given to a landmark that took no part in the last optimisation.
constexpr double kNoLikelihood = -100000000.0;

// checkRange without bounds rejects NaN and infinity, so a diverged fit is caught before its
// values feed the next scale.
bool AllFinite(const cv::Vec6d& pose, const cv::Mat_<double>& shape) {
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(pose[i])) return false;
  }
  return cv::checkRange(shape);
}

// Kernel values exp(a * distance^2) from every 0.1-pixel position of a w x w window to
// every pixel of that window: row xi * N + yi for position (0.1 xi, 0.1 yi), column
// ii * w + jj for pixel (row ii, column jj).
cv::Mat_<float> BuildKernelTable(int w, float a) {
  const float step = 0.1f;
  // A window of 11 has 110 positions per axis, so the table has 12100 rows of 121 values, about
  // 5.9 MB. That is why callers keep it instead of rebuilding it.
  const int n = static_cast<int>(static_cast<float>(w) / step);
  cv::Mat_<float> table(n * n, w * w);
  for (int xi = 0; xi < n; ++xi) {
    const float x = static_cast<float>(xi) * step;
    for (int yi = 0; yi < n; ++yi) {
      const float y = static_cast<float>(yi) * step;
      float* row = table[xi * n + yi];
      for (int ii = 0; ii < w; ++ii) {
        // y is measured against the pixel's row and x against its column. Swapping them would
        // transpose the kernel relative to the response maps.
        const float dy = (y - static_cast<float>(ii)) * (y - static_cast<float>(ii));
        for (int jj = 0; jj < w; ++jj) {
          const float dx = (x - static_cast<float>(jj)) * (x - static_cast<float>(jj));
          row[ii * w + jj] = std::exp(a * (dy + dx));
        }
      }
    }
  }
  return table;
}

}  // namespace

bool CLNFModel::VisibleAt(int scale, int view, int landmark) const {
  return patchExperts.IsVisible(scale, view, landmark);
}

int CLNFModel::VisibleCount(int scale, int view) const {
  int visible = 0;
  for (int i = 0; i < NumberOfLandmarks(); ++i) visible += VisibleAt(scale, view, i) ? 1 : 0;
  return visible;
}

// Gives landmark i the same weight in its x row i and its y row i + n: with 68 landmarks, landmark
// 3 fills diagonal entries 3 and 71. A factor of 0 or less weighs all landmarks equally.
void CLNFModel::BuildWeightMatrix(cv::Mat_<float>& weights, int scale, int view,
                                  const DetectorParameters& params) const {
  const int n = NumberOfLandmarks();
  if (params.weightFactor <= 0) {
    weights = cv::Mat_<float>::eye(2 * n, 2 * n);
    return;
  }
  weights = cv::Mat_<float>::zeros(2 * n, 2 * n);
  for (int i = 0; i < n; ++i) {
    const float weight = static_cast<float>(patchExperts.Confidence(scale, view, i));
    weights(i, i) += weight;
    weights(i + n, i + n) += weight;
  }
  weights *= params.weightFactor;
}

// Computes how far each landmark should move, in response pixels, towards the kernel-weighted
// centre of its response map. Results are stored as all x shifts, then all y shifts, and the
// offsets in dxs and dys are left unchanged.
void CLNFModel::MeanShiftWithKDE(cv::Mat_<float>& meanShifts, const std::vector<cv::Mat>& responses,
                                 const cv::Mat_<float>& dxs, const cv::Mat_<float>& dys,
                                 int windowSize, int scale, int view,
                                 std::map<int, cv::Mat_<float>>& cache, float a) const {
  const int n = dxs.rows;
  const int w = windowSize;
  auto found = cache.find(w);
  if (found == cache.end()) found = cache.emplace(w, BuildKernelTable(w, a)).first;
  const cv::Mat_<float>& table = found->second;
  // Must equal the positions per axis used when the table was built, or the row numbers below
  // would point at other positions.
  const int steps = static_cast<int>(static_cast<float>(w) / 0.1f + 0.5f);
  // The last tabulated position: 10.9 for a window of 11.
  const float highest = static_cast<float>(w) - 0.1f;

  meanShifts.create(2 * n, 1);
  // The landmarks that take part, with their kernel rows.
  struct Taking {
    int landmark;
    float x, y;
    const float* kernel;
    const cv::Mat* response;
  };
  std::vector<Taking> taking;
  taking.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // Zero is the result for any landmark skipped below, so it exerts no pull.
    meanShifts(i) = 0.0f;
    meanShifts(i + n) = 0.0f;
    if (!VisibleAt(scale, view, i)) continue;
    const cv::Mat& response = responses[i];
    // A map of another size or type can't be read with this window's indices; an empty one is
    // skipped here too.
    if (response.rows != w || response.cols != w || response.type() != CV_32F) continue;

    float x = dxs(i);
    float y = dys(i);
    // Written as a negation so that NaN also becomes 0 instead of reaching the index.
    if (!(x > 0)) x = 0;
    if (x > highest) x = highest;
    if (!(y > 0)) y = 0;
    if (y > highest) y = highest;
    // Adding 0.5 rounds to the nearest tenth: x = 5.26 gives step 53. With y = 2.0 and 110 steps
    // the row is 53 * 110 + 20 = 5850.
    const int row = static_cast<int>(x / 0.1f + 0.5f) * steps + static_cast<int>(y / 0.1f + 0.5f);
    // The kernel pointer refers into the cached table, which must not change until the sums are
    // done. x and y are kept clamped but unrounded.
    taking.push_back({i, x, y, table[row], &response});
  }

  // Each landmark's sums run in window order, one after the other as the float additions
  // require; four landmarks go side by side so that their chains of additions overlap.
  constexpr int kTogether = 4;
  for (size_t first = 0; first < taking.size(); first += kTogether) {
    // Ten landmarks make groups of 4, 4 and 2.
    const int count = static_cast<int>(std::min<size_t>(kTogether, taking.size() - first));
    float sum[kTogether] = {};
    float sumX[kTogether] = {};
    float sumY[kTogether] = {};
    if (count == kTogether) {
      for (int ii = 0; ii < w; ++ii) {
        const float* values[kTogether];
        for (int t = 0; t < kTogether; ++t) values[t] = taking[first + t].response->ptr<float>(ii);
        for (int jj = 0; jj < w; ++jj) {
          for (int t = 0; t < kTogether; ++t) {
            const float weighted = taking[first + t].kernel[ii * w + jj] * values[t][jj];
            sum[t] += weighted;
            sumX[t] += weighted * static_cast<float>(jj);
            sumY[t] += weighted * static_cast<float>(ii);
          }
        }
      }
    } else {
      // Landmarks left over from the groups of four run singly, with the additions in the same
      // order, so a result doesn't depend on the group a landmark fell into.
      for (int t = 0; t < count; ++t) {
        const float* kernel = taking[first + t].kernel;
        for (int ii = 0; ii < w; ++ii) {
          const float* values = taking[first + t].response->ptr<float>(ii);
          for (int jj = 0; jj < w; ++jj) {
            const float weighted = kernel[ii * w + jj] * values[jj];
            sum[t] += weighted;
            sumX[t] += weighted * static_cast<float>(jj);
            sumY[t] += weighted * static_cast<float>(ii);
          }
        }
      }
    }
    for (int t = 0; t < count; ++t) {
      // A window without any response gives no direction to move in.
      if (sum[t] == 0.0f || !std::isfinite(sum[t])) continue;
      // The shift is the weighted mean position minus the current one: with sum 2, sumX 12 and x =
      // 5, it is 12 / 2 - 5 = 1.
      const Taking& landmark = taking[first + t];
      meanShifts(landmark.landmark) = sumX[t] / sum[t] - landmark.x;
      meanShifts(landmark.landmark + n) = sumY[t] / sum[t] - landmark.y;
    }
  }
}

namespace {

// The regularisation of one run: regFactor over each shape mode's eigenvalue on the diagonal,
// pulling the modes towards the mean shape; nothing on the pose, and only the pose for a rigid run.
cv::Mat_<float> ShapePrior(const cv::Mat_<double>& eigenvalues, int modes, bool rigid,
                           double regFactor) {
  // The six pose unknowns come first and the modes follow from index 6, the layout the Jacobian
  // and the update share.
  const int unknowns = rigid ? 6 : 6 + modes;
  cv::Mat_<float> prior = cv::Mat_<float>::zeros(unknowns, unknowns);
  if (!rigid) {
    // A regFactor of 25 over an eigenvalue of 50 gives 0.5. Modes with little variance get a
    // larger value and so are held closer to the mean shape.
    for (int k = 0; k < modes; ++k)
      prior(6 + k, 6 + k) = static_cast<float>(regFactor / eigenvalues(k));
  }
  return prior;
}

// Where each landmark sits in its response window, from where the responses were computed,
// in the responses' frame: (dxs(i), dys(i)) for landmark i.
void WindowOffsets(const cv::Mat_<double>& landmarks, const RlmsRun& run, cv::Mat_<float>& dxs,
                   cv::Mat_<float>& dys) {
  const int n = dxs.rows;
  // Windows have an odd side: the centre is a whole pixel.
  const int centre = (run.windowSize - 1) / 2;
  // An unmoved landmark sits at the centre: (5, 5) in a window of 11. If it moves 4 image pixels
  // in x and the transform halves lengths, dx becomes 5 + 2 = 7.
  const float halfWindow = static_cast<float>(centre);
  const cv::Mat_<double>& base = run.baseLandmarks;
  for (int i = 0; i < n; ++i) {
    const cv::Vec2d offset =
        run.imageToReference * cv::Vec2d(landmarks(i) - base(i), landmarks(i + n) - base(i + n));
    dxs(i) = static_cast<float>(offset[0]) + halfWindow;
    dys(i) = static_cast<float>(offset[1]) + halfWindow;
  }
}

// The regularised normal equations of a run, J^T W J + R and J^T W v - R p over the visible
// landmarks' rows (a landmark the view does not see neither pulls nor weighs), summed in double
// as the matrix products sum floats, handed to the solve in float.
class NormalEquations {
 public:
  // weights: the diagonal of the weight matrix, one per row of the Jacobian (only it weighs);
  // visible: one flag per landmark.
  NormalEquations(std::vector<float> weights, std::vector<char> visible, cv::Mat_<float> prior)
      : weights_(std::move(weights)),
        visible_(std::move(visible)),
        prior_(std::move(prior)),
        unknowns_(prior_.rows),
        rows_(static_cast<int>(weights_.size())),
        transposed_(unknowns_, rows_),
        weightedTranspose_(unknowns_, rows_),
        rhs_(unknowns_, 1),
        hessian_(unknowns_, unknowns_) {
    // Stays true only if every weight is exactly 1; the weighted and plain transposes then hold
    // the same values.
    for (const float weight : weights_) unitWeights_ = unitWeights_ && weight == 1.0f;
  }

  // The step from the parameters whose Jacobian is given (`local` their shape modes), the mean
  // shifts of unseen landmarks cleared; false when the system is singular or the step not
  // finite: the parameters reached so far then stand rather than turning into NaN.
  bool Step(const cv::Mat_<float>& jacobian, cv::Mat_<float>& meanShifts,
            const cv::Mat_<float>& local, cv::Mat_<float>& update) {
    // The first half of the rows belongs to x and the second to y, so rows k and k - n refer to
    // one landmark and share its visibility flag.
    const int n = rows_ / 2;
    for (int k = 0; k < rows_; ++k) {
      const bool visible = visible_[k < n ? k : k - n] != 0;
      // Clears the caller's vector, not a copy. With the Jacobian row zeroed as well, the landmark
      // adds nothing to either side of the equations.
      if (!visible) meanShifts(k) = 0.0f;
      const float* row = jacobian[k];
      for (int u = 0; u < unknowns_; ++u) {
        const float value = visible ? row[u] : 0.0f;
        transposed_(u, k) = value;
        weightedTranspose_(u, k) = value * weights_[k];
      }
    }
    // The dot product walks the shifts through a plain pointer, so meanShifts must be one
    // continuous column.
    for (int u = 0; u < unknowns_; ++u)
      rhs_(u) = static_cast<float>(DotInDouble(weightedTranspose_[u], meanShifts[0], rows_));
    // The prior pulls the modes towards the mean shape.
    for (int k = 0; k < unknowns_ - 6; ++k)
      rhs_(6 + k) -= static_cast<float>(static_cast<double>(prior_(6 + k, 6 + k)) *
                                        static_cast<double>(local(k)));
    // The prior is added to the products before solving. As it is zero for the pose, those six
    // unknowns depend on the visible landmarks alone.
    RowProductsInDouble(weightedTranspose_, transposed_, unitWeights_, products_);
    for (int u = 0; u < unknowns_; ++u)
      for (int v = 0; v < unknowns_; ++v)
        hessian_(u, v) = static_cast<float>(products_(u, v) + prior_(u, v));
    // Cholesky needs a positive definite matrix; solve returns false otherwise, and the range
    // check is then not reached.
    return cv::solve(hessian_, rhs_, update, cv::DECOMP_CHOLESKY) && cv::checkRange(update);
  }

 private:
  // Declaration order matters: unknowns_ and rows_ are taken from prior_ and weights_, which must
  // therefore be initialised before them.
  std::vector<float> weights_;
  std::vector<char> visible_;
  cv::Mat_<float> prior_;
  int unknowns_, rows_;
  bool unitWeights_ = true;
  // The Jacobian transposed, plain and with each of its columns weighted: the normal equations
  // are row-by-row sums over these.
  cv::Mat_<float> transposed_, weightedTranspose_;
  cv::Mat_<double> products_;
  cv::Mat_<float> rhs_, hessian_;
};

}  // namespace

// Each iteration projects the shape, finds the mean shifts at the landmarks' window offsets, turns
// them into a parameter step and clamps the result. The response maps stay fixed throughout, so
// only the offsets into them change. Results are written once, after the loop.
double CLNFModel::OptimiseRLMS(const RlmsRun& run, const std::vector<cv::Mat>& responses,
                               const DetectorParameters& params, cv::Vec6d& pose,
                               cv::Mat_<double>& shape, cv::Mat_<double>& likelihoods) {
  const int n = NumberOfLandmarks();
  const bool rigid = run.parameters == RlmsParameters::Rigid;
  cv::Vec6d global = run.basePose;
  cv::Mat_<float> local;
  run.baseShape.convertTo(local, CV_32F);
  NormalEquations equations(
      RowWeights(run, params), VisibleLandmarks(run),
      ShapePrior(shapeModel.eigenValues, NumberOfModes(), rigid, params.regFactor));

  cv::Mat_<float> meanShifts = cv::Mat_<float>::zeros(2 * n, 1);
  cv::Mat_<float> dxs = cv::Mat_<float>::zeros(n, 1);
  cv::Mat_<float> dys = cv::Mat_<float>::zeros(n, 1);
  // The factor of the squared distance in the Gaussian: a sigma of 1.5 gives -0.5 / 2.25, about
  // -0.222. Sigma must not be 0.
  const float a = static_cast<float>(-0.5 / (params.sigma * params.sigma));
  cv::Mat_<double> landmarks, previous, localDouble, shape3D;
  cv::Mat_<float> jacobian, update;
  bool offsetsComputed = false;
  for (int iteration = 0; iteration < params.iterations; ++iteration) {
    // The iterations hold the modes in float, while the shape model takes doubles here, hence the
    // conversion in each round.
    local.convertTo(localDouble, CV_64F);
    shapeModel.Shape3D(shape3D, localDouble);
    PDM::ProjectShape3D(shape3D, global, landmarks);
    // The norm covers all coordinates together, so the run ends once the whole shape moved by less
    // than 0.01 pixel. The first iteration has nothing to compare with.
    if (iteration > 0 && cv::norm(landmarks, previous) < 0.01) break;
    landmarks.copyTo(previous);
    // A rigid run leaves the mode columns out, which keeps the Jacobian as wide as the prior built
    // for it.
    shapeModel.JacobianAt(shape3D, global, !rigid, jacobian);
    WindowOffsets(landmarks, run, dxs, dys);
    offsetsComputed = true;
    MeanShiftWithKDE(meanShifts, responses, dxs, dys, run.windowSize, run.scale, run.view, kdeCache,
                     a);
    // From the responses' frame back into the image's.
    for (int i = 0; i < n; ++i) {
      // Landmarks and Jacobian are in image pixels, so the shifts must be too before the step is
      // solved.
      const cv::Vec2f shift = run.referenceToImage * cv::Vec2f(meanShifts(i), meanShifts(i + n));
      meanShifts(i) = shift[0];
      meanShifts(i + n) = shift[1];
    }
    if (!equations.Step(jacobian, meanShifts, local, update)) break;
    // The step is applied before clamping, so the next projection starts from parameters within
    // the allowed range.
    shapeModel.ApplyUpdate(update, local, global);
    shapeModel.ClampParameters(local, global, params);
  }

  pose = global;
  local.convertTo(shape, CV_64F);
  if (!run.measureLikelihood) return 0.0;
  // Without a single iteration there are no window offsets: every likelihood is then unknown.
  if (!offsetsComputed) {
    likelihoods = cv::Mat_<double>(n, 1, kNoLikelihood);
    // Tells a view without landmarks from a run that merely had no iterations, which returns 0.
    return VisibleCount(run.scale, run.view) == 0 ? kNoLikelihood : 0.0;
  }
  // Uses the offsets left by the last iteration that computed them.
  return MeasureLikelihoods(run, responses, dxs, dys, params.sigma, likelihoods);
}

// Reduces the weight matrix to its diagonal, and skips building the matrix when all weights are 1.
std::vector<float> CLNFModel::RowWeights(const RlmsRun& run,
                                         const DetectorParameters& params) const {
  const int n = NumberOfLandmarks();
  std::vector<float> weights(static_cast<size_t>(2 * n), 1.0f);
  if (params.weightFactor > 0) {
    cv::Mat_<float> weightMatrix;
    BuildWeightMatrix(weightMatrix, run.scale, run.view, params);
    for (int k = 0; k < 2 * n; ++k) weights[k] = weightMatrix(k, k);
  }
  return weights;
}

std::vector<char> CLNFModel::VisibleLandmarks(const RlmsRun& run) const {
  const int n = NumberOfLandmarks();
  std::vector<char> visible(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) visible[i] = VisibleAt(run.scale, run.view, i) ? 1 : 0;
  return visible;
}

// Sums each visible landmark's response under a Gaussian centred on its exact offset, not on the
// 0.1-pixel grid of the table. Landmarks that are skipped keep the marker value.
double CLNFModel::MeasureLikelihoods(const RlmsRun& run, const std::vector<cv::Mat>& responses,
                                     const cv::Mat_<float>& dxs, const cv::Mat_<float>& dys,
                                     double sigma, cv::Mat_<double>& likelihoods) const {
  const int n = NumberOfLandmarks();
  const int w = run.windowSize;
  likelihoods = cv::Mat_<double>(n, 1, kNoLikelihood);
  double sum = 0.0;
  const double sigmaSquared = sigma * sigma;
  for (int i = 0; i < n; ++i) {
    if (!VisibleAt(run.scale, run.view, i)) continue;
    const cv::Mat& response = responses[i];
    if (response.rows != w || response.cols != w || response.type() != CV_32F) continue;
    float q = 0.0f;
    for (int ii = 0; ii < w; ++ii) {
      const float* values = response.ptr<float>(ii);
      const double dy = dys(i) - ii;
      for (int jj = 0; jj < w; ++jj) {
        const double dx = dxs(i) - jj;
        q += values[jj] * static_cast<float>(std::exp(-0.5 * (dy * dy + dx * dx) / sigmaSquared));
      }
    }
    likelihoods(i) = q;
    // The small addend keeps the logarithm finite: a landmark with q = 0 contributes about -18.4
    // instead of minus infinity.
    sum += std::log(q + 1e-8);
  }
  const int visible = VisibleCount(run.scale, run.view);
  // Returning here also avoids dividing by zero.
  if (visible == 0) return kNoLikelihood;
  return sum / visible;
}

void CLNFModel::FitScale(const std::vector<cv::Mat>& responses, const cv::Matx22f& referenceToImage,
                         const cv::Matx22d& imageToReference, int w, int scale,
                         const DetectorParameters& params) {
  const double patchScaling = patchExperts.patchScaling[scale];
  DetectorParameters tuned = params;
  if (params.scaleDependentTuning) {
    // A patch scaling of 0.25 is level 0 and leaves the parameters as given; 0.5 is level 1 and
    // 1.0 is level 2.
    const double level = std::log2(4.0 * patchScaling);
    // Finer scales trust the responses more. From 25, level 1 gives 10, while level 2 gives -5 and
    // is raised to 0.001, since a negative prior could spoil the positive definite system.
    tuned.regFactor = params.regFactor - 15.0 * level;
    if (tuned.regFactor <= 0) tuned.regFactor = 0.001;
    tuned.sigma = params.sigma + 0.25 * level;
    // Grows by twice the factor per level: 2.5 becomes 7.5 at level 1. A factor of 0 stays 0, so
    // weighting remains off.
    tuned.weightFactor = params.weightFactor + 2.0 * params.weightFactor * level;
  }

  cv::Mat_<double> baseLandmarks;
  // The responses were computed around these landmarks, so both runs measure offsets from them.
  // They must be taken before the rigid run moves the pose.
  shapeModel.Landmarks2D(baseLandmarks, shapeParams, poseParams);
  // Chosen once from the starting pose, because the responses belong to that view even if the pose
  // then turns.
  const int view = patchExperts.ViewIndex(poseParams, scale);

  RlmsRun run;
  run.baseLandmarks = baseLandmarks;
  run.imageToReference = imageToReference;
  run.referenceToImage = referenceToImage;
  run.windowSize = w;
  run.view = view;
  run.scale = scale;
  // The pose first, then pose and shape from there. The rigid run's likelihoods would be
  // replaced by the full run's unread.
  run.parameters = RlmsParameters::Rigid;
  run.basePose = poseParams;
  // The clone keeps the run's starting shape apart from shapeParams, which the call writes to.
  run.baseShape = shapeParams.clone();
  run.measureLikelihood = false;
  OptimiseRLMS(run, responses, tuned, poseParams, shapeParams, landmarkLikelihoods);

  run.parameters = RlmsParameters::RigidAndShape;
  // The full run starts from the pose just found, but baseLandmarks stays as it was, since the
  // response windows haven't moved.
  run.basePose = poseParams;
  run.baseShape = shapeParams.clone();
  run.measureLikelihood = true;
  fitLikelihood = OptimiseRLMS(run, responses, tuned, poseParams, shapeParams, landmarkLikelihoods);
}

// Each scale starts from the parameters the one before it reached, so an early scale has to bring
// the landmarks within reach of the later windows. On failure the parameters changed so far are
// not rolled back.
bool CLNFModel::FitAllScales(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                             const std::vector<int>& windows, const DetectorParameters& params) {
  cv::Mat_<float> depthInput;
  if (!depth.empty()) {
    if (!RemoveDepthBackground(depth, depthInput)) return false;
  }

  const int n = NumberOfLandmarks();
  std::vector<cv::Mat> responses(static_cast<size_t>(n));
  cv::Matx22f referenceToImage = cv::Matx22f::zeros();
  cv::Matx22d imageToReference = cv::Matx22d::zeros();

  const int scales = static_cast<int>(patchExperts.patchScaling.size());
  for (int scale = 0; scale < scales; ++scale) {
    // Scales beyond the window list have no window size and are not fitted.
    if (scale >= static_cast<int>(windows.size())) break;
    const int w = windows[scale];
    const double patchScaling = patchExperts.patchScaling[scale];
    // Skips a scale whose patches are finer than the face in the image. At pose scale 0.4, patch
    // scaling 0.5 is skipped (0.45 > 0.4) while 0.25 is fitted. A window of 0 switches a scale
    // off.
    if (w == 0 || 0.9 * patchScaling > poseParams[0]) continue;

    // The scale of the last window entry is fitted on intensity alone.
    const cv::Mat_<float> scaleDepth =
        scale == static_cast<int>(windows.size()) - 1 ? cv::Mat_<float>() : depthInput;
    // Responses are recomputed for each scale, because they depend on the current pose and shape
    // as well as on the window.
    if (!patchExperts.ComputeResponses(responses, referenceToImage, imageToReference, image,
                                       scaleDepth, shapeModel, poseParams, shapeParams, w, scale)) {
      return false;
    }

    FitScale(responses, referenceToImage, imageToReference, w, scale, params);

    // Tested before the size check, since a NaN scale would pass the comparison with 0.25.
    if (!AllFinite(poseParams, shapeParams)) return false;
    if (poseParams[0] < 0.25) {
      std::cout << "Face too small for landmark detection" << std::endl;
      return false;
    }
  }
  return true;
}

bool CLNFModel::LocateLandmarks(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                                DetectorParameters& params) {
  std::string missing;
  // Depth is optional, but when given it must match the image pixel for pixel. Every refusal here
  // leaves the previous landmarks and parameters in place.
  if (image.empty() || !ReadyToFit(params.validateDetections, &missing) ||
      (!depth.empty() && depth.size() != image.size())) {
    detectionSucceeded = false;
    fitCertainty = 1.0;
    return false;
  }

  bool ok = FitAllScales(image, depth, params.activeWindows, params);
  // Runs after a failed fit too, so that the landmarks match the parameters reached.
  shapeModel.Landmarks2D(landmarks2D, shapeParams, poseParams);

  if (params.refineWithParts && !partModels.empty()) {
    const int n = NumberOfLandmarks();
    bool anyPartFitted = false;
    for (size_t part = 0; part < partModels.size(); ++part) {
      const std::string& name = partNames[part];
      if ((name == "left_eye_28" || name == "right_eye_28") && !params.useEyeParts28) continue;
      CLNFModel& partModel = partModels[part];
      DetectorParameters& partParams = partParameters[part];
      const int p = partModel.NumberOfLandmarks();
      // Also guarantees that the part has at least one patch scale, which the size comparison
      // further down reads.
      if (!partModel.ReadyToFit(partParams.validateDetections)) continue;

      // Points of the part without a partner in the main model stay at 0. As in the main model, y
      // values start p entries after the x values.
      cv::Mat_<double> partLandmarks = cv::Mat_<double>::zeros(2 * p, 1);
      bool mappingValid = true;
      for (const auto& [mainIndex, partIndex] : partMappings[part]) {
        // Indices come from the model file, so both ends are checked before use; one bad pair
        // drops the whole part.
        if (mainIndex < 0 || mainIndex >= n || partIndex < 0 || partIndex >= p) {
          mappingValid = false;
          break;
        }
        partLandmarks(partIndex) = landmarks2D(mainIndex);
        partLandmarks(partIndex + p) = landmarks2D(mainIndex + n);
      }
      if (!mappingValid) continue;
      // Gives the part a starting pose and shape from the main landmarks, in place of those from
      // its last fit.
      if (!partModel.shapeModel.FitToLandmarks(partModel.poseParams, partModel.shapeParams,
                                               partLandmarks, cv::Vec3d(0, 0, 0))) {
        continue;
      }
      // The part is fitted only if the face is large enough for its coarsest listed patches: with
      // a patch scaling of 1.0, the main pose scale must exceed 0.9.
      if (poseParams[0] > 0.9 * partModel.patchExperts.patchScaling[0]) {
        partParams.activeWindows = partParams.startWindows;
        partModel.LocateLandmarks(image, depth, partParams);
        for (const auto& [mainIndex, partIndex] : partMappings[part]) {
          // Only the mapped landmarks flow back; the part's other points stay in the part model.
          landmarks2D(mainIndex) = partModel.landmarks2D(partIndex);
          landmarks2D(mainIndex + n) = partModel.landmarks2D(partIndex + p);
        }
        anyPartFitted = true;
      } else {
        // Here the part's landmarks merely follow its starting fit, and the main landmarks aren't
        // changed.
        partModel.shapeModel.Landmarks2D(partModel.landmarks2D, partModel.shapeParams,
                                         partModel.poseParams);
      }
    }
    if (anyPartFitted) {
      // Moved part landmarks no longer agree with the main pose and shape, so these are fitted to
      // them again. If that fit fails, the landmarks stay as the parts left them.
      if (shapeModel.FitToLandmarks(poseParams, shapeParams, landmarks2D, cv::Vec3d(0, 0, 0))) {
        shapeModel.Landmarks2D(landmarks2D, shapeParams, poseParams);
      }
    }
  }

  if (params.validateDetections && ok) {
    const double certainty = validator.ScoreFit(
        cv::Vec3d(poseParams[1], poseParams[2], poseParams[3]), image, landmarks2D);
    fitCertainty = certainty;
    // Lower scores are better: with a threshold of 0.6, a score of 0.4 succeeds and 0.7 fails.
    detectionSucceeded = certainty < params.validatorThreshold;
    return detectionSucceeded;
  }
  detectionSucceeded = ok;
  // Without a validator score, the best and worst values stand for success and failure. A failed
  // fit also comes here when validation is on.
  fitCertainty = ok ? -1.0 : 1.0;
  return ok;
}

// Keeps only depth values near the face's own, using the current pose and shape to find it. The
// result has the input's size, with everything else set to 0.
bool CLNFModel::RemoveDepthBackground(const cv::Mat_<float>& depth, cv::Mat_<float>& masked) const {
  const int rows = depth.rows;
  const int cols = depth.cols;
  const double tx = poseParams[4];
  const double ty = poseParams[5];
  // The margin of 9 pixels leaves room for the 16 x 16 window taken around the face centre below.
  // In an image 640 wide, tx must lie between 9 and 631, both excluded.
  if (tx - 9 <= 0 || ty - 9 <= 0 || tx + 9 >= cols || ty + 9 >= rows) {
    std::cout << "Face estimate is too close to the edge, tracking failed" << std::endl;
    return false;
  }

  cv::Mat_<double> landmarks;
  shapeModel.Landmarks2D(landmarks, shapeParams, poseParams);
  const int n = NumberOfLandmarks();
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  cv::minMaxLoc(landmarks.rowRange(0, n), &minX, &maxX);
  cv::minMaxLoc(landmarks.rowRange(n, 2 * n), &minY, &maxY);
  // The region extends well past the landmarks: a shape 100 wide and 120 high gives 300 x 300,
  // centred on the pose translation.
  const double regionWidth = (maxX - minX) * 3.0;
  const double regionHeight = (maxY - minY) * 2.5;
  int x0 = static_cast<int>(tx - regionWidth / 2);
  int y0 = static_cast<int>(ty - regionHeight / 2);
  int width = static_cast<int>(regionWidth);
  int height = static_cast<int>(regionHeight);
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  // A region that crosses the right or bottom edge is slid back, not cut. If it is larger than the
  // image this makes the corner negative, which the next two checks correct.
  if (x0 + width >= cols) x0 = cols - width;
  if (y0 + height >= rows) y0 = rows - height;
  if (regionWidth > cols) {
    width = cols;
    x0 = 0;
  }
  if (regionHeight > rows) {
    height = rows;
    y0 = 0;
  }
  // A shape without extent gives no usable region, so the whole image is taken.
  if (width == 0) width = cols;
  if (height == 0) height = rows;
  if (x0 >= cols) x0 = 0;
  if (y0 >= rows) y0 = 0;
  // Keep the region inside the image whatever the steps above left.
  const cv::Rect region = cv::Rect(x0, y0, width, height) & cv::Rect(0, 0, cols, rows);

  const cv::Rect centre = cv::Rect(static_cast<int>(tx) - 8, static_cast<int>(ty) - 8, 16, 16) &
                          cv::Rect(0, 0, cols, rows);
  const cv::Mat_<float> centreDepth = depth(centre);
  // Depth values of 0 carry no measurement; including them would pull the mean towards the camera.
  const cv::Mat_<uchar> valid = centreDepth > 0;
  if (cv::countNonZero(valid) == 0) {
    std::cout << "No depth signal found in foreground, tracking failed" << std::endl;
    return false;
  }
  const double mean = cv::mean(centreDepth, valid)[0];
  cv::Mat_<uchar> mask = cv::Mat_<uchar>::zeros(rows, cols);
  if (region.area() > 0) {
    cv::Mat_<uchar> inRegion;
    // With a mean of 800, depths from 600 to 1000 are kept, both ends included.
    cv::inRange(depth(region), mean - 200, mean + 200, inRegion);
    // inRange marks hits with 255, so it serves as a selector for writing 1, which leaves a depth
    // value unchanged in the product below.
    mask(region).setTo(1, inRegion);
  }
  cv::Mat_<float> maskFloat;
  mask.convertTo(maskFloat, CV_32F);
  masked = depth.mul(maskFloat);
  return true;
}

// Places the landmarks in camera space as a 3 x n matrix, one column per landmark. The pose scale
// must not be 0, nor may the focal lengths.
cv::Mat_<double> CLNFModel::ShapeInCamera(double fx, double fy, double cx, double cy) const {
  const int n = NumberOfLandmarks();
  cv::Mat_<double> shape3D;
  shapeModel.Shape3D(shape3D, shapeParams);
  const cv::Matx33d rotation =
      RotationFromEuler(cv::Vec3d(poseParams[1], poseParams[2], poseParams[3]));
  cv::Mat_<double> camera(3, n);
  for (int i = 0; i < n; ++i) {
    const cv::Vec3d point = rotation * cv::Vec3d(shape3D(i), shape3D(i + n), shape3D(i + 2 * n));
    // The pose scale sets the overall distance and the rotated shape adds each point's own depth:
    // fx = 500, scale 2 and a point depth of 10 give 250 + 10 = 260.
    const double z = fx / poseParams[0] + point[2];
    // Inverts the pinhole projection, so the points project back onto the fitted 2D landmarks. At
    // z = 260 and fx = 500, a landmark 50 pixels right of cx lies at x = 26.
    camera(0, i) = z * (landmarks2D(i) - cx) / fx;
    camera(1, i) = z * (landmarks2D(i + n) - cy) / fy;
    camera(2, i) = z;
  }
  return camera;
}

}  // namespace LandmarkDetector
