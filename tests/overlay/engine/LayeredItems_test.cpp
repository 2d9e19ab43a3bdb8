/*
 * Checks that layered video items are put together with the right tracks, sizes and sound, and
 * that they come through a real export. The builder tests use fake assets and look only at the
 * finished item's fields. The fixture tests export generated one-colour movies: crop items or
 * pictures and a placement list go into a builder, the item goes through exportAndWait, and the
 * result is read back with ffprobe and ffmpeg, where colours and tones tell which layer landed
 * where. Clone mode and preview blend are set through free functions rather than on the item, so
 * the fixture sets and restores them around its tests.
 */
#include "overlay/engine/LayeredItems.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "faceswap/AnimatedImage.h"
#include "faceswap/ImageClone.h"
#include "overlay/engine/RVLExtInstruction.h"
#include "overlay/engine/RVLV_VObj.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"
#include "tests/overlay/engine/LayeringMovies.h"
#include "tests/platform/media/FakeMediaAsset.h"
#include "tests/platform/media/MovieProbe.h"

namespace {

using layering_movies::movie;
using layering_movies::Spec;

Spec coloured(int w, int h, double seconds, std::uint8_t r, std::uint8_t g, std::uint8_t b,
              double tone) {
  Spec spec;
  spec.width = w;
  spec.height = h;
  spec.seconds = seconds;
  spec.r = r;
  spec.g = g;
  spec.b = b;
  spec.toneHz = tone;
  return spec;
}

// The 440 Hz tone differs from the foreground's 1000 Hz, so the sound of an export tells which
// clip it came from.
AVAssetPtr redBackground() {
  return AVURLAsset::URLAssetWithURL(movie("red_bg.mp4", coloured(256, 160, 3, 210, 30, 30, 440)));
}
// The length is part of the movie's name, so the 2 s and the 3 s clips are different movies.
AVAssetPtr greenForeground(double seconds = 3) {
  return AVURLAsset::URLAssetWithURL(movie("green_fg" + std::to_string(seconds) + ".mp4",
                                           coloured(128, 96, seconds, 30, 200, 40, 1000)));
}

// A second rectangle of zero width, the default, means a single key; otherwise it becomes a key at
// 3 s. A failed build is reported here but does not stop the test, and the null item goes back to
// the caller.
VideoItemPtr cropItem(const AVAssetPtr& asset, CGRect first, CGRect second = CGRectZero) {
  std::vector<CropItem> keys = {CropItem{0, first}};
  if (second.size.width > 0) keys.push_back(CropItem{3, second});
  std::string why;
  VideoItemPtr item = makeCropVideoItem(asset, keys, &why);
  EXPECT_TRUE(item) << why;
  return item;
}

UIImagePtr onePixel() {
  const std::uint8_t red[4] = {255, 0, 0, 255};
  return UIImage::imageWithRGBA(red, 1, 1);
}

// Drives the main run loop on the test's own thread until the export reports its end. Types below
// 2 are passed over, 2 is success and anything higher a failure, with its message left in why.
// After five minutes without an end the result is false and why keeps what it held before.
bool exportAndWait(const VideoItemPtr& item, const std::string& path, std::string& why) {
  RunLoop& loop = RunLoop::main();
  // Has to come before the export starts, because this thread then stands in for the main loop's
  // and runs whatever gets queued on it.
  loop.claimCurrentThread();
  int end = 0;
  exportVideoItem(item, path, [&](int type, const std::string& error, float) {
    if (type >= 2) {
      end = type;
      why = error;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // The pause is taken only when the loop had nothing ready, so queued work is drained without
  // delay.
  while (end == 0 && std::chrono::steady_clock::now() < deadline)
    if (!loop.runReady()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return end == 2;
}

// Skips its tests where OpenGL ES contexts can't be created, which is why the builder tests are
// plain TESTs outside it.
class LayeredItems : public testing::Test {
 protected:
  void SetUp() override {
    if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
    setPreviewBlend(0);
  }
  // Tests pick their own clone mode, and without this reset the choice would carry over to later
  // tests in the process.
  void TearDown() override { setCloneMode(kCloneModeMixed); }
};

}  // namespace

TEST(LayeredItemBuilders, VideoOverVideoLastsTheBackgroundAndListsItFirst) {
  auto foreground = std::make_shared<media_fakes::FakeAsset>();
  foreground->addVideo(10, {640, 360}, 30);
  foreground->addAudio(10);
  auto background = std::make_shared<media_fakes::FakeAsset>();
  background->addVideo(6, {1280, 720}, 30);
  background->addAudio(6);
  auto placement = PlacementKeys::make({CropItem{0, CGRectMake(10, 10, 100, 60)}});
  std::string why;
  // Both crop sizes are fractional on purpose: the output size has to come out whole (1283.5 x
  // 722.2 gives 1280 x 720), while the foreground's key size has to stay as given.
  auto item = makeVideoOverVideoItem(
      makeCropVideoItem(foreground, {CropItem{0, CGRectMake(0, 0, 641.7, 359.9)}}),
      makeCropVideoItem(background, {CropItem{0, CGRectMake(0, 0, 1283.5, 722.2)}}), placement,
      &why);
  ASSERT_TRUE(item) << why;
  // The foreground runs 10 s and the background 6 s, so 6 can only be the background's length.
  EXPECT_NEAR(CMTimeGetSeconds(item->ass->duration()), 6, 1e-3);
  EXPECT_EQ(item->renderSize.width, 1280);
  EXPECT_EQ(item->renderSize.height, 720);
  // Both sources have 30 frames a second; the composition's 24 does not follow them.
  EXPECT_EQ(item->videoComposition->frameDuration, CMTimeMake(1, 24));
  // Each source brings a sound track, yet just one may reach the item.
  EXPECT_EQ(item->ass->tracksWithMediaType(AVMediaTypeAudio).size(), 1u);
  const auto instruction = item->instruction();
  ASSERT_TRUE(instruction);
  const TID track = instruction->track();
  ASSERT_EQ(track.tracknum, 2);
  // The instruction's first track must be the composition's first video track, and the width of
  // 1280 on the next line identifies that one as the background, since the foreground is 640 wide.
  EXPECT_EQ(track.trackid[0], item->ass->tracksWithMediaType(AVMediaTypeVideo)[0]->trackID());
  EXPECT_EQ(item->ass->tracksWithMediaType(AVMediaTypeVideo)[0]->naturalSize().width, 1280);
  auto effect = std::dynamic_pointer_cast<RVLV_VObj>(item->effect());
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->croprc_keys, placement) << "the editor's list itself, not a copy";
  // The foreground's full 10 s are kept here, not cut to the item's 6 s.
  EXPECT_NEAR(effect->forelen, 10, 1e-3);
  EXPECT_NEAR(effect->frendersize.width, 641.7, 1e-9) << "the foreground's key size, unrounded";
}

TEST(LayeredItemBuilders, RefuseOutputsBelowSixteenPixelsAndMissingParts) {
  auto clip = std::make_shared<media_fakes::FakeAsset>();
  clip->addVideo(3, {640, 360}, 30);
  auto big = makeCropVideoItem(clip, {CropItem{0, CGRectMake(0, 0, 320, 180)}});
  // A 12 x 40 crop is a valid item by itself; it falls short only where it would set the output
  // size, that is, as a background.
  auto tiny = makeCropVideoItem(clip, {CropItem{0, CGRectMake(0, 0, 12, 40)}});
  ASSERT_TRUE(big && tiny);
  auto keys = PlacementKeys::make({CropItem{0, CGRectMake(0, 0, 8, 8)}});
  std::string why;
  EXPECT_FALSE(makeVideoOverVideoItem(big, tiny, keys, &why));
  EXPECT_NE(why.find("16 pixels"), std::string::npos) << why;
  EXPECT_TRUE(makeVideoOverVideoItem(tiny, big, keys, &why)) << "a small foreground is fine";
  EXPECT_FALSE(makeImageOverVideoItem(onePixel(), tiny, keys));
  EXPECT_FALSE(
      makeVideoOverImageItem(big, onePixel(), keys, &why))
      << "a 1 x 1 picture gives no output";
  EXPECT_FALSE(makeVideoOverImageItem(big, nullptr, keys));
  EXPECT_FALSE(makeVideoOverVideoItem(big, big, nullptr, &why));
  // A list without keys is refused just like a null list, since it gives no place to draw the
  // foreground.
  EXPECT_FALSE(makeVideoOverVideoItem(big, big, PlacementKeys::make({}), &why));
  EXPECT_FALSE(makeVideoOverVideoItem(nullptr, big, keys, &why));
}

// The issue's own check: a 3 s red background with a green foreground moving between two
// placement keys, drawn plainly, exported and read back with ffprobe and ffmpeg.
TEST_F(LayeredItems, VideoOverVideoExportsWithTheBackgroundsSoundAndTheMovingForeground) {
  if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  setCloneMode(kCloneModePlain);
  // The foreground moves 140 pixels right and 80 down in 3 s, keeping its size of 64 x 48, so its
  // place at a given time is a plain linear sum.
  auto placement = PlacementKeys::make(
      {CropItem{0, CGRectMake(20, 20, 64, 48)}, CropItem{3, CGRectMake(160, 100, 64, 48)}});
  std::string why;
  auto item = makeVideoOverVideoItem(cropItem(greenForeground(), CGRectMake(0, 0, 128, 96)),
                                     cropItem(redBackground(), CGRectMake(2, 2, 251, 158)),
                                     placement, &why);
  ASSERT_TRUE(item) << why;
  const std::string out = layering_movies::scratchFolder() + "/vov.mp4";
  ASSERT_TRUE(exportAndWait(item, out, why)) << why;
  const auto facts = movie_probe::probe(out);
  const auto* video = movie_probe::stream(facts, "video");
  const auto* audio = movie_probe::stream(facts, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ((*video)["r_frame_rate"], "24/1");
  EXPECT_EQ((*video)["width"], 248) << "the background's first key floored to 4";
  EXPECT_EQ((*video)["height"], 156);
  // Allows one frame at 24 a second plus 0.03 s, as the container's length need not end exactly on
  // 3 s.
  EXPECT_NEAR(movie_probe::number(facts["format"], "duration"), 3, 1.0 / 24 + 0.03);
  EXPECT_EQ((*audio)["codec_name"], "aac");
  int audioStreams = 0;
  for (const auto& s : facts["streams"]) audioStreams += s["codec_type"] == "audio";
  EXPECT_EQ(audioStreams, 1);
  EXPECT_NEAR(
      movie_probe::toneFrequency(movie_probe::decodeSound(out),
                                 static_cast<int>(movie_probe::number(*audio, "sample_rate"))),
      440, 10)
      << "the background's tone, not the foreground's";
  const auto frames = movie_probe::decodeFrames(out, 248, 156);
  // Three seconds at 24 frames give 72; two may be missing, and the later probe needs index 60.
  ASSERT_GE(frames.size(), 70u);
  for (double t : {0.5, 2.5}) {
    SCOPED_TRACE(t);
    // Frames are 1/24 s apart, so 0.5 s is index 12 and 2.5 s is index 60.
    const auto& frame = frames[static_cast<std::size_t>(t * 24)];
    // The placement rectangle at t, in the output's pixels (the same as the background's here).
    const double x = 20 + 140 * t / 3, y = 20 + 80 * t / 3;
    // Truncates the point to a whole pixel and indexes tightly packed rows of 248 pixels, four
    // bytes each.
    auto rgbAt = [&](double px, double py) {
      const std::size_t i = (static_cast<std::size_t>(py) * 248 + static_cast<std::size_t>(px)) * 4;
      return std::array<int, 3>{frame[i], frame[i + 1], frame[i + 2]};
    };
    // The inside probe is the centre of the 64 x 48 placement. The outside one lies 100 pixels
    // right of its left edge, or 20 to the left of it if that would pass column 240. At 2.5 s x is
    // about 136.7, so the probe sits at 236.7, still within the 248 columns.
    const auto inside = rgbAt(x + 32, y + 24),
               outside = rgbAt(x + 100 > 240 ? x - 20 : x + 100, y + 24);
    // The sources are (30, 200, 40) and (210, 30, 30); the limits lie well between them, so lossy
    // coding can shift the colours without failing the test.
    EXPECT_GT(inside[1], 150);
    EXPECT_LT(inside[0], 90);
    EXPECT_GT(outside[0], 150);
    EXPECT_LT(outside[1], 90);
  }
}

// Every layering mode exports in every clone mode; the animated GIF background changes with
// time and a JIF1 picture works as the foreground.
TEST_F(LayeredItems, EachModeExportsWithEachCloneMode) {
  if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  std::vector<UIImagePtr> gifFrames;
  // The two frames come out as (190, 40, 30) and (0, 40, 220), far enough apart in red and blue to
  // be told apart after GIF and video coding.
  for (std::uint8_t blue : {30, 220}) {
    std::vector<std::uint8_t> rgba(96 * 64 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = 220 - blue;
      rgba[i + 1] = 40;
      rgba[i + 2] = blue;
      rgba[i + 3] = 255;
    }
    gifFrames.push_back(UIImage::imageWithRGBA(rgba.data(), 96, 64));
  }
  const UIImagePtr gif = imageWithThumb(UIImageAnimatedGIFRepresentation(gifFrames, 1.0f), 1);
  ASSERT_TRUE(gif);
  const UIImagePtr jif =
      imageWithThumb(createJIFData({UIImageJPEGRepresentation(gifFrames[0], 0.9),
                                    UIImageJPEGRepresentation(gifFrames[1], 0.9)},
                                   1.0f),
                     1);
  ASSERT_TRUE(jif);
  // At (8, 8) and 40 x 30 the placement fits even the smallest output, the 96 x 64 picture, and
  // leaves its lower right corner uncovered.
  auto keys = PlacementKeys::make({CropItem{0, CGRectMake(8, 8, 40, 30)}});
  const auto fore = cropItem(greenForeground(2), CGRectMake(0, 0, 128, 96));
  const auto back = cropItem(redBackground(), CGRectMake(0, 0, 256, 160));
  for (int clone : {kCloneModeMixed, kCloneModeNormal, kCloneModePlain}) {
    // Set before the items are built, so the mode holds for building and export alike. The same
    // fore and back items go into the builders on every round, so layering must leave them usable.
    setCloneMode(clone);
    const VideoItemPtr items[] = {makeVideoOverVideoItem(fore, back, keys),
                                  makeVideoOverImageItem(fore, gif, keys),
                                  makeImageOverVideoItem(jif, back, keys)};
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(testing::Message() << "clone " << clone << " mode " << mode);
      ASSERT_TRUE(items[mode]);
      const std::string out = layering_movies::scratchFolder() + "/mode" + std::to_string(mode) +
                              "_clone" + std::to_string(clone) + ".mp4";
      std::string why;
      ASSERT_TRUE(exportAndWait(items[mode], out, why)) << why;
      const auto facts = movie_probe::probe(out);
      ASSERT_TRUE(movie_probe::stream(facts, "video"));
      if (mode == 1 && clone == kCloneModePlain) {
        // Over the GIF: red in its first second, blue in its second, outside the placement.
        const auto frames = movie_probe::decodeFrames(out, 96, 64);
        ASSERT_GE(frames.size(), 40u);
        // Byte offset of the red channel at pixel (90, 60); adding 2 reaches blue. The placement
        // ends at column 48 and row 38, so this pixel shows only the background.
        const std::size_t corner = (60 * 96 + 90) * 4;
        EXPECT_GT(frames[10][corner], 150);
        EXPECT_GT(frames[36][corner + 2], 150);
      }
    }
  }
}
