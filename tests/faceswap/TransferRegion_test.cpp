#include "faceswap/TransferRegion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

namespace {

TEST(ColorOffset, SumsAreDividedByMinusSeventeenTowardZero) {
  const struct {
    int sum, offset;
  } cases[] = {{16, 0}, {-16, 0}, {17, -1}, {-17, 1}, {-40, 2}, {0, 0}, {17 * 255, -255}};
  for (const auto& c : cases) {
    const rgbfix fix = colorOffsetFromSums({c.sum, -c.sum, c.sum});
    EXPECT_EQ(fix.r, c.offset) << c.sum;
    EXPECT_EQ(fix.g, -c.offset) << c.sum;
    EXPECT_EQ(fix.b, c.offset) << c.sum;
  }
}

mm jawAt(std::initializer_list<std::pair<float, float>> points) {
  mm m;
  std::memset(&m, 0, sizeof m);
  int i = 0;
  for (auto [x, y] : points) {
    m.x[i] = x;
    m.y[i] = y;
    ++i;
  }
  for (; i < 17; ++i) m.x[i] = m.y[i] = 1;
  m.np = 27;
  return m;
}

TEST(ColorOffset, JawSamplingWithBorderClamp) {
  const int w = 4, h = 3;
  std::vector<std::uint32_t> base(w * h, 0xFF000000u), face(w * h, 0xFF000000u);
  auto put = [&](std::vector<std::uint32_t>& b, int x, int y, int r, int g, int bl) {
    b[y * w + x] = 0xFF000000u | r | g << 8 | bl << 16;
  };
  put(base, 3, 2, 100, 50, 10);  // bottom-right corner
  put(face, 3, 2, 40, 60, 10);
  put(base, 0, 0, 20, 20, 20);
  put(face, 0, 0, 10, 10, 10);
  // One point far beyond the bottom-right, one beyond the top-left, one non-finite (counted at
  // 0), the rest inside at (1,1) where both pictures are black.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const mm jaw = jawAt({{500, 900}, {-30, -0.5f}, {nan, nan}});
  const ChannelSums s = jawColorSums(base.data(), face.data(), w, h, jaw);
  EXPECT_EQ(s.r, (100 - 40) + 2 * (20 - 10));
  EXPECT_EQ(s.g, (50 - 60) + 2 * (20 - 10));
  EXPECT_EQ(s.b, 0 + 2 * (20 - 10));
}

// Where the drawn face is transparent (its photo ends before the jaw) there is no face colour:
// such points are left out of the mean instead of counting as black.
TEST(ColorOffset, TransparentFacePointsAreLeftOut) {
  const int w = 8, h = 8;
  const std::vector<std::uint32_t> base(w * h, 0xFF506070u);  // r 0x70, g 0x60, b 0x50
  std::vector<std::uint32_t> face(w * h, 0xFF405060u);        // each channel 16 below the base
  for (int y = 0; y < h; ++y) face[y * w] = 0;                // column 0 beyond the face's photo
  const mm inside = jawAt({});                                // every point at (1, 1)
  const mm threeOut = jawAt({{0, 2}, {0.5f, 4}, {-9, 6}});
  mm allOut = inside;
  for (int k = 0; k < 17; ++k) allOut.x[k] = 0;
  const struct {
    const char* name;
    mm jaw;
    int count, offset;
  } cases[] = {{"all on the face", inside, 17, -16},
               {"three beyond the face's photo", threeOut, 14, -16},
               {"all beyond it", allOut, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelSums sums = jawColorSums(base.data(), face.data(), w, h, c.jaw);
    EXPECT_EQ(sums.count, c.count);
    const rgbfix fix = colorOffsetFromSums(sums);
    EXPECT_EQ(fix.r, c.offset);
    EXPECT_EQ(fix.g, c.offset);
    EXPECT_EQ(fix.b, c.offset);
  }
}

TEST(ColorOffset, SameColourGivesZero) {
  const int w = 8, h = 8;
  std::vector<std::uint32_t> base(w * h, 0xFF336699u), face = base;
  const mm jaw = jawAt({{2, 3}, {7, 7}, {0, 5}});
  const rgbfix fix = colorOffsetFromSums(jawColorSums(base.data(), face.data(), w, h, jaw));
  EXPECT_EQ(fix.r, 0);
  EXPECT_EQ(fix.g, 0);
  EXPECT_EQ(fix.b, 0);
}

TEST(MaskBox, CutOutAndBox) {
  const int w = 6, h = 5;
  std::vector<std::uint32_t> face(w * h, 0xFFFFFFFFu), mask(w * h, 0);
  mask[1 * w + 2] = 0xFF0000FFu;
  mask[3 * w + 4] = 1;  // any non-zero word counts
  const MaskBox box = cutOutWithMask(face.data(), mask.data(), w, h);
  EXPECT_FALSE(box.empty);
  EXPECT_EQ(box.minX, 2);
  EXPECT_EQ(box.maxX, 4);
  EXPECT_EQ(box.minY, 1);
  EXPECT_EQ(box.maxY, 3);
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(face[i], mask[i] ? 0xFFFFFFFFu : 0u) << i;

  std::vector<std::uint32_t> none(w * h, 0);
  EXPECT_TRUE(cutOutWithMask(face.data(), none.data(), w, h).empty);
}

// Rows wide enough to be cut eight pixels at a time, with the set pixels in the first steps,
// across step boundaries, with gaps, and in the few pixels after the last whole step.
TEST(MaskBox, WideRowsCutAndSpannedExactly) {
  const int w = 29;
  const struct {
    const char* name;
    std::vector<int> set;
    int minX, maxX;
  } cases[] = {
      {"one pixel, first of all", {0}, 0, 0},
      {"one pixel, end of the first step", {7}, 7, 7},
      {"one pixel, start of the second step", {8}, 8, 8},
      {"in the tail only", {25, 27}, 25, 27},
      {"from a step into the tail", {5, 6, 7, 8, 9, 24, 28}, 5, 28},
      {"with gaps over three steps", {3, 12, 13, 22}, 3, 22},
      {"several in one step", {9, 10, 14}, 9, 14},
      {"last pixel of the row", {28}, 28, 28},
      {"the whole row",
       {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
        15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28},
       0,
       28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three rows, the case in the middle one.
    std::vector<std::uint32_t> face(3 * w), mask(3 * w, 0);
    for (std::size_t i = 0; i < face.size(); ++i)
      face[i] = 0x01020304u * static_cast<std::uint32_t>(i + 1);
    const std::vector<std::uint32_t> drawn = face;
    for (int x : c.set) mask[static_cast<std::size_t>(w + x)] = 0x000000FFu << (8 * (x % 4));
    const MaskBox box = cutOutWithMask(face.data(), mask.data(), w, 3);
    ASSERT_FALSE(box.empty);
    EXPECT_EQ(box.minX, c.minX);
    EXPECT_EQ(box.maxX, c.maxX);
    EXPECT_EQ(box.minY, 1);
    EXPECT_EQ(box.maxY, 1);
    for (std::size_t i = 0; i < face.size(); ++i)
      EXPECT_EQ(face[i], mask[i] ? drawn[i] : 0u) << "pixel " << i;
  }
}

// The face is drawn only in the columns that are read afterwards: the mask's span on each row,
// widened to the jaw pixels the colour offset reads (truncated, clamped into the picture).
TEST(FaceColumns, MaskSpansWidenedToTheJawPoints) {
  // A 9 x 4 mask window at (10, 20) of a 40 x 30 picture.
  const PixelRect rect{10, 20, 9, 4};
  std::vector<std::uint32_t> mask(9 * 4, 0);
  for (int x : {2, 3, 6}) mask[0 * 9 + x] = 0xFF0000FFu;  // row 0: a span with a gap
  mask[2 * 9 + 8] = 1;                                    // row 2: the last column alone
  const PixelWindow window{mask.data(), rect};
  auto jawWith = [](std::initializer_list<std::pair<float, float>> points) {
    mm jaw{};
    jaw.np = 27;
    // Every point far beyond the window unless given: clamped to the picture's corner (39, 29).
    for (int k = 0; k < 27; ++k) jaw.x[k] = 1000, jaw.y[k] = 1000;
    int k = 0;
    for (const auto& [x, y] : points) jaw.x[k] = x, jaw.y[k] = y, ++k;
    return jaw;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    mm jaw;
    std::vector<ColumnSpan> expected;
  } cases[] = {
      {"no jaw point inside", jawWith({}), {{2, 7}, {0, 0}, {8, 9}, {0, 0}}},
      {"left of a span, truncated", jawWith({{10.9f, 20.2f}}), {{0, 7}, {0, 0}, {8, 9}, {0, 0}}},
      {"right of a span", jawWith({{17.0f, 20.0f}}), {{2, 8}, {0, 0}, {8, 9}, {0, 0}}},
      {"inside a span", jawWith({{14.5f, 20.5f}}), {{2, 7}, {0, 0}, {8, 9}, {0, 0}}},
      {"on an empty row, twice",
       jawWith({{13.2f, 21.7f}, {15.0f, 21.0f}}),
       {{2, 7}, {3, 6}, {8, 9}, {0, 0}}},
      {"outside the window",
       jawWith({{9.9f, 23.0f}, {19.0f, 23.0f}, {12.0f, 24.0f}}),
       {{2, 7}, {0, 0}, {8, 9}, {0, 0}}},
      {"the eighteenth point is not the jaw",
       [&] {
         mm jaw = jawWith({});
         jaw.x[17] = 12, jaw.y[17] = 23;
         return jaw;
       }(),
       {{2, 7}, {0, 0}, {8, 9}, {0, 0}}},
      {"non-finite reads the picture's first pixel, outside",
       jawWith({{nan, 23.0f}}),
       {{2, 7}, {0, 0}, {8, 9}, {0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ColumnSpan> columns = faceColumns(window, 40, 30, c.jaw);
    ASSERT_EQ(columns.size(), c.expected.size());
    for (std::size_t y = 0; y < columns.size(); ++y) {
      const bool empty = columns[y].begin >= columns[y].end;
      if (c.expected[y].begin >= c.expected[y].end) {
        EXPECT_TRUE(empty) << "row " << y;
        continue;
      }
      EXPECT_EQ(columns[y].begin, c.expected[y].begin) << "row " << y;
      EXPECT_EQ(columns[y].end, c.expected[y].end) << "row " << y;
    }
  }
  // A window at the picture's origin takes in a non-finite point's pixel.
  const std::vector<ColumnSpan> atOrigin =
      faceColumns(PixelWindow{mask.data(), {0, 0, 9, 4}}, 40, 30, jawWith({{nan, 3.0f}}));
  EXPECT_EQ(atOrigin[3].begin, 0);
  EXPECT_EQ(atOrigin[3].end, 1);
}

TEST(CloneRegion, MarginsOnlyWhereThereIsRoom) {
  const int w = 100, h = 80;
  const struct {
    const char* name;
    MaskBox box;
    PixelRect expected;
  } cases[] = {
      {"inside", {10, 20, 50, 60, false}, {8, 18, 45, 45}},
      {"at the top-left", {0, 0, 50, 60, false}, {0, 0, 53, 63}},
      {"two from the top-left", {2, 2, 50, 60, false}, {2, 2, 51, 61}},
      {"three from the top-left", {3, 3, 50, 60, false}, {1, 1, 52, 62}},
      {"two from the bottom-right", {10, 10, 97, 77, false}, {8, 8, 90, 70}},
      {"three from the bottom-right", {10, 10, 96, 76, false}, {8, 8, 91, 71}},
      {"whole image", {0, 0, 99, 79, false}, {0, 0, 100, 80}},
      {"empty mask", {99, 79, 0, 0, true}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelRect r = cloneRegion(c.box, w, h);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
    EXPECT_LE(r.x + r.width, w);
    EXPECT_LE(r.y + r.height, h);
  }
}

TEST(LimitedRegionSize, LongerSideLimitedOtherRoundedDownToFour) {
  const struct {
    int w, h, ew, eh;
  } cases[] = {{1000, 500, 768, 384}, {500, 1003, 380, 768},  {768, 768, 768, 768},
               {700, 300, 700, 300},  {1000, 1000, 768, 768}, {3000, 3, 768, 1},
               {2, 5000, 1, 768}};
  for (const auto& c : cases) {
    const PixelSize s = limitedRegionSize(c.w, c.h, 768);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h;
  }
}

}  // namespace
