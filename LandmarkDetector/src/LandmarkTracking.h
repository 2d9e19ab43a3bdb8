#pragma once
// Fitting the landmarks frame by frame in a video, and the head pose of a fitted model in
// camera space.
//
// Each frame starts from the previous frame's fit with small search windows; a grey face
// template can correct the face position between frames first. The cascade search starts
// tracking and restarts it on a fixed schedule after failures.

#include <functional>
#include <opencv2/core.hpp>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"

namespace LandmarkDetector {

// The face search that starts and restarts tracking: writes the box the shape model is to be
// placed in and returns true when a face was found. `preference` is the pixel whose nearest
// face is preferred, or (-1, -1) for none.
using FaceSearch =
    std::function<bool(const cv::Mat_<uchar>& frame, cv::Point preference, cv::Rect_<double>& box)>;

// The search TrackLandmarksInFrame uses unless given another: the model's cascade, loaded on
// first use as a still-image fit loads it, for face detector kind 0; any other kind finds no
// face.
FaceSearch CascadeFaceSearch(CLNFModel& model, const DetectorParameters& params);

// One video frame (8-bit grey; `depth` CV_32F or empty). True when the frame's landmarks count
// as found: the fit succeeded, or a face search has just started tracking (even when the
// validator rejects that first fit, so that tracking can begin).
// A model that lacks a piece a fit needs returns false and is left as it was.
//
// Search schedule, with failureCount -1 after a success or a reset:
//  - inactive: a search when (failureCount + 1) is a multiple of 6 x reinitInterval, so at once
//    after a reset and then every 24th frame by default. An interval of 0 (or less) has 0 as
//    its only multiple: the first frame after a reset searches, later inactive frames never do;
//  - active and failing: a search on every reinitInterval-th failure, never with an interval
//    below 1;
//  - more than 100 failures in a row end tracking.
bool TrackLandmarksInFrame(const cv::Mat_<uchar>& frame, const cv::Mat_<float>& depth,
                           CLNFModel& model, DetectorParameters& params);
bool TrackLandmarksInFrame(const cv::Mat_<uchar>& frame, const cv::Mat_<float>& depth,
                           CLNFModel& model, DetectorParameters& params, const FaceSearch& search);

// Moves the model's translation to where the face template matches best inside the area twice
// the size of the landmarks' box around it. Matching runs at faceTemplateScale / model scale
// when that is below 1 (the stored template is shrunk in place), else at full resolution.
// Returns false, leaving the model as it was, when there is no template, the model's scale
// or the template scale is not positive, or the (scaled) template does not fit into the
// search area.
bool TrackFaceTemplate(const cv::Mat_<uchar>& frame, CLNFModel& model,
                       const DetectorParameters& params);

// The face template becomes a copy of the frame inside the landmarks' bounding box (empty
// when the box lies outside the frame).
void UpdateFaceTemplate(const cv::Mat_<uchar>& frame, CLNFModel& model);

// Head pose (X, Y, Z, rx, ry, rz): position in camera space in shape-model units, then the
// Euler angles. The weak-perspective scale is read as inverse depth, Z = fx / scale. Six zeros
// when the model holds no landmarks or its scale is 0 or not finite.
cv::Vec6d HeadPoseInCamera(const CLNFModel& model, double fx, double fy, double cx, double cy);

// The same estimate refined by perspective-n-point of the model's 3D shape against its fitted
// landmarks, started from the estimate's translation and rotation. When the refinement fails
// or gives non-finite values, the estimate itself is returned.
cv::Vec6d HeadPoseSolvePnP(const CLNFModel& model, double fx, double fy, double cx, double cy);

}  // namespace LandmarkDetector
