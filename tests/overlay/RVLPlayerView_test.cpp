/*
 * Plays small generated movies through the player view on a test loop whose clock moves only when
 * a test advances it, so ticks and frames can be counted. Each test makes a view, attaches a
 * recording delegate and lets the loop settle before it plays, then reads the recorder, the view's
 * state and the sound written to a recording output. The sources range from plain clips, speed
 * changes and composed or cropped video to sound alone, remote addresses and broken files. In
 * playbackState, 1 is playing, 2 is paused or ready and 0 is played to the end.
 */
#include "overlay/RVLPlayerView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>

#include "app/picker/SpeedComposition.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/PlainVideoCompositor.h"
#include "platform/ui/UIApplication.h"
#include "tests/support/PlayerTestMovies.h"

namespace {

// Counts the callbacks by kind and keeps the reported times. The tests compare these totals before
// and after a step, so a callback that comes twice shows up as well as one that is missing.
class PlayerViewRecorder : public RVLPlayerViewDelegate {
 public:
  void canStartPlaying(RVLPlayerView&) override { note(ready); }
  void dontPlayer(RVLPlayerView&) override { note(failed); }
  void currentPlayerTimeLengh(double seconds) override {
    note(ticks);
    times.push_back(seconds);
  }
  void playEnd(RVLPlayerView&) override { note(ends); }
  void checkState(RVLPlayerView&) override { note(checks); }
  void displayCallback(const CVPixelBufferRef& buffer, float seconds) override {
    note(frames);
    // A call without a picture still counts as a frame but leaves no time, so frameTimes can be
    // shorter than the count.
    if (buffer) frameTimes.push_back(seconds);
  }

  int ready = 0, failed = 0, ticks = 0, ends = 0, checks = 0, frames = 0;
  std::vector<double> times;
  std::vector<float> frameTimes;
  bool onMain = true;

 private:
  // Every callback passes through here. Once one arrives off the main thread, onMain stays false
  // for the rest of the recorder's life.
  void note(int& count) {
    ++count;
    onMain = onMain && RunLoop::main().isMainThread();
  }
};

// Zero frames make a movie with sound alone, and each entry in tones is a frequency to be heard in
// it. A failed build shows as a test failure with its reason, and the empty path is still
// returned.
std::string playerViewMovie(const std::string& name, int frames, double audioSeconds,
                            std::vector<double> tones = {440}) {
  player_movies::Spec spec;
  spec.frames = frames;
  spec.audioSeconds = audioSeconds;
  spec.tones = std::move(tones);
  std::string why;
  const std::string path = player_movies::movie(name, spec, &why);
  EXPECT_FALSE(path.empty()) << why;
  return path;
}

AVAssetPtr playerViewAsset(const std::string& path) { return AVURLAsset::URLAssetWithURL(path); }

class PlayerViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory has to be in place before a view makes its player, or the sound would go to
    // another output and sink would return null.
    setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
  }
  void TearDown() override { setAudioOutputFactory(nullptr); }

  // Makes the view, then attaches the recorder before the loop runs, so the report that the source
  // is ready, which comes through the loop, is not missed. After this call a good source has
  // reported ready and a bad one has failed.
  template <typename Make>
  std::shared_ptr<RVLPlayerView> ready(Make make) {
    auto view = make();
    view->delegate = recorder;
    EXPECT_TRUE(loop.runUntilIdle());
    return view;
  }

  // The output stays owned by the player, so the pointer is good only while the view keeps that
  // player.
  static RecordingAudioOutput* sink(const RVLPlayerView& view) {
    return dynamic_cast<RecordingAudioOutput*>(view.player()->audioOutput());
  }

  TestRunLoop loop;
  std::shared_ptr<PlayerViewRecorder> recorder = std::make_shared<PlayerViewRecorder>();
};

// The two sources a screen plays: a plain clip, and the same clip trimmed and slowed to half
// speed through the picker's speed composition (a two-second clip becomes four seconds).
TEST_F(PlayerViewTest, PlainAndSpeedChangedSourcesPlayTickAndEndTheSameWay) {
  const std::string path = playerViewMovie("two.mp4", 60, 2);
  struct Case {
    const char* name;
    AVAssetPtr source;
    double seconds;
  } cases[] = {
      {"plain", playerViewAsset(path), 2},
      {"half speed", makeSpeedComposition(playerViewAsset(path), 0.5f), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case starts the counts at zero and keeps the two sources apart.
    recorder = std::make_shared<PlayerViewRecorder>();
    auto view =
        ready([&] { return RVLPlayerView::initWithFrame2(CGRectMake(0, 0, 320, 240), c.source); });
    EXPECT_EQ(recorder->ready, 1);
    EXPECT_EQ(view->playbackState, 2);
    EXPECT_DOUBLE_EQ(view->totalTime(), c.seconds);
    view->play();
    loop.advance(1);
    // A report as playing starts, then one every twentieth of a second.
    ASSERT_EQ(recorder->ticks, 21);
    // The reports are compared exactly: the first is at 0, the eleventh at 0.5 and the last at 1,
    // with no drift adding up.
    for (int i = 0; i <= 20; ++i) EXPECT_DOUBLE_EQ(recorder->times[i], i / 20.0);
    EXPECT_FLOAT_EQ(view->nowplaytime(), 1);
    EXPECT_EQ(view->labelTime()->text(), "0:01");
    // One second has already played, so this runs a second past the end of either source: 1 + 2 =
    // 3 for the plain clip and 1 + 4 = 5 for the slowed one. The single end report shows that the
    // extra time does not repeat it.
    loop.advance(c.seconds);
    EXPECT_EQ(view->playbackState, 0);
    EXPECT_EQ(recorder->ends, 1);
    // A tap at the end does not start the source again; repeatPlaying, further down, does.
    view->handleTap();
    EXPECT_EQ(view->playbackState, 0);
    EXPECT_EQ(view->player()->rate(), 0);
    // The sound began with the first frame and lasted as long as the pictures.
    const auto writes = sink(*view)->writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().presentationTime, kCMTimeZero);
    std::size_t frames = 0;
    for (const auto& write : writes) frames += write.frameCount;
    // Frames divided by the rate give seconds, so the plain clip should write about 88200 frames
    // and the slowed one about 176400.
    EXPECT_NEAR(static_cast<double>(frames) / 44100, c.seconds, 0.01);
    EXPECT_EQ(recorder->ready, 1);
    EXPECT_TRUE(recorder->onMain);
    view->repeatPlaying();
    EXPECT_EQ(view->playbackState, 1);
    view->stop();
  }
}

TEST_F(PlayerViewTest, TheSinkHearsTheGainsOfUnmute2) {
  auto view = ready([&] {
    return RVLPlayerView::initWithFrame2(
        CGRectMake(0, 0, 320, 240),
        playerViewAsset(playerViewMovie("tones.mp4", 60, 2, {440, 1000})));
  });
  view->unmute2(0.2f, 0.8f);
  view->play();
  loop.advance(1);
  const auto samples = sink(*view)->samples();
  // Each tone stands for one of the two gains. The expected levels keep their ratio: 1600 / 0.2
  // and 6400 / 0.8 both give 8000, so swapped gains would fail both checks.
  EXPECT_NEAR(player_movies::toneAmplitude(samples, 2, 44100, 440, 22050, 11025), 1600, 250);
  EXPECT_NEAR(player_movies::toneAmplitude(samples, 2, 44100, 1000, 22050, 11025), 6400, 250);
  view->mute();
  loop.advance(0.5);
  const auto muted = sink(*view)->samples();
  // Playback was muted at one second, frame 44100. Measuring starts 11025 frames later, a quarter
  // of a second on, so sound written around the change does not count.
  EXPECT_LT(player_movies::toneAmplitude(muted, 2, 44100, 1000, 44100 + 11025, 8820), 50);
  // unmute does nothing here: the gains the screen set stay.
  view->changeVolumn(1);
  EXPECT_FLOAT_EQ(view->v, 1);
  view->stop();
}

TEST_F(PlayerViewTest, ControlsShowOnlyWhenAskedAndTheBackgroundPauses) {
  auto view = ready([&] {
    return RVLPlayerView::initWithFrame2(CGRectMake(0, 0, 320, 240),
                                         playerViewAsset(playerViewMovie("two.mp4", 60, 2)));
  });
  EXPECT_TRUE(view->imagePlay()->isHidden());
  EXPECT_TRUE(view->labelTime()->isHidden());
  view->play();
  // With showcontrol unset, even a pause, which would otherwise bring up the play button, leaves
  // it hidden.
  view->pause();
  EXPECT_TRUE(view->imagePlay()->isHidden());
  view->showcontrol = 1;
  // Setting the flag is followed by checkState, which brings the controls in line with the paused
  // state without another play or pause.
  view->checkState();
  EXPECT_FALSE(view->imagePlay()->isHidden());
  EXPECT_FALSE(view->labelTime()->isHidden());
  view->play();
  EXPECT_TRUE(view->imagePlay()->isHidden());
  // The count is kept first because play and pause may already have reported; only a rise after
  // the notification matters.
  const int checks = recorder->checks;
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidEnterBackgroundNotification, nullptr);
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(view->playbackState, 2);
  EXPECT_EQ(view->player()->rate(), 0);
  EXPECT_GT(recorder->checks, checks);
  // The layer lies under every control and the top container.
  EXPECT_EQ(view->subviews().front(), view->playerLayer());
  view->stop();
}

TEST_F(PlayerViewTest, FramePullingHandsEveryNewFrameToTheDelegate) {
  auto view = ready([&] {
    return RVLPlayerView::initWithFrame2(CGRectMake(0, 0, 320, 240),
                                         playerViewAsset(playerViewMovie("two.mp4", 60, 2)));
  });
  view->enableDisplayLink();
  ASSERT_TRUE(loop.runUntilIdle());
  // The first report came while ready settled the view. Turning on frame pulling makes the view
  // report once more, so screens must expect the callback more than once.
  EXPECT_EQ(recorder->ready, 2);
  ASSERT_TRUE(view->displayLink());
  view->play();
  loop.advance(0.5);
  // Sixty frames in two seconds are 30 a second, so half a second holds about 15; one may fall
  // outside at the edge.
  EXPECT_GE(recorder->frames, 14);
  // Strictly rising times mean that no picture is handed over twice and none comes out of order.
  for (std::size_t i = 1; i < recorder->frameTimes.size(); ++i)
    EXPECT_GT(recorder->frameTimes[i], recorder->frameTimes[i - 1]);
  EXPECT_TRUE(recorder->onMain);
  view->stop();
  EXPECT_FALSE(view->displayLink());
  // The display link is gone after stop, so another half second of the clock must add nothing.
  const int frames = recorder->frames;
  loop.advance(0.5);
  EXPECT_EQ(recorder->frames, frames);
}

// Counts the frames it composes, drawing them as the plain compositor does.
class CountingCompositor : public AVVideoCompositing {
 public:
  // The counter is held by reference, so it must outlive the compositor. It is atomic so that the
  // count holds on whichever thread the frames are composed.
  explicit CountingCompositor(std::atomic<int>& count) : count_(count) {}
  void renderContextChanged(const AVVideoCompositionRenderContextPtr& context) override {
    plain_->renderContextChanged(context);
  }
  void startVideoCompositionRequest(
      const AVAsynchronousVideoCompositionRequestPtr& request) override {
    ++count_;
    plain_->startVideoCompositionRequest(request);
  }

 private:
  std::atomic<int>& count_;
  AVVideoCompositingPtr plain_ = PlainVideoCompositor::make();
};

TEST_F(PlayerViewTest, AComposedSourcePlaysThroughItsCompositor) {
  const AVAssetPtr clip = playerViewAsset(playerViewMovie("two.mp4", 60, 2));
  std::atomic<int> composed{0};
  auto composition = AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset(*clip);
  // The composition takes a function that makes the compositor, not a finished one, so the counter
  // is captured by reference and declared ahead of the view.
  composition->customVideoCompositorClass = [&composed] {
    return std::make_shared<CountingCompositor>(composed);
  };
  auto view = ready([&] {
    return RVLPlayerView::initWithComposed(CGRectMake(0, 0, 320, 240), clip, nullptr, composition);
  });
  view->play();
  loop.advance(1);
  // One second at 30 frames a second needs at least 30 requests. Fewer would mean that some
  // pictures bypassed the compositor.
  EXPECT_GE(composed.load(), 30);
  EXPECT_TRUE(view->playerLayer()->isReadyForDisplay());
  view->stop();
}

// The editor's source: a key-framed crop item, its frames through the engine's compositor.
TEST_F(PlayerViewTest, ACropItemPlaysTicksAndEnds) {
  // The crop is drawn through OpenGL ES, so a machine without a context skips the test instead of
  // failing it.
  if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
  const AVAssetPtr clip = playerViewAsset(playerViewMovie("two.mp4", 60, 2));
  // The window moves from the corner to (40, 30) within one second but keeps its 80 by 60 size.
  const std::vector<CropItem> keys = {{0, CGRectMake(0, 0, 80, 60)},
                                      {1, CGRectMake(40, 30, 80, 60)}};
  std::string why;
  VideoItemPtr item = makeCropVideoItem(clip, keys, &why);
  ASSERT_TRUE(item) << why;
  auto view =
      ready([&] { return RVLPlayerView::initWithFrame3(CGRectMake(0, 0, 320, 240), item); });
  EXPECT_EQ(recorder->ready, 1);
  view->play();
  loop.advance(1);
  EXPECT_EQ(recorder->ticks, 21);
  EXPECT_TRUE(view->playerLayer()->isReadyForDisplay());
  // The shown picture has the item's render width, which tells the engine's output from the clip's
  // own frames.
  EXPECT_EQ(view->player()->displayedFrame().picture->width(),
            static_cast<std::size_t>(item->renderSize.width));
  // Together with the first second this makes 2.5, past the end of the two-second clip.
  loop.advance(1.5);
  EXPECT_EQ(view->playbackState, 0);
  EXPECT_EQ(recorder->ends, 1);
  view->handleTap();
  EXPECT_EQ(view->playbackState, 0);
  // Rebuilt to nothing: quiet and paused.
  view->switchAss3(nullptr);
  EXPECT_EQ(view->playbackState, 2);
  // The same item can be put back after nothing was shown, and it reports ready a second time.
  view->switchAss3(item);
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(recorder->ready, 2);
  view->stop();
}

TEST_F(PlayerViewTest, SoundOnlySourcesShowSpinningArt) {
  auto view = ready([&] {
    return RVLPlayerView::initWithFrame2(CGRectMake(0, 0, 320, 240),
                                         playerViewAsset(playerViewMovie("sound.mp4", 0, 1)));
  });
  ASSERT_TRUE(view->artView());
  EXPECT_TRUE(view->artView()->image());
  view->anim();
  loop.advance(2.5);
  const CGAffineTransform turned = view->artView()->transform();
  // After 2.5 seconds the art stands a quarter turn round, about 1.57 radians. The angle is read
  // from the matrix with atan2, which can't tell whole extra turns apart.
  EXPECT_NEAR(std::atan2(turned.b, turned.a), 2 * M_PI * 0.25, 0.05);
  view->stopAnim();
  loop.advance(2);
  // Stopping keeps the angle reached: two more seconds neither turn the art further nor set it
  // back upright.
  EXPECT_TRUE(CGAffineTransformEqualToTransform(view->artView()->transform(), turned));
  auto video = ready([&] {
    return RVLPlayerView::initWithFrame2(CGRectMake(0, 0, 320, 240),
                                         playerViewAsset(playerViewMovie("two.mp4", 60, 2)));
  });
  EXPECT_FALSE(video->artView());
  video->anim();  // nothing without art
  view->stop();
  video->stop();
}

TEST_F(PlayerViewTest, EmptyOrRemoteContentAndASwitchToNothingStayQuiet) {
  for (const std::string& content : {std::string(), std::string("https://example.com/a.mp4")}) {
    auto view = RVLPlayerView::initWithFrame(CGRectMake(0, 0, 100, 100), content);
    // Neither content gets a player, so play, both stops and the time query have to work without
    // one. Stopping twice must do no harm either.
    EXPECT_FALSE(view->player());
    view->play();
    view->stop();
    view->stop();
    EXPECT_FLOAT_EQ(view->nowplaytime(), 0);
  }
  auto view = ready([&] {
    return RVLPlayerView::initWithFrame2(CGRectMake(0, 0, 320, 240),
                                         playerViewAsset(playerViewMovie("two.mp4", 60, 2)));
  });
  view->play();
  loop.advance(0.5);
  // Taking the source away in the middle of playing pauses the view. The tap must not start it
  // again, and the three seconds that follow exceed what was left of the clip, so a late tick or
  // end would be seen.
  view->switchAss(nullptr);
  EXPECT_EQ(view->playbackState, 2);
  const int ticks = recorder->ticks;
  view->handleTap();
  loop.advance(3);
  EXPECT_EQ(view->playbackState, 2);
  EXPECT_EQ(recorder->ticks, ticks);
  EXPECT_EQ(recorder->ends, 0);
  view->stop();
  // A file that is no movie reports it and stays paused.
  const std::string bad = player_movies::scratch() + "/bad.mp4";
  { std::ofstream(bad) << "no movie"; }
  // The stream that wrote the file was a temporary in its own statement, so the text is on disk
  // before the view opens it.
  auto broken = ready([&] {
    return RVLPlayerView::initWithFrame2(CGRectMake(0, 0, 10, 10), playerViewAsset(bad));
  });
  EXPECT_EQ(recorder->failed, 1);
  EXPECT_EQ(broken->playbackState, 2);
  broken->stop();
}

}  // namespace
