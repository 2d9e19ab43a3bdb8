/*
 * Checks the image warp at three levels: mlsWarpPixels on raw controls, warpPixelsByPoints with
 * its limit on the point count, and warpImageByPoints on a UIImage. Hand-made pictures pin single
 * pixels, while random ones are compared with referenceWarp, a slow version of the same
 * arithmetic. The mapping runs backwards: the output pixel at a control's target shows the picture
 * at that control's source. Displacements are computed on a grid of every fifth row and column
 * plus the last, then interpolated for the pixels between.
 */
#include "faceswap/MLSWarp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/RGBAPixel.h"

namespace {

using testsupport::rgba;

// A picture whose every pixel tells where it is; alpha varies to show the warp sets 255.
std::vector<std::uint32_t> coordinatePicture(int w, int h) {
  std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[y * w + x] = rgba(x * 3 % 256, y * 5 % 256, (x + y) % 256, 100);
  return p;
}

TEST(MLSWarp, NoControlsIsTheIdentity) {
  // The sizes cover a last line that is itself a fifth one (x = 5 at width 6), one that is not (x
  // = 16 at width 17), and a single pixel, where the grid shrinks to one node.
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
  ASSERT_TRUE(
      warpPixelsByPoints(src.data(), dst.data(), w, h, nullptr, nullptr, nullptr, nullptr, 0));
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
  // Output pixel (10, 5) has to read source (12, 7), a displacement of (+2, +2). Both 10 and 5 are
  // multiples of 5, so no neighbouring node is blended in, which allows an exact comparison.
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
    // The inequality pins the divisor of the last block: its three rows, not the two rows between
    // nodes 10 and 12. Dividing by two would give row 12 the weight 2 / 2 = 1, and the marker
    // would come through whole.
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
  // The targets are the four corners and every source has x = 1000, so the mapped columns land far
  // to the right and clamp to column 11, the red one.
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
  // The controls share the target (5, 5), and each source has a NaN or infinite coordinate. NaN
  // passes through std::clamp unchanged and converting it to an int is undefined, so it has to be
  // dealt with before it becomes a pixel index.
  const float px[] = {nan, 3, inf}, py[] = {2, nan, 4}, qx[] = {5, 5, 5}, qy[] = {5, 5, 5};
  mlsWarpPixels(src.data(), dst.data(), w, h, px, py, qx, qy, 3);
  // One target, all coincident: a pure shift, no division by zero.
  const float sx[] = {4}, sy[] = {4}, tx[] = {6}, ty[] = {4};
  // The centroid of a single control is the control itself, so the spread of targets that the
  // definition divides by (mu in referenceWarp) is zero. What is left is the shift (-2, 0): output
  // (6, 4) reads source (4, 4).
  mlsWarpPixels(src.data(), dst.data(), w, h, sx, sy, tx, ty, 1);
  EXPECT_EQ(dst[4 * w + 6], src[4 * w + 4] | 0xFF000000u);
  // The arrays hold one element each, so a count outside 0 to kWarpMaxPoints must be turned down
  // before the controls are read.
  EXPECT_FALSE(
      warpPixelsByPoints(src.data(), dst.data(), w, h, sx, sy, tx, ty, kWarpMaxPoints + 1));
  EXPECT_FALSE(warpPixelsByPoints(src.data(), dst.data(), w, h, sx, sy, tx, ty, -1));
}

// The warp written out plainly from its definition, one pixel at a time, with the sums over
// the controls in their natural order.
std::vector<std::uint32_t> referenceWarp(const std::vector<std::uint32_t>& src, int W, int H,
                                         const std::vector<float>& px, const std::vector<float>& py,
                                         const std::vector<float>& qx,
                                         const std::vector<float>& qy) {
  // Grid lines stand at every fifth coordinate plus the last, without a duplicate when the two
  // coincide: size 13 gives 0, 5, 10, 12 and size 11 gives 0, 5, 10. The size must be at least 1,
  // because back() needs an element.
  auto lines = [](int size) {
    std::vector<int> v;
    for (int i = 0; i < size; i += 5) v.push_back(i);
    if (v.back() != size - 1) v.push_back(size - 1);
    return v;
  };
  const std::vector<int> columns = lines(W), rows = lines(H);
  const std::size_t nc = columns.size();
  std::vector<float> gx(nc * rows.size()), gy(gx.size());
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < nc; ++c) {
      const double x = columns[c], y = rows[r];
      double sw = 0, spx = 0, spy = 0, sqx = 0, sqy = 0;
      std::vector<double> w(px.size());
      for (std::size_t i = 0; i < px.size(); ++i) {
        // The weight is the inverse squared distance from node to target. A target exactly on a
        // node would divide by zero, so the caller's targets must miss the nodes.
        w[i] = 1 / ((x - qx[i]) * (x - qx[i]) + (y - qy[i]) * (y - qy[i]));
        sw += w[i], spx += w[i] * px[i], spy += w[i] * py[i], sqx += w[i] * qx[i];
        sqy += w[i] * qy[i];
      }
      const double psx = spx / sw, psy = spy / sw, qsx = sqx / sw, qsy = sqy / sw;
      double mu = 0, fx = psx, fy = psy;
      for (std::size_t i = 0; i < px.size(); ++i)
        mu += w[i] * ((qx[i] - qsx) * (qx[i] - qsx) + (qy[i] - qsy) * (qy[i] - qsy));
      const double dx = x - qsx, dy = y - qsy;
      for (std::size_t i = 0; i < px.size(); ++i) {
        const double hx = qx[i] - qsx, hy = qy[i] - qsy;
        // These terms turn and scale the source offsets without shearing them. With targets (-1,
        // 0), (1, 0) and sources (-2, 0), (2, 0), node (0, 1) has weights 1/2 and mu = 1; dot is
        // 0, cross is 1 and -1, each control adds 1 to fy, and the node maps to (0, 2), twice as
        // far out.
        const double dot = dx * hx + dy * hy, cross = dx * hy - dy * hx;
        // Relative to the centroids, which leaves the sums the same and keeps them small.
        const double ax = px[i] - psx, ay = py[i] - psy;
        fx += w[i] / mu * (ax * dot + ay * cross);
        fy += w[i] / mu * (ay * dot - ax * cross);
      }
      gx[r * nc + c] = static_cast<float>(fx) - static_cast<float>(x);
      gy[r * nc + c] = static_cast<float>(fy) - static_cast<float>(y);
    }
  std::vector<std::uint32_t> out(src.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int r = std::min(y / 5, static_cast<int>(rows.size()) - 1);
      const int c = std::min(x / 5, static_cast<int>(nc) - 1);
      const int r1 = y / 5 * 5 + 5 < H ? r + 1 : static_cast<int>(rows.size()) - 1;
      const int c1 = x / 5 * 5 + 5 < W ? c + 1 : static_cast<int>(nc) - 1;
      const int nr = y / 5 * 5 + 5 < H ? 5 : H - y / 5 * 5;
      const int ncount = x / 5 * 5 + 5 < W ? 5 : W - x / 5 * 5;
      const float B = static_cast<float>(static_cast<double>(y % 5) / nr);
      const float D = static_cast<float>(static_cast<double>(x % 5) / ncount);
      auto g = [&](const std::vector<float>& t, int rr, int cc) { return t[rr * nc + cc]; };
      const float dx = (1 - B) * ((1 - D) * g(gx, r, c) + D * g(gx, r, c1)) +
                       B * ((1 - D) * g(gx, r1, c) + D * g(gx, r1, c1));
      const float dy = (1 - B) * ((1 - D) * g(gy, r, c) + D * g(gy, r, c1)) +
                       B * ((1 - D) * g(gy, r1, c) + D * g(gy, r1, c1));
      const double X = std::clamp(x + static_cast<double>(dx), 0.0, W - 1.0);
      const double Y = std::clamp(y + static_cast<double>(dy), 0.0, H - 1.0);
      const int x0 = static_cast<int>(X), y0 = static_cast<int>(Y);
      // Using ceil instead of x0 + 1 keeps the second sample inside the picture: at X = W - 1 both
      // indices are W - 1. It relies on the clamp just above.
      const int x1 = static_cast<int>(std::ceil(X)), y1 = static_cast<int>(std::ceil(Y));
      const float fx = static_cast<float>(X - x0), fy = static_cast<float>(Y - y0);
      std::uint32_t pixel = 0xFF000000u;
      for (int shift : {0, 8, 16}) {
        auto S = [&](int xx, int yy) {
          return static_cast<float>((src[static_cast<std::size_t>(yy) * W + xx] >> shift) & 0xFF);
        };
        const float v = ((1 - fx) * S(x0, y0) + fx * S(x1, y0)) * (1 - fy) +
                        ((1 - fx) * S(x0, y1) + fx * S(x1, y1)) * fy;
        // The blend is truncated, not rounded, so a value just below 200 is stored as 199.
        pixel |= (static_cast<std::uint32_t>(v) & 0xFF) << shift;
      }
      out[static_cast<std::size_t>(y) * W + x] = pixel;
    }
  return out;
}

// Strong pulls, some from beyond the picture so that samples clamp at every edge, on widths
// that leave every remainder of a run of eight pixels.
TEST(MLSWarp, MatchesThePlainDefinition) {
  std::mt19937 random(5);
  for (auto [w, h] : {std::pair{203, 37}, std::pair{64, 61}, std::pair{9, 23}, std::pair{7, 12},
                      std::pair{130, 130}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::vector<std::uint32_t> src(static_cast<std::size_t>(w) * h);
    for (auto& v : src) v = random();
    std::uniform_real_distribution<float> ux(-0.3f * w, 1.3f * w), uy(-0.3f * h, 1.3f * h);
    std::vector<float> px, py, qx, qy;
    for (int i = 0; i < 30; ++i) {
      qx.push_back(ux(random));
      qy.push_back(uy(random));
      // The bracket lies within 0.8 * w of zero, so a pull reaches at most 0.24 * w sideways,
      // about 49 columns at width 203.
      px.push_back(qx.back() + (ux(random) - 0.5f * w) * 0.3f);
      py.push_back(qy.back() + (uy(random) - 0.5f * h) * 0.3f);
    }
    std::vector<std::uint32_t> dst(src.size());
    mlsWarpPixels(src.data(), dst.data(), w, h, px.data(), py.data(), qx.data(), qy.data(), 30);
    const auto expected = referenceWarp(src, w, h, px, py, qx, qy);
    // The sums run in another order, so a pixel may now and then land on the other side of a
    // rounding step; nothing more.
    std::size_t same = 0;
    for (std::size_t i = 0; i < dst.size(); ++i) {
      same += dst[i] == expected[i];
      for (int shift : {0, 8, 16, 24}) {
        const int a = (dst[i] >> shift) & 0xFF, b = (expected[i] >> shift) & 0xFF;
        ASSERT_LE(std::abs(a - b), 1) << "pixel " << i % w << "," << i / w;
      }
    }
    // The integer division rounds down: 7 x 12 has 84 pixels, of which 83 must match exactly, so
    // one may be off by a level.
    EXPECT_GE(same, dst.size() * 99 / 100);
  }
}

TEST(MLSWarp, SameOutputInPlace) {
  const int w = 64, h = 40;
  auto src = coordinatePicture(w, h);
  const float fx[] = {30, 20}, fy[] = {20, 10}, tx[] = {34, 18}, ty[] = {22, 12};
  std::vector<std::uint32_t> dst(src.size());
  ASSERT_TRUE(warpPixelsByPoints(src.data(), dst.data(), w, h, fx, fy, tx, ty, 2));
  // This call must come second, because it overwrites the picture that the first one reads. A warp
  // that wrote straight into its own source would later sample pixels already replaced, and the
  // two results would differ.
  ASSERT_TRUE(warpPixelsByPoints(src.data(), src.data(), w, h, fx, fy, tx, ty, 2));
  EXPECT_EQ(src, dst);
}

}  // namespace

namespace {

TEST(WarpImageByPoints, AnImageInAnImageOut) {
  const int w = 20, h = 15;
  const auto src = coordinatePicture(w, h);
  const UIImagePtr image =
      UIImage::imageWithRGBA(reinterpret_cast<const std::uint8_t*>(src.data()), w, h, 0, false);
  ASSERT_TRUE(image);
  const float fx[] = {10}, fy[] = {7}, tx[] = {10}, ty[] = {7};
  const UIImagePtr warped = warpImageByPoints(image, fx, fy, tx, ty, 1);
  ASSERT_TRUE(warped);
  EXPECT_EQ(warped->size().width, w);
  EXPECT_EQ(warped->size().height, h);
  // Failure comes back as an empty pointer, both for too many points and for a null image.
  EXPECT_FALSE(warpImageByPoints(image, fx, fy, tx, ty, kWarpMaxPoints + 1));
  EXPECT_FALSE(warpImageByPoints(nullptr, fx, fy, tx, ty, 1));
}

}  // namespace
