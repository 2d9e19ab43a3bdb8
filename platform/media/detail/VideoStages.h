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
#include "platform/media/detail/BoundedQueue.h"
#include "platform/media/detail/FFmpegHandles.h"

namespace media::detail {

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
  VideoDemuxStage(std::vector<SegmentWork> work, BoundedQueue<DemuxedItem>& output,
                  const std::atomic<bool>& cancelled);
  void run();
  std::string error() const { return error_.get(); }

 private:
  bool readSegment(std::size_t index);
  std::vector<SegmentWork> work_;
  BoundedQueue<DemuxedItem>& output_;
  const std::atomic<bool>& cancelled_;
  StageError error_;
};

class VideoDecodeStage {
 public:
  // `lowLatency`: one decoding thread, so a single frame comes out as soon as it is decoded
  // (frame threads hold frames back); otherwise libavcodec picks the threads.
  VideoDecodeStage(std::vector<SegmentWork> work, BoundedQueue<DemuxedItem>& input,
                   const VideoDemuxStage& demuxer, BoundedQueue<DecodedFrame>& output,
                   const std::atomic<bool>& cancelled, bool lowLatency);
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
  bool lowLatency_;
  std::unique_ptr<Decoder> decoder_;
  StageError error_;
};

}  // namespace media::detail
