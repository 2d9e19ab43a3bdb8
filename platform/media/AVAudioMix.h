#pragma once
// How the audio tracks of an asset are mixed on export and playback: per track, a volume that
// changes at set times or ramps over a range. Tracks without parameters play at full volume;
// an empty mix changes nothing.

#include <memory>
#include <vector>

#include "platform/media/AVAsset.h"
#include "platform/media/CMTime.h"

class AVMutableAudioMixInputParameters {
 public:
  static std::shared_ptr<AVMutableAudioMixInputParameters> audioMixInputParametersWithTrack(
      const AVAssetTrack& track);
  explicit AVMutableAudioMixInputParameters(
      CMPersistentTrackID trackID = kCMPersistentTrackID_Invalid)
      : trackID(trackID) {}

  CMPersistentTrackID trackID;
  // From `time` on, until the next change, the volume is `volume` (0 silent, 1 as recorded).
  // Volumes are clamped to 0..1; a time that is not a number is ignored.
  void setVolume(float volume, CMTime atTime);
  // Over `timeRange` the volume goes linearly from `startVolume` to `endVolume`, then stays.
  void setVolumeRampFromStartVolume(float startVolume, float endVolume, CMTimeRange timeRange);
  // 1 before the first change.
  float volumeAtTime(CMTime time) const;

 private:
  struct Ramp {
    CMTimeRange range;  // an empty range is a step
    float startVolume;
    float endVolume;
  };
  std::vector<Ramp> ramps_;  // sorted by start
};

using AVAudioMixInputParametersPtr = std::shared_ptr<const AVMutableAudioMixInputParameters>;

class AVMutableAudioMix {
 public:
  static std::shared_ptr<AVMutableAudioMix> audioMix() {
    return std::make_shared<AVMutableAudioMix>();
  }
  std::vector<AVAudioMixInputParametersPtr> inputParameters;
  // The volume of track `trackID` at `time`: that of its parameters, 1 without any.
  float volumeOfTrackAtTime(CMPersistentTrackID trackID, CMTime time) const;
};

using AVAudioMixPtr = std::shared_ptr<const AVMutableAudioMix>;
