#pragma once
// Plays one item: pictures on a clock, sound through the application's sound output.
//
// A decode thread (the frame driver, through the item's video composition and its compositor,
// or the asset's tracks as recorded) fills a small bounded queue of frames, each already turned
// into a picture of the size the layers showing it asked for; the main thread takes from it on
// the clock. The clock is the sound output's played position (the samples heard, corrected by
// the output's latency) while sound plays through PulseAudio, else the main run loop's clock.
// A frame whose successor is already due is dropped, never shown late.
//
// Headless and in tests the run loop's clock is virtual and sound goes to the recording
// output: the main thread then waits for each frame and writes the sound up to the play head
// itself, so moving the clock by one second plays exactly one second, the same every run.
//
// Everything here runs on the main thread; observers, time observers and the end notice are
// called on the main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/media/AVPlayerItem.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/CMTime.h"
#include "platform/media/VideoFrameDriver.h"

namespace media::detail {
class PlayerSession;
}

class AVPlayer : public std::enable_shared_from_this<AVPlayer> {
 public:
  static std::shared_ptr<AVPlayer> playerWithPlayerItem(AVPlayerItemPtr item);
  AVPlayer();
  ~AVPlayer();
  AVPlayer(const AVPlayer&) = delete;
  AVPlayer& operator=(const AVPlayer&) = delete;

  const AVPlayerItemPtr& currentItem() const { return item_; }
  // Stops what plays, takes the new item (which loads and turns ready) at time zero, rate 0.
  void replaceCurrentItemWithPlayerItem(AVPlayerItemPtr item);

  // 0 paused; a positive rate plays (sound stretched with its pitch kept, unless the item says
  // varispeed). Negative and non-finite rates are refused (nothing here plays backwards).
  float rate() const { return rate_; }
  void setRate(float rate);
  void play() { setRate(1); }
  void pause() { setRate(0); }
  // 0..1, and muting, of every sound the player makes.
  float volume() const { return volume_; }
  void setVolume(float volume);
  bool isMuted() const { return muted_; }
  void setMuted(bool muted);

  CMTime currentTime() const;
  // Lands within the tolerances of `time` (clamped into the item); shows the frame there,
  // then calls `completion` (true) on the main queue. A seek overtaken by another, or by a new
  // item, completes with false.
  void seekToTime(CMTime time, std::function<void(bool)> completion = nullptr);
  void seekToTime(CMTime time, CMTime toleranceBefore, CMTime toleranceAfter,
                  std::function<void(bool)> completion = nullptr);

  // The block runs on the main queue each time the play head passes a multiple of `interval`
  // while playing, and when playing starts or stops and after a seek. Returns the token for
  // removeTimeObserver (0 for an interval that is not a positive number).
  std::uint64_t addPeriodicTimeObserverForInterval(CMTime interval,
                                                   std::function<void(CMTime)> block);
  void removeTimeObserver(std::uint64_t token);
  std::size_t timeObserverCount() const { return timeObservers_.size(); }
  // Key-value observation of "rate", on the main queue. 0 for another key.
  std::uint64_t addObserver(const std::string& keyPath, std::function<void()> block);
  void removeObserver(std::uint64_t token);

  // What layers show: the frame at the play head as a picture, its item time and a serial
  // that changes with every new frame (null picture before the first).
  struct DisplayedFrame {
    CGImageRef picture;
    CMTime time = kCMTimeInvalid;
    std::uint64_t serial = 0;
  };
  const DisplayedFrame& displayedFrame() const { return displayed_; }
  // Called on the main thread after each new frame, and when an item turns ready (before its
  // first frame is decoded, so that a layer can size the pictures); returns a token for
  // removeFrameListener.
  std::uint64_t addFrameListener(std::function<void()> listener);
  void removeFrameListener(std::uint64_t token);
  // The largest picture a layer needs, in pixels (zero: the frame's own size); frames decoded
  // from now on are scaled to fit it.
  void setDisplayPixelSize(CGSize size);

  // The item time shown at `hostTime` (main run loop seconds); invalid without an item.
  CMTime itemTimeForHostTime(double hostTime) const;

  // For measurements: frames shown, frames dropped as late, and the last distance between the
  // sound heard and the picture shown (seconds, positive when the sound is ahead).
  struct Statistics {
    std::int64_t framesShown = 0;
    std::int64_t framesDropped = 0;
    double audioVideoOffset = 0;
  };
  Statistics statistics() const { return statistics_; }

  // The output sound goes to (made on first need with makeAudioOutput); tests read it.
  AudioOutput* audioOutput() const { return audio_.get(); }

 private:
  friend class AVPlayerItem;
  void itemLoaded(const AVPlayerItemPtr& item);
  void startSession(CMTime at);
  void startSound();
  void stopSound(bool flush);
  void tick();
  void scheduleTick(double delaySeconds);
  void cancelTick();
  void showFrames(CMTime time, bool wait);
  void reachEnd();
  void firePeriodic(CMTime from, CMTime to, bool always);
  void callTimeObservers(const std::vector<std::uint64_t>& tokens, CMTime time);
  void finishSeeks(bool finished);
  void changedRate();
  CMTime clockTime();
  // Sets the clock to `at`; it runs from the next tick on.
  void anchorClock(CMTime at);
  // The play head on the run loop's clock (not the sound's).
  double runLoopClockSeconds() const;
  double nowSeconds() const;
  bool ensureAudioOutput();

  AVPlayerItemPtr item_;
  float rate_ = 0;
  float volume_ = 1;
  bool muted_ = false;
  CMTime playHead_ = kCMTimeZero;
  // The clock: the play head was `anchorTime` at run-loop second `anchorSeconds`.
  CMTime anchorTime_ = kCMTimeZero;
  double anchorSeconds_ = 0;
  // Set until the first tick after the clock was set: whatever holds the main thread up before
  // then (opening the sound, work queued ahead of the tick) is not played through unseen.
  bool clockWaitsForTick_ = false;
  CGSize displayPixelSize_ = CGSizeZero;
  DisplayedFrame displayed_;
  std::unique_ptr<media::detail::PlayerSession> session_;
  AudioOutputPtr audio_;
  AudioOutputFormat audioFormat_{0, 0};
  VideoFrameDriverCachePtr cache_;
  std::uint64_t tickTimer_ = 0;
  std::uint64_t itemGeneration_ = 0;
  std::uint64_t nextToken_ = 1;
  struct TimeObserver {
    std::uint64_t token;
    CMTime interval;
    std::function<void(CMTime)> block;
  };
  std::vector<TimeObserver> timeObservers_;
  struct KeyObserver {
    std::uint64_t token;
    std::function<void()> block;
  };
  std::vector<KeyObserver> rateObservers_;
  std::vector<KeyObserver> frameListeners_;
  std::vector<std::function<void(bool)>> pendingSeeks_;
  Statistics statistics_;
};

using AVPlayerPtr = std::shared_ptr<AVPlayer>;
