/*
 * Checks the two builders that lay source tracks out on a new time line: one trims a single clip,
 * the other stacks a foreground video over a background. The sources are mostly fake assets with
 * chosen track lengths, so the expected layout can be worked out by hand. The trimming tests read
 * the result back through piecesOf as (source, target, duration) triples and compare those, while
 * the two-asset tests look at track order, sizes and durations. The last test uses real movie
 * files, whose lengths are compared only to within a frame's time.
 */
#include "overlay/engine/TimelineBuilders.h"

#include <gtest/gtest.h>

#include "tests/overlay/engine/LayeringMovies.h"
#include "tests/platform/media/FakeMediaAsset.h"

using media_fakes::FakeAsset;

namespace {

double seconds(CMTime t) { return CMTimeGetSeconds(t); }

// Each segment of a track as (source start, target start, duration) in seconds.
struct Piece {
  double source, target, duration;
};

// Empty segments are skipped, so a gap in a track shows up only as a jump in the next piece's
// target start. A track with no media gives an empty list.
std::vector<Piece> piecesOf(const AVAssetTrack& track) {
  std::vector<Piece> pieces;
  for (const auto& segment : track.segments()) {
    if (segment.empty) continue;
    pieces.push_back({seconds(segment.timeMapping.source.start),
                      seconds(segment.timeMapping.target.start),
                      seconds(segment.timeMapping.target.duration)});
  }
  return pieces;
}

// A length of 0 leaves that track out altogether: clip(8, 0) is a silent video and clip(0, 3) is
// sound alone.
std::shared_ptr<FakeAsset> clip(double videoSeconds, double audioSeconds,
                                CGAffineTransform transform = CGAffineTransformIdentity) {
  auto asset = std::make_shared<FakeAsset>();
  if (videoSeconds > 0) asset->addVideo(videoSeconds, {320, 240}, 30, transform);
  if (audioSeconds > 0) asset->addAudio(audioSeconds);
  return asset;
}

}  // namespace

// Cutting [2, 5) from 8 s leaves source [0, 2) in place and moves source [5, 8) up to start at 2,
// hence the second piece {5, 2, 3}. A range that runs past the clip stops at its end: keeping [2,
// 20) gives 8 - 2 = 6 s.
TEST(TrimmedComposition, KeepsOrCutsTheRangeOnTheSourceTimeLine) {
  struct Case {
    const char* name;
    int mode;
    float start, end;
    std::vector<Piece> pieces;  // of the video track, and of the sound (same length here)
  } cases[] = {
      {"keep [2, 20) of 8 s keeps [2, 8)", 0, 2, 20, {{2, 0, 6}}},
      {"keep [1, 3)", 0, 1, 3, {{1, 0, 2}}},
      {"cut [2, 5) joins [0, 2) and [5, 8)", 1, 2, 5, {{0, 0, 2}, {5, 2, 3}}},
      {"cut from 9 s keeps the whole clip", 1, 9, 12, {{0, 0, 8}}},
      {"cut to past the end keeps the head", 1, 3, 20, {{0, 0, 3}}},
      {"any mode but 0 cuts", 7, 2, 5, {{0, 0, 2}, {5, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = clip(8, 8);
    // The same asset serves as picture and sound, so both tracks must come out with identical
    // pieces.
    auto composition = makeTrimmedComposition(source, source, c.mode, c.start, c.end);
    ASSERT_TRUE(composition);
    const auto video = composition->tracksWithMediaType(AVMediaTypeVideo);
    const auto audio = composition->tracksWithMediaType(AVMediaTypeAudio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    for (const auto& track : {video[0], audio[0]}) {
      const auto pieces = piecesOf(*track);
      ASSERT_EQ(pieces.size(), c.pieces.size());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_NEAR(pieces[i].source, c.pieces[i].source, 1e-3);
        EXPECT_NEAR(pieces[i].target, c.pieces[i].target, 1e-3);
        EXPECT_NEAR(pieces[i].duration, c.pieces[i].duration, 1e-3);
      }
    }
  }
}

// A refusal is a null result, for a missing video asset as well as for an unusable range. Times
// that are not finite are refused when keeping and when cutting.
TEST(TrimmedComposition, NothingToKeepGivesNoComposition) {
  auto source = clip(8, 8);
  EXPECT_FALSE(makeTrimmedComposition(source, source, 0, 8, 10)) << "start at the end";
  EXPECT_FALSE(makeTrimmedComposition(source, source, 0, 9, 10)) << "start after the end";
  EXPECT_FALSE(makeTrimmedComposition(clip(0, 8), clip(0, 8), 0, 0, 2)) << "no video track";
  EXPECT_FALSE(makeTrimmedComposition(nullptr, source, 0, 0, 2));
  EXPECT_FALSE(makeTrimmedComposition(source, source, 0, NAN, 2));
  EXPECT_FALSE(makeTrimmedComposition(source, source, 1, 0, INFINITY));
}

// Unlike a keep with nothing in range, a cut of everything still gives a composition, so callers
// must expect one of zero duration.
TEST(TrimmedComposition, CuttingTheWholeClipLeavesAnEmptyVideoTrack) {
  auto source = clip(8, 8);
  auto composition = makeTrimmedComposition(source, source, 1, 0, 8);
  ASSERT_TRUE(composition);
  EXPECT_EQ(seconds(composition->duration()), 0);
  EXPECT_TRUE(piecesOf(*composition->tracksWithMediaType(AVMediaTypeVideo)[0]).empty());
}

TEST(TrimmedComposition, SoundFollowsItsOwnLengthAndTheVideoKeepsItsTurn) {
  // The turn maps (x, y) to (240 - y, x), which stands a 320x240 picture up as 240x320.
  const CGAffineTransform turn{0, 1, -1, 0, 240, 0};
  // The sound ends at 3 s: a keep of [4, 6) has no sound, a cut of [2, 5) keeps its [0, 2).
  auto video = clip(8, 0, turn);
  auto sound = clip(0, 3);
  auto kept = makeTrimmedComposition(video, sound, 0, 4, 6);
  ASSERT_TRUE(kept);
  // The audio track itself is still made when no sound falls in the range; only its pieces are
  // missing.
  EXPECT_TRUE(piecesOf(*kept->tracksWithMediaType(AVMediaTypeAudio)[0]).empty());
  const CGAffineTransform t = kept->tracksWithMediaType(AVMediaTypeVideo)[0]->preferredTransform();
  EXPECT_EQ(t.b, 1);
  EXPECT_EQ(t.c, -1);
  EXPECT_EQ(t.tx, 240);
  auto cut = makeTrimmedComposition(video, sound, 1, 2, 5);
  ASSERT_TRUE(cut);
  const auto pieces = piecesOf(*cut->tracksWithMediaType(AVMediaTypeAudio)[0]);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(pieces[0].duration, 2, 1e-3);
  // A video without sound gives a composition without an audio track.
  EXPECT_TRUE(
      makeTrimmedComposition(video, video, 0, 1, 2)->tracksWithMediaType(AVMediaTypeAudio).empty());
}

TEST(TwoAssetComposition, LastsTheShorterWithTheBackgroundFirstAndItsSoundOnly) {
  // A 10 s foreground over a 6 s background, each with its own sound.
  auto foreground = std::make_shared<FakeAsset>();
  foreground->addVideo(10, {640, 360}, 30);
  foreground->addAudio(10);
  auto background = std::make_shared<FakeAsset>();
  // The background's sound is added before its video, so the video's ID of 1 in the result cannot
  // simply be copied from the source's track order.
  background->addAudio(6);
  background->addVideo(6, {1280, 720}, 30);
  auto composition = compositionFromTwoAssets(foreground, background);
  ASSERT_TRUE(composition);
  EXPECT_NEAR(seconds(composition->duration()), 6, 1e-3);
  const auto video = composition->tracksWithMediaType(AVMediaTypeVideo);
  const auto audio = composition->tracksWithMediaType(AVMediaTypeAudio);
  ASSERT_EQ(video.size(), 2u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(video[0]->trackID(), 1) << "the background's video track comes first";
  EXPECT_EQ(video[0]->naturalSize().width, 1280);
  EXPECT_EQ(video[1]->naturalSize().width, 640);
  EXPECT_NEAR(seconds(CMTimeRangeGetEnd(audio[0]->timeRange())), 6, 1e-3);
  // The sound is the background's own first audio track.
  EXPECT_EQ(audio[0]->segments().front().sourceTrackID, background->tracks()[0]->trackID());
  EXPECT_FALSE(compositionFromTwoAssets(nullptr, background));
}

TEST(TwoAssetComposition, ASilentBackgroundGivesNoSoundAndRealFilesKeepTheirLengths) {
  using layering_movies::movie;
  layering_movies::Spec red;
  red.seconds = 3;
  red.toneHz = 440;
  layering_movies::Spec green;
  green.r = 40;
  green.g = 200;
  green.seconds = 2;
  auto background = AVURLAsset::URLAssetWithURL(movie("red3.mp4", red));
  auto foreground = AVURLAsset::URLAssetWithURL(movie("green2_silent.mp4", green));
  auto withSound = compositionFromTwoAssets(foreground, background);
  ASSERT_TRUE(withSound);
  EXPECT_NEAR(seconds(withSound->duration()), 2, 1.0 / 24);
  EXPECT_EQ(withSound->tracksWithMediaType(AVMediaTypeAudio).size(), 1u);
  // With the roles swapped the silent clip is the background, and the foreground's tone must not
  // be used in its place.
  auto silent = compositionFromTwoAssets(background, foreground);
  EXPECT_TRUE(silent->tracksWithMediaType(AVMediaTypeAudio).empty());
  EXPECT_EQ(silent->tracksWithMediaType(AVMediaTypeVideo).size(), 2u);
}
