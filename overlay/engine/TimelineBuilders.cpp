/*
 * Arranges pieces of source tracks on new compositions, either layering two videos or trimming
 * one. Layering inserts the same time range from each source, so picture and sound end together.
 * Trimming passes the sound and the picture separately through the same helper, each measured
 * against the length of its own asset. A result is null only when a needed source is missing or
 * the trim times cannot be used; a failed insertion is passed over.
 */
#include "overlay/engine/TimelineBuilders.h"

#include <algorithm>
#include <cmath>

namespace {

CMTime trimTime(float seconds) { return CMTimeMakeWithSeconds(seconds, kTrimTimescale); }

AVAssetTrackPtr firstTrack(const AVAsset& asset, const std::string& type) {
  const auto tracks = asset.tracksWithMediaType(type);
  return tracks.empty() ? nullptr : tracks.front();
}

// Insertion errors leave the track as far as it got, as the builders promise: a piece that
// cannot be placed (an empty range) is simply not there.
void insertSeconds(AVMutableCompositionTrack& into, const AVAssetTrack& from, float begin,
                   float end, float at) {
  // Written as a negation so that a NaN on either side is turned away along with empty and
  // reversed ranges.
  if (!(end > begin)) return;
  into.insertTimeRange(CMTimeRangeFromTimeToTime(trimTime(begin), trimTime(end)), from,
                       trimTime(at), nullptr);
}

// One track's pieces for a source of `length` seconds. Cut mode keeps what lies before
// `start` and, when the cut ends inside the source, what lies after `end`; keep mode keeps
// [start, min(end, length)).
void insertTrimmed(AVMutableCompositionTrack& into, const AVAssetTrack& from, bool cut, float start,
                   float end, float length) {
  if (cut) {
    if (start < length) {
      insertSeconds(into, from, 0, start, 0);
      // The second piece starts where the first one stopped, which closes the gap. Cutting 3 to 7
      // out of 10 seconds puts 0 to 3 at 0 and 7 to 10 at 3, giving 6 seconds.
      if (end < length) insertSeconds(into, from, end, length, start);
    } else {
      // A cut that begins at or after the end of the source removes nothing, so the whole source
      // stays.
      insertSeconds(into, from, 0, length, 0);
    }
  } else if (start < length) {
    // Keeping 3 to 12 of a 10 second source gives 3 to 10, moved to time 0.
    insertSeconds(into, from, start, std::min(end, length), 0);
  }
}

}  // namespace

AVMutableCompositionPtr compositionFromTwoAssets(const AVAssetPtr& foreground,
                                                 const AVAssetPtr& background) {
  if (!foreground || !background) return nullptr;
  auto composition = AVMutableComposition::composition();
  // Added before the sound and the foreground so that it comes first among the tracks, and added
  // even when the background has no video, so the foreground never takes its place.
  auto backVideo =
      composition->addMutableTrackWithMediaType(AVMediaTypeVideo, kCMPersistentTrackID_Invalid);
  const CMTime length = CMTimeMinimum(foreground->duration(), background->duration());
  const CMTimeRange range = CMTimeRangeMake(kCMTimeZero, length);
  if (auto sound = firstTrack(*background, AVMediaTypeAudio)) {
    auto audio =
        composition->addMutableTrackWithMediaType(AVMediaTypeAudio, kCMPersistentTrackID_Invalid);
    audio->insertTimeRange(range, *sound, kCMTimeZero, nullptr);
  }
  if (auto video = firstTrack(*background, AVMediaTypeVideo))
    backVideo->insertTimeRange(range, *video, kCMTimeZero, nullptr);
  if (auto video = firstTrack(*foreground, AVMediaTypeVideo)) {
    auto foreVideo =
        composition->addMutableTrackWithMediaType(AVMediaTypeVideo, kCMPersistentTrackID_Invalid);
    foreVideo->insertTimeRange(range, *video, kCMTimeZero, nullptr);
  }
  return composition;
}

AVMutableCompositionPtr makeTrimmedComposition(const AVAssetPtr& video, const AVAssetPtr& audio,
                                               int mode, float start, float end) {
  // Checked first because NaN or infinity has no meaningful CMTime on the trim grid.
  if (!std::isfinite(start) || !std::isfinite(end)) return nullptr;
  const bool cut = mode != 0;
  auto composition = AVMutableComposition::composition();
  if (audio) {
    if (auto sound = firstTrack(*audio, AVMediaTypeAudio)) {
      auto track =
          composition->addMutableTrackWithMediaType(AVMediaTypeAudio, kCMPersistentTrackID_Invalid);
      const auto length = static_cast<float>(CMTimeGetSeconds(audio->duration()));
      insertTrimmed(*track, *sound, cut, start, end, length);
    }
  }
  const AVAssetTrackPtr source = video ? firstTrack(*video, AVMediaTypeVideo) : nullptr;
  if (!source) return nullptr;
  const auto length = static_cast<float>(CMTimeGetSeconds(video->duration()));
  // Keeping from the end or later would leave the video track empty. Cut mode has no such check,
  // because a late start there keeps everything.
  if (!cut && !(start < length)) return nullptr;
  auto track =
      composition->addMutableTrackWithMediaType(AVMediaTypeVideo, kCMPersistentTrackID_Invalid);
  insertTrimmed(*track, *source, cut, start, end, length);
  // The insertion brings over frames in their stored orientation; without the transform a clip
  // filmed in portrait could play on its side.
  track->setPreferredTransform(source->preferredTransform());
  return composition;
}
