/*
 * Checks a warp that resamples a face image into a reference shape's frame, with one affine map
 * per triangle of landmarks. Fixture faces carry a pattern with a known value at each reference
 * position, so warped pixels can be compared with it directly. The stream format is checked by
 * writing a warp, intact, altered or cut short, and reading it back; damaged records have to be
 * refused.
 */
#include "LandmarkDetector/src/PiecewiseAffineWarp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/LandmarkDetector/ValidatorFixtures.h"
#include "tests/support/ModelWriters.h"
#include "tests/support/PatchWriters.h"

namespace {

using LandmarkDetector::PiecewiseAffineWarp;

// The peek for end of file shows that Read takes exactly the bytes the writer produced. The checks
// are EXPECT because ASSERT returns from the function without a value, which doesn't compile here.
PiecewiseAffineWarp readBack(const PiecewiseAffineWarp& warp) {
  std::stringstream s;
  EXPECT_TRUE(ModelWriters::WritePiecewiseAffineWarp(s, warp));
  PiecewiseAffineWarp read;
  EXPECT_TRUE(read.Read(s));
  EXPECT_EQ(s.peek(), std::char_traits<char>::eof());
  return read;
}

TEST(PiecewiseAffineWarp, ReadsBackAndMapsTheReferenceOntoItself) {
  PiecewiseAffineWarp warp = readBack(ValidatorFixtures::Warp());
  EXPECT_GT(warp.numPixels, 200);
  EXPECT_EQ(warp.numPixels, cv::countNonZero(warp.pixelMask));
  EXPECT_EQ(warp.minX, 25);
  EXPECT_EQ(warp.minY, 19);

  const cv::Mat image(80, 80, CV_64F, cv::Scalar(7));
  cv::Mat out;
  ASSERT_TRUE(warp.Warp(image, out, ValidatorFixtures::ReferenceShape()));
  ASSERT_EQ(out.size(), warp.pixelMask.size());
  ASSERT_EQ(out.type(), CV_64F);
  for (int i = 0; i < warp.Height(); ++i)
    for (int j = 0; j < warp.Width(); ++j) {
      // Output pixel (i, j) stands for reference point (minX + j, minY + i), so (0, 0) is x 25, y
      // 19. With the reference shape as input, the maps must hold those same coordinates.
      if (warp.pixelMask.at<uchar>(i, j)) {
        EXPECT_NEAR(warp.mapX.at<float>(i, j), warp.minX + j, 1e-4);
        EXPECT_NEAR(warp.mapY.at<float>(i, j), warp.minY + i, 1e-4);
        EXPECT_EQ(out.at<double>(i, j), 7.0);
      } else {
        EXPECT_EQ(warp.mapX.at<float>(i, j), -1.0f);
        EXPECT_EQ(warp.mapY.at<float>(i, j), -1.0f);
        EXPECT_EQ(out.at<double>(i, j), 0.0);
      }
    }
}

TEST(PiecewiseAffineWarp, AffineTransformedFacesMapBackOntoTheReference) {
  PiecewiseAffineWarp warp = ValidatorFixtures::Warp();
  const struct {
    const char* what;
    cv::Matx22d a;
    cv::Vec2d t;
  } cases[] = {
      {"scaled and rolled",
       cv::Matx22d(1.6 * std::cos(0.4), -1.6 * std::sin(0.4), 1.6 * std::sin(0.4),
                   1.6 * std::cos(0.4)),
       {40, 10}},
      {"sheared and shrunk", cv::Matx22d(0.8, 0.3, -0.1, 0.9), {5, 30}},
      {"mirrored", cv::Matx22d(-1.2, 0, 0, 1.2), {120, 0}},
  };
  // An affine map over the whole face is affine in each triangle too, so the warp must undo it
  // without seams. The mirrored case has determinant -1.44, which reverses the triangles' winding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto face = ValidatorFixtures::MakeAffineFace(c.a, c.t, {160, 140});
    cv::Mat out;
    ASSERT_TRUE(warp.Warp(face.image, out, face.landmarks));
    double worst = 0;
    for (int i = 0; i < warp.Height(); ++i)
      for (int j = 0; j < warp.Width(); ++j)
        if (warp.pixelMask.at<uchar>(i, j))
          worst =
              std::max(worst, std::abs(out.at<double>(i, j) -
                                       ValidatorFixtures::Pattern(warp.minX + j, warp.minY + i)));
    EXPECT_LT(worst, 1.0);  // bilinear sampling of a pattern that varies by up to ~10 per pixel
  }
  // The second warp reused the maps and did not depend on the first.
  const auto face = ValidatorFixtures::MakeAffineFace(cv::Matx22d::eye(), {0, 0}, {80, 60});
  cv::Mat again, fresh;
  ASSERT_TRUE(warp.Warp(face.image, again, face.landmarks));
  PiecewiseAffineWarp other = ValidatorFixtures::Warp();
  ASSERT_TRUE(other.Warp(face.image, fresh, face.landmarks));
  EXPECT_EQ(cv::norm(again, fresh, cv::NORM_INF), 0.0);
}

TEST(PiecewiseAffineWarp, SamplesOutsideTheImageAreZero) {
  PiecewiseAffineWarp warp = ValidatorFixtures::Warp();
  // Shift the face so that its left part falls off the image.
  const auto face = ValidatorFixtures::MakeAffineFace(cv::Matx22d::eye(), {-40, 0}, {80, 60});
  cv::Mat out;
  ASSERT_TRUE(warp.Warp(face.image, out, face.landmarks));
  int zeros = 0;
  // With the face moved 40 to the left, mapX is about minX + j - 40 = j - 15, so masked pixels in
  // columns 0 to 13 count. Between -1 and 0 bilinear sampling still blends in image column 0,
  // hence the limit of -1.
  for (int i = 0; i < warp.Height(); ++i)
    for (int j = 0; j < warp.Width(); ++j)
      if (warp.pixelMask.at<uchar>(i, j) && warp.mapX.at<float>(i, j) < -1) {
        EXPECT_EQ(out.at<double>(i, j), 0.0);
        ++zeros;
      }
  EXPECT_GT(zeros, 10);
}

TEST(PiecewiseAffineWarp, RefusesLandmarksOfAnotherModel) {
  PiecewiseAffineWarp warp = ValidatorFixtures::Warp();
  cv::Mat out;
  // Ten rows are 5 landmarks, while the fixture has 6 in 12 rows.
  EXPECT_FALSE(
      warp.Warp(cv::Mat(40, 40, CV_64F, cv::Scalar(1)), out, cv::Mat::zeros(10, 1, CV_64F)));
  EXPECT_TRUE(out.empty());
  PiecewiseAffineWarp unread;
  EXPECT_FALSE(unread.Warp(cv::Mat(40, 40, CV_64F), out, cv::Mat::zeros(12, 1, CV_64F)));
}

TEST(PiecewiseAffineWarp, MaskOfAnyNumericTypeSaturatesToBytes) {
  PiecewiseAffineWarp warp = ValidatorFixtures::Warp();
  cv::Mat mask;
  // Nonzero mask values grow and zeros stay 0, so the pixel count still agrees with the mask. A 1
  // becomes 300, which must clamp to 255 as a byte; wrapping would leave 44.
  warp.pixelMask.convertTo(mask, CV_64F, 300.0);
  warp.pixelMask = mask;
  PiecewiseAffineWarp read = readBack(warp);
  EXPECT_EQ(read.pixelMask.type(), CV_8U);
  double maximum = 0;
  cv::minMaxLoc(read.pixelMask, nullptr, &maximum);
  EXPECT_EQ(maximum, 255.0);
}

TEST(PiecewiseAffineWarp, InconsistentRecordsAreRefused) {
  const PiecewiseAffineWarp good = ValidatorFixtures::Warp();
  const struct {
    const char* what;
    void (*change)(PiecewiseAffineWarp&);
  } cases[] = {
      {"pixel count", [](PiecewiseAffineWarp& w) { w.numPixels += 1; }},
      {"triangle names a missing landmark",
       [](PiecewiseAffineWarp& w) { w.triangulation.at<int>(2, 1) = 6; }},
      {"negative landmark index",
       [](PiecewiseAffineWarp& w) { w.triangulation.at<int>(0, 0) = -1; }},
      {"masked pixel names a missing triangle",
       [](PiecewiseAffineWarp& w) {
         cv::Point p;
         cv::minMaxLoc(w.pixelMask, nullptr, nullptr, nullptr, &p);
         w.triangleIdMap.at<int>(p) = 5;
       }},
      {"alpha of another triangle count",
       [](PiecewiseAffineWarp& w) { w.alpha = w.alpha.rowRange(0, 4).clone(); }},
      {"odd landmark rows",
       [](PiecewiseAffineWarp& w) {
         w.destinationLandmarks = w.destinationLandmarks.rowRange(0, 11).clone();
       }},
      {"map of another size",
       [](PiecewiseAffineWarp& w) { w.triangleIdMap = w.triangleIdMap.colRange(0, 5).clone(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PiecewiseAffineWarp bad = good;
    c.change(bad);
    std::stringstream s;
    ModelWriters::WritePiecewiseAffineWarp(s, bad);
    // Starting from a full warp lets the count be compared after the refusal. In the pixel count
    // case the stream holds one more, which would show if Read stored it before checking.
    PiecewiseAffineWarp read = good;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read.Read(s));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR"), std::string::npos);
    EXPECT_EQ(read.numPixels, good.numPixels);  // unchanged
  }
  // Every truncation fails too.
  std::stringstream whole;
  ModelWriters::WritePiecewiseAffineWarp(whole, good);
  const std::string bytes = whole.str();
  testing::internal::CaptureStdout();
  // Lengths 0, 7, 14 and so on are tried, each short of the full size. As 7 shares no factor with
  // 4 or 8, cuts can fall inside stored numbers as well as between them.
  for (size_t length = 0; length < bytes.size(); length += 7) {
    std::istringstream cut(bytes.substr(0, length));
    PiecewiseAffineWarp read;
    EXPECT_FALSE(read.Read(cut)) << length;
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
