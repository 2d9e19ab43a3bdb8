#include "overlay/engine/VideoItem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "overlay/engine/RVLCropObj.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/gl/GLContext.h"
#include "tests/platform/media/FakeMediaAsset.h"
#include "tests/platform/media/MediaTestSupport.h"

namespace {

std::vector<CropItem> keysOf(std::initializer_list<CropItem> keys) { return keys; }

// What the export callback saw, in order.
struct Report {
  // 0 is started, 1 is progress, 2 is done and 3 is failed, so a type of 2 or more ends the
  // export.
  int type;
  std::string error;
  float progress;
  bool onMainThread;
};

// Runs the main loop on a virtual clock until the export has answered 2 or 3.
std::vector<Report> exportAndWait(const VideoItemPtr& item, const std::string& path,
                                  bool cancelAtOnce = false) {
  // Declared before the export begins, because the callbacks are delivered by turning this loop.
  TestRunLoop loop;
  std::vector<Report> reports;
  AVAssetExportSessionPtr session =
      exportVideoItem(item, path, [&](int type, const std::string& error, float progress) {
        reports.push_back({type, error, progress, RunLoop::main().isMainThread()});
      });
  // Cancels before the loop has turned even once, the earliest moment a caller could do it.
  if (cancelAtOnce && session) session->cancelExport();
  // Gives up the caller's reference on purpose: an export has to reach its answer without anyone
  // outside holding the session.
  session.reset();
  auto finished = [&] { return !reports.empty() && reports.back().type >= 2; };
  // The virtual clock moves 0.1 s a round, while the 5 ms sleep gives work on other threads real
  // time to get on. The limit of 60000 rounds is about 300 s of sleeping; after that the reports
  // are returned without an ending and the caller's checks fail.
  for (int i = 0; i < 60000 && !finished(); ++i) {
    loop.advance(0.1);
    if (!finished()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Turns the loop once more after the ending, so that a second ending or a late progress report
  // would be recorded and caught. It also has to happen while reports is alive, since the callback
  // writes to it by reference.
  loop.runUntilIdle();
  return reports;
}

std::string scratchPath(const std::string& name) {
  return media_test::scratchFolder() + "/" + name;
}

}  // namespace

// Sizes go down to a multiple of 4, never to the nearest one: 359.9 gives 356 although 360 is
// closer, and 7.99 gives 4.
TEST(VideoItem, RenderSizeIsTheFirstKeyInWholeBlocksOfFour) {
  const struct {
    CGSize key;
    CGSize render;
  } cases[] = {{{641.7, 359.9}, {640, 356}},
               {{4, 4}, {4, 4}},
               {{7.99, 1080}, {4, 1080}},
               {{1280, 720}, {1280, 720}}};
  for (const auto& c : cases) {
    const CGSize size = renderSizeOfKeySize(c.key);
    EXPECT_EQ(size.width, c.render.width);
    EXPECT_EQ(size.height, c.render.height);
  }
}

TEST(VideoItem, CropItemOfAPortraitClip) {
  auto asset = std::make_shared<media_fakes::FakeAsset>();
  // The clip is stored as 1920x1080 and turned a quarter, so it is seen as 1080x1920.
  asset->addVideo(3, CGSizeMake(1920, 1080), 30, CGAffineTransformMake(0, 1, -1, 0, 1080, 0));
  asset->addAudio(3);
  const auto keys =
      keysOf({{0, CGRectMake(10, 20, 641.7, 359.9)}, {2, CGRectMake(50, 90, 700, 400)}});
  std::string why;
  VideoItemPtr item = makeCropVideoItem(asset, keys, &why);
  ASSERT_TRUE(item) << why;
  // Only the first key sets the render size: 641.7x359.9 becomes 640x356, and the later 700x400
  // key has no say in it.
  EXPECT_EQ(item->renderSize.width, 640);
  EXPECT_EQ(item->renderSize.height, 356);
  EXPECT_EQ(item->videoComposition->renderSize.width, 640);
  EXPECT_EQ(CMTimeCompare(item->videoComposition->frameDuration, CMTimeMake(1, 30)), 0);
  EXPECT_TRUE(item->videoComposition->customVideoCompositorClass);
  EXPECT_TRUE(item->videoComposition->validate().empty()) << item->videoComposition->validate();
  // The video track comes first, in its stored orientation; the sound follows.
  const auto videos = item->ass->tracksWithMediaType(AVMediaTypeVideo);
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0]->trackID(), 1);
  // The track drops its turn because the effect applies it instead: crop->trans below is not the
  // identity, and crop->isc holds the upright size. A turn left on both would be applied twice.
  EXPECT_TRUE(CGAffineTransformIsIdentity(videos[0]->preferredTransform()));
  EXPECT_EQ(item->ass->tracksWithMediaType(AVMediaTypeAudio).size(), 1u);
  EXPECT_EQ(CMTimeCompare(item->ass->duration(), asset->duration()), 0);
  ASSERT_EQ(item->videoComposition->instructions.size(), 1u);
  auto instruction = item->instruction();
  ASSERT_TRUE(instruction);
  EXPECT_EQ(instruction->track().tracknum, 1);
  EXPECT_EQ(instruction->track().trackid[0], 1);
  EXPECT_EQ(CMTimeCompare(instruction->timeRange().duration, item->ass->duration()), 0);
  auto crop = std::dynamic_pointer_cast<RVLCropObj>(item->effect());
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->isc.width, 1080);
  EXPECT_EQ(crop->isc.height, 1920);
  ASSERT_EQ(crop->car.size(), 2u);
  EXPECT_EQ(crop->car[1].rc.size.width, 700);
  EXPECT_FALSE(CGAffineTransformIsIdentity(crop->trans));
  // Without sound, no audio track.
  auto silent = std::make_shared<media_fakes::FakeAsset>();
  silent->addVideo(3, CGSizeMake(640, 360), 30);
  // The same keys reach outside this 640x360 picture (50 + 700 = 750 across) and are still
  // accepted.
  item = makeCropVideoItem(silent, keys);
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->ass->tracksWithMediaType(AVMediaTypeAudio).empty());
}

TEST(VideoItem, SoundLongerThanTheVideoEndsWithIt) {
  const auto keys = keysOf({{0, CGRectMake(0, 0, 640, 360)}});
  const struct {
    // Seconds: length is what the item and its instruction must last, heard is where the sound
    // must end.
    double video, audio, length, heard;
  } cases[] = {
      {2, 5, 2, 2},  // sound past the last picture would give black frames
      {5, 2, 5, 2},  // a shorter sound stays as it is
      {0, 3, 3, 3},  // a clip of sound alone keeps all of it
  };
  for (const auto& c : cases) {
    auto asset = std::make_shared<media_fakes::FakeAsset>();
    // A video length of 0 means no video track is added, which is the sound-only row.
    if (c.video > 0) asset->addVideo(c.video, CGSizeMake(640, 360), 30);
    asset->addAudio(c.audio);
    VideoItemPtr item = makeCropVideoItem(asset, keys);
    ASSERT_TRUE(item) << c.video << " " << c.audio;
    EXPECT_NEAR(CMTimeGetSeconds(item->ass->duration()), c.length, 1e-3) << c.video;
    // The instruction must span the whole item, including the part where a shorter sound has
    // already stopped.
    EXPECT_NEAR(CMTimeGetSeconds(item->instruction()->timeRange().duration), c.length, 1e-3);
    const auto sound = item->ass->tracksWithMediaType(AVMediaTypeAudio);
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_NEAR(CMTimeGetSeconds(CMTimeRangeGetEnd(sound[0]->timeRange())), c.heard, 1e-3);
  }
}

// The "low" row has a good first key and a bad second one, so checking just the key that sets the
// render size would not be enough. A width of 3.9 would round down to no blocks of four at all.
TEST(VideoItem, UnusableKeyListsAreRefused) {
  auto asset = std::make_shared<media_fakes::FakeAsset>();
  asset->addVideo(3, CGSizeMake(640, 360), 30);
  const struct {
    const char* name;
    std::vector<CropItem> keys;
  } cases[] = {
      {"no key", {}},
      {"narrow", keysOf({{0, CGRectMake(0, 0, 3.9, 100)}})},
      {"low", keysOf({{0, CGRectMake(0, 0, 100, 100)}, {1, CGRectMake(0, 0, 100, 2)}})},
      {"not finite", keysOf({{0, CGRectMake(NAN, 0, 100, 100)}})},
      {"infinite time", keysOf({{INFINITY, CGRectMake(0, 0, 100, 100)}})},
      {"too large", keysOf({{0, CGRectMake(0, 0, 9000, 100)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(makeCropVideoItem(asset, c.keys, &why));
    EXPECT_FALSE(why.empty());
  }
}

// A key is five numbers in a row: time, x, y, width, height. Two keys therefore make ten numbers,
// and the second starts at index 5.
TEST(VideoItem, KeyListsAsNumbersAndBack) {
  const auto keys = keysOf({{0, CGRectMake(1, 2, 30, 40)}, {1.5f, CGRectMake(5, 6, 70, 80)}});
  const std::vector<float> numbers = cropItemsToNumbers(keys);
  EXPECT_EQ(numbers, (std::vector<float>{0, 1, 2, 30, 40, 1.5f, 5, 6, 70, 80}));
  auto back = cropItemsFromNumbers(numbers);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].rc.size.height, 80);
  std::string why;
  EXPECT_FALSE(cropItemsFromNumbers({0, 1, 2, 3}, &why));
  EXPECT_FALSE(cropItemsFromNumbers({}, &why));
  // This key is complete but only 2 wide, so it is the size check that refuses it, not the count.
  EXPECT_FALSE(cropItemsFromNumbers({0, 0, 0, 2, 40}, &why));
  // A loader that checks later gets unusable keys as they are, but never a partial key.
  const auto unchecked = cropItemsFromNumbers({0, 0, 0, 2, 40}, &why, KeyListCheck::Later);
  ASSERT_TRUE(unchecked);
  EXPECT_EQ(unchecked->front().rc.size.width, 2);
  EXPECT_FALSE(cropItemsFromNumbers({0, 1, 2, 3}, &why, KeyListCheck::Later));
}

// A cut of the whole clip leaves an edited video of no length: its export fails with a
// reason instead of writing a frameless file, and a file already at the path stays.
TEST(VideoItem, ZeroLengthItemExportsAsFailure) {
  // A null asset still gives an item, of zero duration, which stands in for a fully cut clip.
  VideoItemPtr item = makeCropVideoItem(nullptr, keysOf({{0, CGRectMake(0, 0, 64, 64)}}));
  ASSERT_TRUE(item);
  EXPECT_EQ(CMTimeCompare(item->ass->duration(), kCMTimeZero), 0);
  const std::string path = scratchPath("kept.mp4");
  { std::ofstream(path) << "earlier export"; }
  const std::vector<Report> reports = exportAndWait(item, path);
  // The start is reported even though the export cannot succeed, so a caller sees 0 and then 3,
  // with progress at 1 on the failure too.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].type, 0);
  EXPECT_EQ(reports[0].progress, 0.0f);
  EXPECT_EQ(reports[1].type, 3);
  EXPECT_NE(reports[1].error.find("empty"), std::string::npos) << reports[1].error;
  EXPECT_EQ(reports[1].progress, 1.0f);
  EXPECT_TRUE(reports[1].onMainThread);
  // "earlier export" is 14 bytes long, so the old file is untouched.
  EXPECT_EQ(std::filesystem::file_size(path), 14u);
}

// Grabbed frames that cannot be decoded are asked for again a little earlier, or at 0.
TEST(VideoItem, FrameGrabberRetriesOnce) {
  auto asset = std::make_shared<media_fakes::FakeAsset>();
  asset->addVideo(5, CGSizeMake(64, 32), 30);
  VideoItemPtr item = makeCropVideoItem(asset, keysOf({{0, CGRectMake(0, 0, 32, 32)}}));
  ASSERT_TRUE(item);
  // The retry is 0.1 s earlier, as in 3 to 2.9 and 0.25 to 0.15. Times up to 0.2 go straight to 0,
  // so 0.15 retries at 0 and not at 0.05.
  const struct {
    float t;
    double retry;
  } cases[] = {{0.15f, 0}, {0.2f, 0}, {3, 2.9}, {0.25f, 0.15}};
  for (const auto& c : cases) {
    std::vector<double> asked;
    const UIImagePtr image = renderedFrameOfItem(*item, c.t, [&](const AVAssetPtr&, double s) {
      asked.push_back(s);
      return CGImageRef();
    });
    EXPECT_FALSE(image);
    // Two requests and no more: when the retry fails as well, the grab gives up and returns no
    // image.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NEAR(asked[0], c.t, 1e-6);
    EXPECT_NEAR(asked[1], c.retry, 1e-6) << c.t;
  }
}

// The grabbed frame is the effect's output: cropped, at the render size.
TEST(VideoItem, FrameGrabberRendersTheCropOfTheRetriedFrame) {
  if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
  auto asset = std::make_shared<media_fakes::FakeAsset>();
  asset->addVideo(5, CGSizeMake(64, 32), 30);
  // The right half of a frame that is red on the left and blue on the right.
  VideoItemPtr item = makeCropVideoItem(asset, keysOf({{0, CGRectMake(32, 0, 32, 32)}}));
  ASSERT_TRUE(item);
  // Filled with 255 so that alpha is already opaque; the loop sets only red, green and blue.
  std::vector<std::uint8_t> rgba(64 * 32 * 4, 255);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &rgba[static_cast<std::size_t>(y * 64 + x) * 4];
      p[0] = x < 32 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 32 ? 0 : 255;
    }
  const CGImageRef frame =
      CGImageCreateWithRGBA(rgba.data(), 64, 32, 64 * 4, kCGImageAlphaPremultipliedLast);
  // Counts across the three grabs. Each grab asks twice, so the odd calls fail and the even ones,
  // the retries, deliver the frame.
  int calls = 0;
  for (int i = 0; i < 3; ++i) {  // grabbing again and again reuses the started effect
    const UIImagePtr image = renderedFrameOfItem(*item, 1, [&](const AVAssetPtr&, double) {
      return ++calls % 2 == 0 ? frame : CGImageRef();  // only the retry decodes
    });
    ASSERT_TRUE(image);
    ASSERT_EQ(image->CGImage()->width(), 32u);
    ASSERT_EQ(image->CGImage()->height(), 32u);
    // The middle pixel (16, 16) of the crop comes from x = 32 + 16 = 48 in the source, well inside
    // the blue half. A missing crop offset would show red here.
    const std::uint8_t* p = image->CGImage()->row(16) + 16 * 4;
    EXPECT_LE(p[0], 2);
    EXPECT_GE(p[2], 253);
  }
  // Repeated grabs must not leave GL objects waiting for a later lock holder to free them.
  EXPECT_EQ(pendingGLReleaseCount(), 0u);
}

// The source is a real 96x64 movie with sound, since an export has to decode and encode. Skipping
// in SetUp keeps the test bodies from running without GL.
class VideoItemExport : public testing::Test {
 protected:
  void SetUp() override {
    if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
    movie_fixtures::MovieSpec spec;
    spec.width = 96;
    spec.height = 64;
    spec.frames = 30;
    spec.audioSeconds = 1;
    asset_ = AVURLAsset::URLAssetWithURL(media_test::movie("export-source.mp4", spec));
  }
  AVAssetPtr asset_;
};

// Started, progress every 0.1 s on the main thread, then one "done" on the main thread; the
// file that was at the path is replaced.
TEST_F(VideoItemExport, CallbackOrderAndReplacedFile) {
  // The crop is a quarter of the picture and moves from the top left corner to the opposite one at
  // 0.9 s. Its size stays 48x32, which is also the size of the written video.
  VideoItemPtr item = makeCropVideoItem(
      asset_, keysOf({{0, CGRectMake(0, 0, 48, 32)}, {0.9f, CGRectMake(48, 32, 48, 32)}}));
  ASSERT_TRUE(item);
  const std::string path = scratchPath("replaced.mp4");
  { std::ofstream(path) << "old"; }
  const std::vector<Report> reports = exportAndWait(item, path);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().type, 0);
  EXPECT_EQ(reports.front().progress, 0.0f);
  int done = 0;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_TRUE(reports[i].onMainThread);
    // Whatever lies between the first and the last report must be progress, so an early ending
    // followed by more reports fails here.
    if (i + 1 < reports.size()) {
      EXPECT_EQ(reports[i].type, 1);
      EXPECT_GE(reports[i].progress, 0.0f);
      EXPECT_LE(reports[i].progress, 1.0f);
    }
    if (reports[i].type == 2) ++done;
  }
  EXPECT_EQ(done, 1);
  EXPECT_EQ(reports.back().type, 2) << reports.back().error;
  EXPECT_EQ(reports.back().progress, 1.0f);
  EXPECT_TRUE(reports.back().error.empty());
  // The old file held 3 bytes, so a size above 1000 shows it was replaced.
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  auto written = AVURLAsset::URLAssetWithURL(path);
  ASSERT_EQ(written->tracksWithMediaType(AVMediaTypeVideo).size(), 1u);
  EXPECT_EQ(written->tracksWithMediaType(AVMediaTypeVideo)[0]->naturalSize().width, 48);
  EXPECT_EQ(written->tracksWithMediaType(AVMediaTypeAudio).size(), 1u);
}

TEST_F(VideoItemExport, CancelGivesOneFailure) {
  VideoItemPtr item = makeCropVideoItem(asset_, keysOf({{0, CGRectMake(0, 0, 48, 32)}}));
  ASSERT_TRUE(item);
  const std::string path = scratchPath("cancelled.mp4");
  const std::vector<Report> reports = exportAndWait(item, path, true);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().type, 0);
  int ends = 0;
  // Counts done and failed together, so a cancel that was answered with both would give 2.
  for (const Report& r : reports) ends += r.type >= 2 ? 1 : 0;
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(reports.back().type, 3);
  EXPECT_FALSE(reports.back().error.empty());
}

TEST_F(VideoItemExport, ThumbnailsAreUpright) {
  movie_fixtures::MovieSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.frames = 10;
  // The matrix maps (x, y) to (64 - y, x), so the 96x64 frames must come out as 64x96 thumbnails.
  spec.displayMatrix = CGAffineTransformMake(0, 1, -1, 0, 64, 0);
  auto turned = AVURLAsset::URLAssetWithURL(media_test::movie("turned.mp4", spec));
  const UIImagePtr thumb = thumbnailOfAsset(turned, 0.1f);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->CGImage()->width(), 64u);
  EXPECT_EQ(thumb->CGImage()->height(), 96u);
  // A time far beyond the ten frames gives no image, and neither does a null asset.
  EXPECT_FALSE(thumbnailOfAsset(turned, 50));
  EXPECT_FALSE(thumbnailOfAsset(nullptr, 0));
}
