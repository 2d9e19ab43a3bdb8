#pragma once
// A composition: an asset whose tracks are edit lists over other assets' tracks. Inserting a
// range of a source track appends (or splices) a segment; scaling a range stretches the
// segments in it, so a one-second range scaled to two plays at half speed. Inserting from a
// composition's track copies its segments, so every segment names a file track in the end.
//
// Built on one thread (the main one, as the callers do), then read by any: the frame driver
// and the readers take a copy of the segments when they start.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AVAsset.h"

class AVMutableCompositionTrack : public AVAssetTrack {
 public:
  AVMutableCompositionTrack(CMPersistentTrackID trackID, const std::string& mediaType);

  CMTimeRange timeRange() const override;
  CGAffineTransform preferredTransform() const override { return preferredTransform_; }
  void setPreferredTransform(CGAffineTransform transform) { preferredTransform_ = transform; }
  std::vector<AVAssetTrackSegment> segments() const override { return segments_; }

  // Puts `timeRange` of `track` (in the source track's time) at `startTime` of this track,
  // moving whatever was at or after `startTime` later by the range's duration. The part of
  // the range outside the source track is dropped. False with the reason in `error` for an
  // invalid or empty range or time, a track of another media type or without media.
  bool insertTimeRange(CMTimeRange timeRange, const AVAssetTrack& track, CMTime startTime,
                       std::string* error);
  // A gap (no media) of the range's duration at its start.
  void insertEmptyTimeRange(CMTimeRange timeRange);
  // Stretches what lies in `timeRange` of this track to last `duration`; what follows moves by
  // the difference. Ranges outside the track or with a non-positive duration change nothing.
  void scaleTimeRange(CMTimeRange timeRange, CMTime duration);
  // Removes the range; what follows moves earlier.
  void removeTimeRange(CMTimeRange timeRange);

  // The natural size is that of the first segment's source (zero with none); the frame rate
  // the first source's.
  void refreshFactsFromSegments();

 private:
  void splitAt(CMTime time);
  std::vector<AVAssetTrackSegment> segments_;
};

using AVMutableCompositionTrackPtr = std::shared_ptr<AVMutableCompositionTrack>;

class AVMutableComposition : public AVAsset {
 public:
  static std::shared_ptr<AVMutableComposition> composition();

  // Track IDs: `preferredTrackID` when it is valid and free, else 1, 2, ... in order of
  // addition (kCMPersistentTrackID_Invalid asks for the next free one). Null for a media
  // type other than video or audio.
  AVMutableCompositionTrackPtr addMutableTrackWithMediaType(const std::string& mediaType,
                                                            CMPersistentTrackID preferredTrackID);
  void removeTrack(const AVAssetTrackPtr& track);
  std::vector<AVMutableCompositionTrackPtr> mutableTracks() const { return tracks_; }

  std::vector<AVAssetTrackPtr> tracks() const override;
  CMTime duration() const override;

 private:
  std::vector<AVMutableCompositionTrackPtr> tracks_;
};

using AVMutableCompositionPtr = std::shared_ptr<AVMutableComposition>;

// The time in the source's media that a track's time `time` shows, and the segment that
// holds it; nullopt in a gap, before the start or at and after the end.
struct AVSourceTime {
  AVAssetTrackSegment segment;
  CMTime sourceTime;
};
std::optional<AVSourceTime> AVSourceTimeForTrackTime(
    const std::vector<AVAssetTrackSegment>& segments, CMTime time);
