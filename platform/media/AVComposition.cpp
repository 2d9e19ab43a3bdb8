/*
 * Edits a track held as a list of segments, each mapping a stretch of the track's own time onto a
 * stretch of a source's time. The editing methods share one pattern: split segments at the edges
 * of the edit so that none straddles them, move what follows, then add, stretch or drop whole
 * segments. This relies on the list staying in order of target start, since positions are found by
 * scanning from the front and the track's length is read from the last segment. Playback code goes
 * the other way, mapping a track time back to a source time.
 */
#include "platform/media/AVComposition.h"

#include <algorithm>

namespace {

CMTime segmentEnd(const AVAssetTrackSegment& segment) {
  return CMTimeRangeGetEnd(segment.timeMapping.target);
}

// The two pieces of a segment cut at `time` (strictly inside its target range).
std::pair<AVAssetTrackSegment, AVAssetTrackSegment> cut(const AVAssetTrackSegment& segment,
                                                        CMTime time) {
  // The source range is cut in the same proportion as the target. A target of 0 to 4 s showing
  // source 10 to 12 s, cut at 1 s, gives 0 to 1 s from 10 to 10.5 s and 1 to 4 s from 10.5 to 12
  // s, so the speed is unchanged.
  AVAssetTrackSegment first = segment, second = segment;
  const CMTimeRange target = segment.timeMapping.target;
  first.timeMapping.target = CMTimeRangeFromTimeToTime(target.start, time);
  second.timeMapping.target = CMTimeRangeFromTimeToTime(time, CMTimeRangeGetEnd(target));
  if (!segment.empty) {
    const CMTime sourceCut =
        CMTimeMapTimeFromRangeToRange(time, target, segment.timeMapping.source);
    const CMTimeRange source = segment.timeMapping.source;
    first.timeMapping.source = CMTimeRangeFromTimeToTime(source.start, sourceCut);
    second.timeMapping.source = CMTimeRangeFromTimeToTime(sourceCut, CMTimeRangeGetEnd(source));
  } else {
    first.timeMapping.source = first.timeMapping.target;
    second.timeMapping.source = second.timeMapping.target;
  }
  return {first, second};
}

// Moving a segment changes when it plays, not what it plays, so its source range stays. A gap has
// no media and keeps its source equal to its target.
void shift(AVAssetTrackSegment& segment, CMTime by) {
  segment.timeMapping.target.start = CMTimeAdd(segment.timeMapping.target.start, by);
  if (segment.empty) segment.timeMapping.source = segment.timeMapping.target;
}

bool refuseEdit(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

}  // namespace

// The base class takes its facts at construction, so a lambda builds them before any member of
// this class exists.
AVMutableCompositionTrack::AVMutableCompositionTrack(CMPersistentTrackID trackID,
                                                     const std::string& mediaType)
    : AVAssetTrack([&] {
        Facts facts;
        facts.trackID = trackID;
        facts.mediaType = mediaType;
        return facts;
      }()) {}

CMTimeRange AVMutableCompositionTrack::timeRange() const {
  if (segments_.empty()) return kCMTimeRangeZero;
  return CMTimeRangeFromTimeToTime(kCMTimeZero, segmentEnd(segments_.back()));
}

// Both comparisons are strict: a time on a segment's edge, or outside them all, changes nothing,
// so no zero-length segment arises and callers need not check first.
void AVMutableCompositionTrack::splitAt(CMTime time) {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const CMTimeRange target = segments_[i].timeMapping.target;
    if (CMTimeCompare(time, target.start) > 0 &&
        CMTimeCompare(time, CMTimeRangeGetEnd(target)) < 0) {
      auto [first, second] = cut(segments_[i], time);
      segments_[i] = first;
      segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
      return;
    }
  }
}

// Every refusal comes before the first change, so a false return leaves the track as it was. The
// pieces are also gathered before any edit, which lets a track be inserted into itself.
bool AVMutableCompositionTrack::insertTimeRange(CMTimeRange timeRange, const AVAssetTrack& track,
                                                CMTime startTime, std::string* error) {
  if (!timeRange.isValid() || timeRange.isEmpty() || !timeRange.start.isNumeric() ||
      !timeRange.duration.isNumeric()) {
    return refuseEdit(error, "the range to insert is empty or not valid");
  }
  if (!startTime.isNumeric() || startTime < kCMTimeZero) {
    return refuseEdit(error, "the insertion time is not valid");
  }
  if (track.mediaType() != mediaType()) {
    return refuseEdit(
        error, "a " + track.mediaType() + " track cannot go into a " + mediaType() + " track");
  }
  // The source's own segments clipped to the range, moved to start at startTime.
  std::vector<AVAssetTrackSegment> pieces;
  const CMTime rangeEnd = CMTimeRangeGetEnd(timeRange);
  for (AVAssetTrackSegment segment : track.segments()) {
    const CMTimeRange target = segment.timeMapping.target;
    // Segments that only touch the range are skipped, as clipping them would leave nothing.
    if (CMTimeCompare(CMTimeRangeGetEnd(target), timeRange.start) <= 0 ||
        CMTimeCompare(target.start, rangeEnd) >= 0) {
      continue;
    }
    // Each cut is made only when the edge lies strictly inside the segment, as cut() requires. The
    // second test reads the end of the already trimmed segment.
    if (CMTimeCompare(target.start, timeRange.start) < 0)
      segment = cut(segment, timeRange.start).second;
    if (CMTimeCompare(segmentEnd(segment), rangeEnd) > 0) segment = cut(segment, rangeEnd).first;
    // Source track time becomes this track's time: for 2 to 5 s inserted at 10 s, everything moves
    // by 8 s.
    shift(segment, CMTimeSubtract(startTime, timeRange.start));
    pieces.push_back(segment);
  }
  if (pieces.empty()) return refuseEdit(error, "the source track has no media in that range");

  const CMTime end = CMTimeRangeGetEnd(this->timeRange());
  if (CMTimeCompare(startTime, end) > 0) {
    // Past the current end: the time between is a gap.
    insertEmptyTimeRange(CMTimeRangeFromTimeToTime(end, startTime));
  }
  splitAt(startTime);
  const CMTime length = timeRange.duration;
  auto at = segments_.begin();
  while (at != segments_.end() && CMTimeCompare(at->timeMapping.target.start, startTime) < 0) ++at;
  // Later segments move before the insertion, which invalidates the iterators and would put the
  // new pieces among those to be moved.
  for (auto later = at; later != segments_.end(); ++later) shift(*later, length);
  segments_.insert(at, pieces.begin(), pieces.end());
  // Taken on the first insertion, and again while there is still no width, as when only gaps came
  // before.
  if (segments_.size() == pieces.size() || naturalSize_.width == 0) refreshFactsFromSegments();
  return true;
}

void AVMutableCompositionTrack::insertEmptyTimeRange(CMTimeRange timeRange) {
  if (!timeRange.isValid() || timeRange.isEmpty() || !timeRange.start.isNumeric()) return;
  const CMTime end = CMTimeRangeGetEnd(this->timeRange());
  CMTime start = timeRange.start;
  // A gap asked for beyond the end is appended at the end with its full duration: on a 4 s track,
  // 6 to 8 s becomes 4 to 6 s.
  if (CMTimeCompare(start, end) > 0) start = end;
  splitAt(start);
  auto at = segments_.begin();
  while (at != segments_.end() && CMTimeCompare(at->timeMapping.target.start, start) < 0) ++at;
  for (auto later = at; later != segments_.end(); ++later) shift(*later, timeRange.duration);
  AVAssetTrackSegment gap;
  gap.empty = true;
  gap.timeMapping.target = CMTimeRangeMake(start, timeRange.duration);
  gap.timeMapping.source = gap.timeMapping.target;
  segments_.insert(at, gap);
}

void AVMutableCompositionTrack::scaleTimeRange(CMTimeRange timeRange, CMTime duration) {
  if (!timeRange.isValid() || timeRange.isEmpty() || !duration.isNumeric() ||
      CMTimeCompare(duration, kCMTimeZero) <= 0 || segments_.empty()) {
    return;
  }
  const CMTimeRange whole = this->timeRange();
  const CMTimeRange range = CMTimeRangeGetIntersection(timeRange, whole);
  if (range.isEmpty()) return;
  const CMTime rangeEnd = CMTimeRangeGetEnd(range);
  splitAt(range.start);
  splitAt(rangeEnd);
  // The scaled range keeps timeRange's proportions: a part of the range the track does not
  // cover (past its end) does not count.
  const CMTimeRange scaled{
      range.start, CMTimeMapDurationFromRangeToRange(range.duration, timeRange,
                                                     CMTimeRangeMake(timeRange.start, duration))};
  // Negative when the range shrinks, which pulls the following segments earlier.
  const CMTime growth = CMTimeSubtract(scaled.duration, range.duration);
  for (auto& segment : segments_) {
    CMTimeRange& target = segment.timeMapping.target;
    if (CMTimeCompare(target.start, rangeEnd) >= 0) {
      shift(segment, growth);
    } else if (CMTimeCompare(target.start, range.start) >= 0) {
      // Both edges go through the same mapping, so neighbouring segments still meet. The source
      // range is left alone, and that is what changes the speed.
      const CMTime newStart = CMTimeMapTimeFromRangeToRange(target.start, range, scaled);
      const CMTime newEnd = CMTimeMapTimeFromRangeToRange(CMTimeRangeGetEnd(target), range, scaled);
      target = CMTimeRangeFromTimeToTime(newStart, newEnd);
      if (segment.empty) segment.timeMapping.source = target;
    }
  }
}

void AVMutableCompositionTrack::removeTimeRange(CMTimeRange timeRange) {
  if (!timeRange.isValid() || timeRange.isEmpty()) return;
  const CMTimeRange range = CMTimeRangeGetIntersection(timeRange, this->timeRange());
  if (range.isEmpty()) return;
  const CMTime rangeEnd = CMTimeRangeGetEnd(range);
  splitAt(range.start);
  splitAt(rangeEnd);
  std::vector<AVAssetTrackSegment> kept;
  for (auto& segment : segments_) {
    const CMTime start = segment.timeMapping.target.start;
    // After the two splits a segment starting inside the range also ends inside it, so testing the
    // start is enough to drop it whole.
    if (CMTimeCompare(start, range.start) >= 0 && CMTimeCompare(start, rangeEnd) < 0) continue;
    if (CMTimeCompare(start, rangeEnd) >= 0) {
      shift(segment, CMTimeSubtract(kCMTimeZero, range.duration));
    }
    kept.push_back(segment);
  }
  segments_ = std::move(kept);
}

void AVMutableCompositionTrack::refreshFactsFromSegments() {
  for (const auto& segment : segments_) {
    // Gaps carry no media facts. If no segment has a source, the earlier values stay.
    if (segment.empty || !segment.sourceTrack) continue;
    naturalSize_ = segment.sourceTrack->naturalSize();
    nominalFrameRate_ = segment.sourceTrack->nominalFrameRate();
    formats_ = segment.sourceTrack->formatDescriptions();
    return;
  }
}

std::shared_ptr<AVMutableComposition> AVMutableComposition::composition() {
  return std::make_shared<AVMutableComposition>();
}

AVMutableCompositionTrackPtr AVMutableComposition::addMutableTrackWithMediaType(
    const std::string& mediaType, CMPersistentTrackID preferredTrackID) {
  if (mediaType != AVMediaTypeVideo && mediaType != AVMediaTypeAudio) return nullptr;
  auto taken = [&](CMPersistentTrackID id) {
    return std::any_of(tracks_.begin(), tracks_.end(),
                       [&](const auto& track) { return track->trackID() == id; });
  };
  CMPersistentTrackID id = preferredTrackID;
  // The search restarts at 1, so numbers freed by removed tracks are used again. With 1 and 3
  // taken, asking for 3 gives 2.
  if (id <= kCMPersistentTrackID_Invalid || taken(id)) {
    id = 1;
    while (taken(id)) ++id;
  }
  auto track = std::make_shared<AVMutableCompositionTrack>(id, mediaType);
  tracks_.push_back(track);
  return track;
}

void AVMutableComposition::removeTrack(const AVAssetTrackPtr& track) {
  // Matches by pointer identity, so a track that is not in this composition removes nothing.
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                               [&](const auto& candidate) { return candidate == track; }),
                tracks_.end());
}

std::vector<AVAssetTrackPtr> AVMutableComposition::tracks() const {
  return {tracks_.begin(), tracks_.end()};
}

CMTime AVMutableComposition::duration() const {
  // Starting from zero makes a composition without tracks last zero rather than an invalid time.
  CMTime longest = kCMTimeZero;
  for (const auto& track : tracks_) {
    longest = CMTimeMaximum(longest, CMTimeRangeGetEnd(track->timeRange()));
  }
  return longest;
}

std::optional<AVSourceTime> AVSourceTimeForTrackTime(
    const std::vector<AVAssetTrackSegment>& segments, CMTime time) {
  for (const auto& segment : segments) {
    // The range includes its start but not its end, so a time on a cut belongs to the later
    // segment. With target 0 to 2 s and source 5 to 6 s, 1.5 s maps to 5.75 s.
    if (!CMTimeRangeContainsTime(segment.timeMapping.target, time)) continue;
    if (segment.empty) return std::nullopt;
    return AVSourceTime{segment, CMTimeMapTimeFromRangeToRange(time, segment.timeMapping.target,
                                                               segment.timeMapping.source)};
  }
  return std::nullopt;
}
