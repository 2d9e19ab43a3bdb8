#include "platform/media/AVPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVPlayerItemVideoOutput.h"
#include "platform/media/detail/PlayerAudioFeed.h"
#include "platform/media/detail/PlayerVideoFeed.h"

namespace media::detail {

// One run of the item from a play-head position: its pictures (kept across pauses) and, while
// the player plays, its sound.
class PlayerSession {
 public:
  std::unique_ptr<PlayerVideoFeed> video;
  std::unique_ptr<PlayerAudioFeed> audio;
  // Sound written by the feed's own thread, its played position the clock.
  bool audioClock = false;
  bool prerollPending = true;
  double soundStarted = 0;  // run-loop seconds
  std::string reportedError;
};

}  // namespace media::detail

using media::detail::PlayerAudioFeed;
using media::detail::PlayerFrame;
using media::detail::PlayerSession;
using media::detail::PlayerVideoFeed;

namespace {

// Play-head times are kept at this resolution: every frame rate in use (24, 25, 30, 50, 60,
// 120, 240) and the time observers' intervals are whole ticks of it.
constexpr std::int32_t kClockTimescale = 600000;
// A composition made from the asset plays at most this many frames a second: a screen shows
// no more, and a 240 fps clip would otherwise cost four times the decoding for nothing.
constexpr std::int32_t kMostFramesPerSecond = 60;
// On the wall clock the next frame may not be decoded yet; the main thread looks again this
// soon rather than blocking.
constexpr double kPollSeconds = 0.005;
// And it never sleeps longer than a screen refresh while playing, so the sound clock is
// followed closely.
constexpr double kLongestTickSeconds = 1.0 / 60;
// Sound not heard this long after playing began (its decoding starved, or a server that does
// not play) is not waited for any more: the pictures go on by the run loop's clock until the
// next play or seek, rather than a start that feels stuck.
constexpr double kSoundStartWait = 0.3;
// Threads that decode a run's frames up to 1080p. Each frame thread holds frames and tables of
// its own, which a new run (a seek) must first fault in: with one per core, as libavcodec
// would pick, a first seek on eight cores spent most of its time there. Two reach a 1080p
// frame a second past its key frame in about a tenth of a second, and playing needs one.
constexpr int kDecodeThreads = 2;
// Far below one tick of kClockTimescale, far above a double's rounding of the sums involved.
constexpr double kEarlySeconds = 1e-9;

bool usesVirtualClock() { return RunLoop::main().usesVirtualClock(); }

// The first clock tick at or after `time`. The clock reads only whole ticks, so a moment between
// two (a frame of a composition whose frames are off the tick grid) is reached only at the tick
// after it: waking earlier would read the tick before, find nothing due and wake again at once.
CMTime clockTickAtOrAfter(CMTime time) {
  if (!time.isNumeric()) return time;
  const CMTime rounded = CMTimeConvertScale(time, kClockTimescale);
  return CMTimeCompare(rounded, time) < 0 ? CMTimeAdd(rounded, CMTimeMake(1, kClockTimescale))
                                          : rounded;
}

// floor(time / interval) for a positive interval.
std::int64_t boundaryIndex(CMTime time, CMTime interval) {
  if (!time.isNumeric() || !interval.isNumeric() || interval.value <= 0) return 0;
  const __int128 numerator = static_cast<__int128>(time.value) * interval.timescale;
  const __int128 denominator = static_cast<__int128>(time.timescale) * interval.value;
  __int128 quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0) --quotient;
  return static_cast<std::int64_t>(quotient);
}

AVVideoCompositionPtr playbackComposition(const AVPlayerItem& item) {
  if (item.videoComposition()) return item.videoComposition();
  auto made = AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset(*item.asset());
  if (made->instructions.empty()) return nullptr;
  const CMTime shortest = CMTimeMake(1, kMostFramesPerSecond);
  if (CMTimeCompare(made->frameDuration, shortest) < 0) made->frameDuration = shortest;
  return made;
}

}  // namespace

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(AVPlayerItemPtr item) {
  auto player = std::make_shared<AVPlayer>();
  player->replaceCurrentItemWithPlayerItem(std::move(item));
  return player;
}

AVPlayer::AVPlayer() = default;

AVPlayer::~AVPlayer() {
  cancelTick();
  session_.reset();
  if (item_) item_->detach(this);
}

void AVPlayer::replaceCurrentItemWithPlayerItem(AVPlayerItemPtr item) {
  cancelTick();
  session_.reset();
  finishSeeks(false);
  if (item_) item_->detach(this);
  item_ = std::move(item);
  ++itemGeneration_;
  // The old item's last frame goes with it: a new item without pictures (sound only) must not
  // leave it standing, and one with pictures shows nothing until its own first frame.
  if (displayed_.picture) {
    displayed_ = DisplayedFrame{nullptr, kCMTimeInvalid, displayed_.serial + 1};
    const auto listeners = frameListeners_;
    for (const auto& listener : listeners) listener.block();
  }
  playHead_ = kCMTimeZero;
  anchorClock(kCMTimeZero);
  if (!item_) return;
  // An item that played before is ready at once; a new one loads and calls back.
  const bool wasReady = item_->status() == AVPlayerItemStatusReadyToPlay;
  item_->attach(shared_from_this());
  if (wasReady) itemLoaded(item_);
}

void AVPlayer::itemLoaded(const AVPlayerItemPtr& item) {
  if (item != item_) return;
  if (item->status() == AVPlayerItemStatusUnknown) {
    const AVAssetPtr& asset = item->asset();
    if (!asset || !asset->isReadable()) {
      item->setFailed(asset ? asset->loadError() : "no asset to play");
      return;
    }
    item->setReady(asset->duration());
  }
  if (item->status() != AVPlayerItemStatusReadyToPlay) return;
  // The item's frame size is known from now on: layers say what picture size they draw before
  // the first run decodes anything, or its first frames would be turned into full-size pictures.
  const std::uint64_t generation = itemGeneration_;
  const auto listeners = frameListeners_;
  for (const auto& listener : listeners) listener.block();
  if (generation != itemGeneration_) return;  // a listener replaced the item
  startSession(playHead_);
}

double AVPlayer::nowSeconds() const { return RunLoop::main().now(); }

bool AVPlayer::ensureAudioOutput() {
  if (!audio_) audio_ = makeAudioOutput();
  if (audio_) audio_->setGain(muted_ ? 0.0f : volume_);
  return audio_ != nullptr;
}

void AVPlayer::startSession(CMTime at) {
  session_.reset();
  if (!item_ || item_->status() != AVPlayerItemStatusReadyToPlay) return;
  const CMTime end = item_->duration();
  // On the clock's tick grid (a slider asks for nanoseconds): the clock then reads the play head
  // itself at the start, never a tick before it, and every frame time it waits for is a tick.
  playHead_ = CMTimeClampToRange(CMTimeConvertScale(at, kClockTimescale),
                                 CMTimeRangeMake(kCMTimeZero, end));
  anchorClock(playHead_);
  session_ = std::make_unique<PlayerSession>();
  if (!cache_) cache_ = VideoFrameDriverMakeCache(false, kDecodeThreads);
  if (AVVideoCompositionPtr composition = playbackComposition(*item_);
      composition && CMTimeCompare(playHead_, end) < 0) {
    session_->video = std::make_unique<PlayerVideoFeed>(item_->asset(), composition, playHead_, end,
                                                        displayPixelSize_, cache_);
    std::string why;
    if (!session_->video->start(why)) {
      std::fprintf(stderr, "player: %s\n", why.c_str());
      session_->video.reset();
    }
  }
  if (rate_ > 0) startSound();
  showFrames(playHead_, usesVirtualClock());
  scheduleTick(0);
}

void AVPlayer::startSound() {
  if (!session_ || !item_ || !ensureAudioOutput()) return;
  session_->audio.reset();
  const bool recording = dynamic_cast<RecordingAudioOutput*>(audio_.get()) != nullptr;
  session_->audioClock = !recording && !usesVirtualClock();
  if (session_->audioClock) audio_->flush();
  PlayerAudioFeed::Settings settings;
  settings.start = playHead_;
  settings.end = item_->duration();
  settings.rate = rate_;
  settings.keepPitch = item_->audioTimePitchAlgorithm() != AVAudioTimePitchAlgorithmVarispeed;
  std::weak_ptr<AVPlayerItem> weakItem = item_;
  auto mix = [weakItem]() -> AVAudioMixPtr {
    const auto item = weakItem.lock();
    return item ? item->audioMix() : nullptr;
  };
  std::string why;
  session_->audio =
      PlayerAudioFeed::create(item_->asset(), settings, mix, *audio_, &audioFormat_, why);
  if (!session_->audio) {
    if (!why.empty()) std::fprintf(stderr, "player: no sound: %s\n", why.c_str());
    session_->audioClock = false;
    return;
  }
  if (session_->audioClock) {
    session_->soundStarted = nowSeconds();
    session_->audio->startThread();
  }
}

void AVPlayer::stopSound(bool flush) {
  if (!session_ || !session_->audio) return;
  const bool threaded = session_->audio->writesOnItsOwnThread();
  session_->audio.reset();
  session_->audioClock = false;
  if (threaded && flush && audio_) audio_->flush();
}

CMTime AVPlayer::clockTime() {
  if (rate_ <= 0) return playHead_;
  if (session_ && session_->audioClock && session_->audio) {
    const CMTime heard = session_->audio->heardTime();
    const bool waiting =
        !heard.isNumeric() && nowSeconds() - session_->soundStarted < kSoundStartWait;
    if (!session_->audio->finished() && (heard.isNumeric() || waiting)) {
      // Until the first sample is heard the picture waits with the sound.
      const CMTime now = heard.isNumeric() ? heard : anchorTime_;
      anchorTime_ = now;
      anchorSeconds_ = nowSeconds();
      return now;
    }
    // The sound has all been handed over (it ended before the pictures), or the server never
    // began playing it: the run loop's clock carries on from where the sound was.
    session_->audioClock = false;
  }
  return CMTimeMakeWithSeconds(runLoopClockSeconds(), kClockTimescale);
}

void AVPlayer::anchorClock(CMTime at) {
  anchorTime_ = at;
  anchorSeconds_ = nowSeconds();
  clockWaitsForTick_ = true;
}

double AVPlayer::runLoopClockSeconds() const {
  const double elapsed = clockWaitsForTick_ ? 0 : nowSeconds() - anchorSeconds_;
  return CMTimeGetSeconds(anchorTime_) + elapsed * static_cast<double>(rate_);
}

CMTime AVPlayer::currentTime() const {
  if (rate_ <= 0 || !session_) return playHead_;
  if (session_->audioClock) return playHead_;
  CMTime time = CMTimeMakeWithSeconds(runLoopClockSeconds(), kClockTimescale);
  if (item_ && item_->status() == AVPlayerItemStatusReadyToPlay)
    time = CMTimeMinimum(time, item_->duration());
  return CMTimeMaximum(time, playHead_);
}

CMTime AVPlayer::itemTimeForHostTime(double hostTime) const {
  if (!item_) return kCMTimeInvalid;
  const CMTime now = currentTime();
  if (rate_ <= 0) return now;
  return CMTimeAdd(now, CMTimeMakeWithSeconds((hostTime - nowSeconds()) * rate_, kClockTimescale));
}

void AVPlayer::setRate(float rate) {
  if (!std::isfinite(rate) || rate < 0 || rate == rate_) return;
  playHead_ = clockTime();
  const bool wasPlaying = rate_ > 0;
  if (wasPlaying && session_ && item_ && CMTimeCompare(playHead_, item_->duration()) >= 0) {
    // The clock passed the end while the main thread was busy, before a tick saw it: the item
    // has played to its end, whatever is asked now. Stopped past the end instead, it would
    // never report the end, and the next play would end at once.
    const CMTime end = item_->duration();
    showFrames(end, usesVirtualClock());
    if (!session_) return;  // a frame listener replaced the item
    if (session_->audio && !session_->audio->writesOnItsOwnThread())
      session_->audio->writeUpTo(end);
    reachEnd();
    return;
  }
  rate_ = rate;
  anchorClock(playHead_);
  if (session_) {
    stopSound(true);
    if (rate_ > 0) startSound();
    firePeriodic(playHead_, playHead_, true);
    if (rate_ > 0 && !wasPlaying) {
      // Playing from the end plays nothing: the item is over again at once.
      if (item_ && CMTimeCompare(playHead_, item_->duration()) >= 0) {
        changedRate();
        reachEnd();
        return;
      }
    }
    scheduleTick(0);
  }
  changedRate();
}

void AVPlayer::setVolume(float volume) {
  if (!std::isfinite(volume)) return;
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  if (audio_) audio_->setGain(muted_ ? 0.0f : volume_);
}

void AVPlayer::setMuted(bool muted) {
  muted_ = muted;
  if (audio_) audio_->setGain(muted_ ? 0.0f : volume_);
}

void AVPlayer::seekToTime(CMTime time, std::function<void(bool)> completion) {
  seekToTime(time, kCMTimePositiveInfinity, kCMTimePositiveInfinity, std::move(completion));
}

void AVPlayer::seekToTime(CMTime time, CMTime /*toleranceBefore*/, CMTime /*toleranceAfter*/,
                          std::function<void(bool)> completion) {
  // Every seek lands exactly: the frame driver decodes from the key frame before the time to
  // the time itself, which is within any tolerance.
  finishSeeks(false);
  if (completion) pendingSeeks_.push_back(std::move(completion));
  if (!time.isNumeric()) {
    finishSeeks(false);
    return;
  }
  playHead_ = CMTimeMaximum(kCMTimeZero, time);
  if (!item_ || item_->status() != AVPlayerItemStatusReadyToPlay) return;
  cancelTick();
  startSession(playHead_);
  firePeriodic(playHead_, playHead_, true);
}

std::uint64_t AVPlayer::addPeriodicTimeObserverForInterval(CMTime interval,
                                                           std::function<void(CMTime)> block) {
  if (!interval.isNumeric() || interval.value <= 0 || !block) return 0;
  timeObservers_.push_back(TimeObserver{nextToken_, interval, std::move(block)});
  return nextToken_++;
}

void AVPlayer::removeTimeObserver(std::uint64_t token) {
  timeObservers_.erase(std::remove_if(timeObservers_.begin(), timeObservers_.end(),
                                      [&](const TimeObserver& o) { return o.token == token; }),
                       timeObservers_.end());
}

std::uint64_t AVPlayer::addObserver(const std::string& keyPath, std::function<void()> block) {
  if (keyPath != "rate" || !block) return 0;
  rateObservers_.push_back(KeyObserver{nextToken_, std::move(block)});
  return nextToken_++;
}

void AVPlayer::removeObserver(std::uint64_t token) {
  rateObservers_.erase(std::remove_if(rateObservers_.begin(), rateObservers_.end(),
                                      [&](const KeyObserver& o) { return o.token == token; }),
                       rateObservers_.end());
}

std::uint64_t AVPlayer::addFrameListener(std::function<void()> listener) {
  if (!listener) return 0;
  frameListeners_.push_back(KeyObserver{nextToken_, std::move(listener)});
  return nextToken_++;
}

void AVPlayer::removeFrameListener(std::uint64_t token) {
  frameListeners_.erase(std::remove_if(frameListeners_.begin(), frameListeners_.end(),
                                       [&](const KeyObserver& o) { return o.token == token; }),
                        frameListeners_.end());
}

void AVPlayer::setDisplayPixelSize(CGSize size) {
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
  displayPixelSize_ = size;
  if (session_ && session_->video) session_->video->setPictureBox(size);
}

void AVPlayer::changedRate() {
  std::vector<std::uint64_t> tokens;
  for (const auto& o : rateObservers_) tokens.push_back(o.token);
  if (tokens.empty()) return;
  std::weak_ptr<AVPlayer> weak = weak_from_this();
  RunLoop::main().post([weak, tokens] {
    for (std::uint64_t token : tokens) {
      const auto player = weak.lock();
      if (!player) return;
      for (const auto& o : player->rateObservers_) {
        if (o.token == token) {
          const auto block = o.block;
          block();
          break;
        }
      }
    }
  });
}

void AVPlayer::firePeriodic(CMTime from, CMTime to, bool always) {
  std::vector<std::uint64_t> due;
  for (const auto& o : timeObservers_) {
    if (always || boundaryIndex(to, o.interval) > boundaryIndex(from, o.interval))
      due.push_back(o.token);
  }
  if (due.empty()) return;
  if (always) {
    // A start, stop or seek is reported from the main queue, never from inside the call that
    // caused it: an observer that sets the rate must not find itself called again mid-way.
    // One made for an item since replaced is dropped: its time means nothing any more.
    std::weak_ptr<AVPlayer> weak = weak_from_this();
    RunLoop::main().post([weak, due, to, generation = itemGeneration_] {
      const auto player = weak.lock();
      if (player && player->itemGeneration_ == generation) player->callTimeObservers(due, to);
    });
    return;
  }
  callTimeObservers(due, to);
}

void AVPlayer::callTimeObservers(const std::vector<std::uint64_t>& tokens, CMTime time) {
  for (std::uint64_t token : tokens) {
    // An observer removed by an earlier one's block is not called.
    const auto found = std::find_if(timeObservers_.begin(), timeObservers_.end(),
                                    [&](const TimeObserver& o) { return o.token == token; });
    if (found == timeObservers_.end()) continue;
    const auto block = found->block;
    block(time);
  }
}

void AVPlayer::finishSeeks(bool finished) {
  if (pendingSeeks_.empty()) return;
  auto done = std::move(pendingSeeks_);
  pendingSeeks_.clear();
  RunLoop::main().post([done = std::move(done), finished] {
    for (const auto& completion : done) completion(finished);
  });
}

void AVPlayer::showFrames(CMTime time, bool wait) {
  if (!session_) return;
  PlayerVideoFeed* feed = session_->video.get();
  std::optional<PlayerFrame> chosen;
  while (feed) {
    std::optional<PlayerFrame> head = feed->peek(wait);
    if (!head || CMTimeCompare(head->time, time) > 0) break;
    if (chosen) ++statistics_.framesDropped;
    chosen = std::move(head);
    feed->pop();
  }
  if (feed && session_->reportedError.empty()) {
    const std::string why = feed->error();
    if (!why.empty()) {
      session_->reportedError = why;
      std::fprintf(stderr, "player: %s\n", why.c_str());
    }
  }
  if (chosen) {
    ++statistics_.framesShown;
    displayed_.picture = chosen->picture;
    displayed_.time = chosen->time;
    ++displayed_.serial;
    if (item_) {
      for (const auto& output : item_->outputs()) output->offerFrame(chosen->time, chosen->buffer);
    }
    const auto listeners = frameListeners_;
    for (const auto& listener : listeners) listener.block();
  }
  if (session_->prerollPending && (chosen || !feed || feed->exhausted())) {
    session_->prerollPending = false;
    finishSeeks(true);
  }
}

void AVPlayer::tick() {
  tickTimer_ = 0;
  if (!session_ || !item_) return;
  if (clockWaitsForTick_) {
    anchorSeconds_ = nowSeconds();
    clockWaitsForTick_ = false;
  }
  const CMTime end = item_->duration();
  const bool playing = rate_ > 0;
  CMTime time = CMTimeMinimum(clockTime(), end);
  if (CMTimeCompare(time, playHead_) < 0) time = playHead_;
  const bool virtualClock = usesVirtualClock();
  showFrames(time, virtualClock);
  // Sound that has its own thread is that thread's to write, also once the clock no longer
  // follows it (it started too late, or ended before the pictures).
  if (playing && session_->audio && !session_->audio->writesOnItsOwnThread())
    session_->audio->writeUpTo(time);
  // On the sound's clock the play head is what is heard: how far the picture shown is from it.
  if (playing && session_->audioClock && displayed_.time.isNumeric())
    statistics_.audioVideoOffset = CMTimeGetSeconds(CMTimeSubtract(time, displayed_.time));
  const CMTime before = playHead_;
  playHead_ = time;
  if (playing) firePeriodic(before, time, false);
  if (!session_) return;  // an observer replaced the item or seeked
  if (playing && CMTimeCompare(time, end) >= 0) {
    reachEnd();
    return;
  }
  if (!playing) {
    if (session_->prerollPending && !virtualClock) scheduleTick(kPollSeconds);
    return;
  }
  // The next moment something happens: a frame is due, an observer's boundary, the end.
  CMTime next = end;
  if (session_->video) {
    if (std::optional<PlayerFrame> head = session_->video->peek(virtualClock)) {
      next = CMTimeMinimum(next, head->time);
    } else if (!session_->video->exhausted() && !virtualClock) {
      next = CMTimeMinimum(next, CMTimeAdd(time, CMTimeMakeWithSeconds(kPollSeconds, 1000000)));
    }
  }
  for (const auto& o : timeObservers_) {
    const std::int64_t index = boundaryIndex(time, o.interval) + 1;
    next = CMTimeMinimum(next, CMTimeMake(o.interval.value * index, o.interval.timescale));
  }
  next = CMTimeMinimum(clockTickAtOrAfter(next), clockTickAtOrAfter(end));
  double delay = CMTimeGetSeconds(CMTimeSubtract(next, time)) / static_cast<double>(rate_);
  if (!virtualClock) delay = std::min(delay, kLongestTickSeconds);
  // A hair early: the clock reading then rounds to the moment itself, where a hair late could
  // leave a frame due at the end of an advance unshown.
  scheduleTick(std::max(0.0, delay - kEarlySeconds));
}

void AVPlayer::reachEnd() {
  const CMTime end = item_->duration();
  const CMTime before = playHead_;
  playHead_ = end;
  anchorClock(end);
  stopSound(false);
  rate_ = 0;
  cancelTick();
  changedRate();
  firePeriodic(before, end, true);
  NSNotificationCenter::defaultCenter().postNotificationName(
      AVPlayerItemDidPlayToEndTimeNotification, item_.get());
}

void AVPlayer::scheduleTick(double delaySeconds) {
  cancelTick();
  std::weak_ptr<AVPlayer> weak = weak_from_this();
  tickTimer_ = RunLoop::main().addTimer(delaySeconds, [weak] {
    if (const auto player = weak.lock()) player->tick();
  });
}

void AVPlayer::cancelTick() {
  if (tickTimer_ == 0) return;
  RunLoop::main().cancelTimer(tickTimer_);
  tickTimer_ = 0;
}
