#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace LandmarkDetector {

namespace {

// Classifiers read from cascade files for the side-by-side searches, kept idle between
// searches (reading a cascade costs tens of milliseconds), and the file each classifier loaded
// by LoadCascadeIfEmpty came from. A classifier keeps working buffers while it searches, so
// each search part needs one of its own. `cascadeFilesLock` guards both lists.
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
// the part of the search that used it ends. Null when the file cannot be read.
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

// One scale of detectMultiScale's search, computed as OpenCV 4 computes it (factors in float,
// sizes rounded where it rounds them), so that a split search visits exactly its windows.
struct ScaleStep {
  float factor = 1;
  cv::Size window;   // the box a detection at this scale gets
  cv::Size working;  // the positions of the window's corner in the scaled image
  int step = 1;      // OpenCV moves the window by 2 below a factor of 2, by 1 from there on
};

std::vector<ScaleStep> SearchScales(cv::Size image, cv::Size window,
                                    const CascadeSearchSettings& settings) {
  std::vector<ScaleStep> steps;
  if (!(settings.scaleFactor > 1) || window.width <= 0 || window.height <= 0) return steps;
  if (image.height < window.height || image.width < window.width) return steps;
  cv::Size maxSize = settings.maxSize;
  if (maxSize.width == 0 || maxSize.height == 0) maxSize = image;
  std::vector<float> all;
  for (double factor = 1;; factor *= settings.scaleFactor) {
    const cv::Size size(cvRound(window.width * factor), cvRound(window.height * factor));
    if (size.width > image.width || size.height > image.height) break;
    all.push_back(static_cast<float>(factor));
  }
  for (const float factor : all) {
    const cv::Size size(cvRound(window.width * factor), cvRound(window.height * factor));
    if (size.width > maxSize.width || size.height > maxSize.height) break;
    if (size.width < settings.minSize.width || size.height < settings.minSize.height) continue;
    ScaleStep step;
    step.factor = factor;
    step.window = size;
    const cv::Size scaled(cvRound(image.width / factor), cvRound(image.height / factor));
    step.working = cv::Size(std::max(scaled.width + 1 - window.width, 0),
                            std::max(scaled.height + 1 - window.height, 0));
    step.step = factor >= 2 ? 1 : 2;
    steps.push_back(step);
  }
  return steps;
}

// OpenCV cuts each scale's rows into as many stripes as the call's first scale is 32 positions
// wide; with a window step of 2 the last row can fall outside every stripe, and whether it does
// depends on that count. A part of the search must therefore visit the same rows per scale as
// the whole call does.
int StripeCount(const ScaleStep& first) { return cvCeil(first.working.width / 32.); }

int RowsVisited(const ScaleStep& scale, int stripes) {
  if (stripes <= 0) return 0;
  const int stripe =
      std::max((scale.working.height / scale.step + stripes - 1) / stripes, 1) * scale.step;
  const int end = std::min(stripes * stripe, scale.working.height);
  return (end + scale.step - 1) / scale.step;
}

}  // namespace

std::vector<CascadeScaleGroup> CascadeScaleGroups(cv::Size imageSize, cv::Size window,
                                                  const CascadeSearchSettings& settings,
                                                  int groupsWanted) {
  const std::vector<ScaleStep> steps = SearchScales(imageSize, window, settings);
  if (steps.size() < 2 || groupsWanted < 2) return {};
  const int allStripes = StripeCount(steps.front());
  if (allStripes <= 0) return {};

  // Work per scale: the windows tried, plus the scaled image and its integrals.
  std::vector<double> costs;
  double total = 0;
  for (const ScaleStep& scale : steps) {
    const double columns = (scale.working.width + scale.step - 1) / scale.step;
    const double rows = (scale.working.height + scale.step - 1) / scale.step;
    const double pixels = static_cast<double>(imageSize.area()) / (scale.factor * scale.factor);
    costs.push_back(columns * rows + pixels / 4);
    total += costs.back();
  }

  // A part may begin only where the window grows in both directions, so that its smallest and
  // largest box select exactly its scales.
  auto canBegin = [&steps](size_t i) {
    return i == 0 || (steps[i].window.width > steps[i - 1].window.width &&
                      steps[i].window.height > steps[i - 1].window.height);
  };
  const double target = total / groupsWanted;
  std::vector<CascadeScaleGroup> groups;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (groups.empty() || (canBegin(i) && groups.back().cost + costs[i] > target)) {
      groups.push_back({static_cast<int>(i), static_cast<int>(i), {}, {}, costs[i]});
    } else {
      groups.back().last = static_cast<int>(i);
      groups.back().cost += costs[i];
    }
  }

  // A part whose rows differ from the whole call's joins the part before it, down to the
  // first part, which begins where the whole call begins.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t g = 1; g < groups.size() && !merged; ++g) {
      const int stripes = StripeCount(steps[groups[g].first]);
      for (int i = groups[g].first; i <= groups[g].last; ++i) {
        if (RowsVisited(steps[i], stripes) == RowsVisited(steps[i], allStripes)) continue;
        groups[g - 1].last = groups[g].last;
        groups[g - 1].cost += groups[g].cost;
        groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(g));
        merged = true;
        break;
      }
    }
  }
  if (groups.size() < 2) return {};
  for (CascadeScaleGroup& group : groups) {
    group.minSize = steps[group.first].window;
    group.maxSize = steps[group.last].window;
  }
  return groups;
}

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
  if (cascadePath.empty() || grey.type() != CV_8UC1) return cascade ? singleCall(*cascade) : false;

  // The caller's classifier (or, without one, a kept one) searches on the calling thread's part.
  std::unique_ptr<PooledCascade> firstPooled;
  if (!cascade) {
    firstPooled = std::make_unique<PooledCascade>(cascadePath);
    cascade = firstPooled->get();
    if (!cascade) return false;
  }
  const int threads = std::max(cv::getNumThreads(), 1);
  const std::vector<CascadeScaleGroup> groups =
      CascadeScaleGroups(grey.size(), cascade->getOriginalWindowSize(), settings, 3 * threads);
  if (groups.empty() || threads < 2) return singleCall(*cascade);

  // The biggest parts first, each taken by whichever worker is free next. Inside a parallel
  // loop OpenCV runs each part's own loop on the worker itself.
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&groups](size_t a, size_t b) { return groups[a].cost > groups[b].cost; });
  std::vector<std::vector<cv::Rect>> found(groups.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> callersTaken{false};
  // No neighbour count per part: the candidates of all parts are grouped together below. The
  // classifier's own search leaves its candidates whole (the outer call clips them to the
  // image), so that they are averaged as the single call averages them.
  auto searchPart = [&](cv::CascadeClassifier& classifier, size_t part) {
    classifier.cc->detectMultiScale(grey, found[part], settings.scaleFactor, 0, 0,
                                    groups[part].minSize, groups[part].maxSize);
  };
  std::mutex leftLock;  // guards `failure` and `leftOver`
  std::exception_ptr failure;
  std::vector<size_t> leftOver;  // parts no classifier could be had for
  const int workers = std::min(threads, static_cast<int>(groups.size()));
  cv::parallel_for_(
      cv::Range(0, workers),
      [&](const cv::Range& range) {
        for (int worker = range.start; worker < range.end; ++worker) {
          std::unique_ptr<PooledCascade> pooled;
          cv::CascadeClassifier* classifier = nullptr;
          for (size_t taken = next++; taken < order.size(); taken = next++) {
            if (!classifier && !callersTaken.exchange(true)) classifier = cascade;
            if (!classifier) {
              pooled = std::make_unique<PooledCascade>(cascadePath);
              classifier = pooled->get();
            }
            if (!classifier) {
              // No further classifier to be had: the caller's one searches this part below.
              std::lock_guard<std::mutex> lock(leftLock);
              leftOver.push_back(order[taken]);
              break;
            }
            try {
              searchPart(*classifier, order[taken]);
            } catch (...) {
              std::lock_guard<std::mutex> lock(leftLock);
              if (!failure) failure = std::current_exception();
            }
          }
        }
      },
      workers);
  if (failure) std::rethrow_exception(failure);
  for (const size_t part : leftOver) searchPart(*cascade, part);

  for (const std::vector<cv::Rect>& part : found)
    faces.insert(faces.end(), part.begin(), part.end());
  // The grouping detectMultiScale applies to its candidates, with its own tolerance.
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
