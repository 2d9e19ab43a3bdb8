#include "faceswap/LinearResize.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat noise(int width, int height, unsigned seed) {
  cv::Mat m(height, width, CV_8UC4);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Byte for byte OpenCV's INTER_LINEAR: the blended crop back to the face regions just above the
// blend's size limit, enlargements along one axis only, small pictures (the columns and rows
// past the last pixel centre on both sides), widths whose bytes are no multiple of the vector
// loop's 32, saturated and flat pictures, and an unchanged size.
TEST(LinearResize, MatchesOpenCVByteForByte) {
  const struct {
    int w, h, ow, oh;
    int flat;  // -1: noise
  } cases[] = {{768, 725, 887, 837, -1},  {692, 768, 777, 858, -1}, {768, 752, 1013, 997, -1},
               {768, 768, 769, 769, -1},  {37, 29, 101, 53, -1},    {5, 5, 6, 17, -1},
               {97, 61, 97, 89, -1},      {61, 97, 89, 97, -1},     {3, 2, 11, 7, -1},
               {300, 200, 451, 333, 255}, {300, 200, 451, 333, 0},  {123, 45, 123, 45, -1}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.ow << "x" << c.oh);
    const cv::Mat src =
        c.flat < 0 ? noise(c.w, c.h, seed++) : cv::Mat(c.h, c.w, CV_8UC4, cv::Scalar::all(c.flat));
    cv::Mat expected;
    cv::resize(src, expected, cv::Size(c.ow, c.oh), 0, 0, cv::INTER_LINEAR);
    cv::Mat got(c.oh, c.ow, CV_8UC4, cv::Scalar::all(7));
    resizeLinearUp(src, got);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
  }
}

// Pasted into a view of a larger picture, from a view, enlarged or copied at its own size: the
// pixels around the view stay as they were. A shrink or a one-channel picture is left to
// OpenCV, with its bytes.
TEST(LinearResize, WritesOnlyItsViewAndHandsOtherCasesToOpenCV) {
  const cv::Mat whole = noise(900, 800, 3);
  const cv::Mat src = whole(cv::Rect(11, 5, 700, 611));
  cv::Mat expected;
  for (const cv::Size size : {cv::Size(858, 777), cv::Size(700, 611)}) {
    SCOPED_TRACE(testing::Message() << size);
    cv::Mat photo = noise(1000, 1000, 4);
    const cv::Mat before = photo.clone();
    const cv::Rect region(cv::Point(40, 70), size);
    cv::Mat into = photo(region);
    resizeLinearUp(src, into);
    EXPECT_EQ(into.data, photo.data + photo.step * 70 + 40 * 4) << "the view kept its memory";
    cv::resize(src, expected, region.size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(photo(region), expected, cv::NORM_INF), 0);
    cv::Mat outside = photo.clone(), outsideBefore = before.clone();
    outside(region).setTo(cv::Scalar::all(0));
    outsideBefore(region).setTo(cv::Scalar::all(0));
    EXPECT_EQ(cv::norm(outside, outsideBefore, cv::NORM_INF), 0);
  }

  const cv::Mat large = noise(300, 200, 5);
  cv::Mat shrunk(150, 111, CV_8UC4);
  cv::resize(large, expected, shrunk.size(), 0, 0, cv::INTER_LINEAR);
  resizeLinearUp(large, shrunk);
  EXPECT_EQ(cv::norm(shrunk, expected, cv::NORM_INF), 0);

  cv::Mat grey(50, 40, CV_8UC1), greyUp(77, 61, CV_8UC1);
  cv::randu(grey, 0, 256);
  cv::resize(grey, expected, greyUp.size(), 0, 0, cv::INTER_LINEAR);
  resizeLinearUp(grey, greyUp);
  EXPECT_EQ(cv::norm(greyUp, expected, cv::NORM_INF), 0);
}

}  // namespace
