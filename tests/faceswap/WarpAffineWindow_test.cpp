#include "faceswap/WarpAffineWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

cv::Matx23d rotated(double angle, double scale, double tx, double ty) {
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  return cv::Matx23d(c, -s, tx, s, c, ty);
}

// Every window of the target, drawn alone, holds exactly the bytes OpenCV's whole warp puts
// there: target pixels whose source position lies inside, along the source's edges and beyond
// them, for transforms that enlarge, shrink, turn, mirror and shift by fractions.
TEST(WarpAffineWindow, MatchesOpenCVsWarpOnEveryWindow) {
  cv::Mat whole(331, 389, CV_8UC4);
  cv::randu(whole, cv::Scalar::all(0), cv::Scalar::all(256));
  // A source read through a stride wider than its rows, as a face inside a larger photo is.
  const cv::Mat source = whole(cv::Rect(23, 17, 301, 257));
  const cv::Size target(347, 311);
  const struct {
    const char* name;
    cv::Matx23d map;
  } maps[] = {
      {"identity", cv::Matx23d(1, 0, 0, 0, 1, 0)},
      {"shifted by fractions", cv::Matx23d(1, 0, -0.37, 0, 1, 0.81)},
      {"shifted by 1/64", cv::Matx23d(1, 0, 1.0 / 64, 0, 1, -1.0 / 64)},
      {"enlarged 2.3 times", cv::Matx23d(1 / 2.3, 0, 30.2, 0, 1 / 2.3, 11.9)},
      {"shrunk 2.7 times", cv::Matx23d(2.7, 0, -40.6, 0, 2.7, -10.1)},
      {"turned, slightly enlarged", rotated(0.3, 0.93, 12.25, -20.6)},
      {"turned, shrunk", rotated(-1.1, 1.37, 150.1, 30.7)},
      {"turned half way, off the source", rotated(3.0, 1.01, 380.3, 300.7)},
      {"mirrored", cv::Matx23d(-1, 0, 300.5, 0, 1, 3)},
      {"sheared", cv::Matx23d(1.05, 0.21, -3.3, -0.17, 0.96, 8.4)},
      {"entirely beyond the source", cv::Matx23d(1, 0, 900, 0, 1, -700)},
  };
  // Widths around the eight-pixel step, windows on the target's edges and inside.
  const cv::Rect windows[] = {{0, 0, 347, 311}, {37, 51, 90, 64},  {0, 100, 13, 73},
                              {334, 0, 13, 9},  {105, 80, 1, 1},   {3, 290, 344, 21},
                              {200, 150, 8, 5}, {299, 250, 17, 61}};
  for (const auto& m : maps) {
    cv::Mat expected;
    cv::warpAffine(source, expected, m.map, target, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    for (const cv::Rect& w : windows) {
      SCOPED_TRACE(testing::Message() << m.name << " window " << w);
      cv::Mat window(w.size(), CV_8UC4, cv::Scalar::all(7));
      warpAffineWindow(source, window, w.tl(), m.map);
      EXPECT_EQ(cv::norm(window, expected(w), cv::NORM_INF), 0);
    }
  }
}

// Drawn only in given columns, a window holds the whole warp's bytes there and is transparent
// elsewhere: spans inside one tile and across tile edges, empty rows, spans reaching beyond the
// window, and rows beyond the list of spans.
TEST(WarpAffineWindow, DrawsOnlyTheGivenColumns) {
  cv::Mat source(420, 380, CV_8UC4);
  cv::randu(source, cv::Scalar::all(1), cv::Scalar::all(256));
  const cv::Matx23d map = rotated(0.2, 0.97, 20.4, -8.3);
  const cv::Rect w(15, 10, 300, 40);
  cv::Mat expected;
  cv::warpAffine(source, expected, map, cv::Size(w.x + w.width, w.y + w.height),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  std::vector<ColumnSpan> columns(36);  // rows 36..39 have no span
  for (int r = 0; r < 36; ++r) {
    const ColumnSpan choices[] = {{0, 300}, {5, 6},   {100, 140}, {127, 129}, {0, 0},
                                  {50, 20}, {-9, 12}, {290, 400}, {128, 256}, {3, 299}};
    columns[static_cast<std::size_t>(r)] = choices[r % 10];
  }
  cv::Mat window(w.size(), CV_8UC4, cv::Scalar::all(7));
  warpAffineWindow(source, window, w.tl(), map, columns);
  for (int r = 0; r < w.height; ++r) {
    const ColumnSpan c = r < 36 ? columns[static_cast<std::size_t>(r)] : ColumnSpan{};
    for (int x = 0; x < w.width; ++x) {
      const bool drawn = x >= c.begin && x < c.end;
      const cv::Vec4b want = drawn ? expected(w).at<cv::Vec4b>(r, x) : cv::Vec4b(0, 0, 0, 0);
      if (window.at<cv::Vec4b>(r, x) != want) {
        ADD_FAILURE() << "row " << r << " column " << x << ": " << window.at<cv::Vec4b>(r, x)
                      << " instead of " << want;
        return;
      }
    }
  }
}

// The row sampler against OpenCV's remap at chosen positions: every one of the 32 x 32
// fraction pairs, on whole positions inside, on the last row and column (whose right or lower
// neighbours lie beyond), one pixel before the first, and well beyond, in both its forms.
TEST(WarpAffineWindow, RowSamplerWeighsNeighboursAsOpenCVsRemap) {
  const int width = 19, height = 11;
  cv::Mat source(height, width, CV_8UC4);
  cv::randu(source, cv::Scalar::all(0), cv::Scalar::all(256));
  // Extreme bytes where the rounding is tightest.
  source.row(3).setTo(cv::Scalar::all(255));
  source.col(5).setTo(cv::Scalar(0, 255, 0, 255));
  const int wholeX[] = {0, 4, 5, 17, 18, -1, 19, -2, 40, -40000};
  const int wholeY[] = {0, 2, 3, 9, 10, -1, 11, -2, 25, 40000};
  std::vector<int> columnX, columnY;
  for (int sy : wholeY)
    for (int sx : wholeX)
      for (int fy = 0; fy < 32; ++fy)
        for (int fx = 0; fx < 32; ++fx) {
          // Positions in 1/32 pixel; the sampler takes them in 1/1024 and shifts by 5.
          columnX.push_back((sx * 32 + fx) * 32);
          columnY.push_back((sy * 32 + fy) * 32);
        }
  const int count = static_cast<int>(columnX.size());
  // One remap row for each whole position: OpenCV takes no more than 32766 columns.
  const int rows = count / 1024;
  cv::Mat xy(rows, 1024, CV_16SC2), fractions(rows, 1024, CV_16UC1);
  for (int i = 0; i < count; ++i) {
    const int X = columnX[static_cast<std::size_t>(i)] >> 5;
    const int Y = columnY[static_cast<std::size_t>(i)] >> 5;
    xy.at<cv::Vec2s>(i / 1024, i % 1024) = {cv::saturate_cast<short>(X >> 5),
                                            cv::saturate_cast<short>(Y >> 5)};
    fractions.at<unsigned short>(i / 1024, i % 1024) =
        static_cast<unsigned short>((Y & 31) * 32 + (X & 31));
  }
  cv::Mat expected;
  cv::remap(source, expected, xy, fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
  expected = expected.reshape(4, 1);
  for (bool vectorised : {true, false}) {
    SCOPED_TRACE(vectorised ? "vectorised" : "plain");
    cv::Mat sampled(1, count, CV_8UC4, cv::Scalar::all(7));
    faceswap_detail::sampleAffineRow(source.ptr<std::uint32_t>(0), source.step[0] / 4, width,
                                     height, columnX.data(), columnY.data(), 0, 0, count,
                                     sampled.ptr<std::uint32_t>(0), vectorised);
    int wrong = 0;
    for (int i = 0; i < count && wrong < 5; ++i)
      if (sampled.at<cv::Vec4b>(0, i) != expected.at<cv::Vec4b>(0, i)) {
        ++wrong;
        ADD_FAILURE() << "position (" << columnX[static_cast<std::size_t>(i)] / 1024.0 << ", "
                      << columnY[static_cast<std::size_t>(i)] / 1024.0
                      << "): " << sampled.at<cv::Vec4b>(0, i) << " instead of "
                      << expected.at<cv::Vec4b>(0, i);
      }
  }
}

// The transfer draws the face only near its mask; the drawn pixels must be those of the
// whole-picture draw.
TEST(WarpAffineWindow, SameBytesAsTheWholeWarp) {
  cv::Mat src(97, 130, CV_8UC4);
  cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(256));
  const cv::Size whole(211, 173);
  auto rotation = [](double angle, double scale, double tx, double ty) {
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    return cv::Matx23d(c, -s, tx, s, c, ty);
  };
  const struct {
    const char* name;
    cv::Matx23d map;
  } maps[] = {
      {"identity", cv::Matx23d(1, 0, 0, 0, 1, 0)},
      {"rotated and enlarged", rotation(0.3, 0.77, 12.25, -20.6)},
      {"rotated and shrunk", rotation(-1.1, 1.93, 80.1, 30.7)},
      {"shifted by fractions", cv::Matx23d(1, 0, -0.37, 0, 1, 0.81)},
      {"mirrored", cv::Matx23d(-1, 0, 129.5, 0, 1, 3)},
  };
  const cv::Rect windows[] = {{0, 0, 211, 173}, {37, 51, 90, 64}, {0, 100, 13, 73},
                              {198, 0, 13, 9},  {105, 80, 1, 1},  {3, 160, 208, 13}};
  for (const auto& m : maps) {
    cv::Mat expected;
    cv::warpAffine(src, expected, m.map, whole, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    for (const cv::Rect& w : windows) {
      SCOPED_TRACE(testing::Message() << m.name << " window " << w);
      cv::Mat window(w.size(), CV_8UC4, cv::Scalar::all(7));
      warpAffineWindow(src, window, w.tl(), m.map);
      EXPECT_EQ(cv::norm(window, expected(w), cv::NORM_INF), 0);
    }
  }
}

}  // namespace
