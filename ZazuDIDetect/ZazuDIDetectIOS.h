#pragma once
// The bridge between platform images and the landmark detector: loads the process-wide
// landmark model once, turns a photo into its landmark point set, and searches a photo for
// faces as crops with their offsets.
//
// Every call that touches the process-wide model, its parameters or the last result runs
// under one lock inside the bridge, so detections from several threads never overlap on the
// model; the face search uses objects of its own (the cascade it keeps between searches under
// a lock of its own) and runs outside it.

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "faceswap/PointSet.h"
#include "platform/graphics/UIImage.h"

namespace LandmarkDetector {
class CLNFModel;
struct DetectorParameters;
}  // namespace LandmarkDetector

// A face found by the face search: the crop and where its top-left corner lies in the
// searched image.
struct SubFaceObj {
  std::int32_t offx = 0;
  std::int32_t offy = 0;
  UIImagePtr faceimg;
};
using SubFaceObjPtr = std::shared_ptr<SubFaceObj>;

// Where the eyes of a tracked face look, as unit vectors in camera space; an eye is empty when
// its gaze could not be found. It needs the 28-point eye part models, which the shipped model
// does not have: with it both stay empty.
struct EyeGaze {
  std::optional<cv::Point3f> left;
  std::optional<cv::Point3f> right;
  bool available() const { return left.has_value() || right.has_value(); }
};

// Loads the landmark model once per process (later calls do nothing).
void initFaceDetector();
void setupFaceModel();

// The 68 landmarks of the widest face in `image`, or nothing when no face was found, the fit
// failed validation, or the image is empty.
std::optional<mm> detectFaceLandmarks(const UIImagePtr& image);

// Every face the cascade finds, each box grown to take in the whole head, in the cascade's
// order; empty when none is found, the image is empty or the cascade cannot be loaded.
std::vector<SubFaceObjPtr> detectFaceRects(const UIImagePtr& image);

// The image drawn into an 8-bit, 4-channel matrix of its size in points (bytes R, G, B and
// one ignored byte, cleared to 0); empty for a null or zero-sized image.
cv::Mat rgbaMatFromUIImage(const UIImagePtr& image);

class ZazuDIDetectIOS {
 public:
  // Runs the model set-up (which happens only once per process).
  ZazuDIDetectIOS();
  // Clear the model's tracking state; the loaded model stays.
  bool reset_ZazuDI();
  bool clear_ZazuDI();

  // One frame of a video (8-bit B, G, R or grey; its pixels are drawn into): tracks the
  // landmarks from the previous frame with the process-wide model and draws the tracked face,
  // its head-pose box and, when the model has eye parts, the gaze lines. The frame number is
  // not read; fx, fy, cx, cy are the camera's focal lengths and optical centre in pixels.
  // False only for a frame of another kind, which is left alone.
  bool run_ZazuDI(cv::Mat frame, std::int32_t frameNumber, double fx, double fy, double cx,
                  double cy);
  // The gaze found in the last video frame.
  static EyeGaze lastGaze();

  // A copy of the image with each point of `pos` (at most 256; none when null) drawn as a
  // red ring labelled with its index; null for a null or empty image.
  static UIImagePtr ceImage(const UIImagePtr& image, const mm* pos);

  static std::optional<mm> doImage(const UIImagePtr& image);
  // `image`: 8-bit B, G, R or 8-bit grey.
  static std::optional<mm> detect(cv::Mat image);
  // The point set of the last successful detection (all zero before the first).
  static mm lastResult();

 private:
  // The still-image fit of an 8-bit grey image under the detector's lock.
  static std::optional<mm> fitGrey(const cv::Mat_<uchar>& grey);
};

// What the set-up and the search are made of, open to tools and tests.
namespace zazudi {

// The most points the debug overlay draws: what a point set holds.
inline constexpr int kOverlayPointLimit = 256;

inline constexpr const char* kModelSuffix = "/model.bundle/model/main_clnf_general.txt";
inline constexpr const char* kCascadeSuffix =
    "/model.bundle/classifiers/haarcascade_frontalface_alt.xml";

// Gives the parameters their defaults, five start orientations and the two paths, prints
// both paths, and reads the model. False when the model did not load whole, or has more
// landmarks than a point set holds (the model is then emptied, so every fit fails cleanly).
bool loadFaceModel(LandmarkDetector::CLNFModel& model, LandmarkDetector::DetectorParameters& params,
                   const std::string& modelPath, const std::string& cascadePath);

// The process-wide set-up from the given files instead of the resource bundle's, for tools
// that take a model on their command line. Runs at most once per process, as
// `setupFaceModel` does (whichever comes first); true when this call loaded the model whole.
bool setupFaceModelFrom(const std::string& modelPath, const std::string& cascadePath);

// Whether every landmark of `model` fits into a point set.
bool modelFitsPointSet(const LandmarkDetector::CLNFModel& model);

// The crop rectangle for a cascade box in an image of the given size in points.
cv::Rect growFaceBox(const cv::Rect& box, double imageWidth, double imageHeight);

// The video-frame step of run_ZazuDI on the given model and parameters: tracking, drawing and
// gaze. `tracked` is what the tracker returned; false too for a frame that is not 8-bit with
// one or three channels, which is left alone.
struct VideoFrameResult {
  bool tracked = false;
  EyeGaze gaze;
};
VideoFrameResult runVideoFrame(LandmarkDetector::CLNFModel& model,
                               LandmarkDetector::DetectorParameters& params, cv::Mat frame,
                               double fx, double fy, double cx, double cy);

// Draws the tracked face (landmarks and parts) and its head-pose box into the frame, when the
// fit's certainty is below 0.2 (lower is more certain); otherwise nothing.
void drawTrackingResult(cv::Mat frame, const LandmarkDetector::CLNFModel& model, double fx,
                        double fy, double cx, double cy);
// The head-pose box's colour in B, G, R: blue for a certainty of -1 or less, turning red as it
// nears 0.2. Its thickness: ceil(2 x frame columns / 640).
cv::Scalar trackingBoxColour(double certainty);
int trackingBoxThickness(int frameColumns);

// The face search with the cascade read from `cascadePath`.
std::vector<SubFaceObjPtr> detectFaceRectsWith(const UIImagePtr& image,
                                               const std::string& cascadePath);

}  // namespace zazudi
