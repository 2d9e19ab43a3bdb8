#pragma once
// The reading half of the frame driver, one pair of stages per video track of the asset: the
// demux stage reads each segment's packets from its source file, the decode stage turns them
// into '420v' frames stamped with the track's (composition) time. Each runs on a thread the
// driver owns; a BoundedQueue sits between them and after the decoder. A stage that fails
// keeps its reason and closes its output, so the next stage ends too and reports it.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/AVAsset.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/media/CVPixelBufferPool.h"
#include "platform/media/detail/BoundedQueue.h"
#include "platform/media/detail/FFmpegHandles.h"
#include "platform/media/detail/MediaSource.h"

namespace media::detail {

// Open sources, decoders and frame pools kept from one run of the driver to the next of the
// same user, so that asking for frame after frame (thumbnails, scrubbing) neither parses the
// file nor sets up a decoder each time: a new decoder zeroes megabytes of tables per frame
// size. Each item is taken by one stage at a time and given back when it is done with it.
class SourceCache {
 public:
  std::unique_ptr<MediaSource> takeSource(const std::string& path);
  void giveSource(std::unique_ptr<MediaSource> source);
  CodecContextPtr takeDecoder(const std::string& key);
  void giveDecoder(const std::string& key, CodecContextPtr decoder);
  std::shared_ptr<CVPixelBufferPool> pool(int width, int height);
  // The compositor's output frames of a render size, kept apart from the decoders' frames so
  // that neither side's idle frames push out the other's. A run after another (a seek) then
  // draws into frames whose memory is already there.
  std::shared_ptr<CVPixelBufferPool> renderPool(int width, int height);
  // Decoders for this cache decode on one thread (see VideoFrameDriverMakeCache).
  bool singleFrames = false;
  // Otherwise frames up to 1080p on at most this many (0: as many as libavcodec picks).
  int decodeThreads = 0;

 private:
  std::mutex lock_;  // guards everything below
  std::vector<std::unique_ptr<MediaSource>> sources_;
  std::vector<std::pair<std::string, CodecContextPtr>> decoders_;
  std::shared_ptr<CVPixelBufferPool> poolOfSize(
      std::vector<std::shared_ptr<CVPixelBufferPool>>& pools, std::size_t kept, int width,
      int height);

  std::vector<std::shared_ptr<CVPixelBufferPool>> pools_;
  std::vector<std::shared_ptr<CVPixelBufferPool>> renderPools_;
};

// A segment and the part of it the run needs (`target` on the track's time line, `source` the
// same stretch of the source's media time).
struct SegmentWork {
  AVAssetTrackSegment segment;
  CMTimeRange target;
  CMTimeRange source;
};

// The segments of a track that cover `range`, clipped to it; gaps are left out.
std::vector<SegmentWork> segmentWorkForRange(const std::vector<AVAssetTrackSegment>& segments,
                                             CMTimeRange range);

struct CodecParametersFree {
  void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using CodecParametersPtr = std::shared_ptr<AVCodecParameters>;

// What flows from demuxer to decoder: a segment's start (with its stream's codec and time
// base), its packets, its end.
struct DemuxedItem {
  enum class Kind { SegmentStart, Packet, SegmentEnd } kind = Kind::Packet;
  std::size_t segmentIndex = 0;
  CodecParametersPtr codec;
  AVRational timeBase{0, 1};
  std::string sourceName;
  CMPersistentTrackID sourceTrackID = kCMPersistentTrackID_Invalid;
  std::shared_ptr<AVPacket> packet;
};

// A decoded frame on the track's time line, shown from `time` until the next frame or
// `validUntil` (the end of its segment), whichever comes first.
struct DecodedFrame {
  CMTime time;
  CMTime validUntil;
  CVPixelBufferRef buffer;
};

// A stage's held failure, set once.
class StageError {
 public:
  void set(const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock_);
    if (reason_.empty()) reason_ = reason;
  }
  std::string get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reason_;
  }

 private:
  mutable std::mutex lock_;  // guards reason_
  std::string reason_;
};

class VideoDemuxStage {
 public:
  // `cache` may be null: every segment then opens its source afresh.
  VideoDemuxStage(std::vector<SegmentWork> work, BoundedQueue<DemuxedItem>& output,
                  const std::atomic<bool>& cancelled, std::shared_ptr<SourceCache> cache);
  void run();
  std::string error() const { return error_.get(); }

 private:
  bool readSegment(std::size_t index);
  std::vector<SegmentWork> work_;
  BoundedQueue<DemuxedItem>& output_;
  const std::atomic<bool>& cancelled_;
  std::shared_ptr<SourceCache> cache_;
  StageError error_;
};

class VideoDecodeStage {
 public:
  // libavcodec picks the decoding threads: a frame far from its key frame decodes on all
  // cores, and a segment's end drains what frame threads hold back.
  VideoDecodeStage(std::vector<SegmentWork> work, BoundedQueue<DemuxedItem>& input,
                   const VideoDemuxStage& demuxer, BoundedQueue<DecodedFrame>& output,
                   const std::atomic<bool>& cancelled, std::shared_ptr<SourceCache> cache);
  ~VideoDecodeStage();
  void run();
  std::string error() const { return error_.get(); }

 private:
  struct Decoder;
  bool startSegment(const DemuxedItem& item);
  bool drain(bool flush);
  bool take(AVFrame* frame);
  bool emit(AVFrame* frame, CMTime time);
  std::vector<SegmentWork> work_;
  BoundedQueue<DemuxedItem>& input_;
  const VideoDemuxStage& demuxer_;
  BoundedQueue<DecodedFrame>& output_;
  const std::atomic<bool>& cancelled_;
  std::shared_ptr<SourceCache> cache_;
  std::unique_ptr<Decoder> decoder_;
  StageError error_;
};

}  // namespace media::detail
