/*
 * Turns a local movie file into track descriptions, lazily and once per asset. The constructor
 * only resolves the path; the first getter, or the background load, runs ensureLoaded, which opens
 * the file, turns each usable audio or video stream into a Facts record and wraps it in an
 * AVAssetTrack. A failure is kept as text, leaving the track list empty and the duration zero. The
 * loaded fields share one mutex, and the getters return copies taken under it. The base class
 * lookups work on whatever tracks() returns.
 */
#include "platform/media/AVAsset.h"

extern "C" {
#include <libavutil/display.h>
}

#include "platform/foundation/Dispatch.h"
#include "platform/media/detail/MediaSource.h"

using media::detail::MediaSource;

AVAssetTrack::AVAssetTrack(Facts facts)
    : trackID_(facts.trackID),
      mediaType_(std::move(facts.mediaType)),
      timeRange_(facts.timeRange),
      naturalSize_(facts.naturalSize),
      preferredTransform_(facts.preferredTransform),
      nominalFrameRate_(facts.nominalFrameRate),
      formats_(std::move(facts.formats)),
      sourceURL_(std::move(facts.sourceURL)) {}

int AVAssetTrack::channelCount() const {
  for (const auto& format : formats_) {
    if (format.audio) return static_cast<int>(format.audio->mChannelsPerFrame);
  }
  return 0;
}

double AVAssetTrack::sampleRate() const {
  for (const auto& format : formats_) {
    if (format.audio) return format.audio->mSampleRate;
  }
  return 0;
}

// A file track is one segment whose source and target ranges are equal, so media time and track
// time coincide. A track without a file path or with an empty range has no segments.
std::vector<AVAssetTrackSegment> AVAssetTrack::segments() const {
  const CMTimeRange range = timeRange();
  if (sourceURL_.empty() || range.isEmpty()) return {};
  AVAssetTrackSegment segment;
  segment.timeMapping = {range, range};
  segment.sourceURL = sourceURL_;
  segment.sourceTrackID = trackID_;
  // This needs the track to be owned by a shared_ptr, as ensureLoaded arranges with make_shared;
  // the segment then keeps its track alive.
  segment.sourceTrack = shared_from_this();
  return {segment};
}

std::vector<AVAssetTrackPtr> AVAsset::tracksWithMediaType(const std::string& type) const {
  std::vector<AVAssetTrackPtr> found;
  for (const auto& track : tracks()) {
    if (track->mediaType() == type) found.push_back(track);
  }
  return found;
}

AVAssetTrackPtr AVAsset::trackWithTrackID(CMPersistentTrackID trackID) const {
  for (const auto& track : tracks()) {
    if (track->trackID() == trackID) return track;
  }
  return nullptr;
}

void AVAsset::loadValuesAsynchronouslyForKeys(const std::vector<std::string>&,
                                              std::function<void()> handler) {
  if (isLoaded()) {
    DispatchQueue::main().async(std::move(handler));
    return;
  }
  // The captured pointer keeps the asset alive until the background load is over, even if the
  // caller drops it meanwhile.
  std::shared_ptr<const AVAsset> self = shared_from_this();
  DispatchQueue::global().async([self, handler = std::move(handler)]() mutable {
    self->ensureLoaded();
    DispatchQueue::main().async(std::move(handler));
  });
}

AVKeyValueStatus AVAsset::statusOfValueForKey(const std::string&, std::string* error) const {
  return AVKeyValueStatusLoaded;
}

namespace {

CGAffineTransform transformOfStream(const AVStream* stream) {
  std::size_t size = 0;
  const auto* matrix = reinterpret_cast<const std::int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  // All nine entries must be present before they are indexed. Entries 2, 5 and 8 (u, v, w) have no
  // place in an affine transform and are skipped. A quarter turn stored as a = 0, b = 65536, c =
  // -65536, d = 0, tx = 1080 * 65536 becomes {0, 1, -1, 0, 1080, 0}.
  if (!matrix || size < 9 * sizeof(std::int32_t)) return CGAffineTransformIdentity;
  // The display matrix is the movie header's: a, b, u / c, d, v / tx, ty, w, with a..ty in
  // 16.16 fixed point, acting on row vectors exactly as the platform's affine transform does.
  const double unit = 65536.0;
  return CGAffineTransform{matrix[0] / unit, matrix[1] / unit, matrix[3] / unit,
                           matrix[4] / unit, matrix[6] / unit, matrix[7] / unit};
}

float frameRateOfStream(const AVStream* stream, CMTime duration) {
  // The average over the whole track: a phone's variable-rate clip has a guessed base rate
  // (r_frame_rate) far above what it really records.
  if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
    return static_cast<float>(av_q2d(stream->avg_frame_rate));
  }
  // Without a stored average, the frame count gives one: 300 frames over 10 seconds is 30. The
  // base rate is the last resort, and 0 means unknown.
  const double seconds = CMTimeGetSeconds(duration);
  if (stream->nb_frames > 0 && seconds > 0) return static_cast<float>(stream->nb_frames / seconds);
  if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0) {
    return static_cast<float>(av_q2d(stream->r_frame_rate));
  }
  return 0;
}

}  // namespace

std::shared_ptr<AVURLAsset> AVURLAsset::URLAssetWithURL(const std::string& url) {
  return std::make_shared<AVURLAsset>(url);
}

AVURLAsset::AVURLAsset(const std::string& url) {
  path_ = media::detail::localPathFromURL(url, &urlError_);
}

AVURLAsset::~AVURLAsset() = default;

bool AVURLAsset::isLoaded() const {
  std::lock_guard<std::mutex> hold(loadLock_);
  return loaded_;
}

// The lock is held for the whole load, so a second caller waits and then finds loaded_ set. Code
// called from here must not use this asset's locking getters, because the mutex is not recursive.
void AVURLAsset::ensureLoaded() const {
  std::lock_guard<std::mutex> hold(loadLock_);
  if (loaded_) return;
  // Set before the attempt, so a failed open is remembered and not tried again.
  loaded_ = true;
  if (!urlError_.empty()) {
    loadError_ = urlError_;
    return;
  }
  std::string why;
  std::unique_ptr<MediaSource> source = MediaSource::open(path_, true, &why);
  if (!source) {
    loadError_ = why;
    return;
  }
  const AVFormatContext* format = source->format();
  CMTime containerDuration = kCMTimeZero;
  // The container counts in AV_TIME_BASE units, microseconds: 12500000 is 12.5 seconds.
  if (format->duration > 0) containerDuration = CMTimeMake(format->duration, AV_TIME_BASE);
  CMTime longest = kCMTimeZero;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    AVAssetTrack::Facts facts;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
      // A cover picture stored as a video stream is not a track of the movie.
      if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      facts.mediaType = AVMediaTypeVideo;
    } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
      facts.mediaType = AVMediaTypeAudio;
    } else {
      continue;
    }
    facts.trackID = media::detail::trackIDOfStream(format, static_cast<int>(i));
    CMTime duration = media::detail::timeFromTicks(stream->duration, stream->time_base);
    // A stream that doesn't state a positive duration of its own takes the container's; the frame
    // rate below is then worked out from that too.
    if (!duration.isNumeric() || duration.value <= 0) duration = containerDuration;
    CMTime start = kCMTimeZero;
    // A missing or negative start time leaves the track starting at zero.
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0) {
      start = media::detail::timeFromTicks(stream->start_time, stream->time_base);
    }
    facts.timeRange = CMTimeRangeMake(start, duration);
    facts.sourceURL = path_;
    CMFormatDescription description;
    description.mediaType = facts.mediaType;
    description.codecName = avcodec_get_name(parameters->codec_id);
    if (facts.mediaType == AVMediaTypeVideo) {
      facts.naturalSize = CGSizeMake(parameters->width, parameters->height);
      facts.preferredTransform = transformOfStream(stream);
      facts.nominalFrameRate = frameRateOfStream(stream, duration);
    } else {
      AudioStreamBasicDescription audio;
      audio.mSampleRate = parameters->sample_rate;
      // Clamped before the cast, since a negative count would turn into a huge unsigned one.
      audio.mChannelsPerFrame =
          static_cast<std::uint32_t>(std::max(0, parameters->ch_layout.nb_channels));
      audio.mBitsPerChannel =
          static_cast<std::uint32_t>(std::max(0, parameters->bits_per_raw_sample));
      description.audio = audio;
    }
    facts.formats.push_back(description);
    // Ends are compared, not lengths: a track starting at 0.5 s and lasting 10 s makes the asset
    // at least 10.5 s long.
    longest = CMTimeMaximum(longest, CMTimeRangeGetEnd(facts.timeRange));
    tracks_.push_back(std::make_shared<AVAssetTrack>(std::move(facts)));
  }
  duration_ = tracks_.empty() ? containerDuration : longest;
}

std::vector<AVAssetTrackPtr> AVURLAsset::tracks() const {
  // The load has to finish before the lock is taken here, as it takes the same mutex itself; the
  // other getters keep this order too.
  ensureLoaded();
  std::lock_guard<std::mutex> hold(loadLock_);
  return tracks_;
}

CMTime AVURLAsset::duration() const {
  ensureLoaded();
  std::lock_guard<std::mutex> hold(loadLock_);
  return duration_;
}

bool AVURLAsset::isReadable() const {
  ensureLoaded();
  std::lock_guard<std::mutex> hold(loadLock_);
  return loadError_.empty();
}

std::string AVURLAsset::loadError() const {
  ensureLoaded();
  std::lock_guard<std::mutex> hold(loadLock_);
  return loadError_;
}

// Asking for the status never starts a load. While one runs on another thread this call waits for
// the lock, so the answer is unknown, loaded or failed, not loading.
AVKeyValueStatus AVURLAsset::statusOfValueForKey(const std::string&, std::string* error) const {
  std::lock_guard<std::mutex> hold(loadLock_);
  if (!loaded_) return AVKeyValueStatusUnknown;
  if (!loadError_.empty()) {
    if (error) *error = loadError_;
    return AVKeyValueStatusFailed;
  }
  return AVKeyValueStatusLoaded;
}
