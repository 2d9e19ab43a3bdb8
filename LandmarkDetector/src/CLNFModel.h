#pragma once

#include <map>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <utility>
#include <vector>

#include "LandmarkDetector/src/DetectionValidator.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/PDM.h"
#include "LandmarkDetector/src/Patch_experts.h"

namespace LandmarkDetector {

// Which parameters a regularised landmark mean-shift run moves.
enum class RlmsParameters {
  Rigid,          // the pose alone, the shape held
  RigidAndShape,  // the pose and the shape's modes, pulled towards the mean shape
};

// One run of CLNFModel::OptimiseRLMS: where it starts (the parameters the responses were
// computed at), the responses' frame, and what it moves and measures.
struct RlmsRun {
  RlmsParameters parameters = RlmsParameters::RigidAndShape;
  cv::Vec6d basePose;
  cv::Mat_<double> baseShape;      // modes x 1
  cv::Mat_<double> baseLandmarks;  // 2n x 1: x then y, at the base parameters
  // Image offsets into the responses' reference frame, and mean shifts back.
  cv::Matx22d imageToReference = cv::Matx22d::eye();
  cv::Matx22f referenceToImage = cv::Matx22f::eye();
  int windowSize = 0;  // of the responses, in reference pixels
  int view = 0;
  int scale = 0;
  // False for a run whose likelihoods the next run replaces unread: none is computed.
  bool measureLikelihood = true;
};

// The landmark model and, at the same time, the state of its most recent fit. One
// process-wide instance is read at start-up; part models are further instances inside it.
class CLNFModel {
 public:
  // Part models name further main files; a file that (directly or not) names itself would
  // otherwise be read forever.
  static constexpr int kMaxPartDepth = 4;

  PDM shapeModel;
  PatchExpertSet patchExperts;
  cv::Mat_<double> shapeParams;
  cv::Vec6d poseParams;

  std::vector<CLNFModel> partModels;
  std::vector<std::string> partNames;
  std::vector<std::vector<std::pair<int, int>>> partMappings;
  std::vector<DetectorParameters> partParameters;

  cv::CascadeClassifier haarCascade;
  std::string loadedCascadePath;

  DetectionValidator validator;

  bool detectionSucceeded = false;
  bool trackingActive = false;
  double fitCertainty = 0.0;
  bool hasEyeParts28 = false;

  std::vector<cv::Mat_<int>> triangulations;

  cv::Mat_<double> landmarks2D;
  double fitLikelihood = 0.0;
  cv::Mat_<double> landmarkLikelihoods;
  int failureCount = 0;

  cv::Mat_<uchar> trackingPatch;
  cv::Vec2d preferredPoint;

  std::string modelPath;
  std::string cascadePath;

  std::map<int, cv::Mat_<float>> kdeCache;

  CLNFModel();
  explicit CLNFModel(const std::string& mainFilePath);
  CLNFModel(const CLNFModel& other);
  // A copy for fitting alone, without the face cascade (reading the cascade's file is most of
  // the cost of a copy, and only a face search needs it).
  struct FittingOnly {};
  CLNFModel(const CLNFModel& other, FittingOnly);
  CLNFModel(CLNFModel&&) noexcept = default;
  CLNFModel& operator=(const CLNFModel& other);
  CLNFModel& operator=(CLNFModel&&) noexcept = default;
  ~CLNFModel() = default;

  // Reads a main model file and everything it names. False when the file itself could not
  // be opened (the model is then unchanged).
  bool ReadMainFile(const std::string& path);
  // Reads a clnf file into the shape model, triangulations and patch experts.
  bool LoadModelFile(const std::string& path);

  void Reset();

  // Number of landmarks and shape modes of the loaded shape model (0 when none is loaded).
  int NumberOfLandmarks() const;
  int NumberOfModes() const;

  // Whether the model holds everything a fit reads: a shape model, patch experts for every
  // scale that agree with it, and (when validation is asked for) a validator. When it does
  // not, `missing` names what is absent.
  bool ReadyToFit(bool needValidator, std::string* missing = nullptr) const;
  // Whether patch scale `scale` was read whole: views, visibilities of every landmark and an
  // expert per landmark in every view.
  bool ScaleReady(int scale) const;

  // Multi-scale fit from the current shape and pose parameters.
  bool LocateLandmarks(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                       DetectorParameters& params);
  bool FitAllScales(const cv::Mat_<uchar>& image, const cv::Mat_<float>& depth,
                    const std::vector<int>& windows, const DetectorParameters& params);

  // One scale of that fit over responses computed at the current parameters (window `w`): the
  // pose first, then pose and shape, with the scale's own regularisation and kernel width.
  void FitScale(const std::vector<cv::Mat>& responses, const cv::Matx22f& referenceToImage,
                const cv::Matx22d& imageToReference, int w, int scale,
                const DetectorParameters& params);

  bool RemoveDepthBackground(const cv::Mat_<float>& depth, cv::Mat_<float>& masked) const;
  cv::Mat_<double> ShapeInCamera(double fx, double fy, double cx, double cy) const;

  // One regularised landmark mean-shift run at one scale and view, from `run`'s base
  // parameters over the landmarks' responses: the parameters reached go to `pose` and `shape`,
  // and the likelihood of each landmark there to `likelihoods`; returns their mean log. A run
  // that does not measure (RlmsRun::measureLikelihood) leaves `likelihoods` as it was and
  // returns 0.
  double OptimiseRLMS(const RlmsRun& run, const std::vector<cv::Mat>& responses,
                      const DetectorParameters& params, cv::Vec6d& pose, cv::Mat_<double>& shape,
                      cv::Mat_<double>& likelihoods);

  void MeanShiftWithKDE(cv::Mat_<float>& meanShifts, const std::vector<cv::Mat>& responses,
                        const cv::Mat_<float>& dxs, const cv::Mat_<float>& dys, int windowSize,
                        int scale, int view, std::map<int, cv::Mat_<float>>& cache, float a) const;

  void BuildWeightMatrix(cv::Mat_<float>& weights, int scale, int view,
                         const DetectorParameters& params) const;

 private:
  // The diagonal of a run's weight matrix, one weight per row of the Jacobian (x rows, then y).
  std::vector<float> RowWeights(const RlmsRun& run, const DetectorParameters& params) const;
  // Whether the run's view sees each landmark.
  std::vector<char> VisibleLandmarks(const RlmsRun& run) const;
  // The likelihood of each visible landmark at its window offset (dxs, dys) into `likelihoods`;
  // their mean log, or kNoLikelihood when the view sees none.
  double MeasureLikelihoods(const RlmsRun& run, const std::vector<cv::Mat>& responses,
                            const cv::Mat_<float>& dxs, const cv::Mat_<float>& dys, double sigma,
                            cv::Mat_<double>& likelihoods) const;
  bool ReadMainFile(const std::string& path, int depth);
  void ResetAfterRead();
  bool VisibleAt(int scale, int view, int landmark) const;
  int VisibleCount(int scale, int view) const;
};

// Reads the model named by `model.modelPath`; the cascade is loaded later, by the first
// still-image fit, from the parameters that fit is given. True only when the main file was
// read and the model holds everything a validated fit needs; otherwise it says on standard
// output what is missing, and every fit of the model fails cleanly.
bool LoadLandmarkModel(CLNFModel& model);

}  // namespace LandmarkDetector
