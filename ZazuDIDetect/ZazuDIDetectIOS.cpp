#include "ZazuDIDetect/ZazuDIDetectIOS.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "LandmarkDetector/src/LandmarkFitting.h"
#include "faceswap/ImageOperations.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/CGContext.h"

namespace {

constexpr int kPointCapacity = 256;
constexpr int kNoAlphaSkipLast = 5;  // bitmap info: R, G, B and an ignored fourth byte

// The process-wide detector. `detectorLock` guards all of it: a fit mutates the model (its
// parameters, landmarks and the caches that grow inside it), so fits must never overlap.
std::mutex detectorLock;
struct Detector {
  LandmarkDetector::DetectorParameters params;
  LandmarkDetector::CLNFModel model;
  // Copies of the model for the further start orientations, so that a photo's five fits run
  // side by side; made on the first detection.
  LandmarkDetector::OrientationCopies copies;
  bool setUp = false;
  mm result{};
  EyeGaze gaze;  // of the last video frame
};

Detector& detector() {
  // Built on first use and never destroyed, so a detection running on a background thread
  // at process exit never meets a destroyed model.
  static Detector* instance = new Detector();
  return *instance;
}

}  // namespace

cv::Mat rgbaMatFromUIImage(const UIImagePtr& image) {
  if (!image || !image->CGImage()) return {};
  const CGSize size = image->size();
  if (!(size.width >= 1 && size.height >= 1)) return {};
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  // Cleared first: pixels under transparent parts of the image come out black, not as
  // whatever the memory held.
  cv::Mat mat = cv::Mat::zeros(height, width, CV_8UC4);
  const CGContextRef context = CGBitmapContextCreate(
      mat.data, static_cast<std::size_t>(width), static_cast<std::size_t>(height), 8, mat.step,
      CGColorSpaceCreateDeviceRGB(), static_cast<CGBitmapInfo>(kNoAlphaSkipLast));
  if (!context) return {};
  CGContextDrawImage(context, CGRectMake(0, 0, width, height), image->CGImage());
  return mat;
}

namespace {

// The detection screen searches a photo for faces and then fits its landmarks: both start from
// the photo's grey pixels, drawn and converted once. Images do not change once made, so the last
// image's grey stands for it while that image lives (a freed one never matches a new one). The
// grey is shared: no caller writes to it.
cv::Mat greyOfImage(const UIImagePtr& image) {
  struct LastGrey {
    std::mutex lock;
    std::weak_ptr<UIImage> image;
    cv::Mat grey;
  };
  static LastGrey* last = new LastGrey();  // never destroyed, as the detector
  {
    std::lock_guard<std::mutex> hold(last->lock);
    if (image && last->image.lock() == image) return last->grey;
  }
  const cv::Mat rgba = rgbaMatFromUIImage(image);
  if (rgba.empty()) return {};
  // Straight from R, G, B, x to grey: the same grey values as by way of B, G, R, one pass over
  // the photo fewer.
  cv::Mat grey;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  std::lock_guard<std::mutex> hold(last->lock);
  last->image = image;
  last->grey = grey;
  return grey;
}

}  // namespace

void setupFaceModel() {
  const std::string resources = resourcePath();
  zazudi::setupFaceModelFrom(resources + zazudi::kModelSuffix, resources + zazudi::kCascadeSuffix);
}

void initFaceDetector() { setupFaceModel(); }

std::optional<mm> detectFaceLandmarks(const UIImagePtr& image) {
  return ZazuDIDetectIOS::doImage(image);
}

std::optional<mm> ZazuDIDetectIOS::doImage(const UIImagePtr& image) {
  cv::Mat_<uchar> grey;
  try {
    grey = greyOfImage(image);
    if (grey.empty()) return std::nullopt;
  } catch (const cv::Exception& e) {
    std::cout << "Cannot read the image for landmark detection: " << e.what() << std::endl;
    return std::nullopt;
  }
  return fitGrey(grey);
}

std::optional<mm> ZazuDIDetectIOS::detect(cv::Mat image) {
  if (image.empty() || image.depth() != CV_8U) return std::nullopt;
  cv::Mat_<uchar> grey;
  try {
    if (image.channels() == 3)
      cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 1)
      grey = image.clone();
    else
      return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  return fitGrey(grey);
}

std::optional<mm> ZazuDIDetectIOS::fitGrey(const cv::Mat_<uchar>& grey) {
  std::lock_guard<std::mutex> lock(detectorLock);
  Detector& d = detector();
  bool found = false;
  try {
    found = LandmarkDetector::FitStillImage(grey, cv::Mat_<float>(), d.model, d.params, &d.copies);
  } catch (const cv::Exception& e) {
    std::cout << "Landmark detection failed: " << e.what() << std::endl;
    return std::nullopt;
  }
  if (!found) return std::nullopt;

  const cv::Mat_<double>& landmarks = d.model.landmarks2D;
  const int n = landmarks.rows / 2;
  if (n > kPointCapacity || landmarks.cols != 1) return std::nullopt;
  mm points{};
  for (int i = 0; i < n; ++i) {
    points.x[i] = static_cast<float>(landmarks(i, 0));
    points.y[i] = static_cast<float>(landmarks(n + i, 0));
  }
  points.np = n;
  d.result = points;
  return points;
}

mm ZazuDIDetectIOS::lastResult() {
  std::lock_guard<std::mutex> lock(detectorLock);
  return detector().result;
}

ZazuDIDetectIOS::ZazuDIDetectIOS() { setupFaceModel(); }

bool ZazuDIDetectIOS::reset_ZazuDI() {
  std::lock_guard<std::mutex> lock(detectorLock);
  detector().model.Reset();
  return true;
}

bool ZazuDIDetectIOS::clear_ZazuDI() { return reset_ZazuDI(); }

bool ZazuDIDetectIOS::run_ZazuDI(cv::Mat frame, std::int32_t frameNumber, double fx, double fy,
                                 double cx, double cy) {
  (void)frameNumber;
  std::lock_guard<std::mutex> lock(detectorLock);
  Detector& d = detector();
  const zazudi::VideoFrameResult result =
      zazudi::runVideoFrame(d.model, d.params, frame, fx, fy, cx, cy);
  d.gaze = result.gaze;
  return frame.depth() == CV_8U && (frame.channels() == 1 || frame.channels() == 3);
}

EyeGaze ZazuDIDetectIOS::lastGaze() {
  std::lock_guard<std::mutex> lock(detectorLock);
  return detector().gaze;
}

std::vector<SubFaceObjPtr> detectFaceRects(const UIImagePtr& image) {
  return zazudi::detectFaceRectsWith(image, resourcePath() + zazudi::kCascadeSuffix);
}

namespace zazudi {

bool modelFitsPointSet(const LandmarkDetector::CLNFModel& model) {
  return model.NumberOfLandmarks() <= kPointCapacity;
}

bool setupFaceModelFrom(const std::string& modelPath, const std::string& cascadePath) {
  std::lock_guard<std::mutex> lock(detectorLock);
  Detector& d = detector();
  if (d.setUp) return false;
  d.setUp = true;  // before anything else: a failed set-up is not retried either
  d.copies.Clear();
  return loadFaceModel(d.model, d.params, modelPath, cascadePath);
}

bool loadFaceModel(LandmarkDetector::CLNFModel& model, LandmarkDetector::DetectorParameters& params,
                   const std::string& modelPath, const std::string& cascadePath) {
  params.SetDefaults();
  params.modelLocation = modelPath;
  params.faceDetectorLocation = cascadePath;
  params.tryFiveRotations = true;
  std::cout << "model_location = " << params.modelLocation << std::endl;
  std::cout << "face_detector_location = " << params.faceDetectorLocation << std::endl;
  model.modelPath = params.modelLocation;
  model.cascadePath = params.faceDetectorLocation;
  const bool loaded = LandmarkDetector::LoadLandmarkModel(model);
  if (!modelFitsPointSet(model)) {
    std::cout << "The landmark model has " << model.NumberOfLandmarks()
              << " landmarks, more than the " << kPointCapacity
              << " a point set holds: model not used" << std::endl;
    model = LandmarkDetector::CLNFModel();
    return false;
  }
  return loaded;
}

cv::Rect growFaceBox(const cv::Rect& box, double imageWidth, double imageHeight) {
  std::int32_t x = box.x - box.width / 4;
  std::int32_t y = box.y - box.height / 8;
  std::int32_t w = box.width + box.width / 2;
  std::int32_t h = box.height + (5 * box.height) / 8;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // Only the size is limited: the far edges may still reach past the image, which the crop
  // then clips.
  if (imageHeight < h) h = static_cast<std::int32_t>(imageHeight);
  if (imageWidth < w) w = static_cast<std::int32_t>(imageWidth);
  return {x, y, w, h};
}

std::vector<SubFaceObjPtr> detectFaceRectsWith(const UIImagePtr& image,
                                               const std::string& cascadePath) {
  std::vector<SubFaceObjPtr> faces;
  try {
    // The search's classifiers are read once and kept for later searches (a full parse of the
    // file per search used to cost tens of milliseconds); the grey photo is made once (and kept
    // for the landmark fit on the same photo) and the scales are searched side by side.
    const cv::Mat grey = greyOfImage(image);
    if (grey.empty()) return faces;
    std::vector<cv::Rect> boxes;
    if (!LandmarkDetector::CascadeSearch(boxes, grey, nullptr, cascadePath,
                                         {1.1, 2, {30, 30}, {}})) {
      std::cout << "Cannot load the face detector from: " << cascadePath << std::endl;
      return faces;
    }
    std::cout << boxes.size() << " face detected" << std::endl;
    const CGSize size = image->size();
    for (const cv::Rect& box : boxes) {
      const cv::Rect grown = growFaceBox(box, size.width, size.height);
      auto face = std::make_shared<SubFaceObj>();
      face->offx = grown.x;
      face->offy = grown.y;
      face->faceimg = cropImage(image, CGRectMake(grown.x, grown.y, grown.width, grown.height));
      faces.push_back(std::move(face));
    }
  } catch (const cv::Exception& e) {
    std::cout << "Face search failed: " << e.what() << std::endl;
    faces.clear();
  }
  return faces;
}

}  // namespace zazudi
