#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"

#include <cmath>

namespace LandmarkDetector {

cv::Rect_<double> FaceBoxFromCascadeBox(const cv::Rect& cascadeBox) {
  const double x = cascadeBox.x;
  const double y = cascadeBox.y;
  const double w = cascadeBox.width;
  const double h = cascadeBox.height;
  return {x + 0.0578 * w, y + 0.2166 * h, 0.8924 * w, 0.8676 * h};
}

void LoadCascadeIfEmpty(cv::CascadeClassifier& cascade, std::string& loadedPath,
                        const std::string& location) {
  if (!cascade.empty()) return;
  try {
    cascade.load(location);
  } catch (const cv::Exception&) {
    // A damaged cascade file leaves the classifier empty.
  }
  loadedPath = location;
}

bool FindFacesHaar(std::vector<cv::Rect_<double>>& boxes, const cv::Mat_<uchar>& image,
                   cv::CascadeClassifier& cascade) {
  boxes.clear();
  // The classifier refuses to run without a loaded cascade; that simply finds no face.
  if (cascade.empty() || image.empty()) return false;
  std::vector<cv::Rect> found;
  try {
    cascade.detectMultiScale(image, found, 1.2, 2, 0, cv::Size(50, 50), cv::Size());
  } catch (const cv::Exception&) {
    return false;
  }
  boxes.reserve(found.size());
  for (const cv::Rect& box : found) boxes.push_back(FaceBoxFromCascadeBox(box));
  return !boxes.empty();
}

size_t ChooseFaceBox(const std::vector<cv::Rect_<double>>& boxes, cv::Point preference) {
  const bool preferred = preference.x != -1 && preference.y != -1;
  size_t chosen = 0;
  auto distance = [&preference](const cv::Rect_<double>& box) {
    return std::hypot(box.x + box.width / 2 - preference.x, box.y + box.height / 2 - preference.y);
  };
  for (size_t i = 1; i < boxes.size(); ++i) {
    const bool better = preferred ? distance(boxes[i]) < distance(boxes[chosen])
                                  : boxes[i].width > boxes[chosen].width;
    if (better) chosen = i;
  }
  return chosen;
}

bool PickOneFaceBox(cv::Rect_<double>& box, const cv::Mat_<uchar>& image,
                    cv::CascadeClassifier& cascade, cv::Point preference) {
  std::vector<cv::Rect_<double>> boxes;
  if (!FindFacesHaar(boxes, image, cascade)) {
    box = cv::Rect_<double>(0, 0, 0, 0);
    return false;
  }
  box = boxes[ChooseFaceBox(boxes, preference)];
  return true;
}

}  // namespace LandmarkDetector
