/*
 * Pins down the rules around a set of face points: the byte layout of the record, shifting the
 * points, the range and nearness checks, and the test for a usable face. The point tests build an
 * mm in place, where np says how many of the 256 slots count; the checks put huge values or NaN
 * past that count, so reading too far would show. The last test leaves points aside and offsets
 * the colours of a small image, reading the outcome back as raw bytes.
 */
#include "faceswap/PointSet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "faceswap/RGBABuffer.h"

namespace {

TEST(PointSet, RecordLayoutIsThePointFile) {
  // Each coordinate array holds 256 four-byte floats, so y starts at 1024 and np at 2048.
  // Reordering or widening a field fails here.
  EXPECT_EQ(offsetof(mm, x), 0u);
  EXPECT_EQ(offsetof(mm, y), 1024u);
  EXPECT_EQ(offsetof(mm, np), 2048u);
  EXPECT_EQ(sizeof(rgbfix), 12u);
}

TEST(PointSet, OffsetMovesOnlyThePointsInUse) {
  mm points;
  for (int i = 0; i < 256; ++i) {
    points.x[i] = static_cast<float>(i);
    points.y[i] = static_cast<float>(-i);
  }
  // The count has to be clamped to 0..256: -5 moves nothing, and 100000 moves the 256 points there
  // are and nothing past the arrays.
  for (int np : {0, -5, 68, 256, 100000}) {
    mm moved = points;
    moved.np = np;
    offsetPoints(&moved, 1.5f, -2.0f);
    const int used = np < 0 ? 0 : std::min(np, 256);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(moved.x[i], i < used ? i + 1.5f : i) << np << " " << i;
      EXPECT_EQ(moved.y[i], i < used ? -i - 2.0f : -i) << np << " " << i;
    }
  }
}

TEST(PointSet, RangeRulesRefuseAbsurdPointsOnly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    float x, y;
    bool inRange;
    bool nearA100x50Image;
  } cases[] = {
      {"inside", 50, 25, true, true},
      {"a whole image off to the left", -100, 25, true, true},
      {"just beyond that", -100.5f, 25, true, false},
      {"two image heights down", 50, 100, true, true},
      {"at the edge of the range", -65536, 65536, true, false},
      {"beyond the range", 65536.5f, 0, false, false},
      {"huge but finite", 1e8f, 0, false, false},
      {"not a number", nan, 0, false, false},
  };
  // Nearness allows one image size beyond the edges, limit included: for a width of 100, x = -100
  // passes and -100.5 fails; for a height of 50, y = 100 still passes.
  for (const auto& c : cases) {
    mm points{};
    points.np = 2;
    points.x[0] = 10;
    points.y[0] = 10;
    points.x[1] = c.x;
    points.y[1] = c.y;
    points.x[2] = 1e30f;  // past the count: never read
    EXPECT_EQ(pointsInRange(points, 2), c.inRange) << c.what;
    EXPECT_EQ(pointsNearImage(points, 2, 100, 50), c.nearA100x50Image) << c.what;
  }
  mm origin{};
  EXPECT_FALSE(pointsNearImage(origin, 1, 0, 50)) << "an image without pixels holds no point";
}

TEST(PointSet, OnlySixtyEightPointsSpreadNearThePhotoHoldAFace) {
  // A 400 x 300 photo; point i at (x + i * step, y + i * step) up to the count.
  const struct {
    const char* what;
    int count;
    float x, y, step;
    bool face;
  } cases[] = {
      {"68 points across the photo", 68, 100, 50, 2, true},
      {"68 points running off the photo, not far", 68, -350, -250, 1, true},
      {"no points", 0, 0, 0, 0, false},
      {"5 points", 5, 100, 50, 10, false},
      {"27 points", 27, 100, 50, 5, false},
      {"69 points", 69, 100, 50, 2, false},
      {"68 points at the range's edge", 68, 65536, 65536, -1, false},
      {"68 points on one spot", 68, 200, 150, 0, false},
      {"68 points within a pixel", 68, 200, 150, 0.01f, false},
  };
  // At step 2 the 68 points run from (100, 50) to (234, 184). Starting at -350 they end at -283,
  // less than one photo width to the left, while a step of 0.01 spreads them over only 0.67
  // pixels.
  for (const auto& c : cases) {
    mm points{};
    points.np = c.count;
    for (int i = 0; i < 256; ++i) {
      points.x[i] = i < c.count ? c.x + static_cast<float>(i) * c.step : std::nanf("");
      points.y[i] = i < c.count ? c.y + static_cast<float>(i) * c.step : std::nanf("");
    }
    EXPECT_EQ(pointsHoldFace(points, 400, 300), c.face) << c.what;
  }
  // Without the NaN this diagonal spans 67 pixels inside the photo, as wide as an accepted case
  // above, so the NaN alone must cause the refusal.
  mm spread{};
  spread.np = 68;
  for (int i = 0; i < 68; ++i) spread.x[i] = spread.y[i] = static_cast<float>(i);
  spread.y[7] = std::nanf("");
  EXPECT_FALSE(pointsHoldFace(spread, 400, 300)) << "a NaN among the points";
  EXPECT_FALSE(pointsHoldFace(spread, 0, 0)) << "a photo without pixels";
}

TEST(PointSet, ColourOffsetsClampPerChannel) {
  // Pixels: opaque mid grey, half-transparent, fully transparent, opaque white.
  const std::vector<std::uint8_t> px = {100, 100, 100, 255, 60,  60,  60,  128,
                                        0,   0,   0,   0,   255, 255, 255, 255};
  const UIImagePtr image = UIImage::imageWithRGBA(px.data(), 2, 2);
  // Channels are limited to 0..255 and not to the pixel's alpha: red 60 at alpha 128 plus 300
  // gives 255. Alpha itself stays as it was. INT32_MAX + 100 does not fit an int, so the extreme
  // offsets also need care before the addition.
  struct Case {
    int r, g, b;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {0, 0, 0, px},
      {300, 0, -300, {255, 100, 0, 255, 255, 60, 0, 128, 255, 0, 0, 0, 255, 255, 0, 255}},
      {10, -70, 5, {110, 30, 105, 255, 70, 0, 65, 128, 10, 0, 5, 0, 255, 185, 255, 255}},
      {INT32_MAX,
       INT32_MIN,
       0,
       {255, 0, 100, 255, 255, 0, 60, 128, 255, 0, 0, 0, 255, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    UIImagePtr out = applyColorFix(image, rgbfix{c.r, c.g, c.b});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->imageOrientation(), UIImageOrientationUp);
    RGBABuffer buffer;
    ASSERT_EQ(imageToRGBA(out, &buffer, 0), 0);
    // The 16 bytes are 2 x 2 pixels of four bytes, copied out before the buffer is freed.
    std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer.pixels),
                                    reinterpret_cast<std::uint8_t*>(buffer.pixels) + 16);
    freeRGBAData(nullptr, buffer.pixels);
    EXPECT_EQ(bytes, c.expected) << c.r << " " << c.g << " " << c.b;
  }
  EXPECT_FALSE(offsetImageColor(nullptr, 1, 2, 3));
}

}  // namespace
