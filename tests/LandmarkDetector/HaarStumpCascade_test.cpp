#include "LandmarkDetector/src/HaarStumpCascade.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/LandmarkDetector/ModelTestSupport.h"

// Whether a window is found as OpenCV finds it is checked on photographs against OpenCV itself
// (tests/ZazuDIDetect/CascadeSearch_test.cpp, which can decode them); here, which files the
// evaluation takes on at all.

namespace LandmarkDetector {
namespace {

TEST(HaarStumpCascade, ReadsOnlySingleSplitHaarCascades) {
  // A two-stage cascade of the kind the frontal-face files are, then one change at a time.
  const std::string stump =
      "<internalNodes>0 -1 0 1.5e-02</internalNodes><leafValues>0.2 0.8</leafValues>";
  auto cascade = [&](const std::string& type, const std::string& tree, const std::string& tilted) {
    return "<?xml version=\"1.0\"?>\n<opencv_storage><cascade "
           "type_id=\"opencv-cascade-classifier\">"
           "<stageType>BOOST</stageType><featureType>" +
           type +
           "</featureType>"
           "<height>20</height><width>20</width><stageParams><maxWeakCount>1</maxWeakCount></"
           "stageParams>"
           "<featureParams><maxCatCount>0</maxCatCount></featureParams><stageNum>2</"
           "stageNum><stages>"
           "<_><maxWeakCount>1</maxWeakCount><stageThreshold>0.5</"
           "stageThreshold><weakClassifiers><_>" +
           stump +
           "</_></weakClassifiers></_>"
           "<_><maxWeakCount>1</maxWeakCount><stageThreshold>0.5</"
           "stageThreshold><weakClassifiers><_>" +
           tree +
           "</_></weakClassifiers></_>"
           "</stages><features><_><rects><_>3 7 14 4 -1.</_><_>3 9 14 2 2.</_></rects>" +
           tilted +
           "</_></features>"
           "</cascade></opencv_storage>\n";
  };
  struct Case {
    const char* what;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"single splits", cascade("HAAR", stump, "<tilted>0</tilted>"), true},
      {"a tree of two splits",
       cascade("HAAR",
               "<internalNodes>1 -1 0 1.5e-02 0 -2 0 0.1</internalNodes><leafValues>0.2 0.8 "
               "0.5</leafValues>",
               ""),
       false},
      {"a tilted feature", cascade("HAAR", stump, "<tilted>1</tilted>"), false},
      {"local binary patterns", cascade("LBP", stump, ""), false},
      {"not a cascade", "<?xml version=\"1.0\"?>\n<opencv_storage><cascade>garbage", false},
  };
  testing::TemporaryDirectory dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("cascade.xml");
    testing::WriteText(path, c.text);
    const auto read = HaarStumpCascade::Read(path);
    EXPECT_EQ(read != nullptr, c.read) << c.what;
    if (read) EXPECT_EQ(read->window(), cv::Size(20, 20));
  }
  EXPECT_FALSE(HaarStumpCascade::Read(dir.File("missing.xml")));
}

TEST(HaarStumpCascade, ScalesAndRowsAsOpenCVWalksThem) {
  // A 2048 x 1536 photo searched from 30 pixels in steps of 1.1: the first scale is 1.1^5
  // (a 32-pixel window), moved by 2 pixels up to a factor of 2 and by 1 from there on.
  const auto scales = CascadeScales({2048, 1536}, {20, 20}, 1.1, {30, 30}, {});
  ASSERT_EQ(scales.size(), 41u);  // windows of 32 to 1458 pixels
  EXPECT_EQ(scales[0].window, cv::Size(32, 32));
  EXPECT_EQ(scales[0].working, cv::Size(1253, 935));
  EXPECT_EQ(scales[0].step, 2);
  EXPECT_EQ(scales[3].window, cv::Size(43, 43));
  EXPECT_EQ(scales[3].step, 1);
  EXPECT_EQ(CascadeStripeCount(scales[0]), 40);
  // 935 rows in steps of 2 make 468 rows to visit, all within 40 stripes of 24 rows.
  EXPECT_EQ(CascadeRowsVisited(scales[0], 40), 468);
  // Had the rows been cut into stripes that end one row short, the last row would be left out.
  CascadeScale odd = scales[0];
  odd.working.height = 81;  // 40 rows in steps of 2, and the 41st at row 80
  EXPECT_EQ(CascadeRowsVisited(odd, 40), 40);
  EXPECT_EQ(CascadeRowsVisited(odd, 41), 41);
  // Equal smallest and largest sizes between two scales take the nearest scale.
  const auto nearest = CascadeScales({400, 300}, {20, 20}, 1.1, {31, 31}, {31, 31});
  ASSERT_EQ(nearest.size(), 1u);
  EXPECT_EQ(nearest[0].window, cv::Size(32, 32));
  EXPECT_TRUE(CascadeScales({19, 400}, {20, 20}, 1.1, {}, {}).empty());
  EXPECT_TRUE(CascadeScales({400, 400}, {20, 20}, 1.0, {}, {}).empty());
}

}  // namespace
}  // namespace LandmarkDetector
