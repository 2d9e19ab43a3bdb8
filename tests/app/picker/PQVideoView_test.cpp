/*
 * Drives the video view over short generated movies, with a recording audio output in place of the
 * sound device and a run loop whose time the tests move on themselves. Most tests get their view
 * from viewOf, which attaches the recorder and lets the loop go idle so that the view can report
 * ready. They then act on the view, advance the loop, and compare its state, labels and player
 * rate with what the recorder counted. The recorder lives as long as the fixture, so its counts
 * add up over every clip a view is switched to. In playbackState, 1 is playing, 2 is paused and 0
 * is ended.
 */
#include "app/picker/PQVideoView.h"

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/media/AudioOutput.h"
#include "tests/support/PlayerTestMovies.h"

namespace {

// What the view told its delegate, and whether always on the main thread.
class VideoViewRecorder : public PQVideoViewDelegate {
 public:
  void canStartPlaying(PQVideoView&) override { note(ready); }
  void networkNotBest(PQVideoView&) override { note(stalls); }
  void dontPlayer(PQVideoView&) override { note(failed); }
  void bufferTimeLengh(double seconds) override {
    note(buffers);
    buffered = seconds;
  }
  void currentPlayerTimeLengh(double seconds) override {
    note(ticks);
    last = seconds;
  }
  void playEnd(PQVideoView&) override { note(ends); }

  int ready = 0, stalls = 0, failed = 0, buffers = 0, ticks = 0, ends = 0;
  double buffered = 0, last = -1;
  bool onMain = true;

 private:
  // Every callback passes its own counter through here. Once a call arrives off the main thread,
  // onMain stays false, so a single check at the end of a test covers all earlier calls.
  void note(int& count) {
    ++count;
    onMain = onMain && RunLoop::main().isMainThread();
  }
};

std::string videoViewMovie(const std::string& name, int frames, double audioSeconds,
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

class VideoViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
  }
  void TearDown() override { setAudioOutputFactory(nullptr); }

  std::shared_ptr<PQVideoView> viewOf(const std::string& path) {
    auto view = PQVideoView::initWithFrame2(CGRectMake(0, 0, 320, 180),
                                            AVURLAsset::URLAssetWithURL(path), nullptr);
    // The delegate must be set before the loop runs, because the ready report is delivered from
    // the loop and would otherwise be missed.
    view->delegate = recorder;
    EXPECT_TRUE(loop.runUntilIdle());
    return view;
  }

  TestRunLoop loop;
  std::shared_ptr<VideoViewRecorder> recorder = std::make_shared<VideoViewRecorder>();
};

TEST_F(VideoViewTest, TapsPlayAndPauseAndDoNothingOnceTheClipHasEnded) {
  auto view = viewOf(videoViewMovie("ten.mp4", 300, 10));
  EXPECT_EQ(recorder->ready, 1);
  EXPECT_EQ(recorder->buffers, 1);
  EXPECT_DOUBLE_EQ(recorder->buffered, 10);
  EXPECT_DOUBLE_EQ(view->totalTime(), 10);
  EXPECT_GT(view->timeScale(), 0);
  // The steps share one view and each starts from the state the previous one left, so their order
  // matters. For instance, advancing 11 seconds reaches the end of the 10 second clip only because
  // the step before it pressed play.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::int64_t state;
    float rate;
  } steps[] = {
      {"ready leaves it paused", [] {}, 2, 0},
      {"a tap in 2 plays", [&] { view->handleTap(); }, 1, 1},
      {"a tap in 1 pauses", [&] { view->handleTap(); }, 2, 0},
      {"play", [&] { view->play(); }, 1, 1},
      {"the end gives 0", [&] { loop.advance(11); }, 0, 0},
      {"a tap in 0 does nothing", [&] { view->handleTap(); }, 0, 0},
      {"repeat plays from zero at r",
       [&] {
         // The speed is set while the clip stands ended, and repeatPlaying then starts at 0.5
         // instead of 1.
         view->changeSpeed(0.5f);
         view->repeatPlaying();
       },
       1, 0.5f},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(view->playbackState, step.state);
    EXPECT_EQ(view->player()->rate(), step.rate);
    // The play icon shows exactly while paused.
    EXPECT_EQ(view->imagePlay()->isHidden(), step.state != 2);
  }
  EXPECT_EQ(recorder->ends, 1);
  // Going idle lets the seek to the start finish without playing the clip on, so the time is still
  // exactly zero although the state is already playing.
  loop.runUntilIdle();
  EXPECT_EQ(view->player()->currentTime(), kCMTimeZero);
  EXPECT_EQ(view->mediaPlaybackState(), MediaPlaybackView::State::Playing);
  // Ticks every quarter second while playing: 40 in ten seconds, and the label follows.
  EXPECT_GE(recorder->ticks, 40);
  EXPECT_TRUE(recorder->onMain);
  view->stop();
}

TEST_F(VideoViewTest, APreviewedSpeedChangeShowsTheResultsTimeAndSetsTheRate) {
  auto view = viewOf(videoViewMovie("ten.mp4", 300, 10));
  // Here t is a time in the clip and the label is the matching time in the result. Mode 0
  // stretches the part from 2 to 4 by the rate 2: t = 3 gives 2 + 1 * 2 = 4, and t = 6 gives 2 + 2
  // * 2 + 2 = 8. Mode 1 stretches what lies outside it: t = 3 gives 2 * 2 + 1 = 5. The player runs
  // at 0.5 wherever the time is stretched.
  struct Case {
    SpeedPart part;
    bool playing;
    float t;
    const char* label;
    float rate;
  } cases[] = {
      {{2, 4, 2, 1, 0}, true, 1, "0:01", 1},
      {{2, 4, 2, 1, 0}, true, 3, "0:04", 0.5f},
      {{2, 4, 2, 1, 0}, true, 6, "0:08", 1},
      {{2, 4, 2, 1, 1}, true, 1, "0:02", 0.5f},
      {{2, 4, 2, 1, 1}, true, 3, "0:05", 1},
      {{2, 4, 1, 3, 0}, true, 3, "0:03", 1},   // speed rate 1: the rate is never touched
      {{2, 4, 2, 1, 0}, false, 3, "0:04", 0},  // a paused view keeps rate 0
  };
  // The cases reuse one view, so play or pause comes first to fix the state that setCur finds; it
  // moves the rate only while playing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.playing)
      view->play();
    else
      view->pause();
    view->changePart(c.part.start, c.part.end, c.part.rate, c.part.rate2, c.part.mode);
    view->setCur(c.t);
    EXPECT_EQ(view->labelTime()->text(), c.label);
    EXPECT_EQ(view->player()->rate(), c.rate);
  }
  // Played through: the rate changes at the first report past the segment's start.
  view->changePart(2, 4, 2, 1, 0);
  view->seekToTime(0);
  view->play();
  // Reports come every quarter second, so the one at 2.25 is the first past the start at 2. The
  // label then stands at 2 + 0.25 * 2 = 2.5, shown as 0:02.
  loop.advance(2.25);
  EXPECT_EQ(view->player()->rate(), 0.5f);
  EXPECT_EQ(view->labelTime()->text(), "0:02");
  // A seek shows its time at once, before the next report.
  view->seekToTime(5.4f);
  // The whole stretched part lies behind 5.4 and adds 2 seconds, giving 7.4.
  EXPECT_EQ(view->labelTime()->text(), "0:07");
  // An empty part from 0 to 0 takes the speed change away, so the same seek shows the plain clip
  // time again.
  view->changePart(0, 0, 0, 1, 0);
  view->seekToTime(5.4f);
  EXPECT_EQ(view->labelTime()->text(), "0:05");
  view->stop();
}

TEST_F(VideoViewTest, GainsGoToTheAudioTracksByCount) {
  // A single track takes the second gain given to unmute2, two tracks take the first and second in
  // order, and three keep the 0.6 set by changeVolumn. That call therefore has to come first.
  struct Case {
    std::vector<double> tones;
    std::vector<float> volumes;
  } cases[] = {
      {{440}, {0.8f}},
      {{440, 1000}, {0.2f, 0.8f}},
      {{440, 1000, 2000}, {0.6f, 0.6f, 0.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tones.size());
    auto view = viewOf(
        videoViewMovie("tracks" + std::to_string(c.tones.size()) + ".mp4", 15, 0.5, c.tones));
    view->changeVolumn(0.6f);
    view->unmute2(0.2f, 0.8f);
    const auto& item = view->player()->currentItem();
    const AVAudioMixPtr mix = item->audioMix();
    ASSERT_TRUE(mix);
    const auto audio = item->asset()->tracksWithMediaType(AVMediaTypeAudio);
    ASSERT_EQ(audio.size(), c.tones.size());
    for (std::size_t i = 0; i < audio.size(); ++i)
      EXPECT_FLOAT_EQ(mix->volumeOfTrackAtTime(audio[i]->trackID(), kCMTimeZero), c.volumes[i]);
    view->mute();
    // The mix is read from the item again, since the pointer above was taken before the mute.
    EXPECT_FLOAT_EQ(item->audioMix()->volumeOfTrackAtTime(audio[0]->trackID(), kCMTimeZero), 0);
    view->stop();
  }
}

TEST_F(VideoViewTest, SoundOnlyClipsShowTheArtAndVideosDoNot) {
  auto sound = viewOf(videoViewMovie("sound.mp4", 0, 1));
  ASSERT_TRUE(sound->artView());
  EXPECT_TRUE(sound->artView()->image());
  EXPECT_EQ(sound->artView()->contentMode(), UIViewContentModeCenter);
  // Centred below the time label, the art whole and the label clear of it.
  const CGRect art = sound->artView()->frame();
  EXPECT_FALSE(CGRectIntersectsRect(art, sound->labelTime()->frame()));
  EXPECT_EQ(art.size.width, sound->bounds().size.width);
  EXPECT_EQ(CGRectGetMaxY(art), CGRectGetMaxY(sound->bounds()));
  EXPECT_GE(art.size.height, sound->artView()->image()->size().height);
  auto video = viewOf(videoViewMovie("ten.mp4", 300, 10));
  EXPECT_FALSE(video->artView());
  // A switch to a sound-only clip adds the art under the play mark and the time label, and a
  // second switch replaces it; back to a video hides it.
  auto depth = [&](const UIView* child) {
    const auto& children = video->subviews();
    for (std::size_t i = 0; i < children.size(); ++i)
      if (children[i].get() == child) return static_cast<int>(i);
    return -1;
  };
  for (int round = 0; round < 2; ++round) {
    video->switchAss(AVURLAsset::URLAssetWithURL(videoViewMovie("sound.mp4", 0, 1)));
    ASSERT_TRUE(video->artView());
    EXPECT_FALSE(video->artView()->isHidden());
    const int art = depth(video->artView().get());
    EXPECT_GT(art, depth(video->playerLayer().get()));
    EXPECT_LT(art, depth(video->imagePlay().get()));
    EXPECT_LT(art, depth(video->labelTime().get()));
    // Counts image views other than the play icon. If the second round added its art without
    // removing the first, this would be 2.
    int arts = 0;
    for (const auto& child : video->subviews())
      arts += dynamic_cast<const UIImageView*>(child.get()) && child != video->imagePlay() ? 1 : 0;
    EXPECT_EQ(arts, 1);
  }
  video->switchAss(AVURLAsset::URLAssetWithURL(videoViewMovie("ten.mp4", 300, 10)));
  // The art view is kept but hidden after a switch back, unlike a view that began with a video,
  // which has none.
  EXPECT_TRUE(video->artView()->isHidden());
  sound->stop();
  video->stop();
}

TEST_F(VideoViewTest, ASwitchToASoundOnlyClipLeavesNoFrameOfTheVideoUnderTheArt) {
  auto view = viewOf(videoViewMovie("ten.mp4", 300, 10));
  view->play();
  loop.advance(0.5);
  // Without a video frame on show first, the checks after the switch would pass without proving
  // anything.
  ASSERT_TRUE(view->playerLayer()->isReadyForDisplay());
  view->switchAss(AVURLAsset::URLAssetWithURL(videoViewMovie("sound.mp4", 0, 1)));
  ASSERT_TRUE(loop.runUntilIdle());
  ASSERT_TRUE(view->artView());
  EXPECT_FALSE(view->artView()->isHidden());
  EXPECT_FALSE(view->playerLayer()->isReadyForDisplay());
  view->play();
  loop.advance(0.5);
  EXPECT_FALSE(view->playerLayer()->isReadyForDisplay());
  view->stop();
}

TEST_F(VideoViewTest, OnlyLocalFilesMakeAPlayerAndStopIsSafeWithoutOne) {
  const std::string path = videoViewMovie("ten.mp4", 300, 10);
  struct Case {
    std::string content;
    bool player;
  } cases[] = {
      {"", false},
      {"http://example.com/clip.mp4", false},
      {"data:video/mp4;base64,AAAA", false},
      {"file://" + path, true},
      {path, true},
  };
  // The same calls run whether or not a player was made, and stop runs twice, so each must cope
  // with a missing player and an asset already released.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto view = PQVideoView::initWithFrame(CGRectMake(0, 0, 100, 100), c.content);
    EXPECT_EQ(view->player() != nullptr, c.player);
    EXPECT_EQ(view->playerLayer() != nullptr, c.player);
    view->play();
    view->seekToTime(1);
    view->stop();
    view->stop();
    EXPECT_EQ(view->myass(), nullptr);
    loop.runUntilIdle();
  }
}

TEST_F(VideoViewTest, ASwitchRestartsTheTimeObserverOnceAndNothingReportsAfterStop) {
  auto view = viewOf(videoViewMovie("ten.mp4", 300, 10));
  view->switchAss2(AVURLAsset::URLAssetWithURL(videoViewMovie("tracks2.mp4", 15, 0.5, {440, 1000})),
                   nullptr);
  EXPECT_EQ(view->playbackState, 2);
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(recorder->ready, 2);
  // One observer after two clips shows that the first clip's observer was removed and not merely
  // joined by another.
  EXPECT_EQ(view->player()->timeObserverCount(), 1u);
  // A switch to nothing: quiet, paused, and no report of the old item ever arrives.
  view->play();
  view->switchAss(nullptr);
  EXPECT_EQ(view->playbackState, 2);
  const int ticks = recorder->ticks;
  // The old clip lasts half a second, so two seconds would carry it past its end if it were still
  // playing, and an end would be counted.
  loop.advance(2);
  EXPECT_EQ(recorder->ticks, ticks);
  EXPECT_EQ(recorder->ends, 0);
  // A tap in state 2 normally plays, but with no asset it must leave the view paused.
  view->handleTap();
  EXPECT_EQ(view->playbackState, 2);
  loop.advance(1);
  EXPECT_EQ(recorder->ends, 0);
  view->stop();  // without an asset: nothing
  view->switchAss(AVURLAsset::URLAssetWithURL(videoViewMovie("ten.mp4", 300, 10)));
  ASSERT_TRUE(loop.runUntilIdle());
  // The count goes from 2 to 3, so the switch to nothing gave no ready report of its own.
  EXPECT_EQ(recorder->ready, 3);
  view->play();
  view->stop();
  const int afterStop = recorder->ticks;
  loop.advance(2);
  EXPECT_EQ(recorder->ticks, afterStop);
  // The player still holds its item after stop, but the view has taken its observers off it.
  EXPECT_EQ(view->player()->currentItem()->observerCount(), 0u);
}

}  // namespace
