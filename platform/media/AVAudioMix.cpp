/*
 * Keeps each track's volume changes as ramps sorted by start time and works out the volume at a
 * moment by walking them. Setters clamp and insert, a step being stored as a ramp of zero length,
 * so one list and one lookup serve both. The mix then picks the parameters by track ID.
 */
#include "platform/media/AVAudioMix.h"

#include <algorithm>
#include <cmath>

namespace {

// NaN and both infinities give full volume, so even negative infinity is not silence.
float clampVolume(float volume) {
  return std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1;
}

}  // namespace

std::shared_ptr<AVMutableAudioMixInputParameters>
AVMutableAudioMixInputParameters::audioMixInputParametersWithTrack(const AVAssetTrack& track) {
  return std::make_shared<AVMutableAudioMixInputParameters>(track.trackID());
}

void AVMutableAudioMixInputParameters::setVolume(float volume, CMTime atTime) {
  if (!atTime.isNumeric()) return;
  setVolumeRampFromStartVolume(volume, volume, CMTimeRangeMake(atTime, kCMTimeZero));
}

void AVMutableAudioMixInputParameters::setVolumeRampFromStartVolume(float startVolume,
                                                                    float endVolume,
                                                                    CMTimeRange timeRange) {
  if (!timeRange.isValid() || !timeRange.start.isNumeric() || !timeRange.duration.isNumeric()) {
    return;
  }
  Ramp ramp{timeRange, clampVolume(startVolume), clampVolume(endVolume)};
  // Inserting after ramps with an equal start lets the one set last win.
  auto at = std::upper_bound(ramps_.begin(), ramps_.end(), ramp, [](const Ramp& a, const Ramp& b) {
    return CMTimeCompare(a.range.start, b.range.start) < 0;
  });
  ramps_.insert(at, ramp);
}

float AVMutableAudioMixInputParameters::volumeAtTime(CMTime time) const {
  float volume = 1;
  for (const Ramp& ramp : ramps_) {
    if (CMTimeCompare(ramp.range.start, time) > 0) break;
    const CMTime end = CMTimeRangeGetEnd(ramp.range);
    // A later ramp overrides an earlier one from its own start, even if they overlap. Ramp 1 to 0
    // over 10 s to 14 s: at 11 s along is 0.25 and the volume 0.75; from 14 s on it stays 0.
    if (CMTimeCompare(time, end) >= 0 || ramp.range.isEmpty()) {
      volume = ramp.endVolume;
    } else {
      const double along = CMTimeGetSeconds(CMTimeSubtract(time, ramp.range.start)) /
                           CMTimeGetSeconds(ramp.range.duration);
      volume = static_cast<float>(ramp.startVolume + (ramp.endVolume - ramp.startVolume) * along);
    }
  }
  return volume;
}

float AVMutableAudioMix::volumeOfTrackAtTime(CMPersistentTrackID trackID, CMTime time) const {
  for (const auto& parameters : inputParameters) {
    if (parameters && parameters->trackID == trackID) return parameters->volumeAtTime(time);
  }
  return 1;
}
