#include "overlay/WaveformRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/platform/media/MediaTestSupport.h"

namespace {

// Alpha of the pixel; the lines are white, so alpha is all there is to see.
int alphaAt(const UIImagePtr& image, int x, int y) {
  const auto& cg = image->CGImage();
  return cg->row(static_cast<std::size_t>(y))[4 * x + 3];
}

// Rows of column x that are drawn at all.
int inkedRows(const UIImagePtr& image, int x) {
  int rows = 0;
  for (std::size_t y = 0; y < image->CGImage()->height(); ++y) {
    rows += alphaAt(image, x, static_cast<int>(y)) > 0 ? 1 : 0;
  }
  return rows;
}

UIImagePtr drawn(const std::vector<float>& levels, float loudest, float height) {
  UIImagePtr out;
  int calls = 0;
  drawWaveformImage(
      levels.data(), levels.size(),
      [&](const UIImagePtr& image) {
        out = image;
        ++calls;
      },
      loudest, height);
  EXPECT_LE(calls, 1);
  return out;
}

}  // namespace

TEST(WaveformColumns, SamplesPerColumnFollowTheTrackAndTheWidth) {
  const CMTime tenSeconds = CMTimeMake(10 * 600, 600);
  struct Case {
    int rate;
    CMTime duration;
    float width;
    std::int64_t total, perColumn;
  } cases[] = {
      {44100, tenSeconds, 750, 441000, 588},
      {44100, tenSeconds, 700, 441000, 630},
      {48000, CMTimeMake(1, 1000), 750, 48, 1},  // shorter than the width: a column a sample
      {44100, kCMTimeInvalid, 750, 0, 1},
      {44100, tenSeconds, 0, 441000, 0},  // nothing to draw
      {44100, tenSeconds, NAN, 441000, 0},
      {0, tenSeconds, 750, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waveformTotalSamples(c.rate, c.duration), c.total) << c.width;
    EXPECT_EQ(waveformSamplesPerColumn(c.total, c.width), c.perColumn) << c.width;
  }
}

TEST(WaveformColumns, LevelsAreMeanDecibelsOfTheFirstChannelAndTheShortLastColumnIsDropped) {
  WaveformLevels levels(4);
  // Stereo: left full scale and half scale, right always silent (it must not count).
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 10; ++i) {
    frames.push_back(i < 4 ? 32767 : (i < 8 ? -16384 : 0));
    frames.push_back(0);
  }
  levels.addFrames(frames.data(), 6, 2);  // buffers split mid-column
  levels.addFrames(frames.data() + 12, 4, 2);
  ASSERT_EQ(levels.levels().size(), 2u);  // 10 frames: two columns of 4, 2 frames dropped
  EXPECT_FLOAT_EQ(levels.levels()[0], 0);
  EXPECT_NEAR(levels.levels()[1], 20 * std::log10(16384.0 / 32767), 1e-4);
  EXPECT_FLOAT_EQ(levels.loudest(), 0);

  // Silence and very quiet samples sit on the floor.
  WaveformLevels quiet(2);
  const std::int16_t hush[] = {0, 1, -1, 0};
  quiet.addFrames(hush, 4, 1);
  EXPECT_EQ(quiet.levels(), (std::vector<float>{kWaveformFloor, kWaveformFloor}));
  EXPECT_EQ(quiet.loudest(), kWaveformFloor);

  // A stereo track whose right channel alone is loud reads as silence.
  WaveformLevels rightOnly(1);
  const std::int16_t right[] = {0, 32767, 0, -32768};
  rightOnly.addFrames(right, 2, 2);
  EXPECT_EQ(rightOnly.levels(), (std::vector<float>{kWaveformFloor, kWaveformFloor}));
}

TEST(WaveformImage, LoudColumnsReachBothEdgesAndTheFloorIsADot) {
  const float height = 40;
  UIImagePtr image = drawn({0, -25, -50, -50}, 0, height);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->CGImage()->width(), 4u);
  EXPECT_EQ(image->CGImage()->height(), 40u);
  // Full scale: top to bottom. Each line is centred on its column's left edge, so it shows at
  // half strength in its own pixel column and the one before.
  EXPECT_EQ(inkedRows(image, 0), 40);
  EXPECT_GT(alphaAt(image, 0, 0), 100);
  EXPECT_EQ(inkedRows(image, 1), 20);  // half the range: half the height
  EXPECT_LE(inkedRows(image, 2), 2);   // the floor: a dot on the midline
  EXPECT_GT(inkedRows(image, 2), 0);
  EXPECT_GT(alphaAt(image, 2, 19) + alphaAt(image, 2, 20), 0);
  EXPECT_EQ(alphaAt(image, 1, 0), 0);  // transparent around the lines
}

TEST(WaveformImage, SilenceDrawsMidlineDotsAndNothingIsDrawnWithoutAPicture) {
  UIImagePtr silent = drawn({-50, -50, -50}, -50, 20);  // no range: dots, never NaN lines
  ASSERT_TRUE(silent);
  for (int x = 0; x < 3; ++x) {
    EXPECT_LE(inkedRows(silent, x), 2) << x;
    EXPECT_EQ(alphaAt(silent, x, 0), 0) << x;
  }
  EXPECT_FALSE(drawn({}, 0, 20));     // no columns
  EXPECT_FALSE(drawn({0, 0}, 0, 0));  // no height
  EXPECT_FALSE(drawn({0, 0}, 0, NAN));
}

TEST(WaveformOfAsset, OneColumnAPixelOfADecodedTrackAndNoCallWithoutOne) {
  movie_fixtures::MovieSpec spec;
  spec.frames = 0;
  spec.audioSeconds = 10;
  spec.channels = 1;
  const auto asset = AVURLAsset::URLAssetWithURL(media_test::movie("tone10s.m4a.mp4", spec));
  for (float width : {750.0f, 700.0f}) {
    int calls = 0;
    UIImagePtr image;
    renderWaveformOfAsset(
        asset,
        [&](const UIImagePtr& picture) {
          image = picture;
          ++calls;
        },
        width, 88);
    ASSERT_EQ(calls, 1) << width;
    EXPECT_EQ(image->CGImage()->width(), static_cast<std::size_t>(width));
    EXPECT_EQ(image->CGImage()->height(), 88u);
    // A steady tone: every column alike and loud, reaching both edges.
    EXPECT_EQ(inkedRows(image, 10), 88);
  }

  movie_fixtures::MovieSpec silentPicture;
  silentPicture.frames = 30;
  const auto video = AVURLAsset::URLAssetWithURL(media_test::movie("picture1s.mp4", silentPicture));
  int calls = 0;
  auto count = [&](const UIImagePtr&) { ++calls; };
  renderWaveformOfAsset(video, count, 750, 88);  // its first track is no sound track
  renderWaveformOfAsset(nullptr, count, 750, 88);
  renderWaveformOfAsset(asset, count, 0, 88);  // nothing to draw
  renderWaveformOfAsset(AVURLAsset::URLAssetWithURL("/nonexistent/clip.mp4"), count, 750, 88);
  EXPECT_EQ(calls, 0);
}
