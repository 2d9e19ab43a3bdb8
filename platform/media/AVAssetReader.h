#pragma once
// Reading a track's decoded samples in order, as the platform's asset reader does. Audio comes
// out as interleaved signed 16-bit PCM at the track's rate and channel count unless the output
// settings ask for others (libswresample converts). The reader follows the track's segments,
// so a composition's audio reads as it plays (gaps as silence).
//
// Status ends completed only when the whole track was read; a damaged or truncated source ends
// the reader failed with the reason (naming the file), never early as completed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/AVAsset.h"
#include "platform/media/CMTime.h"

// Linear PCM, interleaved, signed 16-bit little-endian; 0 means the source's own value.
struct AVAudioOutputSettings {
  int sampleRate = 0;
  int channelCount = 0;
};

// A run of audio: `numSamples` frames of `channelCount` interleaved 16-bit samples.
class CMSampleBuffer {
 public:
  CMTime presentationTimeStamp;
  CMTime duration;
  int sampleRate = 0;
  int channelCount = 0;
  std::vector<std::int16_t> samples;

  std::int64_t numSamples() const {
    return channelCount > 0 ? static_cast<std::int64_t>(samples.size()) / channelCount : 0;
  }
  const std::uint8_t* dataBytes() const {
    return reinterpret_cast<const std::uint8_t*>(samples.data());
  }
  std::size_t dataLength() const { return samples.size() * sizeof(std::int16_t); }
};

using CMSampleBufferRef = std::shared_ptr<CMSampleBuffer>;

enum AVAssetReaderStatus : int {
  AVAssetReaderStatusUnknown = 0,
  AVAssetReaderStatusReading = 1,
  AVAssetReaderStatusCompleted = 2,
  AVAssetReaderStatusFailed = 3,
  AVAssetReaderStatusCancelled = 4,
};

class AVAssetReader;

class AVAssetReaderTrackOutput {
 public:
  // Audio tracks only; a video track gives an output whose reading fails with a reason.
  static std::shared_ptr<AVAssetReaderTrackOutput> assetReaderTrackOutputWithTrack(
      AVAssetTrackPtr track, AVAudioOutputSettings outputSettings);
  AVAssetReaderTrackOutput(AVAssetTrackPtr track, AVAudioOutputSettings outputSettings);
  ~AVAssetReaderTrackOutput();

  const AVAssetTrackPtr& track() const { return track_; }
  // The next run of samples; null at the end or on failure (see the reader's status).
  CMSampleBufferRef copyNextSampleBuffer();

 private:
  friend class AVAssetReader;
  struct Decoder;
  AVAssetTrackPtr track_;
  AVAudioOutputSettings settings_;
  AVAssetReader* reader_ = nullptr;
  std::unique_ptr<Decoder> decoder_;
};

using AVAssetReaderTrackOutputPtr = std::shared_ptr<AVAssetReaderTrackOutput>;

class AVAssetReader {
 public:
  // Null with the reason in `error` when the asset cannot be read.
  static std::shared_ptr<AVAssetReader> assetReaderWithAsset(AVAssetPtr asset, std::string* error);
  explicit AVAssetReader(AVAssetPtr asset);
  ~AVAssetReader();

  const AVAssetPtr& asset() const { return asset_; }
  // The part of the asset to read; the whole asset by default.
  CMTimeRange timeRange = kCMTimeRangeInvalid;
  bool canAddOutput(const AVAssetReaderTrackOutputPtr& output) const;
  void addOutput(const AVAssetReaderTrackOutputPtr& output);
  const std::vector<AVAssetReaderTrackOutputPtr>& outputs() const { return outputs_; }
  bool startReading();
  void cancelReading();
  AVAssetReaderStatus status() const;
  std::string error() const;

 private:
  friend class AVAssetReaderTrackOutput;
  void fail(const std::string& reason);
  void finishOutput();
  AVAssetPtr asset_;
  std::vector<AVAssetReaderTrackOutputPtr> outputs_;
  mutable std::mutex lock_;  // guards status_, error_, finishedOutputs_
  AVAssetReaderStatus status_ = AVAssetReaderStatusUnknown;
  std::string error_;
  std::size_t finishedOutputs_ = 0;
};

using AVAssetReaderPtr = std::shared_ptr<AVAssetReader>;
