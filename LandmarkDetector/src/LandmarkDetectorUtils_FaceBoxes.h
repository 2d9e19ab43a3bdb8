#pragma once
// Face boxes from the cascade classifier, converted to the box the shape model is placed in.

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

namespace LandmarkDetector {

// Loads the cascade from `location` when it is still empty and notes the location; a file that
// cannot be read leaves the classifier empty (no face is found, and the next call tries again).
// FindFacesHaar searches with a cascade loaded here by way of CascadeSearch.
void LoadCascadeIfEmpty(cv::CascadeClassifier& cascade, std::string& loadedPath,
                        const std::string& location);

// What one detectMultiScale call is asked: scale step, neighbours, smallest and largest box
// (a zero largest size means no limit).
struct CascadeSearchSettings {
  double scaleFactor = 1.1;
  int minNeighbours = 3;
  cv::Size minSize;
  cv::Size maxSize;
};

// The faces CascadeClassifier::detectMultiScale finds on an 8-bit grey image: the same
// rectangles, in a fixed order (OpenCV's own order varies from run to run, since its threads add
// candidates as they finish). A Haar cascade of single-split trees read from `cascadePath` is
// evaluated by HaarStumpCascade, eight windows at a time on all threads; otherwise the search
// is OpenCV's own call on `cascade`, or without one on a classifier read from `cascadePath` and
// kept for later searches. False when there was no usable cascade; OpenCV's exceptions pass
// through.
bool CascadeSearch(std::vector<cv::Rect>& faces, const cv::Mat& grey,
                   cv::CascadeClassifier* cascade, const std::string& cascadePath,
                   const CascadeSearchSettings& settings);

// Runs the cascade over a grey image (scale step 1.2, two neighbours, at least 50 x 50 pixels)
// and replaces `boxes` with the converted face boxes, in the cascade's order. True when at
// least one face was found. An empty cascade or an unusable image finds nothing.
bool FindFacesHaar(std::vector<cv::Rect_<double>>& boxes, const cv::Mat_<uchar>& image,
                   cv::CascadeClassifier& cascade);

// The face box the cascade's box (x, y, w, h) stands for: narrowed slightly, its top moved down.
cv::Rect_<double> FaceBoxFromCascadeBox(const cv::Rect& cascadeBox);

// One face of the image: the box nearest the preference point, or without one (a coordinate
// of -1) the widest; ties keep the box the cascade reported first. Writes (0, 0, 0, 0) and
// returns false when no face was found.
bool PickOneFaceBox(cv::Rect_<double>& box, const cv::Mat_<uchar>& image,
                    cv::CascadeClassifier& cascade, cv::Point preference = cv::Point(-1, -1));

// The choice PickOneFaceBox makes among boxes already found.
size_t ChooseFaceBox(const std::vector<cv::Rect_<double>>& boxes, cv::Point preference);

}  // namespace LandmarkDetector
