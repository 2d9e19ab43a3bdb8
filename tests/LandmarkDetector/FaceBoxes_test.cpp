/*
 * Checks how a cascade's detection becomes a face box, how one box is chosen among several, and
 * what the finders leave behind when there is nothing to search with. The first two tests run
 * tables of cases through pure functions; the last passes outputs holding old values, which a
 * failed search must clear.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "LandmarkDetector/src/LandmarkDetectorUtils_FaceBoxes.h"

namespace LandmarkDetector {
namespace {

TEST(FaceBoxes, CascadeBoxIsNarrowedAndMovedDown) {
  struct Case {
    cv::Rect cascade;
    cv::Rect_<double> face;
  };
  // The offsets and sizes are fractions of the cascade box, x by its width and y by its height.
  // For the 100 x 60 box, x is 10 + 0.0578 * 100 = 15.78 and y is 20 + 0.2166 * 60 = 32.996.
  const Case cases[] = {
      {{100, 100, 200, 200}, {111.56, 143.32, 178.48, 173.52}},
      {{0, 0, 50, 50}, {2.89, 10.83, 44.62, 43.38}},
      {{10, 20, 100, 60}, {15.78, 32.996, 89.24, 52.056}},
  };
  for (const Case& c : cases) {
    const cv::Rect_<double> face = FaceBoxFromCascadeBox(c.cascade);
    EXPECT_NEAR(face.x, c.face.x, 1e-9) << c.cascade;
    EXPECT_NEAR(face.y, c.face.y, 1e-9) << c.cascade;
    EXPECT_NEAR(face.width, c.face.width, 1e-9) << c.cascade;
    EXPECT_NEAR(face.height, c.face.height, 1e-9) << c.cascade;
  }
}

TEST(FaceBoxes, ChoiceTakesWidestOrNearestAndKeepsTheFirstOnTies) {
  using Boxes = std::vector<cv::Rect_<double>>;
  struct Case {
    const char* what;
    Boxes boxes;
    cv::Point preference;
    size_t chosen;
  };
  // Distance is measured to a box's centre: in the equal-distance case the centres (10, 10) and
  // (30, 10) both lie 10 from (20, 10).
  const Case cases[] = {
      {"one box", {{5, 5, 60, 60}}, {-1, -1}, 0},
      {"widest wins", {{0, 0, 60, 60}, {100, 0, 90, 90}, {200, 0, 70, 70}}, {-1, -1}, 1},
      {"equal widths keep the first", {{0, 0, 80, 80}, {100, 0, 80, 90}}, {-1, -1}, 0},
      {"nearest to the preference", {{0, 0, 100, 100}, {200, 200, 60, 60}}, {230, 230}, 1},
      {"equal distances keep the first", {{0, 0, 20, 20}, {20, 0, 20, 20}}, {20, 10}, 0},
      {"one coordinate -1 means no preference", {{0, 0, 60, 60}, {300, 0, 90, 90}}, {5, -1}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseFaceBox(c.boxes, c.preference), c.chosen) << c.what;
}

TEST(FaceBoxes, EmptyCascadeOrImageFindsNoFace) {
  cv::CascadeClassifier empty;
  const cv::Mat_<uchar> image(120, 160, uchar{128});
  std::vector<cv::Rect_<double>> boxes = {{1, 2, 3, 4}};
  EXPECT_FALSE(FindFacesHaar(boxes, image, empty));
  EXPECT_TRUE(boxes.empty());

  cv::Rect_<double> box(1, 2, 3, 4);
  EXPECT_FALSE(PickOneFaceBox(box, image, empty));
  EXPECT_EQ(box, cv::Rect_<double>(0, 0, 0, 0));

  cv::CascadeClassifier missing;
  EXPECT_FALSE(missing.load("/nonexistent/cascade.xml"));
  EXPECT_FALSE(PickOneFaceBox(box, cv::Mat_<uchar>(), missing));
}

}  // namespace
}  // namespace LandmarkDetector
