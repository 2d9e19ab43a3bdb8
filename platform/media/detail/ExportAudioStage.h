#pragma once
// The sound of an export: every audio track of the asset over the export range, each segment
// read at its own speed by the asset reader and, where the composition scaled it, brought to
// its new length with the pitch kept (AudioTimeStretch); the tracks mixed with the audio mix's
// volumes into one track. Runs on its own thread ahead of the video, handing out pieces through
// a bounded queue; a failure is held and reported once the consumer asks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/AVAsset.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/CMTime.h"
#include "platform/media/detail/BoundedQueue.h"

namespace media::detail {

class TrackAudio;

struct AudioPiece {
  std::int64_t firstFrame = 0;  // output frames from the start of the export
  std::vector<std::int16_t> samples;
  // With keepTracksApart: each track's samples, unmixed, in the order of trackIDs.
  std::vector<std::vector<std::int16_t>> tracks;
  std::vector<CMPersistentTrackID> trackIDs;
};

class ExportAudioStage {
 public:
  // Null with `why` empty when the asset has no audio track in the range; null with the reason
  // when one cannot be read.
  // `keepPitch` false plays scaled segments like tape at another speed (varispeed).
  static std::unique_ptr<ExportAudioStage> create(const AVAssetPtr& asset, CMTimeRange range,
                                                  AVAudioMixPtr mix, bool keepPitch,
                                                  std::string& why);
  ~ExportAudioStage();

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  std::int64_t totalFrames() const { return totalFrames_; }

  // Hands out every track's samples apart instead of the mix (`samples` stays empty), so that a
  // player can apply volumes that change while it plays. Before start().
  void keepTracksApart() { apart_ = true; }
  void start();
  // The next piece in order; false at the end or after a failure (see error()).
  bool next(AudioPiece& piece);
  void cancel();
  std::string error() const;

 private:
  ExportAudioStage() = default;
  void run();
  void fail(const std::string& why);

  std::vector<std::unique_ptr<TrackAudio>> tracks_;
  AVAudioMixPtr mix_;
  CMTimeRange range_;
  int sampleRate_ = 44100;
  int channels_ = 2;
  std::int64_t totalFrames_ = 0;
  bool apart_ = false;
  BoundedQueue<AudioPiece> queue_{16};
  std::thread thread_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex errorLock_;  // guards error_
  std::string error_;
};

}  // namespace media::detail
