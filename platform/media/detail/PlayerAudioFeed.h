#pragma once
// The sound half of a player's run from one time on: every audio track read apart (the export's
// audio stage, composition speeds stretched with their pitch kept), mixed with the item's mix as
// each piece is written, so a new mix is heard a tenth of a second later, and, at a player rate
// other than 1, brought to that speed with the pitch kept (atempo: a few milliseconds of delay
// where rubberband's would hold back the start of playback).
//
// Written either on a thread of its own that the output paces (PulseAudio: its played position
// is then the player's clock), or from the main thread up to the play head (the recording
// output of headless runs and tests). The output carries the run's own time line: the start
// time plus the samples written, so what it has played maps back to item time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/AVAsset.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/CMTime.h"
#include "platform/media/detail/AudioTimeStretch.h"
#include "platform/media/detail/ExportAudioStage.h"

namespace media::detail {

class PlayerAudioFeed {
 public:
  using MixSource = std::function<AVAudioMixPtr()>;
  struct Settings {
    CMTime start = kCMTimeZero;
    CMTime end = kCMTimeZero;
    double rate = 1;
    bool keepPitch = true;
  };
  // Null with `why` empty when the asset has no sound from `start` on; null with the reason
  // when it cannot be read. The output is opened (or kept open) for the sound's format.
  static std::unique_ptr<PlayerAudioFeed> create(const AVAssetPtr& asset, const Settings& settings,
                                                 MixSource mix, AudioOutput& output,
                                                 AudioOutputFormat* openFormat, std::string& why);
  ~PlayerAudioFeed();
  PlayerAudioFeed(const PlayerAudioFeed&) = delete;
  PlayerAudioFeed& operator=(const PlayerAudioFeed&) = delete;

  // The output paces a thread of the feed's own.
  void startThread();
  // The feed's own thread writes the sound; the owner's thread then writes none.
  bool writesOnItsOwnThread() const { return thread_.joinable(); }
  // From the calling thread: the sound up to item time `until`. Nothing once the feed's own
  // thread writes: the two would share the pending samples and the output's time line.
  void writeUpTo(CMTime until);
  // The item time heard now; invalid before the run's first sample is heard.
  CMTime heardTime() const;
  // Everything was written (the sound ended or failed).
  bool finished() const { return finished_; }
  std::string error() const;

 private:
  PlayerAudioFeed() = default;
  // Mixes the next piece into pending_; false at the end.
  bool takePiece();
  bool writeFrames(std::int64_t frames);
  void run();

  std::unique_ptr<ExportAudioStage> stage_;
  std::unique_ptr<AudioTimeStretch> stretch_;
  MixSource mix_;
  AudioOutput* output_ = nullptr;
  Settings settings_;
  int sampleRate_ = 44100;
  int channels_ = 2;
  std::vector<std::int16_t> pending_;  // mixed, at item speed, not yet written
  std::int64_t consumed_ = 0;          // item-speed frames taken from pending_
  std::int64_t written_ = 0;           // frames written to the output
  bool stageEnded_ = false;
  std::atomic<bool> wroteAny_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex errorLock_;  // guards error_
  std::string error_;
};

}  // namespace media::detail
