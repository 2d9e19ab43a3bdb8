#pragma once

// Writers for the model files the trainer produces.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace model_builder {

struct SvrExpert {
  int type = 0;  // 0 intensity, 1 gradient
  double confidence = 1.0;
  double scaling = 1.0;
  double bias = 0.0;
  cv::Mat weights;  // height x width floats, as the detector holds them (the file stores them transposed)
};

struct SvrPatchFile {
  double patchScaling = 0.25;
  std::vector<cv::Vec3d> viewCentresDegrees;
  std::vector<cv::Mat> visibilities;                 // per view n x 1 int32
  std::vector<std::vector<std::vector<SvrExpert>>> experts;  // [view][landmark] group of experts
};

struct ValidatorWarp {
  double minX = 0, minY = 0;
  cv::Mat destinationLandmarks;  // 2n x 1 doubles
  cv::Mat triangulation;         // T x 3 int32
  cv::Mat triangleIdMap;         // H x W int32
  cv::Mat pixelMask;             // H x W uint8
  cv::Mat alpha, beta;           // T x 3 doubles
  int NumPixels() const { return cv::countNonZero(pixelMask); }
};

// A one-layer network validator (logistic regression on the normalised face vector).
struct LogisticValidatorView {
  cv::Vec3d orientationDegrees;
  cv::Mat meanImage, stdImage;  // 1 x numPixels doubles
  cv::Mat layer;                // 1 x (1 + numPixels) doubles, column 0 the bias
  ValidatorWarp warp;
};

bool WriteTextFileAtomically(const std::string& path, const std::string& contents);
std::string TextMatrix(const cv::Mat& m);
std::string BinaryMatrix(const cv::Mat& m);

bool WriteSvrPatchFile(const SvrPatchFile& file, const std::string& path);
bool WriteLogisticValidator(const std::vector<LogisticValidatorView>& views, const std::string& path);
bool WriteMainFile(const std::string& path, const std::string& clnfLocation, const std::string& validatorLocation);
bool WriteClnfFile(const std::string& path, const std::string& pdmLocation,
                   const std::vector<std::string>& svrLocations);

}  // namespace model_builder
