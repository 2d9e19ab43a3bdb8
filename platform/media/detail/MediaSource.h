#pragma once
// An open movie file for the readers: libavformat over a descriptor we opened ourselves, so
// only a regular local file is ever read. The demuxer gets no way to open anything else (no
// protocols, no nested files: external references and playlists are refused), and only the
// MP4/MOV family and Matroska/WebM are accepted. Only platform/media includes this.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/AVAsset.h"
#include "platform/media/CMTime.h"
#include "platform/media/detail/FFmpegHandles.h"

namespace media::detail {

// The local path a URL names: a plain path, or a "file://" URL (its "localhost" host allowed,
// percent-escapes decoded). Empty, with the reason in `why`, for any other scheme.
std::string localPathFromURL(const std::string& url, std::string* why);

class MediaSource {
 public:
  // Null with the reason (naming the file) in `why`. `probeStreams` lets libavformat decode a
  // little of each stream when the header leaves facts out (after the frame sizes are checked).
  static std::unique_ptr<MediaSource> open(const std::string& path, bool probeStreams,
                                           std::string* why);
  ~MediaSource();
  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;

  AVFormatContext* format() const { return format_; }
  const std::string& path() const { return path_; }
  std::int64_t fileSize() const { return fileSize_; }
  // The stream behind a track ID; -1 when there is none.
  int streamIndexForTrackID(CMPersistentTrackID trackID) const;

 private:
  MediaSource() = default;
  std::string path_;
  int fd_ = -1;
  std::int64_t fileSize_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

// The container's track ID of a stream (the MP4 track_ID, the Matroska track number), or the
// stream's position + 1 when the file gives none or repeats one.
CMPersistentTrackID trackIDOfStream(const AVFormatContext* format, int streamIndex);

// Stream ticks to media time: exact when the time base is 1/n (as in MP4 and Matroska), else
// rounded to the nearest 1/90000 s.
CMTime timeFromTicks(std::int64_t ticks, AVRational timeBase);
// Media time to stream ticks, rounded down (for seeking: at or before the time).
std::int64_t ticksFromTime(CMTime time, AVRational timeBase);

// An FFmpeg error as text.
std::string errorText(int code);

}  // namespace media::detail
