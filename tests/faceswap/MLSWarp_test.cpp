#include "faceswap/MLSWarp.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::uint32_t rgba(int r, int g, int b, int a = 255) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(a) << 24;
}

// A picture whose every pixel tells where it is; alpha varies to show the warp sets 255.
std::vector<std::uint32_t> coordinatePicture(int w, int h) {
  std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y * w + x] = rgba(x * 3 % 256, y * 5 % 256, (x + y) % 256, 100);
  return p;
}

TEST(MLSWarp, NoControlsIsTheIdentity) {
  for (auto [w, h] : {std::pair{17, 13}, std::pair{20, 11}, std::pair{1, 1}, std::pair{6, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const auto src = coordinatePicture(w, h);
    std::vector<std::uint32_t> dst(src.size(), 0);
    mlsWarpPixels(src.data(), dst.data(), w, h, nullptr, nullptr, nullptr, nullptr, 0);
    for (std::size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], src[i] | 0xFF000000u) << i;
  }
}

TEST(MLSWarp, AnchorsAloneKeepThePicture) {
  const int w = 23, h = 13;
  const auto src = coordinatePicture(w, h);
  std::vector<std::uint32_t> dst(src.size());
  ASSERT_TRUE(warpPixelsByPoints(src.data(), dst.data(), w, h, nullptr, nullptr, nullptr,
                                 nullptr, 0));
  for (std::size_t i = 0; i < src.size(); ++i) {
    const auto* a = reinterpret_cast<const std::uint8_t*>(&src[i]);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&dst[i]);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(a[ch], b[ch], 1) << i;
    EXPECT_EQ(b[3], 255);
  }
}

TEST(MLSWarp, ControlOnAGridNodeMovesAMarkerExactly) {
  // A red marker at (12, 7) is pulled onto grid node (10, 5): the node takes its source.
  const int w = 31, h = 21;
  std::vector<std::uint32_t> src(static_cast<std::size_t>(w) * h, rgba(0, 0, 255));
  src[7 * w + 12] = rgba(255, 0, 0);
  const float fromX[] = {12}, fromY[] = {7}, toX[] = {10}, toY[] = {5};
  std::vector<std::uint32_t> dst(src.size());
  ASSERT_TRUE(warpPixelsByPoints(src.data(), dst.data(), w, h, fromX, fromY, toX, toY, 1));
  EXPECT_EQ(dst[5 * w + 10], rgba(255, 0, 0));
  EXPECT_EQ(dst[0], rgba(0, 0, 255)) << "the top-left pixel maps onto itself";
}

TEST(MLSWarp, LastRowIsExactOnlyWhenItIsAFifthRow) {
  // A marker pulled onto node (20, H - 1). With H = 11 the last grid row 10 is a block of one
  // row and takes the node value exactly; with H = 13 row 12 lies two thirds of the way
  // between grid rows 10 and 12 and only comes close.
  for (int h : {11, 13}) {
    SCOPED_TRACE(h);
    const int w = 31;
    std::vector<std::uint32_t> src(static_cast<std::size_t>(w) * h, rgba(0, 0, 255));
    src[(h - 4) * w + 23] = rgba(0, 255, 0);
    const float fromX[] = {23}, fromY[] = {static_cast<float>(h - 4)};
    const float toX[] = {20}, toY[] = {static_cast<float>(h - 1)};
    std::vector<std::uint32_t> dst(src.size());
    ASSERT_TRUE(warpPixelsByPoints(src.data(), dst.data(), w, h, fromX, fromY, toX, toY, 1));
    if (h == 11)
      EXPECT_EQ(dst[(h - 1) * w + 20], rgba(0, 255, 0));
    else
      EXPECT_NE(dst[(h - 1) * w + 20], rgba(0, 255, 0));
  }
}

TEST(MLSWarp, SourcePositionsOutsideAreClampedToTheBorder) {
  // Every control pulls content from far outside the image: every pixel reads a border pixel.
  const int w = 12, h = 12;
  std::vector<std::uint32_t> src(static_cast<std::size_t>(w) * h, rgba(10, 10, 10));
  for (int y = 0; y < h; ++y) src[y * w + w - 1] = rgba(200, 0, 0);  // right column red
  const float px[] = {1000, 1000, 1000, 1000}, py[] = {3, 3, 8, 8};
  const float qx[] = {0, 11, 0, 11}, qy[] = {0, 0, 11, 11};
  std::vector<std::uint32_t> dst(src.size());
  mlsWarpPixels(src.data(), dst.data(), w, h, px, py, qx, qy, 4);
  // Single-precision interpolation between equal pixels may land one below.
  for (std::size_t i = 0; i < dst.size(); ++i) {
    ASSERT_GE(dst[i] & 0xFF, 199u) << i;
    ASSERT_EQ(dst[i] & 0xFFFFFF00u, 0xFF000000u) << i;
  }
}

TEST(MLSWarp, BadControlsNeverReadOutOfRange) {
  const int w = 16, h = 9;
  const auto src = coordinatePicture(w, h);
  std::vector<std::uint32_t> dst(src.size());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float px[] = {nan, 3, inf}, py[] = {2, nan, 4}, qx[] = {5, 5, 5}, qy[] = {5, 5, 5};
  mlsWarpPixels(src.data(), dst.data(), w, h, px, py, qx, qy, 3);
  // One target, all coincident: a pure shift, no division by zero.
  const float sx[] = {4}, sy[] = {4}, tx[] = {6}, ty[] = {4};
  mlsWarpPixels(src.data(), dst.data(), w, h, sx, sy, tx, ty, 1);
  EXPECT_EQ(dst[4 * w + 6], src[4 * w + 4] | 0xFF000000u);
  EXPECT_FALSE(warpPixelsByPoints(src.data(), dst.data(), w, h, sx, sy, tx, ty, kWarpMaxPoints + 1));
  EXPECT_FALSE(warpPixelsByPoints(src.data(), dst.data(), w, h, sx, sy, tx, ty, -1));
}

TEST(MLSWarp, SameOutputInPlace) {
  const int w = 64, h = 40;
  auto src = coordinatePicture(w, h);
  const float fx[] = {30, 20}, fy[] = {20, 10}, tx[] = {34, 18}, ty[] = {22, 12};
  std::vector<std::uint32_t> dst(src.size());
  ASSERT_TRUE(warpPixelsByPoints(src.data(), dst.data(), w, h, fx, fy, tx, ty, 2));
  ASSERT_TRUE(warpPixelsByPoints(src.data(), src.data(), w, h, fx, fy, tx, ty, 2));
  EXPECT_EQ(src, dst);
}

}  // namespace

namespace {

TEST(WarpImageByPoints, AnImageInAnImageOut) {
  const int w = 20, h = 15;
  const auto src = coordinatePicture(w, h);
  const UIImagePtr image = UIImage::imageWithRGBA(reinterpret_cast<const std::uint8_t*>(src.data()), w, h, 0, false);
  ASSERT_TRUE(image);
  const float fx[] = {10}, fy[] = {7}, tx[] = {10}, ty[] = {7};
  const UIImagePtr warped = warpImageByPoints(image, fx, fy, tx, ty, 1);
  ASSERT_TRUE(warped);
  EXPECT_EQ(warped->size().width, w);
  EXPECT_EQ(warped->size().height, h);
  EXPECT_FALSE(warpImageByPoints(image, fx, fy, tx, ty, kWarpMaxPoints + 1));
  EXPECT_FALSE(warpImageByPoints(nullptr, fx, fy, tx, ty, 1));
}

}  // namespace
