#pragma once
// An asset made of track facts alone, for logic that reads facts and builds compositions
// without decoding: its tracks name a file that is never opened.

#include <memory>
#include <vector>

#include "platform/media/AVAsset.h"

namespace media_fakes {

class FakeAsset : public AVAsset {
 public:
  std::vector<AVAssetTrackPtr> tracks() const override { return tracks_; }
  CMTime duration() const override {
    CMTime longest = kCMTimeZero;
    for (const auto& track : tracks_)
      longest = CMTimeMaximum(longest, CMTimeRangeGetEnd(track->timeRange()));
    return longest;
  }
  void addVideo(double seconds, CGSize size, float framesPerSecond,
                CGAffineTransform transform = CGAffineTransformIdentity) {
    AVAssetTrack::Facts facts = common(seconds, AVMediaTypeVideo);
    facts.naturalSize = size;
    facts.nominalFrameRate = framesPerSecond;
    facts.preferredTransform = transform;
    tracks_.push_back(std::make_shared<AVAssetTrack>(facts));
  }
  void addAudio(double seconds, int rate = 44100, int channels = 2) {
    AVAssetTrack::Facts facts = common(seconds, AVMediaTypeAudio);
    facts.formats.push_back({AVMediaTypeAudio, "aac",
                             AudioStreamBasicDescription{static_cast<double>(rate),
                                                         static_cast<std::uint32_t>(channels), 0}});
    tracks_.push_back(std::make_shared<AVAssetTrack>(facts));
  }

 private:
  AVAssetTrack::Facts common(double seconds, const std::string& type) {
    AVAssetTrack::Facts facts;
    facts.trackID = static_cast<CMPersistentTrackID>(tracks_.size()) + 1;
    facts.mediaType = type;
    // A file track's own timescale, as an MP4 track has it.
    facts.timeRange = CMTimeRangeMake(kCMTimeZero, CMTimeMakeWithSeconds(seconds, 15360));
    facts.sourceURL = "/fake/clip.mp4";
    return facts;
  }
  std::vector<AVAssetTrackPtr> tracks_;
};

}  // namespace media_fakes
