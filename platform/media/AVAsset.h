#pragma once
// Timed media: an asset is a set of tracks, each of one media type with its time range,
// natural size, preferred transform, nominal frame rate and format. `AVURLAsset` reads a local
// movie file (MP4/MOV family, Matroska/WebM) through libavformat; `AVMutableComposition`
// (AVComposition.h) is an asset built from ranges of other assets' tracks.
//
// Every track describes itself as segments, each mapping a range of a file track's media time
// (`timeMapping.source`) onto the track's own time line (`timeMapping.target`); the frame
// driver, the generator and the readers follow the segments, so a composition plays and
// exports exactly like a file.
//
// Facts are loaded once, on first use from any thread or ahead of time with
// loadValuesAsynchronouslyForKeys, which answers on the main queue. A file that cannot be
// read gives an asset with no tracks, duration zero, isReadable() false and the reason in
// loadError(); nothing throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/CMTime.h"

using CMPersistentTrackID = std::int32_t;
inline constexpr CMPersistentTrackID kCMPersistentTrackID_Invalid = 0;

// Media types are strings, as on the platform (FFmpeg takes the type's own name for its enum).

inline const std::string AVMediaTypeVideo = "vide";
inline const std::string AVMediaTypeAudio = "soun";

// The audio format of a track as the platform describes it; only the fields callers read.
struct AudioStreamBasicDescription {
  double mSampleRate = 0;
  std::uint32_t mChannelsPerFrame = 0;
  std::uint32_t mBitsPerChannel = 0;  // 0 for compressed formats
};

struct CMFormatDescription {
  std::string mediaType;
  std::string codecName;                             // "h264", "aac", ...
  std::optional<AudioStreamBasicDescription> audio;  // audio tracks only
};

struct CMTimeMapping {
  CMTimeRange source;
  CMTimeRange target;
};

class AVAssetTrack;

// One piece of a track's time line. An empty segment (a gap) has no source.
struct AVAssetTrackSegment {
  CMTimeMapping timeMapping;
  bool empty = false;
  std::string sourceURL;  // the file path of the source track
  CMPersistentTrackID sourceTrackID = kCMPersistentTrackID_Invalid;
  std::shared_ptr<const AVAssetTrack> sourceTrack;  // the file track itself, for its format
};

class AVAsset;

class AVAssetTrack : public std::enable_shared_from_this<AVAssetTrack> {
 public:
  virtual ~AVAssetTrack() = default;

  CMPersistentTrackID trackID() const { return trackID_; }
  const std::string& mediaType() const { return mediaType_; }
  bool hasMediaType(const std::string& type) const { return mediaType_ == type; }
  // Where the track's media sits on its asset's time line.
  virtual CMTimeRange timeRange() const { return timeRange_; }
  // Stored frame size in pixels (zero for audio).
  CGSize naturalSize() const { return naturalSize_; }
  // How to show the frames upright: a, b, c, d, tx, ty of the file's display matrix.
  virtual CGAffineTransform preferredTransform() const { return preferredTransform_; }
  // Average frames per second over the track (frames / duration), not a guessed base rate:
  // a phone's variable-rate clip must not pass for a high-speed one. 0 for audio.
  float nominalFrameRate() const { return nominalFrameRate_; }
  const std::vector<CMFormatDescription>& formatDescriptions() const { return formats_; }
  // Audio tracks: channels and sample rate of the first format; 0 otherwise.
  int channelCount() const;
  double sampleRate() const;
  virtual std::vector<AVAssetTrackSegment> segments() const;

  // The file behind a file track, empty for composition tracks.
  const std::string& sourceURL() const { return sourceURL_; }

  // Filled in by the asset that owns the track.
  struct Facts {
    CMPersistentTrackID trackID = kCMPersistentTrackID_Invalid;
    std::string mediaType;
    CMTimeRange timeRange = kCMTimeRangeZero;
    CGSize naturalSize = CGSizeZero;
    CGAffineTransform preferredTransform = CGAffineTransformIdentity;
    float nominalFrameRate = 0;
    std::vector<CMFormatDescription> formats;
    std::string sourceURL;
  };
  explicit AVAssetTrack(Facts facts);

 protected:
  CMPersistentTrackID trackID_;
  std::string mediaType_;
  CMTimeRange timeRange_;
  CGSize naturalSize_;
  CGAffineTransform preferredTransform_;
  float nominalFrameRate_;
  std::vector<CMFormatDescription> formats_;
  std::string sourceURL_;
};

using AVAssetTrackPtr = std::shared_ptr<AVAssetTrack>;

enum AVKeyValueStatus : int {
  AVKeyValueStatusUnknown = 0,
  AVKeyValueStatusLoading = 1,
  AVKeyValueStatusLoaded = 2,
  AVKeyValueStatusFailed = 3,
  AVKeyValueStatusCancelled = 4,
};

class AVAsset : public std::enable_shared_from_this<AVAsset> {
 public:
  virtual ~AVAsset() = default;

  virtual std::vector<AVAssetTrackPtr> tracks() const = 0;
  std::vector<AVAssetTrackPtr> tracksWithMediaType(const std::string& type) const;
  AVAssetTrackPtr trackWithTrackID(CMPersistentTrackID trackID) const;
  // The end of the longest track (for a file, the container's duration when it says more).
  virtual CMTime duration() const = 0;
  virtual bool isReadable() const { return true; }
  bool isPlayable() const { return isReadable(); }
  // Why the asset could not be read; empty when it could.
  virtual std::string loadError() const { return {}; }

  // Loads the facts on the global background queue and calls `handler` on the main queue
  // (at once on the main queue when they are loaded already). Keys are accepted for the
  // platform's sake; all facts load together.
  void loadValuesAsynchronouslyForKeys(const std::vector<std::string>& keys,
                                       std::function<void()> handler);
  // Loaded or failed (with the reason in `error`), or unknown before any load.
  virtual AVKeyValueStatus statusOfValueForKey(const std::string& key, std::string* error) const;

 protected:
  // Makes the facts available; called from any thread, at most one load runs.
  virtual void ensureLoaded() const {}
  virtual bool isLoaded() const { return true; }
};

using AVAssetPtr = std::shared_ptr<AVAsset>;

class AVURLAsset : public AVAsset {
 public:
  // `url` is a local path or a "file://" URL. Any other scheme (network, data, pipes...) gives
  // an unreadable asset at once: nothing is opened. Only regular files in the MP4/MOV family
  // or Matroska/WebM are read; playlists and other containers are refused.
  static std::shared_ptr<AVURLAsset> URLAssetWithURL(const std::string& url);
  explicit AVURLAsset(const std::string& url);
  ~AVURLAsset() override;

  // The path of the file (the URL without its "file://").
  const std::string& URL() const { return path_; }

  std::vector<AVAssetTrackPtr> tracks() const override;
  CMTime duration() const override;
  bool isReadable() const override;
  std::string loadError() const override;
  AVKeyValueStatus statusOfValueForKey(const std::string& key, std::string* error) const override;

 protected:
  void ensureLoaded() const override;
  bool isLoaded() const override;

 private:
  std::string path_;
  std::string urlError_;         // set at construction for refused URLs
  mutable std::mutex loadLock_;  // guards the fields below
  mutable bool loaded_ = false;
  mutable std::string loadError_;
  mutable std::vector<AVAssetTrackPtr> tracks_;
  mutable CMTime duration_ = kCMTimeZero;
};
