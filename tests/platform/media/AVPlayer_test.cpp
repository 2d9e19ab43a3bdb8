#include "platform/media/AVPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/media/AVPlayerItemVideoOutput.h"
#include "platform/media/detail/PlayerAudioFeed.h"
#include "tests/platform/media/MediaTestSupport.h"
#include "tests/support/PlayerTestMovies.h"

namespace {

CMTime playerSeconds(double s) { return CMTimeMakeWithSeconds(s, 600); }

// Every player of a test sounds into a recording output the test can read.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
  }
  void TearDown() override { setAudioOutputFactory(nullptr); }

  // A player of the file, loaded and ready (or failed).
  AVPlayerPtr loaded(const std::string& path) {
    auto player = AVPlayer::playerWithPlayerItem(
        AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(path)));
    EXPECT_TRUE(loop.runUntilIdle());
    return player;
  }

  static RecordingAudioOutput& sink(const AVPlayer& player) {
    return *dynamic_cast<RecordingAudioOutput*>(player.audioOutput());
  }

  static std::size_t framesWritten(const RecordingAudioOutput& output) {
    std::size_t total = 0;
    for (const auto& write : output.writes()) total += write.frameCount;
    return total;
  }

  static int shownIndex(const AVPlayer& player) {
    const auto& picture = player.displayedFrame().picture;
    return picture ? movie_fixtures::frameIndexOf(picture) : -1;
  }

  TestRunLoop loop;
};

TEST_F(PlayerTest, OneSecondOfClockPlaysOneSecondOfPictureAndSound) {
  auto item =
      AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(media_test::landscapeMovie()));
  int statusCalls = 0;
  bool onMain = true;
  item->addObserver("status", [&] {
    ++statusCalls;
    onMain = onMain && RunLoop::main().isMainThread();
  });
  auto player = AVPlayer::playerWithPlayerItem(item);
  ASSERT_TRUE(loop.runUntilIdle());
  ASSERT_EQ(item->status(), AVPlayerItemStatusReadyToPlay) << item->error();
  EXPECT_EQ(statusCalls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(item->duration(), CMTimeMake(2, 1));
  ASSERT_EQ(item->loadedTimeRanges().size(), 1u);
  // Ready shows the first frame; nothing sounds while paused.
  EXPECT_EQ(shownIndex(*player), 0);
  EXPECT_TRUE(!player->audioOutput() || sink(*player).writes().empty());

  std::vector<CMTime> ticks;
  player->addPeriodicTimeObserverForInterval(CMTimeMake(1, 20),
                                             [&](CMTime time) { ticks.push_back(time); });
  int ends = 0;
  int endsAtLaterPost = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      this, AVPlayerItemDidPlayToEndTimeNotification, item.get(), [&](const NSNotification&) {
        ++ends;
        endsAtLaterPost += RunLoop::main().isMainThread() ? 1 : 0;
      });
  player->play();
  loop.advance(1);
  EXPECT_EQ(player->currentTime(), CMTimeMake(1, 1));
  EXPECT_EQ(item->currentTime(), CMTimeMake(1, 1));
  EXPECT_EQ(shownIndex(*player), 30);
  // Sound started with the first frame and covers exactly the second played.
  const auto writes = sink(*player).writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().presentationTime, kCMTimeZero);
  EXPECT_EQ(framesWritten(sink(*player)), 44100u);
  // One report as playing starts, then one at every twentieth of a second.
  ASSERT_EQ(ticks.size(), 21u);
  for (std::size_t i = 0; i < ticks.size(); ++i)
    EXPECT_EQ(ticks[i], CMTimeMake(static_cast<std::int64_t>(i), 20)) << i;

  loop.advance(1.5);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(endsAtLaterPost, 1);
  EXPECT_EQ(player->rate(), 0);
  EXPECT_EQ(player->currentTime(), CMTimeMake(2, 1));
  EXPECT_EQ(shownIndex(*player), 59);
  EXPECT_EQ(framesWritten(sink(*player)), 88200u);
  EXPECT_EQ(player->statistics().framesDropped, 0);
  const std::size_t ticksAtEnd = ticks.size();
  loop.advance(1);
  EXPECT_EQ(ticks.size(), ticksAtEnd);
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

// A main thread held up while the clock runs past the end sees no tick there. Paused (or given
// another rate) then, the item has still played to its end: its last frame and all its sound,
// the end reported once, the play head at the end and not past it.
TEST_F(PlayerTest, StoppedAfterTheClockPassedTheEndUnseenTheItemHasEnded) {
  for (const float rate : {0.0f, 0.5f}) {
    SCOPED_TRACE(rate);
    auto player = loaded(media_test::landscapeMovie());
    int ends = 0;
    NSNotificationCenter::defaultCenter().addObserver(
        this, AVPlayerItemDidPlayToEndTimeNotification, player->currentItem().get(),
        [&](const NSNotification&) { ++ends; });
    player->play();
    loop.advance(1.5);
    RunLoop::main().setVirtualTime(loop.now() + 1);
    player->setRate(rate);
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(player->currentTime(), CMTimeMake(2, 1));
    EXPECT_EQ(shownIndex(*player), 59);
    EXPECT_EQ(framesWritten(sink(*player)), 88200u);
    ASSERT_TRUE(loop.runUntilIdle());
    EXPECT_EQ(ends, 1);
    loop.advance(1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player->currentTime(), CMTimeMake(2, 1));
    NSNotificationCenter::defaultCenter().removeObserver(this);
  }
}

// Sound whose device takes seconds to open, as a loaded machine may hold up a player starting.
class SlowOpeningOutput : public RecordingAudioOutput {
 public:
  bool open(const AudioOutputFormat& format, std::string& why) override {
    RunLoop::main().setVirtualTime(RunLoop::main().now() + 3);
    return RecordingAudioOutput::open(format, why);
  }
};

// The clock starts at the first tick after play: the seconds the main thread spent getting the
// sound ready are not played through unseen (a short clip would end before its first frame).
TEST_F(PlayerTest, TheClockStartsOnceThePlayerIsSetUp) {
  setAudioOutputFactory([] { return std::make_unique<SlowOpeningOutput>(); });
  auto player = loaded(media_test::landscapeMovie());
  int ends = 0;
  NSNotificationCenter::defaultCenter().addObserver(this, AVPlayerItemDidPlayToEndTimeNotification,
                                                    player->currentItem().get(),
                                                    [&](const NSNotification&) { ++ends; });
  player->play();
  EXPECT_EQ(player->currentTime(), kCMTimeZero);
  loop.advance(1);
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(player->rate(), 1);
  EXPECT_EQ(player->currentTime(), CMTimeMake(1, 1));
  EXPECT_EQ(shownIndex(*player), 30);
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(PlayerTest, SeeksShowTheirFrameAndLaterSeeksOvertakeEarlierOnes) {
  // Asked before the item is ready, the first seek is overtaken by the second.
  auto player = AVPlayer::playerWithPlayerItem(
      AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(media_test::landscapeMovie())));
  std::vector<bool> first, second;
  player->seekToTime(playerSeconds(0.5), kCMTimeZero, kCMTimeZero,
                     [&](bool done) { first.push_back(done); });
  player->seekToTime(playerSeconds(1.5), playerSeconds(0.1), playerSeconds(0.1),
                     [&](bool done) { second.push_back(done); });
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(first, std::vector<bool>{false});
  EXPECT_EQ(second, std::vector<bool>{true});
  EXPECT_EQ(player->currentTime(), playerSeconds(1.5));
  EXPECT_EQ(shownIndex(*player), 45);
  // Sound after a seek starts where the picture does.
  player->play();
  loop.advance(0.25);
  const auto writes = sink(*player).writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().presentationTime, playerSeconds(1.5));
  EXPECT_EQ(player->currentTime(), playerSeconds(1.75));
  // Past the end lands on the end.
  player->seekToTime(playerSeconds(9));
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(player->currentTime(), CMTimeMake(2, 1));
}

TEST_F(PlayerTest, ASeekWhilePlayingToATimeOffTheClockGridPlaysOn) {
  // A slider asks for times at a nanosecond timescale, between the clock's own ticks and so off
  // the grid of the frames' times too: the frames from there on must still come due on time
  // (a nanosecond past a tick once left the clock waking at the same moment for ever).
  const struct {
    CMTime asked;
    double after;  // seconds played half a second after the seek
  } cases[] = {
      {CMTimeMakeWithSeconds(0.7123456789, 1000000000), 1.2123456789},
      {CMTimeMake(700000001, 1000000000), 1.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CMTimeGetSeconds(c.asked));
    auto player = loaded(media_test::landscapeMovie());
    player->play();
    loop.advance(0.2);
    bool landed = false;
    player->seekToTime(c.asked, kCMTimeZero, kCMTimeZero, [&](bool done) { landed = done; });
    loop.advance(0.5);
    EXPECT_TRUE(landed);
    EXPECT_EQ(player->rate(), 1);
    EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), c.after, 1e-5);
    EXPECT_EQ(shownIndex(*player), 36);
    loop.advance(1);
    EXPECT_EQ(player->currentTime(), CMTimeMake(2, 1));
    EXPECT_EQ(shownIndex(*player), 59);
  }
}

TEST_F(PlayerTest, RatesOtherThanOneMoveTheClockAndStretchTheSound) {
  auto player = loaded(media_test::landscapeMovie());
  player->setRate(2);
  loop.advance(0.5);
  EXPECT_EQ(player->currentTime(), CMTimeMake(1, 1));
  EXPECT_EQ(shownIndex(*player), 30);
  // A second of sound at twice the speed is half a second long (the stretch holds back a few
  // milliseconds).
  const double heard = static_cast<double>(framesWritten(sink(*player))) / 44100;
  EXPECT_NEAR(heard, 0.5, 0.06);
  player->pause();
  loop.advance(1);
  EXPECT_EQ(player->currentTime(), CMTimeMake(1, 1));
  player->setRate(-1);
  EXPECT_EQ(player->rate(), 0);
}

TEST_F(PlayerTest, EachTrackIsHeardAtItsMixVolumeAndANewMixIsHeardAtOnce) {
  player_movies::Spec spec;
  spec.audioSeconds = 2;
  spec.tones = {440, 1000};
  std::string why;
  const std::string path = player_movies::movie("two-tones.mp4", spec, &why);
  ASSERT_FALSE(path.empty()) << why;
  auto player = loaded(path);
  const AVPlayerItemPtr& item = player->currentItem();
  ASSERT_EQ(item->status(), AVPlayerItemStatusReadyToPlay) << item->error();
  auto volumes = [&](float first, float second) {
    auto mix = AVMutableAudioMix::audioMix();
    const auto audio = item->asset()->tracksWithMediaType(AVMediaTypeAudio);
    EXPECT_EQ(audio.size(), 2u);
    const float gains[2] = {first, second};
    for (std::size_t i = 0; i < audio.size() && i < 2; ++i) {
      auto parameters =
          AVMutableAudioMixInputParameters::audioMixInputParametersWithTrack(*audio[i]);
      parameters->setVolume(gains[i], kCMTimeZero);
      mix->inputParameters.push_back(parameters);
    }
    return mix;
  };
  item->setAudioMix(volumes(0.2f, 0.8f));
  player->play();
  loop.advance(1);
  item->setAudioMix(volumes(0.8f, 0.2f));
  loop.advance(0.9);
  const auto samples = sink(*player).samples();
  auto amplitude = [&](double hz, double from) {
    return player_movies::toneAmplitude(samples, 2, 44100, hz,
                                        static_cast<std::size_t>(from * 44100), 11025);
  };
  EXPECT_NEAR(amplitude(440, 0.5), 0.2 * 8000, 250);
  EXPECT_NEAR(amplitude(1000, 0.5), 0.8 * 8000, 250);
  EXPECT_NEAR(amplitude(440, 1.4), 0.8 * 8000, 250);
  EXPECT_NEAR(amplitude(1000, 1.4), 0.2 * 8000, 250);
  // The player's own volume is the output's gain.
  player->setVolume(0.5f);
  EXPECT_FLOAT_EQ(player->volume(), 0.5f);
  player->setMuted(true);
  loop.advance(0.05);
  EXPECT_EQ(sink(*player).writes().back().gain, 0.0f);
}

TEST_F(PlayerTest, AFileThatIsNoMovieFailsWithItsReason) {
  const std::string path = player_movies::scratch() + "/not-a-movie.mp4";
  std::ofstream(path) << "this is not a movie";
  auto player = loaded(path);
  EXPECT_EQ(player->currentItem()->status(), AVPlayerItemStatusFailed);
  EXPECT_FALSE(player->currentItem()->error().empty());
  player->play();
  player->seekToTime(playerSeconds(1));
  loop.advance(1);
  EXPECT_EQ(player->displayedFrame().picture, nullptr);
  // A network address is refused without opening anything.
  auto remote = loaded("http://example.com/clip.mp4");
  EXPECT_EQ(remote->currentItem()->status(), AVPlayerItemStatusFailed);
}

class PullCounter : public AVPlayerItemOutputPullDelegate {
 public:
  void outputMediaDataWillChange(AVPlayerItemVideoOutput&) override {
    ++told;
    onMain = RunLoop::main().isMainThread();
  }
  int told = 0;
  bool onMain = false;
};

TEST_F(PlayerTest, TheVideoOutputHandsEachShownFrameOnce) {
  auto item =
      AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(media_test::landscapeMovie()));
  auto output = AVPlayerItemVideoOutput::videoOutputWithPixelFormat(
      kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  ASSERT_TRUE(output);
  EXPECT_EQ(AVPlayerItemVideoOutput::videoOutputWithPixelFormat(kCVPixelFormatType_32BGRA),
            nullptr);
  auto puller = std::make_shared<PullCounter>();
  output->setDelegate(puller, &DispatchQueue::main());
  output->requestNotificationOfMediaDataChangeWithAdvanceInterval(0.03);
  item->addOutput(output);
  auto player = AVPlayer::playerWithPlayerItem(item);
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(puller->told, 1);
  EXPECT_TRUE(puller->onMain);
  player->play();
  loop.advance(0.5);
  const CMTime now = output->itemTimeForHostTime(RunLoop::main().now());
  EXPECT_EQ(now, playerSeconds(0.5));
  ASSERT_TRUE(output->hasNewPixelBufferForItemTime(now));
  CMTime shown;
  CVPixelBufferRef frame = output->copyPixelBufferForItemTime(now, &shown);
  ASSERT_TRUE(frame);
  EXPECT_EQ(shown, playerSeconds(0.5));
  EXPECT_EQ(movie_fixtures::frameIndexOf(*frame), 15);
  EXPECT_FALSE(output->hasNewPixelBufferForItemTime(now));
  EXPECT_EQ(puller->told, 1);
}

TEST_F(PlayerTest, SwitchingPlayingClipsDropsTheOldFrameAndEndsItsThreads) {
  // A 240 fps clip with sound and a sound-only one, switched back and forth while playing (the
  // picker's preview does this on every tap): the sound-only one shows no frame of the other,
  // and the layers are told so; the old run's decoding and sound stop before the new one starts.
  player_movies::Spec fast;
  fast.frames = 240;
  fast.framesPerSecond = 240;
  fast.audioSeconds = 1;
  player_movies::Spec soundOnly;
  soundOnly.frames = 0;
  soundOnly.audioSeconds = 3;
  std::string why;
  const std::string fastPath = player_movies::movie("fast240.mp4", fast, &why);
  ASSERT_FALSE(fastPath.empty()) << why;
  const std::string soundPath = player_movies::movie("sound3.mp4", soundOnly, &why);
  ASSERT_FALSE(soundPath.empty()) << why;
  auto player = loaded(fastPath);
  int told = 0;
  player->addFrameListener([&] { ++told; });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    player->play();
    loop.advance(0.3);
    ASSERT_NE(player->displayedFrame().picture, nullptr);
    const std::uint64_t serial = player->displayedFrame().serial;
    const int toldBefore = told;
    player->replaceCurrentItemWithPlayerItem(
        AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(soundPath)));
    EXPECT_EQ(player->displayedFrame().picture, nullptr);
    EXPECT_FALSE(player->displayedFrame().time.isNumeric());
    EXPECT_NE(player->displayedFrame().serial, serial);
    EXPECT_GT(told, toldBefore);
    ASSERT_TRUE(loop.runUntilIdle());
    ASSERT_EQ(player->currentItem()->status(), AVPlayerItemStatusReadyToPlay);
    player->play();
    loop.advance(0.4);
    EXPECT_EQ(player->displayedFrame().picture, nullptr);
    EXPECT_EQ(player->currentTime(), playerSeconds(0.4));
    player->replaceCurrentItemWithPlayerItem(
        AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(fastPath)));
    ASSERT_TRUE(loop.runUntilIdle());
    EXPECT_NE(player->displayedFrame().picture, nullptr);
  }
}

TEST_F(PlayerTest, SoundWrittenByTheFeedsOwnThreadIsNotWrittenAgainFromTheMainThread) {
  // Once a player's clock stops following a threaded feed (its sound began too late), the main
  // thread goes on asking for sound up to the play head: the feed's thread alone must write it,
  // or the two share its pending samples and the output's time line.
  player_movies::Spec spec;
  spec.frames = 0;
  spec.audioSeconds = 2;
  std::string why;
  const std::string path = player_movies::movie("sound2.mp4", spec, &why);
  ASSERT_FALSE(path.empty()) << why;
  RecordingAudioOutput output;
  media::detail::PlayerAudioFeed::Settings settings;
  settings.end = CMTimeMake(2, 1);
  auto feed = media::detail::PlayerAudioFeed::create(AVURLAsset::URLAssetWithURL(path), settings,
                                                     nullptr, output, nullptr, why);
  ASSERT_TRUE(feed) << why;
  feed->startThread();
  EXPECT_TRUE(feed->writesOnItsOwnThread());
  for (int tenth = 1; tenth <= 20; ++tenth) feed->writeUpTo(CMTimeMake(tenth, 10));
  // The recording output never blocks, so the thread ends soon; a bound only against a hang.
  for (int i = 0; i < 10000 && !feed->finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(feed->finished());
  feed.reset();
  std::size_t total = 0;
  CMTime next = kCMTimeZero;
  for (const auto& write : output.writes()) {
    EXPECT_EQ(write.presentationTime, next);
    next = CMTimeAdd(next, CMTimeMake(static_cast<std::int64_t>(write.frameCount), 44100));
    total += write.frameCount;
  }
  EXPECT_EQ(total, 88200u);
}

TEST_F(PlayerTest, ReplacingTheItemStopsTheOldOneAndLoadsTheNew) {
  auto player = loaded(media_test::landscapeMovie());
  player->play();
  loop.advance(0.5);
  int oldEnds = 0;
  const AVPlayerItem* old = player->currentItem().get();
  NSNotificationCenter::defaultCenter().addObserver(this, AVPlayerItemDidPlayToEndTimeNotification,
                                                    old, [&](const NSNotification&) { ++oldEnds; });
  player->pause();
  player->replaceCurrentItemWithPlayerItem(nullptr);
  loop.advance(3);
  EXPECT_EQ(oldEnds, 0);
  EXPECT_EQ(player->currentTime(), kCMTimeZero);
  player->replaceCurrentItemWithPlayerItem(
      AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(media_test::landscapeMovie())));
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(player->currentItem()->status(), AVPlayerItemStatusReadyToPlay);
  EXPECT_EQ(shownIndex(*player), 0);
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace
