#pragma once

// Writers for the patch-expert files (SVR text files, CCNF binary files) and the detection
// validator file, taking the detector's own classes so that what is written is exactly what
// the readers give back. Angles are taken in radians, as the detector holds them, and written
// in degrees, as the files store them.

#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "LandmarkDetector/src/CCNF_patch_expert.h"
#include "LandmarkDetector/src/DetectionValidator.h"
#include "LandmarkDetector/src/PiecewiseAffineWarp.h"
#include "LandmarkDetector/src/SVR_patch_expert.h"

namespace ModelWriters {

// One patch scale: its views, their visibilities and per view one expert per landmark.
template <typename Expert>
struct PatchScale {
  double patchScaling = 0;
  std::vector<cv::Vec3d> viewCentres;        // radians (rx, ry, rz)
  std::vector<cv::Mat> visibilities;         // per view, n x 1, non-zero = visible
  std::vector<std::vector<Expert>> experts;  // [view][landmark]
};
using SvrPatchScale = PatchScale<LandmarkDetector::SVRPatchExpertGroup>;
using CcnfPatchScale = PatchScale<LandmarkDetector::CCNFPatchExpert>;

// Text records; the weights are written transposed, as the reader expects.
bool WriteSvrExpert(std::ostream& stream, const LandmarkDetector::SVRPatchExpert& expert);
bool WriteSvrGroup(std::ostream& stream, const LandmarkDetector::SVRPatchExpertGroup& group);
bool WriteSvrPatchScale(std::ostream& stream, const SvrPatchScale& scale);
bool WriteSvrPatchFile(const std::string& path, const SvrPatchScale& scale);

// Binary records. An expert without neurons is written in its short form; otherwise its
// betas (as many as it holds: the file's first window size must declare that many sigma
// components) and its confidence follow the neurons.
bool WriteCcnfNeuron(std::ostream& stream, const LandmarkDetector::CCNFNeuron& neuron);
bool WriteCcnfExpert(std::ostream& stream, const LandmarkDetector::CCNFPatchExpert& expert);
// `windowSizes` and `sigmaComponents` (per window size, CV_32F ws^2 x ws^2 each) form the
// file's sigma-component table.
bool WriteCcnfPatchScale(std::ostream& stream, const CcnfPatchScale& scale,
                         const std::vector<int>& windowSizes,
                         const std::vector<std::vector<cv::Mat>>& sigmaComponents);
bool WriteCcnfPatchFile(const std::string& path, const CcnfPatchScale& scale,
                        const std::vector<int>& windowSizes,
                        const std::vector<std::vector<cv::Mat>>& sigmaComponents);

// Sigma components for a ws x ws window that keep every sigma matrix invertible: the graph
// Laplacian of the 4-neighbour grid and that of the 8-neighbour diagonals.
std::vector<cv::Mat> GridSigmaComponents(int ws);

// A warp onto `reference` (CV_64F 2n x 1, x block then y block) cut into `triangulation`
// (CV_32S T x 3): grid origin at the floor of the smallest coordinates, a grid covering the
// shape, barycentric coefficients per triangle, the mask and triangle map of the pixels
// inside a triangle (the first triangle wins).
LandmarkDetector::PiecewiseAffineWarp BuildPiecewiseAffineWarp(const cv::Mat& reference,
                                                               const cv::Mat& triangulation);

bool WritePiecewiseAffineWarp(std::ostream& stream,
                              const LandmarkDetector::PiecewiseAffineWarp& warp);

// The whole validator file: type, orientations, and per view the mean and deviation images,
// the scorer of the validator's type and the warp. Convolution kernels are written unflipped
// (the file holds convolution kernels; the detector holds them flipped).
bool WriteValidator(std::ostream& stream, const LandmarkDetector::DetectionValidator& validator);
bool WriteValidatorFile(const std::string& path,
                        const LandmarkDetector::DetectionValidator& validator);

}  // namespace ModelWriters
