#pragma once
// A Haar cascade of single-split trees (the kind OpenCV's frontal-face cascades are), read from
// an OpenCV cascade file and evaluated exactly as OpenCV 4's CascadeClassifier evaluates it: the
// same scales, the same windows visited, the same arithmetic in the same order, so the same
// candidate windows. It tries eight or sixteen neighbouring windows at once where the processor
// allows.

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace LandmarkDetector {

// One scale of a detectMultiScale search, computed as OpenCV 4 computes it (factors in float,
// sizes rounded where it rounds them).
struct CascadeScale {
  float factor = 1;
  cv::Size window;   // the box a detection at this scale gets
  cv::Size working;  // the positions of the window's corner in the scaled image
  int step = 1;      // OpenCV moves the window by 2 below a factor of 2, by 1 from there on
};

// The scales detectMultiScale searches on an image with a cascade window of `window`; empty
// when it searches none (or the scale factor is not above 1).
std::vector<CascadeScale> CascadeScales(cv::Size image, cv::Size window, double scaleFactor,
                                        cv::Size minSize, cv::Size maxSize);

// OpenCV cuts each scale's rows into as many stripes as the call's first scale is 32 positions
// wide; with a window step of 2 the last row can fall outside every stripe, and whether it does
// depends on that count. The number of rows a scale gets with `stripes` stripes:
int CascadeStripeCount(const CascadeScale& first);
int CascadeRowsVisited(const CascadeScale& scale, int stripes);

// How many neighbouring windows one evaluation step takes.
enum class CascadeLanes { One = 1, Eight = 8, Sixteen = 16 };

class HaarStumpCascade {
 public:
  // Null when the file cannot be read or holds another kind of cascade (trees with more than
  // one split, tilted or categorical features, windows too large for 32-bit sums of squares).
  static std::shared_ptr<const HaarStumpCascade> Read(const std::string& path);

  cv::Size window() const { return window_; }

  // The candidate windows detectMultiScale finds before grouping, not clipped to the image, in
  // a fixed order (scale by scale, row by row). `grey` is 8-bit, one channel. Evaluated as many
  // windows at a time as the processor allows.
  std::vector<cv::Rect> Candidates(const cv::Mat& grey, double scaleFactor, cv::Size minSize,
                                   cv::Size maxSize) const;

  // The same with a given number of windows at a time (for checking each evaluation against
  // OpenCV); one at a time when the processor cannot take that many.
  std::vector<cv::Rect> Candidates(const cv::Mat& grey, double scaleFactor, cv::Size minSize,
                                   cv::Size maxSize, CascadeLanes lanes) const;

  // Whether this processor can evaluate `lanes` windows at a time (AVX2 for eight, AVX-512F for
  // sixteen), and the most it can.
  static bool Supports(CascadeLanes lanes);
  static CascadeLanes WidestLanes();

  struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
    float weight = 0;
  };
  struct Feature {
    Rectangle rects[3];
  };
  struct Stump {
    int feature = 0;
    float threshold = 0, left = 0, right = 0;
  };
  struct Stage {
    int first = 0, count = 0;
    float threshold = 0;
  };

 private:
  cv::Size window_;
  std::vector<Feature> features_;
  std::vector<Stump> stumps_;
  std::vector<Stage> stages_;
};

}  // namespace LandmarkDetector
