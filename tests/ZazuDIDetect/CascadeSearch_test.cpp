// The cascade search against OpenCV's own detectMultiScale on real photographs: the same
// rectangles for both searches of the system (the bridge's and the still-image fit's), before
// grouping (every candidate window, from each of the evaluations the processor can run) and after.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "LandmarkDetector/src/HaarStumpCascade.h"
#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"
#include "ZazuDIDetect/ZazuDIDetectIOS.h"

namespace fs = std::filesystem;
using LandmarkDetector::CascadeSearch;
using LandmarkDetector::CascadeSearchSettings;

namespace {

std::string SweepEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
std::string SweepCascadePath() { return SweepEnv("FACESWAP_RESOURCES") + zazudi::kCascadeSuffix; }

cv::Mat Grey(const UIImagePtr& image) {
  const cv::Mat rgba = rgbaMatFromUIImage(image);
  cv::Mat grey;
  if (!rgba.empty()) cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  return grey;
}

// The first `count` photographs of a data folder, in name order (all of them with a count of 0).
std::vector<fs::path> Photos(const fs::path& folder, size_t count) {
  std::vector<fs::path> photos;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  std::sort(photos.begin(), photos.end());
  if (count > 0 && photos.size() > count) photos.resize(count);
  return photos;
}

// A picked photo as the detection screen gets it: a portrait enlarged on a plain 2048 x 1536 page.
cv::Mat Composite(const cv::Mat& portrait) {
  cv::Mat photo(1536, 2048, CV_8UC1, cv::Scalar(128));
  cv::Mat face;
  cv::resize(portrait, face, cv::Size(1400, 1400), 0, 0, cv::INTER_LINEAR);
  face.copyTo(photo(cv::Rect(324, 68, 1400, 1400)));
  return photo;
}

std::vector<cv::Rect> Sorted(std::vector<cv::Rect> boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
  });
  return boxes;
}

// The two searches of the system, and each without grouping: every candidate window must match.
const CascadeSearchSettings kSearches[] = {
    {1.1, 2, {30, 30}, {}},  // the bridge's face search
    {1.2, 2, {50, 50}, {}},  // the still-image fit's
    {1.1, 0, {30, 30}, {}},
    {1.2, 0, {50, 50}, {}},
};

class CascadeSearchOnPhotos : public testing::Test {
 protected:
  void SetUp() override {
    if (SweepEnv("FACESWAP_RESOURCES").empty() || !opencv_.load(SweepCascadePath()))
      GTEST_SKIP() << "no cascade in the resource bundle";
    if (Photos(SweepEnv("FACESWAP_DATA_DIR") + "/portraits", 1).empty())
      GTEST_SKIP() << "no portraits in " << SweepEnv("FACESWAP_DATA_DIR");
    stumps_ = LandmarkDetector::HaarStumpCascade::Read(SweepCascadePath());
    ASSERT_TRUE(stumps_);
  }

  // Compares both searches (and their ungrouped candidates) on one image; counts the faces.
  void Compare(const cv::Mat& grey, const std::string& what) {
    ASSERT_FALSE(grey.empty()) << what;
    for (const CascadeSearchSettings& search : kSearches) {
      std::vector<cv::Rect> expected;
      opencv_.detectMultiScale(grey, expected, search.scaleFactor, search.minNeighbours, 0,
                               search.minSize, search.maxSize);
      std::vector<cv::Rect> found;
      ASSERT_TRUE(CascadeSearch(found, grey, nullptr, SweepCascadePath(), search));
      EXPECT_EQ(Sorted(found), Sorted(expected))
          << what << ", step " << search.scaleFactor << ", neighbours " << search.minNeighbours;
      if (search.minNeighbours > 0)
        faces_ += found.size();
      else
        candidates_ += found.size();
    }
    ++images_;
  }

  cv::CascadeClassifier opencv_;
  std::shared_ptr<const LandmarkDetector::HaarStumpCascade> stumps_;
  size_t images_ = 0, faces_ = 0, candidates_ = 0;
};

TEST_F(CascadeSearchOnPhotos, SameBoxesAsOpenCVOnPortraitsCropsAndAPickedPhoto) {
  // FACESWAP_CASCADE_SWEEP=all compares on every portrait and validation crop (minutes of work).
  const bool all = SweepEnv("FACESWAP_CASCADE_SWEEP") == "all";
  const std::string data = SweepEnv("FACESWAP_DATA_DIR");
  const std::vector<fs::path> portraits = Photos(data + "/portraits", all ? 0 : 3);
  for (const fs::path& photo : portraits)
    Compare(Grey(UIImage::imageWithContentsOfFile(photo.string())), photo.filename().string());
  for (const fs::path& photo : Photos(data + "/faces/val/helen", all ? 0 : 24))
    Compare(Grey(UIImage::imageWithContentsOfFile(photo.string())), photo.filename().string());

  const cv::Mat portrait = Grey(UIImage::imageWithContentsOfFile(portraits.front().string()));
  Compare(Composite(portrait), "2048 x 1536 photo");

  // Odd sizes: OpenCV leaves the last row of a coarse scale out depending on how it cuts the
  // rows into stripes.
  for (const cv::Size size : {cv::Size(333, 517), cv::Size(401, 299), cv::Size(767, 1023),
                              cv::Size(1001, 641), cv::Size(257, 255)}) {
    cv::Mat resized;
    cv::resize(portrait, resized, size, 0, 0, cv::INTER_AREA);
    Compare(resized, std::to_string(size.width) + " x " + std::to_string(size.height));
  }
  // Four faces on one page: OpenCV reports them in an order that changes from run to run (its
  // threads add candidates as they finish); this search always in the same one.
  cv::Mat page(1000, 2000, CV_8UC1, cv::Scalar(128));
  for (size_t i = 0; i < 4 && i < portraits.size(); ++i) {
    cv::Mat small;
    cv::resize(Grey(UIImage::imageWithContentsOfFile(portraits[i % portraits.size()].string())),
               small, cv::Size(500, 500), 0, 0, cv::INTER_AREA);
    small.copyTo(
        page(cv::Rect(static_cast<int>(i) * 500, static_cast<int>(i % 2) * 400, 500, 500)));
  }
  Compare(page, "four portraits on a page");
  std::vector<cv::Rect> first, again;
  ASSERT_TRUE(CascadeSearch(first, page, nullptr, SweepCascadePath(), kSearches[0]));
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(CascadeSearch(again, page, nullptr, SweepCascadePath(), kSearches[0]));
    EXPECT_EQ(again, first);
  }

  std::cout << images_ << " images: " << faces_ << " faces, " << candidates_
            << " candidate windows, all as OpenCV finds them" << std::endl;
  EXPECT_GT(faces_, images_ / 2);
}

// Each evaluation (one window at a time, eight with AVX2, sixteen with AVX-512F) on its own,
// every candidate window against OpenCV's: the search takes the widest the processor has, so the
// others would go unchecked on a machine that has it.
class CascadeLanesOnPhotos : public CascadeSearchOnPhotos,
                             public testing::WithParamInterface<LandmarkDetector::CascadeLanes> {
 protected:
  void SetUp() override {
    using LandmarkDetector::CascadeLanes;
    if (!LandmarkDetector::HaarStumpCascade::Supports(GetParam()))
      GTEST_SKIP() << "this processor has no "
                   << (GetParam() == CascadeLanes::Sixteen ? "AVX-512F" : "AVX2") << " for "
                   << static_cast<int>(GetParam()) << " windows at a time";
    CascadeSearchOnPhotos::SetUp();
  }

  void CompareCandidates(const cv::Mat& grey, const std::string& what) {
    ASSERT_FALSE(grey.empty()) << what;
    for (const CascadeSearchSettings& search : kSearches) {
      if (search.minNeighbours != 0) continue;
      std::vector<cv::Rect> expected;
      opencv_.detectMultiScale(grey, expected, search.scaleFactor, 0, 0, search.minSize,
                               search.maxSize);
      // OpenCV clips what it returns to the image; the candidates are not.
      const cv::Rect whole(0, 0, grey.cols, grey.rows);
      std::vector<cv::Rect> found;
      for (const cv::Rect& window : stumps_->Candidates(grey, search.scaleFactor, search.minSize,
                                                        search.maxSize, GetParam()))
        if (!(window & whole).empty()) found.push_back(window & whole);
      EXPECT_EQ(Sorted(found), Sorted(expected)) << what << ", step " << search.scaleFactor;
      candidates_ += found.size();
    }
  }
};

TEST_P(CascadeLanesOnPhotos, SameCandidatesAsOpenCV) {
  const bool all = SweepEnv("FACESWAP_CASCADE_SWEEP") == "all";
  const std::string data = SweepEnv("FACESWAP_DATA_DIR");
  const std::vector<fs::path> portraits = Photos(data + "/portraits", all ? 0 : 2);
  for (const fs::path& photo : portraits)
    CompareCandidates(Grey(UIImage::imageWithContentsOfFile(photo.string())),
                      photo.filename().string());
  for (const fs::path& photo : Photos(data + "/faces/val/helen", all ? 0 : 8))
    CompareCandidates(Grey(UIImage::imageWithContentsOfFile(photo.string())),
                      photo.filename().string());
  const cv::Mat portrait = Grey(UIImage::imageWithContentsOfFile(portraits.front().string()));
  CompareCandidates(Composite(portrait), "2048 x 1536 photo");
  // Rows whose last block of windows is only partly filled, at both window steps.
  for (const cv::Size size : {cv::Size(333, 517), cv::Size(257, 255), cv::Size(1001, 641)}) {
    cv::Mat resized;
    cv::resize(portrait, resized, size, 0, 0, cv::INTER_AREA);
    CompareCandidates(resized, std::to_string(size.width) + " x " + std::to_string(size.height));
  }
  EXPECT_GT(candidates_, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lanes, CascadeLanesOnPhotos,
                         testing::Values(LandmarkDetector::CascadeLanes::One,
                                         LandmarkDetector::CascadeLanes::Eight,
                                         LandmarkDetector::CascadeLanes::Sixteen),
                         [](const testing::TestParamInfo<LandmarkDetector::CascadeLanes>& info) {
                           return std::to_string(static_cast<int>(info.param)) + "Wide";
                         });

TEST(CascadeSearch, WithoutAUsableCascadeNothingIsSearched) {
  const cv::Mat grey(300, 400, CV_8UC1, cv::Scalar(90));
  std::vector<cv::Rect> faces = {{1, 2, 3, 4}};
  EXPECT_FALSE(CascadeSearch(faces, grey, nullptr, "/nonexistent/cascade.xml", kSearches[0]));
  EXPECT_TRUE(faces.empty());
  cv::CascadeClassifier empty;
  EXPECT_FALSE(CascadeSearch(faces, grey, &empty, "", kSearches[0]));
}

}  // namespace
