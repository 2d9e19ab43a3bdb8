#include "faceswap/AreaResize.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat noise(int width, int height, int type, unsigned seed) {
  cv::Mat m(height, width, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Byte for byte OpenCV's INTER_AREA: the face regions just above the blend's limit, primes,
// shrinks by less than a pixel and by a large factor, integer factors and non-shrinks (handed
// to OpenCV), a view into a larger picture, and a one-channel picture.
TEST(AreaResize, MatchesOpenCVByteForByte) {
  const struct {
    int w, h, ow, oh;
  } cases[] = {{858, 777, 768, 692}, {777, 858, 692, 768}, {1013, 997, 768, 752},
               {769, 769, 768, 768}, {101, 53, 37, 29},    {640, 480, 320, 240},
               {97, 89, 97, 61},     {300, 200, 400, 100}, {5, 5, 1, 1},
               {2048, 1536, 7, 5}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    const cv::Mat src = noise(c.w, c.h, CV_8UC4, seed++);
    cv::Mat expected, got;
    cv::resize(src, expected, cv::Size(c.ow, c.oh), 0, 0, cv::INTER_AREA);
    resizeAreaDown(src, got, cv::Size(c.ow, c.oh));
    ASSERT_EQ(got.size(), expected.size()) << c.w << "x" << c.h;
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0)
        << c.w << "x" << c.h << " to " << c.ow << "x" << c.oh;
  }
  const cv::Mat whole = noise(900, 800, CV_8UC4, 99);
  const cv::Mat view = whole(cv::Rect(13, 7, 858, 777));
  cv::Mat expected, got;
  cv::resize(view, expected, cv::Size(700, 611), 0, 0, cv::INTER_AREA);
  resizeAreaDown(view, got, cv::Size(700, 611));
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);

  const cv::Mat grey = noise(333, 222, CV_8UC1, 7);
  cv::resize(grey, expected, cv::Size(111, 100), 0, 0, cv::INTER_AREA);
  resizeAreaDown(grey, got, cv::Size(111, 100));
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
}

// Flat and extreme pictures: sums that land on a half or saturate round as OpenCV rounds them.
TEST(AreaResize, RoundsAndSaturatesAsOpenCV) {
  for (int value : {0, 1, 127, 128, 254, 255}) {
    const cv::Mat src(333, 251, CV_8UC4, cv::Scalar::all(value));
    cv::Mat expected, got;
    cv::resize(src, expected, cv::Size(200, 190), 0, 0, cv::INTER_AREA);
    resizeAreaDown(src, got, cv::Size(200, 190));
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << value;
  }
  cv::Mat stripes(300, 300, CV_8UC4);
  for (int y = 0; y < stripes.rows; ++y)
    for (int x = 0; x < stripes.cols; ++x)
      stripes.at<cv::Vec4b>(y, x) =
          (x + y) % 2 ? cv::Vec4b(255, 0, 255, 0) : cv::Vec4b(0, 255, 1, 254);
  cv::Mat expected, got;
  cv::resize(stripes, expected, cv::Size(199, 201), 0, 0, cv::INTER_AREA);
  resizeAreaDown(stripes, got, cv::Size(199, 201));
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
}

// Two pictures shrunk in one call give each one's own shrink: the transfer's base and face
// crops (one a view into a larger picture), an odd width, and pictures of different sizes or
// types, which are shrunk one after the other.
TEST(AreaResize, PairMatchesEachShrunkAlone) {
  const struct {
    int w1, h1, w2, h2, type2, ow, oh;
  } cases[] = {{887, 837, 887, 837, CV_8UC4, 768, 725},
               {101, 53, 101, 53, CV_8UC4, 37, 29},
               {858, 777, 860, 777, CV_8UC4, 768, 692},
               {333, 222, 333, 222, CV_8UC1, 111, 100}};
  unsigned seed = 40;
  for (const auto& c : cases) {
    const cv::Mat whole = noise(c.w1 + 20, c.h1 + 10, CV_8UC4, seed++);
    const cv::Mat first = whole(cv::Rect(11, 3, c.w1, c.h1));
    const cv::Mat second = noise(c.w2, c.h2, c.type2, seed++);
    cv::Mat expected1, expected2, got1, got2;
    cv::resize(first, expected1, cv::Size(c.ow, c.oh), 0, 0, cv::INTER_AREA);
    cv::resize(second, expected2, cv::Size(c.ow, c.oh), 0, 0, cv::INTER_AREA);
    resizeAreaDown(first, got1, second, got2, cv::Size(c.ow, c.oh));
    ASSERT_EQ(got1.size(), expected1.size());
    ASSERT_EQ(got2.size(), expected2.size());
    EXPECT_EQ(cv::norm(got1, expected1, cv::NORM_INF), 0) << c.w1 << "x" << c.h1;
    EXPECT_EQ(cv::norm(got2, expected2, cv::NORM_INF), 0) << c.w2 << "x" << c.h2;
  }
}

}  // namespace
