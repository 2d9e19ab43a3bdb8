/*
 * Checks the player's rules as plain functions, with tables of inputs and no player or window.
 * They cover the text of the time label, which content strings lead to a file path, the gain of
 * each audio track, and the label and playback rate at a moment of a clip with a speed change. No
 * state is shared, so the tests can run in any order.
 */
#include "app/picker/PlayerViewRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(PlayerViewRules, TheTimeLabelTruncatesToWholeSeconds) {
  // Minutes are not carried into hours: 3725 = 62 * 60 + 5 reads 62:05. Negative, NaN and infinite
  // times all read 0:00.
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},    {5.4, "0:05"},          {59.99, "0:59"},
      {75.9, "1:15"}, {720, "12:00"},         {3725, "62:05"},
      {-3, "0:00"},   {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
  };
  for (const auto& [seconds, label] : cases) EXPECT_EQ(playerTimeLabel(seconds), label) << seconds;
}

TEST(PlayerViewRules, OnlyLocalFilesArePlayed) {
  // A null path means the content is refused. A colon alone does not make a URL, so clips/a:b.mp4
  // stays a path, while a file URL must have an absolute path.
  const std::pair<const char*, const char*> cases[] = {
      {"", nullptr},
      {"http://example.com/a.mp4", nullptr},
      {"https://example.com/a.mp4", nullptr},
      {"rtsp://camera/stream", nullptr},
      {"data:video/mp4;base64,AAAA", nullptr},
      {"file://relative/path.mp4", nullptr},
      {"file:///home/me/a.mp4", "/home/me/a.mp4"},
      {"/home/me/a.mp4", "/home/me/a.mp4"},
      {"clips/a:b.mp4", "clips/a:b.mp4"},
      {"./x:y.mov", "./x:y.mov"},
  };
  for (const auto& [content, path] : cases) {
    SCOPED_TRACE(content);
    const auto found = playerContentPath(content);
    if (path) {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, path);
    } else {
      EXPECT_FALSE(found);
    }
  }
}

TEST(PlayerViewRules, GainsDependOnTheNumberOfAudioTracks) {
  // One track gets the last gain and two get the last pair in order. Three tracks each get the
  // second argument.
  EXPECT_EQ(playerTrackGains(0, 1, 0.2f, 0.8f), std::vector<float>{});
  EXPECT_EQ(playerTrackGains(1, 1, 0.2f, 0.8f), std::vector<float>{0.8f});
  EXPECT_EQ(playerTrackGains(2, 1, 0.2f, 0.8f), (std::vector<float>{0.2f, 0.8f}));
  EXPECT_EQ(playerTrackGains(3, 0.5f, 0.2f, 0.8f), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

// With the first row's values, the part from 2 to 4 is stretched by 2: at t = 3 the label is 2 + 1
// * 2 = 4, at t = 6 it is 2 + 4 + 2 = 8. With the last number 1 the stretch lies outside instead:
// t = 6 gives 4 + 2 + 4 = 10.
TEST(PlayerViewRules, TheSpeedPreviewFollowsTheSegment) {
  struct Case {
    SpeedPart part;
    float t;
    double label;
    float rate;  // 0: no rate change asked
  } cases[] = {
      {{2, 4, 2, 1, 0}, 1, 1, 1},    {{2, 4, 2, 1, 0}, 2, 2, 0.5f},  {{2, 4, 2, 1, 0}, 3, 4, 0.5f},
      {{2, 4, 2, 1, 0}, 4, 6, 0.5f}, {{2, 4, 2, 1, 0}, 6, 8, 1},     {{2, 4, 2, 1, 1}, 1, 2, 0.5f},
      {{2, 4, 2, 1, 1}, 3, 5, 1},    {{2, 4, 2, 1, 1}, 6, 10, 0.5f}, {{2, 4, 0.5f, 2, 0}, 3, 5, 1},
      {{2, 4, 1, 3, 0}, 3, 3, 0},    {{2, 4, 0, 3, 0}, 3, 3, 0},     {{2, 4, 2, 0, 0}, 3, 4, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.part.mode << " rate " << c.part.rate
                                    << " rate2 " << c.part.rate2 << " t " << c.t);
    const SpeedPreview preview = speedPreviewAt(c.part, c.t);
    EXPECT_DOUBLE_EQ(preview.label, c.label);
    if (c.rate == 0) {
      EXPECT_FALSE(preview.rate);
    } else {
      ASSERT_TRUE(preview.rate);
      EXPECT_FLOAT_EQ(*preview.rate, c.rate);
    }
  }
}
