/*
 * Checks the way from a time on a composition's time line to a finished picture: which source
 * frame a time selects, how layers are drawn, and how the driver and the image generator deliver
 * or fail. Fixture frames carry their own number in the picture, so the tests read back which
 * frame was really shown instead of trusting reported times. The driver hands requests to a
 * compositor, either the plain one or ThreadedCompositor, which answers from other threads, and
 * the test pulls frames until none come. The plain compositor is also tested directly on small
 * hand-filled buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "platform/media/AVComposition.h"
#include "platform/media/CVPixelBufferPool.h"
#include "platform/media/PlainVideoCompositor.h"
#include "platform/media/VideoFrameDriver.h"
#include "tests/platform/media/MediaTestSupport.h"

using media_test::movie;
using movie_fixtures::MovieSpec;

namespace {

// In 600ths of a second a 30 fps frame is exactly 20 ticks and 0.25 s is 150, so the times used
// here carry no rounding.
CMTime seconds(double s) { return CMTimeMakeWithSeconds(s, 600); }

// The fixture indices of every frame a composition drives, one per output time.
std::vector<int> drivenIndices(const AVAssetPtr& asset, AVVideoCompositionPtr composition,
                               VideoFrameDriver::Status* status = nullptr) {
  // Runs a driver to its end and reads each frame's number out of the picture. The run may fail on
  // purpose, so the final status goes to the caller instead of being judged here.
  VideoFrameDriver::Options options;
  options.asset = asset;
  options.videoComposition = std::move(composition);
  VideoFrameDriver driver(options);
  std::string why;
  // EXPECT, because ASSERT returns without a value and can't be used in a function that returns
  // one.
  EXPECT_TRUE(driver.start(&why)) << why;
  std::vector<int> indices;
  while (auto frame = driver.copyNextFrame())
    indices.push_back(movie_fixtures::frameIndexOf(*frame->buffer));
  if (status) *status = driver.status();
  // A run that failed or was cancelled stops early, so the count is compared only after a complete
  // one.
  if (driver.status() == VideoFrameDriver::Status::Completed) {
    EXPECT_EQ(static_cast<std::int64_t>(indices.size()), driver.expectedFrameCount());
  }
  return indices;
}

AVMutableVideoCompositionPtr plainComposition(const AVAsset& asset, CMTime frameDuration) {
  // Size and instructions come from the asset's own properties; only the output rate is replaced,
  // so 1/30 gives 30 frames for each second.
  auto composition = AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset(asset);
  composition->frameDuration = frameDuration;
  return composition;
}

}  // namespace

TEST(VideoFrameDriver, CompositionTimeFindsTheSourceFrameAcrossJoinsScalesAndTheEnd) {
  auto source = AVURLAsset::URLAssetWithURL(media_test::landscapeMovie());  // frames 0..59
  const auto sourceVideo = source->tracksWithMediaType(AVMediaTypeVideo).front();
  auto composition = AVMutableComposition::composition();
  auto track =
      composition->addMutableTrackWithMediaType(AVMediaTypeVideo, kCMPersistentTrackID_Invalid);
  std::string why;
  // [1.0, 1.5) s, then [0.2, 0.4) s joined after it, then [1.9, 2.1) s, past the end.
  ASSERT_TRUE(track->insertTimeRange(CMTimeRangeMake(seconds(1.0), seconds(0.5)), *sourceVideo,
                                     kCMTimeZero, &why))
      << why;
  ASSERT_TRUE(track->insertTimeRange(CMTimeRangeMake(seconds(0.2), seconds(0.2)), *sourceVideo,
                                     seconds(0.5), &why))
      << why;
  ASSERT_TRUE(track->insertTimeRange(CMTimeRangeMake(seconds(1.9), seconds(0.2)), *sourceVideo,
                                     seconds(0.7), &why))
      << why;
  // Only [1.9, 2.0) exists: the part past the source is dropped.
  EXPECT_EQ(CMTimeGetSeconds(composition->duration()), 0.8);
  // Source times times 30 give the numbers: 1.0 s starts at frame 30, 0.2 s at 6 and 1.9 s at 57.
  // The 15 + 6 + 3 = 24 frames fill 0.8 s at 30 fps.
  std::vector<int> expected;
  for (int i = 30; i < 45; ++i) expected.push_back(i);
  for (int i = 6; i < 12; ++i) expected.push_back(i);
  for (int i = 57; i < 60; ++i) expected.push_back(i);
  EXPECT_EQ(drivenIndices(composition, plainComposition(*composition, CMTimeMake(1, 30))),
            expected);

  // The joined part [0.5, 0.7) slowed to last 0.6 s: each source frame shows three times.
  track->scaleTimeRange(CMTimeRangeMake(seconds(0.5), seconds(0.2)), seconds(0.6));
  EXPECT_NEAR(CMTimeGetSeconds(composition->duration()), 1.2, 1e-9);
  expected.clear();
  for (int i = 30; i < 45; ++i) expected.push_back(i);
  for (int i = 6; i < 12; ++i) expected.insert(expected.end(), {i, i, i});
  for (int i = 57; i < 60; ++i) expected.push_back(i);
  EXPECT_EQ(drivenIndices(composition, plainComposition(*composition, CMTimeMake(1, 30))),
            expected);

  // A time line sampled faster than the source repeats frames; one sampled slower skips them,
  // ending on the last frame before the end.
  const auto stride = drivenIndices(source, plainComposition(*source, CMTimeMake(1, 4)));
  // Each step of 0.25 s is 7.5 source frames, and a time inside a frame shows that frame: 0.25 s
  // falls at 7.5 and gives 7, 0.75 s at 22.5 and gives 22.
  EXPECT_EQ(stride, (std::vector<int>{0, 7, 15, 22, 30, 37, 45, 52}));
  // 0.8 s lies 0.3 s into the stretched part, which runs at a third of the speed: 0.2 + 0.3 / 3 =
  // 0.3 s in the source.
  const auto lookup = AVSourceTimeForTrackTime(track->segments(), seconds(0.8));
  ASSERT_TRUE(lookup.has_value());
  EXPECT_EQ(CMTimeGetSeconds(lookup->sourceTime), 0.3);
  // Ranges leave out their end, so the exact end of the track has no source time.
  EXPECT_FALSE(AVSourceTimeForTrackTime(track->segments(), seconds(1.2)).has_value());
}

TEST(VideoFrameDriver, CompositionsAreEditListsWithOrderedTrackIDs) {
  auto source = AVURLAsset::URLAssetWithURL(media_test::landscapeMovie());
  auto composition = AVMutableComposition::composition();
  auto video =
      composition->addMutableTrackWithMediaType(AVMediaTypeVideo, kCMPersistentTrackID_Invalid);
  auto audio =
      composition->addMutableTrackWithMediaType(AVMediaTypeAudio, kCMPersistentTrackID_Invalid);
  auto second = composition->addMutableTrackWithMediaType(AVMediaTypeVideo, 0);
  // Video and audio tracks share one count, and passing either kCMPersistentTrackID_Invalid or 0
  // lets the composition choose the number.
  EXPECT_EQ(video->trackID(), 1);
  EXPECT_EQ(audio->trackID(), 2);
  EXPECT_EQ(second->trackID(), 3);
  // Media types other than video and audio get no track.
  EXPECT_EQ(composition->addMutableTrackWithMediaType("text", 0), nullptr);
  std::string why;
  const auto sourceAudio = source->tracksWithMediaType(AVMediaTypeAudio).front();
  // A track takes only media of its own type, so audio offered to the video track is refused with
  // a reason.
  EXPECT_FALSE(video->insertTimeRange(sourceAudio->timeRange(), *sourceAudio, kCMTimeZero, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(video->insertTimeRange(kCMTimeRangeInvalid, *sourceAudio, kCMTimeZero, &why));
  // Inserting in the middle moves what follows; removing closes the gap.
  const auto sourceVideo = source->tracksWithMediaType(AVMediaTypeVideo).front();
  // The second insertion splits the first at 0.5 s. The track then plays source [0, 0.5), [1.0,
  // 1.5) and [0.5, 1.0): three segments over 1.5 s.
  ASSERT_TRUE(video->insertTimeRange(CMTimeRangeMake(kCMTimeZero, seconds(1)), *sourceVideo,
                                     kCMTimeZero, &why));
  ASSERT_TRUE(video->insertTimeRange(CMTimeRangeMake(seconds(1), seconds(0.5)), *sourceVideo,
                                     seconds(0.5), &why));
  EXPECT_EQ(CMTimeGetSeconds(video->timeRange().duration), 1.5);
  EXPECT_EQ(video->segments().size(), 3u);
  // 0.6 s is 0.1 s into the inserted piece, so source 1.1 s; below, 1.1 s is 0.1 s into the moved
  // remainder, so source 0.6 s.
  EXPECT_EQ(CMTimeGetSeconds(AVSourceTimeForTrackTime(video->segments(), seconds(0.6))->sourceTime),
            1.1);
  EXPECT_EQ(CMTimeGetSeconds(AVSourceTimeForTrackTime(video->segments(), seconds(1.1))->sourceTime),
            0.6);
  // Takes out just the inserted piece, after which track time and source time agree again.
  video->removeTimeRange(CMTimeRangeMake(seconds(0.5), seconds(0.5)));
  EXPECT_EQ(CMTimeGetSeconds(video->timeRange().duration), 1.0);
  EXPECT_EQ(CMTimeGetSeconds(AVSourceTimeForTrackTime(video->segments(), seconds(0.6))->sourceTime),
            0.6);
  EXPECT_EQ(video->naturalSize().width, 320);
  // A composition's track inserted into another composition carries its segments along.
  auto outer = AVMutableComposition::composition();
  auto outerVideo = outer->addMutableTrackWithMediaType(AVMediaTypeVideo, 0);
  // Outer time 0.4 s is 0.65 s on the inner track, which plays source time 0.65 s there.
  ASSERT_TRUE(outerVideo->insertTimeRange(CMTimeRangeMake(seconds(0.25), seconds(0.5)), *video,
                                          kCMTimeZero, &why));
  EXPECT_EQ(
      CMTimeGetSeconds(AVSourceTimeForTrackTime(outerVideo->segments(), seconds(0.4))->sourceTime),
      0.65);
}

namespace {

// A compositor that answers on a thread of its own, as a GL compositor does; it fails the
// frame at `failAt` and otherwise passes the first source through.
class ThreadedCompositor : public AVVideoCompositing {
 public:
  // A time that no request has, such as kCMTimeInvalid, makes a compositor that never fails.
  explicit ThreadedCompositor(CMTime failAt) : failAt_(failAt) {}
  void renderContextChanged(const AVVideoCompositionRenderContextPtr& context) override {
    // Counted to show that a run announces its render context once, not for each frame.
    ++contexts;
  }
  void startVideoCompositionRequest(
      const AVAsynchronousVideoCompositionRequestPtr& request) override {
    // The request is captured by value so that it lives on after this method returns. `this` is a
    // bare pointer and the thread is detached, so the compositor must outlive the drawing; the
    // tests hold it in a shared_ptr.
    std::thread([this, request] {
      if (request->compositionTime() == failAt_) {
        request->finishWithError("the effect could not draw");
        return;
      }
      auto output = request->renderContext()->newPixelBuffer();
      auto ids = request->sourceTrackIDs();
      // Without a source the new buffer is handed back undrawn.
      auto source = ids.empty() ? nullptr : request->sourceFrameByTrackID(ids.front());
      if (source) PlainVideoCompositorDrawLayer(*source, CGAffineTransformIdentity, 1, *output);
      // Counted before the frame is handed over, so a test that has received a frame also sees it
      // in the count.
      ++rendered;
      request->finishWithComposedVideoFrame(output);
    }).detach();
  }
  // Atomic because the drawing threads change the counts while the test's thread may read them.
  std::atomic<int> contexts{0}, rendered{0};

 private:
  CMTime failAt_;
};

// Moves by whole even pixels (the recorder's crops) copy samples; what the source does not
// cover keeps the destination's own samples.
TEST(PlainVideoCompositor, EvenShiftsCopySamplesAndLeaveTheRestAlone) {
  struct Case {
    int sourceWidth, sourceHeight, tx, ty;
  };
  // The shifted output is 8 x 6. {12, 6, -4, 0} still covers all of it, while {4, 4, 20, 0} moves
  // the source wholly outside, so every sample must keep its old value.
  const Case cases[] = {{12, 6, -4, 0}, {8, 8, 2, -2}, {6, 4, 0, 0}, {4, 4, 20, 0}, {10, 6, -2, 2}};
  for (const auto& c : cases) {
    std::string why;
    auto source = CVPixelBuffer::create(c.sourceWidth, c.sourceHeight,
                                        kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &why);
    auto shifted =
        CVPixelBuffer::create(8, 6, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &why);
    ASSERT_TRUE(source && shifted);
    // Plane 0 holds one luma byte per pixel; plane 1 is half as wide and high with two bytes, Cb
    // and Cr, per sample, hence the factor of 2. Source bytes run from 16 to 215, so the 3 that
    // fills the destination can't be mistaken for a copied sample.
    for (std::size_t plane = 0; plane < 2; ++plane) {
      for (int y = 0; y < source->heightOfPlane(plane); ++y)
        for (int x = 0; x < source->widthOfPlane(plane) * (plane ? 2 : 1); ++x)
          source->baseAddressOfPlane(plane)[y * source->bytesPerRowOfPlane(plane) + x] =
              static_cast<std::uint8_t>(16 + (x * 7 + y * 13 + plane * 50) % 200);
      for (int y = 0; y < shifted->heightOfPlane(plane); ++y)
        std::memset(shifted->baseAddressOfPlane(plane) + y * shifted->bytesPerRowOfPlane(plane), 3,
                    static_cast<std::size_t>(shifted->widthOfPlane(plane) * (plane ? 2 : 1)));
    }
    PlainVideoCompositorDrawLayer(
        *source,
        CGAffineTransform{1, 0, 0, 1, static_cast<CGFloat>(c.tx), static_cast<CGFloat>(c.ty)}, 1,
        *shifted);
    for (std::size_t plane = 0; plane < 2; ++plane) {
      const int shrink = plane ? 2 : 1, perSample = plane ? 2 : 1;
      for (int y = 0; y < shifted->heightOfPlane(plane); ++y)
        for (int x = 0; x < shifted->widthOfPlane(plane) * perSample; ++x) {
          // The chroma shift is half the luma one in samples, then doubled into bytes across. For
          // a shift of (2, -2), chroma byte 2 of row 0 comes from byte 0 of row 1. The halving is
          // exact only because the shifts are even.
          const int sx = x - c.tx / shrink * perSample, sy = y - c.ty / shrink;
          const bool covered = sx >= 0 && sy >= 0 && sx < source->widthOfPlane(plane) * perSample &&
                               sy < source->heightOfPlane(plane);
          const int expected =
              covered
                  ? source->baseAddressOfPlane(plane)[sy * source->bytesPerRowOfPlane(plane) + sx]
                  : 3;
          ASSERT_EQ(shifted->baseAddressOfPlane(plane)[y * shifted->bytesPerRowOfPlane(plane) + x],
                    expected)
              << "shift " << c.tx << "," << c.ty << " plane " << plane << " at " << x << "," << y;
        }
    }
  }
}

}  // namespace

// A clip shown unchanged (one opaque, unmoved layer covering the output exactly) answers with
// its source frame; anything else is drawn into a frame of the output's own.
TEST(PlainVideoCompositor, OnlyAFrameShownAsItIsIsPassedOn) {
  // passedOn tells whether the very same source buffer must come back; every row, passed on or
  // drawn, must give an 8 x 6 frame.
  struct Case {
    const char* name;
    int sourceWidth, sourceHeight;
    CGSize renderSize;
    CGAffineTransform transform;
    float opacity;
    bool secondLayer;
    bool passedOn;
  };
  const CGAffineTransform identity = CGAffineTransformIdentity;
  // A render size of 9 x 7 also gives an 8 x 6 frame, so an 8 x 6 source covers it exactly and can
  // be passed on.
  const Case cases[] = {
      {"as it is", 8, 6, CGSizeMake(8, 6), identity, 1, false, true},
      {"odd render size, the same whole frame", 8, 6, CGSizeMake(9, 7), identity, 1, false, true},
      {"half transparent", 8, 6, CGSizeMake(8, 6), identity, 0.5f, false, false},
      {"moved", 8, 6, CGSizeMake(8, 6), CGAffineTransform{1, 0, 0, 1, 2, 0}, 1, false, false},
      {"larger than the output", 10, 6, CGSizeMake(8, 6), identity, 1, false, false},
      {"smaller than the output", 6, 6, CGSizeMake(8, 6), identity, 1, false, false},
      {"under another layer", 8, 6, CGSizeMake(8, 6), identity, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    CVPixelBufferRef source = CVPixelBuffer::create(
        c.sourceWidth, c.sourceHeight, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &why);
    ASSERT_TRUE(source) << why;
    for (int y = 0; y < source->heightOfPlane(0); ++y)
      std::memset(source->baseAddressOfPlane(0) + y * source->bytesPerRowOfPlane(0), 200,
                  static_cast<std::size_t>(source->widthOfPlane(0)));
    std::vector<AVVideoCompositionLayerInstructionPtr> layers;
    // The layer's track ID of 1 ties it to the source buffer listed under 1 in the request below.
    auto layer = std::make_shared<AVMutableVideoCompositionLayerInstruction>(1);
    layer->setTransform(c.transform, kCMTimeZero);
    layer->setOpacity(c.opacity, kCMTimeZero);
    layers.push_back(layer);
    // Track 2 has no frame in the request, so this row shows that a second layer in the
    // instruction is by itself enough to stop the source being passed on.
    if (c.secondLayer)
      layers.push_back(std::make_shared<AVMutableVideoCompositionLayerInstruction>(2));
    auto instruction = AVMutableVideoCompositionInstruction::videoCompositionInstruction();
    instruction->setTimeRange(CMTimeRangeMake(kCMTimeZero, CMTimeMake(1, 1)));
    instruction->setLayerInstructions(layers);
    auto context =
        std::make_shared<AVVideoCompositionRenderContext>(c.renderSize, CMTimeMake(1, 30));
    // Filled by the callback and checked straight after the call, so this compositor has to answer
    // before startVideoCompositionRequest returns, unlike ThreadedCompositor.
    CVPixelBufferRef answer;
    auto compositor = PlainVideoCompositor::make();
    compositor->renderContextChanged(context);
    compositor->startVideoCompositionRequest(
        std::make_shared<AVAsynchronousVideoCompositionRequest>(
            context, kCMTimeZero, instruction,
            std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>>{{1, source},
                                                                          {2, nullptr}},
            [&](CVPixelBufferRef frame, std::string, bool) { answer = std::move(frame); }));
    ASSERT_TRUE(answer);
    // Compares the buffers themselves, not their contents: a redrawn copy with equal samples
    // counts as not passed on.
    EXPECT_EQ(answer == source, c.passedOn);
    EXPECT_EQ(answer->width(), 8);
    EXPECT_EQ(answer->height(), 6);
    // The top-left sample is the source's wherever the source lies there opaquely.
    if (c.opacity >= 1 && c.transform.tx == 0) EXPECT_EQ(answer->baseAddressOfPlane(0)[0], 200);
  }
}

TEST(VideoFrameDriver, CustomCompositorsAnswerFromTheirOwnThreadsAndErrorsFailTheRun) {
  auto asset = AVURLAsset::URLAssetWithURL(media_test::landscapeMovie());
  auto composition = plainComposition(*asset, CMTimeMake(1, 30));
  // 40/30 s is the time of frame 40 counted from 0, so frames 0 to 39 are drawn before it: the 40
  // checked below.
  auto compositor = std::make_shared<ThreadedCompositor>(CMTimeMake(40, 30));
  // Returns the same compositor each time it is called, which lets the test read its counts after
  // the run.
  composition->customVideoCompositorClass = [compositor] { return compositor; };
  VideoFrameDriver::Status status;
  const auto indices = drivenIndices(asset, composition, &status);
  (void)indices;
  EXPECT_EQ(status, VideoFrameDriver::Status::Failed);
  EXPECT_EQ(compositor->contexts.load(), 1);
  EXPECT_EQ(compositor->rendered.load(), 40);

  // The helper keeps its driver to itself, so a second run is needed to read the error text. It
  // uses the same compositor, so the counts have to be checked before this point.
  VideoFrameDriver::Options options;
  options.asset = asset;
  options.videoComposition = composition;
  VideoFrameDriver driver(options);
  std::string why;
  ASSERT_TRUE(driver.start(&why));
  while (auto frame = driver.copyNextFrame()) {
  }
  EXPECT_EQ(driver.error(), "the effect could not draw");
}

// Runs one after another with one cache (a player's seeks) draw into the frames the last run of
// the same render size drew into, so a seek faults no new memory in; another size, or a run
// without the cache, gets frames of its own.
TEST(VideoFrameDriver, RunsOfOneCacheDrawIntoTheLastRunsFrames) {
  auto asset = AVURLAsset::URLAssetWithURL(media_test::landscapeMovie());
  const VideoFrameDriverCachePtr cache = VideoFrameDriverMakeCache();
  // Runs 0.2 s from `start`, six frames at 30 fps, and returns where each output frame's luma lies
  // in memory.
  auto outputFrames = [&](CGSize renderSize, double start, const VideoFrameDriverCachePtr& kept) {
    auto composition = plainComposition(*asset, CMTimeMake(1, 30));
    composition->renderSize = renderSize;
    // A compositor that draws is needed here: the plain one would pass the unchanged source frames
    // on at full size, and their addresses would say nothing about the output's buffers.
    // kCMTimeInvalid lets each frame succeed.
    auto compositor = std::make_shared<ThreadedCompositor>(kCMTimeInvalid);
    composition->customVideoCompositorClass = [compositor] { return compositor; };
    VideoFrameDriver::Options options;
    options.asset = asset;
    options.videoComposition = composition;
    options.timeRange = CMTimeRangeMake(seconds(start), seconds(0.2));
    options.cache = kept;
    VideoFrameDriver driver(options);
    std::string why;
    EXPECT_TRUE(driver.start(&why)) << why;
    // Only the addresses are kept, for comparison. Each frame is released at the end of its round,
    // so these pointers must not be read through.
    std::vector<const std::uint8_t*> planes;
    while (auto frame = driver.copyNextFrame()) {
      EXPECT_EQ(frame->buffer->width(), static_cast<int>(renderSize.width));
      planes.push_back(frame->buffer->baseAddressOfPlane(0));
    }
    EXPECT_EQ(driver.status(), VideoFrameDriver::Status::Completed);
    EXPECT_EQ(planes.size(), 6u);
    return planes;
  };
  const CGSize size = asset->tracksWithMediaType(AVMediaTypeVideo).front()->naturalSize();
  const auto first = outputFrames(size, 0, cache);
  // Tells whether an address was among those of the first run, the one that filled the cache.
  auto drewBefore = [&](const std::uint8_t* plane) {
    return std::find(first.begin(), first.end(), plane) != first.end();
  };
  const auto seek = outputFrames(size, 1.0, cache);
  // Its first frame comes from the frames the last run left (later ones may also be new when
  // more are in flight at once).
  EXPECT_TRUE(drewBefore(seek.front()));
  // Half the width and height needs other buffers, so none of the first run's addresses may show
  // up even with the same cache.
  const auto smaller = outputFrames(CGSizeMake(size.width / 2, size.height / 2), 1.0, cache);
  EXPECT_TRUE(std::none_of(smaller.begin(), smaller.end(), drewBefore));
  // Passing no cache must give fresh buffers even at the first run's size. Addresses can tell this
  // only while the earlier buffers are still allocated, since freed memory may be handed out
  // again.
  const auto uncached = outputFrames(size, 1.0, nullptr);
  EXPECT_TRUE(std::none_of(uncached.begin(), uncached.end(), drewBefore));
}

TEST(VideoFrameDriver, CancelStopsTheRunAndBadOptionsAreRefused) {
  auto asset = AVURLAsset::URLAssetWithURL(media_test::landscapeMovie());
  VideoFrameDriver::Options options;
  options.asset = asset;
  options.videoComposition = plainComposition(*asset, CMTimeMake(1, 30));
  VideoFrameDriver driver(options);
  std::string why;
  ASSERT_TRUE(driver.start(&why));
  // One frame is taken first, so the cancel meets a run already under way.
  ASSERT_TRUE(driver.copyNextFrame().has_value());
  driver.cancel();
  int more = 0;
  while (driver.copyNextFrame()) ++more;
  EXPECT_LE(more, 8);  // at most what the queue held
  EXPECT_EQ(driver.status(), VideoFrameDriver::Status::Cancelled);

  auto bad = AVMutableVideoComposition::videoComposition();
  bad->renderSize = CGSizeMake(9000, 100);
  options.videoComposition = bad;
  VideoFrameDriver refused(options);
  // A render size wider than the limit of 8192 is refused at start with the limit in the message,
  // and the driver is left in the Failed state without giving a frame.
  EXPECT_FALSE(refused.start(&why));
  EXPECT_NE(why.find("8192"), std::string::npos);
  EXPECT_EQ(refused.status(), VideoFrameDriver::Status::Failed);
}

TEST(VideoFrameDriver, FullRangeSourcesComeOutInVideoRange) {
  MovieSpec spec;
  spec.frames = 3;
  // Full range uses luma 0 to 255, whereas video range runs from 16 for black to 235 for white.
  spec.fullRange = true;
  auto asset = AVURLAsset::URLAssetWithURL(movie("fullrange.mp4", spec));
  VideoFrameDriver::Options options;
  options.asset = asset;
  options.videoComposition = plainComposition(*asset, CMTimeMake(1, 30));
  VideoFrameDriver driver(options);
  std::string why;
  ASSERT_TRUE(driver.start(&why)) << why;
  auto frame = driver.copyNextFrame();
  ASSERT_TRUE(frame.has_value());
  // Frame 0: every bit black (full range 0) above a mid grey; video range puts black at 16.
  const std::uint8_t* luma = frame->buffer->baseAddressOfPlane(0);
  EXPECT_NEAR(luma[10], 16, 3);
  // A full-range grey of 128 becomes 16 + 128 * 219 / 255, about 126. Passed through unscaled it
  // would fall outside the upper limit of 129 only narrowly or not at all, so the black sample
  // above is the stronger check.
  EXPECT_NEAR(luma[frame->buffer->bytesPerRowOfPlane(0) * 200 + 200], 126, 3);
}

TEST(AVAssetImageGenerator, ExactFramesTolerancesAndTheEnd) {
  auto asset = AVURLAsset::URLAssetWithURL(media_test::landscapeMovie());  // key frames at 0 s, 1 s
  auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
  generator->requestedTimeToleranceBefore = kCMTimeZero;
  generator->requestedTimeToleranceAfter = kCMTimeZero;
  // `before` and `after` are tolerances in seconds around `at`; `index` is the frame that must
  // show and `actual` the time reported for it.
  struct Case {
    double at, before, after;
    int index;
    double actual;
  } cases[] = {
      {1.3, 0, 0, 39, 1.3},  // exact: decoded past the key frame
      {0.0, 0, 0, 0, 0.0},
      {1.99, 0, 0, 59, 1.99},
      {1.3, 0.5, 0.5, 30, 1.0},   // the key frame at 1 s is within the tolerance: taken as is
      {1.3, 0.2, 0.2, 39, 1.3},   // no key frame within 0.2 s
      {0.8, 0.1, 0.25, 30, 1.0},  // a key frame after the time
      {1.3, INFINITY, INFINITY, 30, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // Infinity has no number of ticks, so it is handed over as the special time value instead of
    // going through seconds().
    generator->requestedTimeToleranceBefore =
        std::isinf(c.before) ? kCMTimePositiveInfinity : seconds(c.before);
    generator->requestedTimeToleranceAfter =
        std::isinf(c.after) ? kCMTimePositiveInfinity : seconds(c.after);
    CMTime actual;
    std::string why;
    CGImageRef image =
        generator->copyCGImageAtTime(CMTimeMakeWithSeconds(c.at, 1000), &actual, &why);
    ASSERT_TRUE(image) << why;
    // At 1.3 s the exact frame is 1.3 * 30 = 39. A tolerance of 0.5 reaches from 0.8 to 1.8 s and
    // takes in the key frame at 1 s, frame 30; with 0.2 the window starts at 1.1 s and misses it.
    // With no limit both key frames qualify, and the nearer one is expected.
    EXPECT_EQ(movie_fixtures::frameIndexOf(image), c.index);
    // For an exact request the time asked for is reported, not the frame's start: 1.99 s lies
    // within frame 59, which begins at 1.967 s.
    EXPECT_NEAR(CMTimeGetSeconds(actual), c.actual, 1e-3);
  }
  std::string why;
  // The movie lasts 2 s and its end is not part of it, so exactly 2.0 s is already too late; a
  // negative time is refused as well.
  EXPECT_EQ(generator->copyCGImageAtTime(seconds(2.0), nullptr, &why), nullptr);
  EXPECT_NE(why.find("lasts"), std::string::npos);
  EXPECT_EQ(generator->copyCGImageAtTime(seconds(-0.5), nullptr, &why), nullptr);
  // The picture is fitted into the box with its shape kept: 320 x 240 is divided by 4 to give 80 x
  // 60.
  generator->maximumSize = CGSizeMake(80, 80);
  CGImageRef small = generator->copyCGImageAtTime(seconds(0.5), nullptr, &why);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 80u);
  EXPECT_EQ(small->height(), 60u);
}

TEST(AVAssetImageGenerator, FourTurnsAndTwoMirrorsComeOutUpright) {
  // The natural frame has its red square bottom-left (corner 3).
  struct Case {
    // Corners count clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom
    // left. For turn90 the red corner (0, 240) maps to (-240 + 240, 0) = (0, 0), so corner 0, and
    // the quarter turn swaps width and height.
    const char* name;
    CGAffineTransform transform;
    int corner;
    std::size_t width, height;
  } cases[] = {
      {"turn0.mp4", {1, 0, 0, 1, 0, 0}, 3, 320, 240},
      {"turn90.mp4", {0, 1, -1, 0, 240, 0}, 0, 240, 320},
      {"turn180.mp4", {-1, 0, 0, -1, 320, 240}, 1, 320, 240},
      {"turn270.mp4", {0, -1, 1, 0, 0, 320}, 2, 240, 320},
      {"mirror_x.mp4", {-1, 0, 0, 1, 320, 0}, 2, 320, 240},
      {"mirror_y.mp4", {1, 0, 0, -1, 0, 240}, 0, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec spec;
    spec.frames = 2;
    spec.displayMatrix = c.transform;
    auto asset = AVURLAsset::URLAssetWithURL(movie(c.name, spec));
    auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
    generator->appliesPreferredTrackTransform = true;
    std::string why;
    CGImageRef upright = generator->copyCGImageAtTime(kCMTimeZero, nullptr, &why);
    ASSERT_TRUE(upright) << why;
    EXPECT_EQ(upright->width(), c.width);
    EXPECT_EQ(upright->height(), c.height);
    EXPECT_EQ(movie_fixtures::redCornerOf(upright), c.corner);
    // The same generator is asked again without the transform, so the setting must take effect on
    // the next copy, and the stored frame must come back unturned with its red corner at 3.
    generator->appliesPreferredTrackTransform = false;
    CGImageRef natural = generator->copyCGImageAtTime(kCMTimeZero, nullptr, &why);
    ASSERT_TRUE(natural) << why;
    EXPECT_EQ(natural->width(), 320u);
    EXPECT_EQ(movie_fixtures::redCornerOf(natural), 3);
  }
  // Audio has no pictures.
  MovieSpec audioOnly;
  // A movie without video opens as an asset, so the refusal has to come from the generator, with a
  // message of its own.
  audioOnly.frames = 0;
  audioOnly.audioSeconds = 1;
  auto generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(
      AVURLAsset::URLAssetWithURL(movie("audio_only.m4a", audioOnly)));
  std::string why;
  EXPECT_EQ(generator->copyCGImageAtTime(kCMTimeZero, nullptr, &why), nullptr);
  EXPECT_NE(why.find("no video"), std::string::npos);
}

TEST(PlainVideoCompositor, QuarterTurnsCopyPixelsExactly) {
  std::string why;
  auto source = CVPixelBuffer::create(4, 2, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &why);
  // Luma is numbered 20 to 23 along the first row and 24 to 27 along the second, so each pixel can
  // be followed through the turn.
  for (int i = 0; i < 8; ++i)
    source->baseAddressOfPlane(0)[(i / 4) * source->bytesPerRowOfPlane(0) + i % 4] =
        static_cast<std::uint8_t>(20 + i);
  // The 4 x 2 frame has just two chroma samples, stored as Cb, Cr pairs: (100, 110) on the left
  // and (120, 130) on the right.
  source->baseAddressOfPlane(1)[0] = 100;
  source->baseAddressOfPlane(1)[1] = 110;
  source->baseAddressOfPlane(1)[2] = 120;
  source->baseAddressOfPlane(1)[3] = 130;
  auto turned = CVPixelBuffer::create(2, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &why);
  // Pixel (x, y) lands at (1 - y, x): its centre (x + 0.5, y + 0.5) maps to (1.5 - y, x + 0.5). So
  // (3, 0), which holds 23, goes to (1, 3), and (0, 1), which holds 24, goes to (0, 0).
  PlainVideoCompositorDrawLayer(*source, CGAffineTransform{0, 1, -1, 0, 2, 0}, 1, *turned);
  // A quarter turn clockwise: the source's first row becomes the right column, top to bottom.
  auto at = [&](int x, int y) {
    return turned->baseAddressOfPlane(0)[y * turned->bytesPerRowOfPlane(0) + x];
  };
  EXPECT_EQ(at(1, 0), 20);
  EXPECT_EQ(at(1, 3), 23);
  EXPECT_EQ(at(0, 0), 24);
  EXPECT_EQ(at(0, 3), 27);
  // Side by side in the source, the two chroma samples now stand one above the other, so the
  // second Cb value, 120, opens the second row.
  EXPECT_EQ(turned->baseAddressOfPlane(1)[0], 100);
  EXPECT_EQ(turned->baseAddressOfPlane(1)[turned->bytesPerRowOfPlane(1)], 120);
}
