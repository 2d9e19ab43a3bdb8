#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "LandmarkDetector/src/HaarStumpCascade.h"

namespace LandmarkDetector {

namespace {

// Classifiers read from cascade files for searches without one of their own, kept idle between
// searches (reading a cascade costs tens of milliseconds), and the file each classifier loaded
// by LoadCascadeIfEmpty came from. A classifier keeps working buffers while it searches, so
// searches running at once need one each. `cascadeFilesLock` guards both lists.
std::mutex cascadeFilesLock;
struct CascadeFiles {
  std::map<std::string, std::vector<std::unique_ptr<cv::CascadeClassifier>>> idle;
  std::vector<std::pair<std::weak_ptr<cv::BaseCascadeClassifier>, std::string>> loadedFrom;
};
CascadeFiles& cascadeFiles() {
  // Never destroyed: a search on a background thread may still return its classifier at exit.
  static CascadeFiles* files = new CascadeFiles();
  return *files;
}

void RememberCascadeFile(const cv::CascadeClassifier& cascade, const std::string& path) {
  std::lock_guard<std::mutex> lock(cascadeFilesLock);
  auto& loaded = cascadeFiles().loadedFrom;
  loaded.erase(std::remove_if(loaded.begin(), loaded.end(),
                              [](const auto& entry) { return entry.first.expired(); }),
               loaded.end());
  loaded.emplace_back(std::weak_ptr<cv::BaseCascadeClassifier>(cascade.cc), path);
}

std::string CascadeFileOf(const cv::CascadeClassifier& cascade) {
  if (!cascade.cc) return {};
  std::lock_guard<std::mutex> lock(cascadeFilesLock);
  for (const auto& [classifier, path] : cascadeFiles().loadedFrom)
    if (classifier.lock().get() == cascade.cc.get()) return path;
  return {};
}

// A classifier of the file at `path`, taken from the idle ones or read afresh, given back when
// the search that used it ends. Null when the file cannot be read.
class PooledCascade {
 public:
  explicit PooledCascade(const std::string& path) : path_(path) {
    {
      std::lock_guard<std::mutex> lock(cascadeFilesLock);
      auto& idle = cascadeFiles().idle[path];
      if (!idle.empty()) {
        classifier_ = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (classifier_) return;
    auto loaded = std::make_unique<cv::CascadeClassifier>();
    try {
      loaded->load(path);
    } catch (const cv::Exception&) {
      // A damaged file gives no classifier.
    }
    if (!loaded->empty()) classifier_ = std::move(loaded);
  }
  ~PooledCascade() {
    if (!classifier_) return;
    std::lock_guard<std::mutex> lock(cascadeFilesLock);
    cascadeFiles().idle[path_].push_back(std::move(classifier_));
  }
  PooledCascade(const PooledCascade&) = delete;
  PooledCascade& operator=(const PooledCascade&) = delete;

  cv::CascadeClassifier* get() const { return classifier_.get(); }

 private:
  std::string path_;
  std::unique_ptr<cv::CascadeClassifier> classifier_;
};

// The cascade files that can be evaluated many windows at a time, read once (null for a file
// that cannot). Guarded by `cascadeFilesLock`.
std::map<std::string, std::shared_ptr<const HaarStumpCascade>>& stumpCascades() {
  static auto* cascades = new std::map<std::string, std::shared_ptr<const HaarStumpCascade>>();
  return *cascades;
}

std::shared_ptr<const HaarStumpCascade> StumpCascadeOf(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(cascadeFilesLock);
    const auto found = stumpCascades().find(path);
    if (found != stumpCascades().end()) return found->second;
  }
  std::shared_ptr<const HaarStumpCascade> read = HaarStumpCascade::Read(path);
  std::lock_guard<std::mutex> lock(cascadeFilesLock);
  return stumpCascades().emplace(path, std::move(read)).first->second;
}

}  // namespace

bool CascadeSearch(std::vector<cv::Rect>& faces, const cv::Mat& grey,
                   cv::CascadeClassifier* cascade, const std::string& cascadePath,
                   const CascadeSearchSettings& settings) {
  faces.clear();
  if (cascade && cascade->empty()) cascade = nullptr;
  auto singleCall = [&](cv::CascadeClassifier& classifier) {
    classifier.detectMultiScale(grey, faces, settings.scaleFactor, settings.minNeighbours, 0,
                                settings.minSize, settings.maxSize);
    return true;
  };
  if (cascadePath.empty() || grey.type() != CV_8UC1 || !(settings.scaleFactor > 1))
    return cascade ? singleCall(*cascade) : false;

  // Without the caller's classifier, a kept one: OpenCV's reading of the file decides whether it
  // is a usable cascade, and it searches when the file is not one the faster search knows.
  std::unique_ptr<PooledCascade> firstPooled;
  if (!cascade) {
    firstPooled = std::make_unique<PooledCascade>(cascadePath);
    cascade = firstPooled->get();
    if (!cascade) return false;
  }
  // A cascade of single-split trees (the frontal-face ones) is evaluated sixteen or eight
  // windows at a time, on all threads; any other kind by OpenCV's own call.
  const std::shared_ptr<const HaarStumpCascade> stumps = StumpCascadeOf(cascadePath);
  if (!stumps || stumps->window() != cascade->getOriginalWindowSize()) return singleCall(*cascade);
  faces = stumps->Candidates(grey, settings.scaleFactor, settings.minSize, settings.maxSize);
  // Grouped as detectMultiScale groups its candidates (with its tolerance), then clipped to the
  // image as CascadeClassifier clips its result.
  constexpr double kGroupTolerance = 0.2;
  cv::groupRectangles(faces, settings.minNeighbours, kGroupTolerance);
  const cv::Rect whole(0, 0, grey.cols, grey.rows);
  size_t kept = 0;
  for (const cv::Rect& face : faces) {
    const cv::Rect clipped = face & whole;
    if (!clipped.empty()) faces[kept++] = clipped;
  }
  faces.resize(kept);
  return true;
}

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
  if (!cascade.empty()) RememberCascadeFile(cascade, location);
}

bool FindFacesHaar(std::vector<cv::Rect_<double>>& boxes, const cv::Mat_<uchar>& image,
                   cv::CascadeClassifier& cascade) {
  boxes.clear();
  // The classifier refuses to run without a loaded cascade; that simply finds no face.
  if (cascade.empty() || image.empty()) return false;
  std::vector<cv::Rect> found;
  try {
    CascadeSearch(found, image, &cascade, CascadeFileOf(cascade), {1.2, 2, {50, 50}, {}});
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
