// The bridge's video-frame entry and its debug overlay: tracking with drawing into the frame,
// and numbered points drawn onto a photo.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>

#include "LandmarkDetector/src/CLNFModel.h"
#include "LandmarkDetector/src/DetectorParameters.h"
#include "LandmarkDetector/src/GazeEstimation.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_Drawing.h"
#include "LandmarkDetector/src/LandmarkTracking.h"
#include "ZazuDIDetect/ZazuDIDetectIOS.h"

namespace {

// Certainty falls as the fit improves: a result is drawn only while its value is below this.
constexpr double kCertaintyLimit = 0.2;
const cv::Scalar kOverlayRed(0, 0, 255);

// Four-channel frames and depths other than 8 bits are turned away here, before a conversion or
// the tracker sees them.
bool ReadableFrame(const cv::Mat& frame) {
  return !frame.empty() && frame.depth() == CV_8U &&
         (frame.channels() == 1 || frame.channels() == 3);
}

// The nearest pixel, ties to even; false for a coordinate that cannot be drawn.
bool NearestPixel(float x, float y, cv::Point& pixel) {
  constexpr float kLimit = 1 << 30;
  // The negated comparisons also reject NaN, and the limit keeps the casts below inside int, where
  // an out-of-range conversion would be undefined.
  if (!(std::abs(x) < kLimit) || !(std::abs(y) < kLimit)) return false;
  // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  pixel = cv::Point(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)));
  return true;
}

}  // namespace

UIImagePtr ZazuDIDetectIOS::ceImage(const UIImagePtr& image, const mm* pos) {
  try {
    const cv::Mat rgba = rgbaMatFromUIImage(image);
    if (rgba.empty()) return nullptr;
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    if (pos) {
      // The clamp keeps a negative or oversized np from driving the loop outside the point limit;
      // a null pos just returns the converted picture.
      const int count = std::clamp(pos->np, 0, zazudi::kOverlayPointLimit);
      for (int i = 0; i < count; ++i) {
        cv::Point p;
        // A skipped point still uses up its index, so the numbers drawn match positions in the
        // arrays.
        if (!NearestPixel(pos->x[i], pos->y[i], p)) continue;
        cv::circle(bgr, p, 4, kOverlayRed, 2, cv::LINE_8);
        cv::putText(bgr, std::to_string(i), p, cv::FONT_HERSHEY_PLAIN, 1.0, kOverlayRed, 1,
                    cv::LINE_8, false);
      }
    }
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2RGBA);
    return UIImage::imageWithRGBA(out.data, out.cols, out.rows, out.step);
  } catch (const cv::Exception& e) {
    std::cout << "Cannot draw the points: " << e.what() << std::endl;
    return nullptr;
  }
}

namespace zazudi {

cv::Scalar trackingBoxColour(double certainty) {
  // In BGR order, -1 gives v = 0 and pure blue, -0.4 gives v = 0.5 and an even mix, and 0.2 gives
  // v = 1 and pure red.
  const double v = (std::clamp(certainty, -1.0, 1.0) + 1) / 1.2;
  return {(1 - v) * 255, 0, v * 255, 0};
}

// Two pixels per 640 columns, rounded up: 320 gives 1, 640 gives 2, 641 gives 3, and an empty or
// negative width gives 0.
int trackingBoxThickness(int frameColumns) { return (2 * std::max(frameColumns, 0) + 639) / 640; }

// The Mat is passed by value but shares its pixels, so the drawing lands in the caller's frame.
void drawTrackingResult(cv::Mat frame, const LandmarkDetector::CLNFModel& model, double fx,
                        double fy, double cx, double cy) {
  const double certainty = model.fitCertainty;
  // Written as a negation so that a NaN certainty draws nothing either.
  if (!(certainty < kCertaintyLimit)) return;
  LandmarkDetector::PaintModelPoints(frame, model);
  const cv::Vec6d pose = LandmarkDetector::HeadPoseSolvePnP(model, fx, fy, cx, cy);
  LandmarkDetector::PaintHeadBox(frame, pose, trackingBoxColour(certainty),
                                 trackingBoxThickness(frame.cols), static_cast<float>(fx),
                                 static_cast<float>(fy), static_cast<float>(cx),
                                 static_cast<float>(cy));
}

VideoFrameResult runVideoFrame(LandmarkDetector::CLNFModel& model,
                               LandmarkDetector::DetectorParameters& params, cv::Mat frame,
                               double fx, double fy, double cx, double cy) {
  VideoFrameResult result;
  if (!ReadableFrame(frame)) return result;
  try {
    cv::Mat_<uchar> grey;
    if (frame.channels() == 3) {
      cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    } else {
      // A plain assignment would share pixels with the caller's frame; the clone keeps the
      // tracker's input separate.
      grey = frame.clone();
    }
    result.tracked =
        LandmarkDetector::TrackLandmarksInFrame(grey, cv::Mat_<float>(), model, params);
    // Runs even when tracking reported failure; the certainty test inside decides whether
    // something is drawn.
    drawTrackingResult(frame, model, fx, fy, cx, cy);

    if (params.useEyeParts28 && result.tracked && model.hasEyeParts28) {
      const auto f = [](double value) { return static_cast<float>(value); };
      cv::Point3f left(0, 0, -1), right(0, 0, -1);
      // The direction is stored only on success, so a failed eye leaves its optional empty instead
      // of holding the starting value.
      if (LandmarkDetector::EyeGazeDirection(model, left, true, f(fx), f(fy), f(cx), f(cy))) {
        result.gaze.left = left;
      }
      if (LandmarkDetector::EyeGazeDirection(model, right, false, f(fx), f(fy), f(cx), f(cy))) {
        result.gaze.right = right;
      }
      // An eye without a gaze draws no line.
      LandmarkDetector::ProjectGazeLines(frame, model, result.gaze.left.value_or(cv::Point3f()),
                                         result.gaze.right.value_or(cv::Point3f()), f(fx), f(fy),
                                         f(cx), f(cy));
    }
  } catch (const cv::Exception& e) {
    // Fields set before the exception survive: tracked can be true although the drawing failed.
    std::cout << "Video frame failed: " << e.what() << std::endl;
  }
  return result;
}

}  // namespace zazudi
