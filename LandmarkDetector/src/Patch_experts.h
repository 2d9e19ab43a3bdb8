#pragma once
// All patch experts of a landmark model, by patch scale, view (head orientation) and
// landmark, turning the current shape estimate into one response map per landmark.

#include <istream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CCNF_patch_expert.h"
#include "LandmarkDetector/src/SVR_patch_expert.h"

namespace LandmarkDetector {

class PDM;

// Samples the 8-bit grey image into `area` (CV_32F, allocated at its size) at the positions
// `map` takes the area's pixels to, measured from the area's centre: bilinear, the nearest row
// and column repeated outside the image. The same values, bit for bit, as OpenCV's
// cvGetQuadrangleSubPix, which the experts were trained with, without its per-call conversions.
void SampleQuadrangle(const cv::Mat& grey, const cv::Matx23f& map, cv::Mat& area);

class PatchExpertSet {
 public:
  // [scale][view][landmark]
  std::vector<std::vector<std::vector<SVRPatchExpertGroup>>> svrIntensity;
  std::vector<std::vector<std::vector<SVRPatchExpertGroup>>> svrDepth;
  std::vector<std::vector<std::vector<CCNFPatchExpert>>> ccnfIntensity;
  // [window][component], CV_32F ws^2 x ws^2, as stored in the last CCNF file read
  std::vector<std::vector<cv::Mat>> sigmaComponents;
  std::vector<double> patchScaling;                 // per scale
  std::vector<std::vector<cv::Vec3d>> viewCentres;  // [scale][view], radians
  std::vector<std::vector<cv::Mat>> visibilities;   // [scale][view], CV_32S n x 1

  PatchExpertSet() = default;
  PatchExpertSet(const PatchExpertSet& other);
  PatchExpertSet& operator=(const PatchExpertSet& other);
  PatchExpertSet(PatchExpertSet&&) = default;
  PatchExpertSet& operator=(PatchExpertSet&&) = default;

  // Reads every patch file, one per scale. Any intensity or CCNF file that cannot be opened
  // or is damaged leaves the whole set empty and returns false: a model with a missing
  // scale cannot fit. Depth files that fail or disagree only drop the depth experts.
  bool Read(const std::vector<std::string>& intensityPaths,
            const std::vector<std::string>& depthPaths, const std::vector<std::string>& ccnfPaths);

  // Read one patch file into the given slots, which are left as they were on failure.
  bool LoadSvrPatchFile(const std::string& path, std::vector<cv::Vec3d>& centres,
                        std::vector<cv::Mat>& visibility,
                        std::vector<std::vector<SVRPatchExpertGroup>>& groups, double& scaling);
  bool LoadCcnfPatchFile(const std::string& path, std::vector<cv::Vec3d>& centres,
                         std::vector<cv::Mat>& visibility,
                         std::vector<std::vector<CCNFPatchExpert>>& experts, double& scaling);

  // The same over an open stream (text for SVR, binary for CCNF); `name` labels messages.
  bool LoadSvrPatchStream(std::istream& stream, const std::string& name,
                          std::vector<cv::Vec3d>& centres, std::vector<cv::Mat>& visibility,
                          std::vector<std::vector<SVRPatchExpertGroup>>& groups, double& scaling);
  bool LoadCcnfPatchStream(std::istream& stream, const std::string& name,
                           std::vector<cv::Vec3d>& centres, std::vector<cv::Mat>& visibility,
                           std::vector<std::vector<CCNFPatchExpert>>& experts, double& scaling);

  int NumberOfScales() const { return static_cast<int>(patchScaling.size()); }
  int NumberOfViews(int scale) const;
  bool Empty() const { return patchScaling.empty(); }

  // The view of `scale` whose centre is nearest to the rotation of `globalParams` (scale,
  // rx, ry, rz, tx, ty); the earlier view wins a tie; 0 for a scale without views.
  int ViewIndex(const cv::Vec6d& globalParams, int scale) const;

  // Whether the landmark has an expert in the view (false for any index out of range).
  bool IsVisible(int scale, int view, int landmark) const;
  // The landmark's weight in the fit: the CCNF expert's confidence when the model has CCNF
  // experts, else the sum of its SVR group's confidences; 0 out of range.
  double Confidence(int scale, int view, int landmark) const;

  // Fills a ws x ws response for every landmark visible in the view that suits the pose, and
  // the similarity transforms between the image and the experts' reference frame. `grey` is
  // 8-bit single channel; `depth` CV_32F or empty. Returns false, with the responses in an
  // unspecified state, when the scale has no experts, the model's landmark count is not the
  // experts', a sigma matrix cannot be built or an expert cannot respond.
  bool ComputeResponses(std::vector<cv::Mat>& responses, cv::Matx22f& referenceToImage,
                        cv::Matx22d& imageToReference, const cv::Mat& grey, const cv::Mat& depth,
                        const PDM& pdm, const cv::Vec6d& globalParams,
                        const cv::Mat_<double>& localParams, int windowSize, int scale);

  // The same from the current landmarks and the reference shape (both CV_64F 2n x 1) and a
  // chosen view; what the call above does once it has projected the shape model.
  bool ComputeResponsesFromShapes(std::vector<cv::Mat>& responses, cv::Matx22f& referenceToImage,
                                  cv::Matx22d& imageToReference, const cv::Mat& grey,
                                  const cv::Mat& depth, const cv::Mat_<double>& landmarks,
                                  const cv::Mat_<double>& referenceShape, int view, int windowSize,
                                  int scale);

 private:
  bool ReadSvrPatchStream(std::istream& stream, const std::string& name,
                          std::vector<cv::Vec3d>& centres, std::vector<cv::Mat>& visibility,
                          std::vector<std::vector<SVRPatchExpertGroup>>& groups, double& scaling);
  bool ReadCcnfPatchStream(std::istream& stream, const std::string& name,
                           std::vector<cv::Vec3d>& centres, std::vector<cv::Mat>& visibility,
                           std::vector<std::vector<CCNFPatchExpert>>& experts, double& scaling);

  // One landmark's response map into `out` (left alone when the landmark is not visible).
  bool ComputeOneResponse(cv::Mat& out, const cv::Mat& grey, const cv::Mat& depthFloat,
                          const cv::Mat& maskFloat, bool useDepth, double x, double y, float b00,
                          float b01, bool useCcnf, int view, int windowSize, int scale, int i);

  bool saidSigmaFailure = false;
  // One per landmark: each landmark's response is computed by one task at a time.
  std::vector<ResponseScratch> scratch_;
};

}  // namespace LandmarkDetector
