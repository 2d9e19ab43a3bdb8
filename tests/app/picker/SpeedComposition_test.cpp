/*
 * Builds speed-changed compositions from fake assets and checks their tracks, length and
 * orientation. An asset with two tracks of each kind goes in; one video track and at most one
 * audio track come out, both scaled to the source length divided by the rate. Without video,
 * without an asset or with a rate of zero or less, the result is null.
 */
#include "app/picker/SpeedComposition.h"

#include <gtest/gtest.h>

#include "tests/platform/media/FakeMediaAsset.h"

using media_fakes::FakeAsset;

TEST(SpeedComposition, RateDividesTheDurationOfVideoAndAudio) {
  // A quarter turn: a point (x, y) goes to (1080 - y, x), so a 1920 x 1080 frame stands upright as
  // 1080 x 1920.
  const CGAffineTransform portrait{0, 1, -1, 0, 1080, 0};
  struct Case {
    const char* name;
    double seconds;
    bool video, audio;
    CGAffineTransform transform;
    float rate;
    bool made;
    // Ten seconds at rate 30 / 240 last 80 s, or 48000 units; one second at rate 3 is exactly 200
    // units.
    std::int64_t duration600;  // the result's length in 1/600 s
  } cases[] = {
      {"240 fps slowed to 30", 10, true, true, CGAffineTransformIdentity, 30.0f / 240, true, 48000},
      {"120 fps slowed to 30", 10, true, true, CGAffineTransformIdentity, 30.0f / 120, true, 24000},
      {"twice as fast", 10, true, false, CGAffineTransformIdentity, 2, true, 3000},
      {"one second at rate 3", 1, true, true, CGAffineTransformIdentity, 3, true, 200},
      {"portrait keeps its turn", 4, true, true, portrait, 0.5f, true, 4800},
      {"audio only", 10, false, true, CGAffineTransformIdentity, 0.5f, false, 0},
      {"zero rate", 10, true, true, CGAffineTransformIdentity, 0, false, 0},
      {"negative rate", 10, true, true, CGAffineTransformIdentity, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto asset = std::make_shared<FakeAsset>();
    if (c.video) asset->addVideo(c.seconds, {1920, 1080}, 240, c.transform);
    if (c.audio) asset->addAudio(c.seconds);
    // A second video and audio track are dropped.
    if (c.video) asset->addVideo(c.seconds, {640, 480}, 30);
    if (c.audio) asset->addAudio(c.seconds);
    auto composition = makeSpeedComposition(asset, c.rate);
    ASSERT_EQ(composition != nullptr, c.made);
    if (!composition) continue;
    const auto tracks = composition->tracks();
    ASSERT_EQ(tracks.size(), c.audio ? 2u : 1u);
    EXPECT_EQ(tracks[0]->mediaType(), AVMediaTypeVideo);
    EXPECT_EQ(tracks[0]->trackID(), 1);
    EXPECT_EQ(composition->duration(), CMTimeMake(c.duration600, 600));
    // Changing the speed must not lose the turn, or a portrait clip would play lying on its side.
    EXPECT_TRUE(CGAffineTransformEqualToTransform(tracks[0]->preferredTransform(), c.transform));
    EXPECT_EQ(tracks[0]->naturalSize().width, 1920);
    if (c.audio) {
      EXPECT_EQ(tracks[1]->mediaType(), AVMediaTypeAudio);
      EXPECT_EQ(tracks[1]->trackID(), 2);
      // The sound is stretched to the same length as the picture.
      EXPECT_EQ(CMTimeRangeGetEnd(tracks[1]->timeRange()), CMTimeMake(c.duration600, 600));
    }
    // The whole source plays: its last instant maps to the composition's end.
    const auto segments = tracks[0]->segments();
    ASSERT_EQ(segments.size(), 1u);
    // The source side of the mapping keeps the unscaled length, 10 s in the first case, while the
    // composition lasts 80 s; a shorter value would mean that part of the clip was cut.
    EXPECT_EQ(CMTimeGetSeconds(segments[0].timeMapping.source.duration), c.seconds);
  }
  EXPECT_EQ(makeSpeedComposition(nullptr, 1), nullptr);
}
