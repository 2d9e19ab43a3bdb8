/*
 * Copies the first video track and, when there is one, the first audio track of an asset into a
 * new composition, then stretches both by the same rate so that sound and picture stay in step.
 * The arguments and the video track are checked before anything is inserted, so a refusal yields
 * null and no half-built result.
 */
#include "app/picker/SpeedComposition.h"

#include <cmath>

namespace {

// The composition's timing grid: durations are expressed in 1/600 s.
constexpr std::int32_t kSpeedTimescale = 600;

// Inserts the whole of `source` at zero and stretches it to its duration divided by `rate`.
void insertScaled(AVMutableCompositionTrack& target, const AVAssetTrack& source, float rate) {
  const CMTimeRange range = source.timeRange();
  std::string ignored;
  target.insertTimeRange(range, source, kCMTimeZero, &ignored);
  // A 10 s source at rate 2 becomes 5 s, or 3000 units.
  const CMTime scaled =
      CMTimeMakeWithSeconds(CMTimeGetSeconds(range.duration) / rate, kSpeedTimescale);
  target.scaleTimeRange(CMTimeRangeMake(kCMTimeZero, range.duration), scaled);
}

}  // namespace

AVMutableCompositionPtr makeSpeedComposition(const AVAssetPtr& asset, float rate) {
  // Comparing as !(rate > 0) also refuses NaN; infinity passes that test and needs isfinite.
  if (!asset || !(rate > 0) || !std::isfinite(rate)) return nullptr;
  auto composition = AVMutableComposition::composition();
  auto video =
      composition->addMutableTrackWithMediaType(AVMediaTypeVideo, kCMPersistentTrackID_Invalid);
  const auto sourceVideo = asset->tracksWithMediaType(AVMediaTypeVideo);
  if (sourceVideo.empty()) return nullptr;
  const auto sourceAudio = asset->tracksWithMediaType(AVMediaTypeAudio);
  AVMutableCompositionTrackPtr audio;
  if (!sourceAudio.empty()) {
    audio =
        composition->addMutableTrackWithMediaType(AVMediaTypeAudio, kCMPersistentTrackID_Invalid);
  }
  insertScaled(*video, *sourceVideo.front(), rate);
  if (audio) insertScaled(*audio, *sourceAudio.front(), rate);
  video->setPreferredTransform(sourceVideo.front()->preferredTransform());
  return composition;
}
