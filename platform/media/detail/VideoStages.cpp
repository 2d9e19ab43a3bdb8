/*
 * Turns the stretch of a video track that a run needs into NV12 frames stamped with the track's
 * own time. The segments are first clipped to the requested range, each with its matching stretch
 * of source media. The demux stage seeks in each segment's file and queues a start item, packets
 * and an end item; the decode stage pops these in order, decodes, picks the frames that fall in
 * the stretch and queues them converted. Both stages get their own copy of the work list and find
 * an entry by the item's segment index, so the two lists must be equal. Errors travel downstream:
 * a stage records its reason before closing its output, and the decoder takes over the demuxer's
 * reason once its input ends.
 */
#include "platform/media/detail/VideoStages.h"

#include <algorithm>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/AVComposition.h"
#include "platform/media/CVPixelBufferPool.h"
#include "platform/media/detail/MediaSource.h"

namespace media::detail {

// Works out the source stretch by mapping both ends of the clipped target through the segment's
// whole time mapping, so a change of speed is kept. For example, a segment that shows source 2 to
// 4 s at 10 to 14 s, asked for 12 to 20 s, gives target 12 to 14 s and source 3 to 4 s.
std::vector<SegmentWork> segmentWorkForRange(const std::vector<AVAssetTrackSegment>& segments,
                                             CMTimeRange range) {
  std::vector<SegmentWork> work;
  for (const auto& segment : segments) {
    if (segment.empty || segment.sourceURL.empty()) continue;
    const CMTimeRange target = CMTimeRangeGetIntersection(segment.timeMapping.target, range);
    if (target.isEmpty()) continue;
    const CMTimeRange& from = segment.timeMapping.target;
    const CMTimeRange& to = segment.timeMapping.source;
    const CMTime sourceStart = CMTimeMapTimeFromRangeToRange(target.start, from, to);
    const CMTime sourceEnd = CMTimeMapTimeFromRangeToRange(CMTimeRangeGetEnd(target), from, to);
    work.push_back({segment, target, CMTimeRangeFromTimeToTime(sourceStart, sourceEnd)});
  }
  return work;
}

// ---------------------------------------------------------------------------------------------
// Cache

// Items kept beyond these are dropped: a generator walks one file, a player a few.
constexpr std::size_t kCachedSources = 4;
constexpr std::size_t kCachedDecoders = 4;
constexpr std::size_t kCachedPools = 4;
// Output frames are of one render size at a time, rarely two (a player's item changed).
constexpr std::size_t kCachedRenderPools = 2;

// Hands over ownership: the entry leaves the list, so two stages cannot read through one source at
// once. Returns null when no source for the path is held, and the caller then opens its own.
std::unique_ptr<MediaSource> SourceCache::takeSource(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto at = sources_.begin(); at != sources_.end(); ++at) {
    if ((*at)->path() == path) {
      std::unique_ptr<MediaSource> source = std::move(*at);
      sources_.erase(at);
      return source;
    }
  }
  return nullptr;
}

// Taking removes an entry and giving appends it, so the front is the source given back longest
// ago, and that one is dropped when the list is full. Two entries may share a path, for instance
// when two tracks read one file at the same time; a take gets the first of them.
void SourceCache::giveSource(std::unique_ptr<MediaSource> source) {
  if (!source) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (sources_.size() >= kCachedSources) sources_.erase(sources_.begin());
  sources_.push_back(std::move(source));
}

// The key names a source and a track, as startSegment builds it. The decoder comes back in
// whatever state its last user left it, so the taker has to flush it before sending packets.
CodecContextPtr SourceCache::takeDecoder(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto at = decoders_.begin(); at != decoders_.end(); ++at) {
    if (at->first == key) {
      CodecContextPtr decoder = std::move(at->second);
      decoders_.erase(at);
      return decoder;
    }
  }
  return nullptr;
}

void SourceCache::giveDecoder(const std::string& key, CodecContextPtr decoder) {
  if (!decoder) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (decoders_.size() >= kCachedDecoders) decoders_.erase(decoders_.begin());
  decoders_.emplace_back(key, std::move(decoder));
}

// Pools are shared rather than taken: the entry stays listed while callers hold it too. A lookup
// does not reorder the list, so a full list drops the pool created first; whoever still holds that
// pool keeps it alive. Sizes round down to even and negative ones become 0, so 853 by 481 finds
// the pool of 852 by 480.
std::shared_ptr<CVPixelBufferPool> SourceCache::poolOfSize(
    std::vector<std::shared_ptr<CVPixelBufferPool>>& pools, std::size_t kept, int width,
    int height) {
  // A pool's sides are even: look it up by the sides it would have.
  width = std::max(0, width) / 2 * 2;
  height = std::max(0, height) / 2 * 2;
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& pool : pools) {
    if (pool->width() == width && pool->height() == height) return pool;
  }
  if (pools.size() >= kept) pools.erase(pools.begin());
  pools.push_back(std::make_shared<CVPixelBufferPool>(width, height));
  return pools.back();
}

std::shared_ptr<CVPixelBufferPool> SourceCache::pool(int width, int height) {
  return poolOfSize(pools_, kCachedPools, width, height);
}

std::shared_ptr<CVPixelBufferPool> SourceCache::renderPool(int width, int height) {
  return poolOfSize(renderPools_, kCachedRenderPools, width, height);
}

// ---------------------------------------------------------------------------------------------
// Demux

VideoDemuxStage::VideoDemuxStage(std::vector<SegmentWork> work, BoundedQueue<DemuxedItem>& output,
                                 const std::atomic<bool>& cancelled,
                                 std::shared_ptr<SourceCache> cache)
    : work_(std::move(work)), output_(output), cancelled_(cancelled), cache_(std::move(cache)) {}

// Reads the segments in order and stops at the first one that fails, is cancelled or finds the
// queue refusing items.
void VideoDemuxStage::run() {
  for (std::size_t i = 0; i < work_.size() && !cancelled_; ++i) {
    if (!readSegment(i)) break;
  }
  // Closed on every way out, after any error has been set: the decoder looks at error() once its
  // pop fails, and would take a failed read for a complete one if the order were reversed.
  output_.close();
}

// Returns true once the segment's end item is queued. False means a recorded error, a cancelled
// run or a refused push; the last two leave the error empty, since stopping early is no failure of
// the file.
bool VideoDemuxStage::readSegment(std::size_t index) {
  const SegmentWork& work = work_[index];
  std::string why;
  // Without a cache each segment opens its source afresh: an open without probing costs a
  // header parse only.
  std::unique_ptr<MediaSource> source =
      cache_ ? cache_->takeSource(work.segment.sourceURL) : nullptr;
  if (!source) source = MediaSource::open(work.segment.sourceURL, false, &why);
  if (!source) {
    error_.set(why);
    return false;
  }
  // Given back for the next run unless the source failed: every segment seeks before reading,
  // so where a stopped run left it does not matter.
  struct GiveBack {
    // Declared after `source`, so its destructor runs first and can still move the source out. It
    // covers each return below, including those for cancelled runs.
    std::shared_ptr<SourceCache> cache;
    std::unique_ptr<MediaSource>& source;
    const StageError& error;
    ~GiveBack() {
      if (cache && error.get().empty()) cache->giveSource(std::move(source));
    }
  } giveBack{cache_, source, error_};
  const std::string& name = source->path();
  const int streamIndex = source->streamIndexForTrackID(work.segment.sourceTrackID);
  if (streamIndex < 0) {
    error_.set(name + " has no track " + std::to_string(work.segment.sourceTrackID));
    return false;
  }
  AVFormatContext* format = source->format();
  // Set for all streams each time, because a source from the cache may still carry the choice made
  // for another track. Discarding lets the demuxer skip packets nobody here wants.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard =
        static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  AVStream* stream = format->streams[streamIndex];
  const AVRational timeBase = stream->time_base;

  DemuxedItem start;
  start.kind = DemuxedItem::Kind::SegmentStart;
  start.segmentIndex = index;
  start.timeBase = timeBase;
  start.sourceName = name;
  start.sourceTrackID = work.segment.sourceTrackID;
  // The decode stage reads these parameters on another thread, perhaps after this source has been
  // given back or closed, so the item carries its own copy.
  AVCodecParameters* copy = avcodec_parameters_alloc();
  if (!copy || avcodec_parameters_copy(copy, stream->codecpar) < 0) {
    avcodec_parameters_free(&copy);
    error_.set("out of memory reading " + name);
    return false;
  }
  start.codec = CodecParametersPtr(copy, CodecParametersFree());
  if (!output_.push(std::move(start))) return false;

  const std::int64_t startTicks = ticksFromTime(work.source.start, timeBase);
  // One tick past the end: a frame shown before the end has its decode time before it.
  const std::int64_t endTicks = ticksFromTime(CMTimeRangeGetEnd(work.source), timeBase) + 1;
  // Always seek: a source taken from the cache stands wherever its last reader left it. A
  // failed seek on a fresh source leaves it at the start, which is only slower.
  const std::int64_t seekTicks =
      startTicks != AV_NOPTS_VALUE ? std::max<std::int64_t>(startTicks, 0) : 0;
  // Seeking backward lands on a key frame at or before the start, which the decoder needs to
  // rebuild the frames after it. The extra frames before the start are sorted out in
  // VideoDecodeStage::take. If this seek fails, the second call accepts any position the file can
  // offer.
  if (av_seek_frame(format, streamIndex, seekTicks, AVSEEK_FLAG_BACKWARD) < 0) {
    avformat_seek_file(format, streamIndex, INT64_MIN, seekTicks, INT64_MAX, 0);
  }
  std::int64_t lastEnd = AV_NOPTS_VALUE;
  for (;;) {
    if (cancelled_) return false;
    // A new packet each turn, since ownership moves into the queue and the decoder may still be
    // using the previous one.
    std::shared_ptr<AVPacket> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet) {
      error_.set("out of memory reading " + name);
      return false;
    }
    const int status = av_read_frame(format, packet.get());
    if (status == AVERROR_EOF) break;
    if (status < 0) {
      error_.set(name + " is damaged or truncated: " + errorText(status));
      return false;
    }
    if (packet->stream_index != streamIndex) continue;
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      error_.set(name + " is damaged or truncated: a frame's data is cut short");
      return false;
    }
    // Packets come in decode order, so the decode time tells when to stop. With presentation ticks
    // 0, 3, 1, 2 and an end tick of 3, stopping on presentation time would lose frames 1 and 2.
    // Presentation time stands in when a packet has no decode time.
    const std::int64_t decodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (decodeTime != AV_NOPTS_VALUE && decodeTime >= endTicks) {
      // Reaching the end tick proves the stretch was there, so the check for truncation below
      // passes.
      lastEnd = endTicks;
      break;
    }
    if (packet->pts != AV_NOPTS_VALUE) {
      // The furthest end seen so far, kept as a maximum because presentation times go back and
      // forth. A packet without a known duration counts as one tick long.
      lastEnd = std::max(lastEnd == AV_NOPTS_VALUE ? packet->pts : lastEnd,
                         packet->pts + std::max<std::int64_t>(packet->duration, 1));
    }
    DemuxedItem item;
    item.kind = DemuxedItem::Kind::Packet;
    item.segmentIndex = index;
    item.packet = std::move(packet);
    if (!output_.push(std::move(item))) return false;
  }
  // The file ended. When its index promised media up to where this segment still needs it, the
  // data is missing: a truncated file must fail the run, not end it early as if complete.
  const CMTime declaredEnd = work.segment.sourceTrack
                                 ? CMTimeRangeGetEnd(work.segment.sourceTrack->timeRange())
                                 : kCMTimeInvalid;
  // If no packet had a presentation time, nothing counts as read and the stretch is measured from
  // its start.
  const CMTime reached =
      lastEnd == AV_NOPTS_VALUE ? work.source.start : timeFromTicks(lastEnd, timeBase);
  // A tenth of a second is forgiven, as a track's last packet may end a little before the declared
  // end. With 8 s needed, media ending at 7.95 s passes (8.05 is not below 8), while media ending
  // at 7.5 s fails (7.6 is below 8).
  const CMTime slack = CMTimeMake(1, 10);
  const CMTime needed =
      CMTimeMinimum(CMTimeRangeGetEnd(work.source),
                    declaredEnd.isNumeric() ? declaredEnd : CMTimeRangeGetEnd(work.source));
  if (CMTimeCompare(CMTimeAdd(reached, slack), needed) < 0) {
    error_.set(name + " is truncated: its media ends at " +
               std::to_string(CMTimeGetSeconds(reached)) + " s but its index says " +
               std::to_string(CMTimeGetSeconds(needed)) + " s");
    return false;
  }
  DemuxedItem end;
  end.kind = DemuxedItem::Kind::SegmentEnd;
  end.segmentIndex = index;
  return output_.push(std::move(end));
}

// ---------------------------------------------------------------------------------------------
// Decode

namespace {

// Frames up to this many pixels (1080p) decode fast enough on the cache's capped threads.
constexpr std::int64_t kCappedThreadsLargestFrame = 1920LL * 1088;

// 0 leaves the choice to libavcodec.
int decodeThreadsFor(const SourceCache* cache, const AVCodecParameters& codec) {
  // Without a cache libavcodec chooses; a cache for single frames gets one thread. Otherwise the
  // frame size decides: 1920 by 1080 is 2,073,600 pixels, within the limit of 2,088,960, and uses
  // the cache's cap, while 3840 by 2160 is above it and gets 0.
  if (!cache) return 0;
  if (cache->singleFrames) return 1;
  const std::int64_t pixels = static_cast<std::int64_t>(codec.width) * codec.height;
  return pixels <= kCappedThreadsLargestFrame ? cache->decodeThreads : 0;
}

}  // namespace

// What the decode stage carries from one item to the next. The codec context, scaler and pool
// outlast a segment and are replaced when the key, frame format or size changes; the time base,
// names, index and pending frame are set anew at each segment start.
struct VideoDecodeStage::Decoder {
  CodecContextPtr context;
  SwsPtr scaler;
  // The format, sides and range the scaler was built for; emit compares them with each frame to
  // see whether it still fits.
  AVPixelFormat scalerFormat = AV_PIX_FMT_NONE;
  int scalerWidth = 0, scalerHeight = 0;
  bool scalerFullRange = false;
  std::shared_ptr<CVPixelBufferPool> pool;
  std::string decoderKey;  // the source and track the open decoder belongs to
  AVRational timeBase{0, 1};
  std::string sourceName;
  std::size_t segmentIndex = 0;
  FramePtr pending;  // the latest frame before the segment's needed start
};

VideoDecodeStage::VideoDecodeStage(std::vector<SegmentWork> work, BoundedQueue<DemuxedItem>& input,
                                   const VideoDemuxStage& demuxer,
                                   BoundedQueue<DecodedFrame>& output,
                                   const std::atomic<bool>& cancelled,
                                   std::shared_ptr<SourceCache> cache)
    : work_(std::move(work)),
      input_(input),
      demuxer_(demuxer),
      output_(output),
      cancelled_(cancelled),
      cache_(std::move(cache)),
      decoder_(std::make_unique<Decoder>()) {}

// Hands the open decoder to the cache for the next run, under the key it was opened for. It may
// still hold frames of a stopped run; startSegment flushes it when it is taken again.
VideoDecodeStage::~VideoDecodeStage() {
  if (cache_ && decoder_->context) {
    cache_->giveDecoder(decoder_->decoderKey, std::move(decoder_->context));
  }
}

// Handles items until the input ends, the run is cancelled or a step returns false. A packet or
// end item relies on the segment start queued before it, which sets up the decoder.
void VideoDecodeStage::run() {
  DemuxedItem item;
  bool ok = true;
  while (ok && !cancelled_ && input_.pop(item)) {
    switch (item.kind) {
      case DemuxedItem::Kind::SegmentStart:
        ok = startSegment(item);
        break;
      case DemuxedItem::Kind::Packet: {
        const int status = avcodec_send_packet(decoder_->context.get(), item.packet.get());
        if (status < 0 && status != AVERROR(EAGAIN)) {
          error_.set(decoder_->sourceName +
                     " has a frame that cannot be decoded: " + errorText(status));
          ok = false;
          break;
        }
        // Frames are fetched after each packet, so the decoder has room for the next one. One
        // packet may yield no frame or several, as decoders reorder and delay.
        ok = drain(false);
        break;
      }
      case DemuxedItem::Kind::SegmentEnd:
        ok = drain(true);
        break;
    }
  }
  // The demuxer's failure is ours: the frames stop where its data stopped.
  if (ok && !cancelled_) {
    // Safe to read as final here: the loop ended because the input gave no more items, and the
    // demuxer sets its error before closing that queue.
    const std::string upstream = demuxer_.error();
    if (!upstream.empty()) error_.set(upstream);
  }
  // With this stage gone nobody empties the queue, so it is aborted to let the demuxer end at a
  // refused push instead of waiting for room.
  if (!ok || !error_.get().empty()) input_.abort();
  output_.close();
}

// Finds a decoder in order of cost: the one already open, one from the cache under the same key,
// then a new one. The key joins source name and track, as in "clip.mp4#1", because two tracks of a
// file may use different codecs.
bool VideoDecodeStage::startSegment(const DemuxedItem& item) {
  Decoder& d = *decoder_;
  d.segmentIndex = item.segmentIndex;
  d.timeBase = item.timeBase;
  d.sourceName = item.sourceName;
  // A frame held for the previous segment must not show up at the start of this one.
  d.pending.reset();
  const std::string key = item.sourceName + "#" + std::to_string(item.sourceTrackID);
  if (d.context && d.decoderKey == key) {
    // The same source again (the next segment of the same clip): the open decoder serves.
    avcodec_flush_buffers(d.context.get());
    return true;
  }
  // Must come before the key is overwritten, or the old decoder would be filed under the new
  // source's name.
  if (cache_ && d.context) cache_->giveDecoder(d.decoderKey, std::move(d.context));
  d.decoderKey = key;
  if (cache_) d.context = cache_->takeDecoder(key);
  if (d.context) {
    avcodec_flush_buffers(d.context.get());
    return true;
  }
  const AVCodec* codec = avcodec_find_decoder(item.codec->codec_id);
  if (!codec) {
    error_.set(item.sourceName + " uses a video codec this system cannot decode (" +
               avcodec_get_name(item.codec->codec_id) + ")");
    return false;
  }
  d.context.reset(avcodec_alloc_context3(codec));
  if (!d.context || avcodec_parameters_to_context(d.context.get(), item.codec.get()) < 0) {
    error_.set("out of memory decoding " + item.sourceName);
    return false;
  }
  // Tells the decoder the unit of the packets' timestamps.
  d.context->pkt_timebase = item.timeBase;
  // Refuses frames larger than a pixel buffer could hold before memory is spent on them. The cast
  // makes the product 64 bits wide.
  d.context->max_pixels =
      static_cast<std::int64_t>(kCVPixelBufferMaximumSide) * kCVPixelBufferMaximumSide;
  // Has to be set before avcodec_open2, which creates the threads.
  d.context->thread_count = decodeThreadsFor(cache_.get(), *item.codec);
  const int status = avcodec_open2(d.context.get(), codec, nullptr);
  if (status < 0) {
    error_.set("cannot decode " + item.sourceName + ": " + errorText(status));
    return false;
  }
  return true;
}

// Passes each frame that is ready to take(). With `flush`, at a segment's end, it also brings out
// the frames the decoder still holds, emits a pending one and readies the decoder for more
// packets.
bool VideoDecodeStage::drain(bool flush) {
  Decoder& d = *decoder_;
  if (!d.context) return true;
  // A null packet starts draining: frames kept for reordering or by frame threads come out,
  // followed by AVERROR_EOF. Without it a segment would lose its last frames.
  if (flush) avcodec_send_packet(d.context.get(), nullptr);
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    error_.set("out of memory decoding " + d.sourceName);
    return false;
  }
  for (;;) {
    const int status = avcodec_receive_frame(d.context.get(), frame.get());
    // EAGAIN means the decoder wants another packet, EOF that draining is complete; neither is a
    // failure.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
    if (status < 0) {
      error_.set(d.sourceName + " has a frame that cannot be decoded: " + errorText(status));
      return false;
    }
    if (!take(frame.get())) return false;
    av_frame_unref(frame.get());
  }
  if (flush) {
    // The segment is done: a frame held back because it came before the needed start is the one
    // showing at the start.
    if (d.pending) {
      FramePtr pending = std::move(d.pending);
      if (!emit(pending.get(), work_[d.segmentIndex].target.start)) return false;
    }
    // After draining, a decoder accepts no packets until it is flushed, and the next segment may
    // reuse this one.
    avcodec_flush_buffers(d.context.get());
  }
  return true;
}

// Decides by source time what becomes of a frame: held if before the needed start, dropped if at
// or past the end, emitted otherwise. Take source 3 to 4 s needed at 12 to 14 s, at half speed. A
// frame at 2.96 s is held; when one at 3.04 s follows, the held frame goes out at 12 s and the new
// one at 12.08 s. A frame at exactly 3 s replaces the held one.
bool VideoDecodeStage::take(AVFrame* frame) {
  Decoder& d = *decoder_;
  const SegmentWork& work = work_[d.segmentIndex];
  std::int64_t ticks = frame->best_effort_timestamp;
  if (ticks == AV_NOPTS_VALUE) ticks = frame->pts;
  // A frame without any timestamp cannot be placed on the time line, so it is skipped without
  // failing the run.
  if (ticks == AV_NOPTS_VALUE) return true;
  const CMTime time = timeFromTicks(ticks, d.timeBase);
  if (CMTimeCompare(time, work.source.start) < 0) {
    if (!d.pending) d.pending.reset(av_frame_alloc());
    if (!d.pending) {
      error_.set("out of memory decoding " + d.sourceName);
      return false;
    }
    // Just the latest early frame matters, so the older one is released first. Moving the
    // reference avoids copying pixels and leaves `frame` empty for the next receive.
    av_frame_unref(d.pending.get());
    av_frame_move_ref(d.pending.get(), frame);
    return true;
  }
  if (CMTimeCompare(time, CMTimeRangeGetEnd(work.source)) >= 0) return true;
  // The held frame is what shows at the start until this one begins, so it goes out first and the
  // output stays in time order.
  if (d.pending && CMTimeCompare(time, work.source.start) > 0) {
    FramePtr pending = std::move(d.pending);
    if (!emit(pending.get(), work.target.start)) return false;
  }
  d.pending.reset();
  // Mapped through the whole segment, not the clipped part; the maximum keeps rounding from
  // placing a frame before the needed start.
  const CMTime target = CMTimeMaximum(
      work.target.start, CMTimeMapTimeFromRangeToRange(time, work.segment.timeMapping.source,
                                                       work.segment.timeMapping.target));
  return emit(frame, target);
}

// Converts a frame to video-range NV12 in a pooled buffer and queues it under `time`. Returns
// false on a recorded error or when the output queue takes no more.
bool VideoDecodeStage::emit(AVFrame* frame, CMTime time) {
  Decoder& d = *decoder_;
  if (frame->width > kCVPixelBufferMaximumSide || frame->height > kCVPixelBufferMaximumSide) {
    error_.set(d.sourceName + " has frames of " + std::to_string(frame->width) + "x" +
               std::to_string(frame->height) + " pixels, more than " +
               std::to_string(kCVPixelBufferMaximumSide) + " a side");
    return false;
  }
  // NV12 halves the chroma in both directions, so the sides must be even. An odd last column or
  // row is cut off: 853 by 481 becomes 852 by 480.
  const int width = frame->width / 2 * 2, height = frame->height / 2 * 2;
  if (width < 2 || height < 2) {
    error_.set(d.sourceName + " has an empty frame");
    return false;
  }
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // Full-range ("JPEG") sources are brought to video range, the only range the compositor and
  // the encoder work in.
  const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                         format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
  // Setting up a scaler is costly, so it is rebuilt just when a frame differs from the last in
  // format, size or range, which can happen in the middle of a stream.
  if (!d.scaler || d.scalerFormat != format || d.scalerWidth != width || d.scalerHeight != height ||
      d.scalerFullRange != fullRange) {
    d.scaler.reset(sws_getContext(width, height, format, width, height, AV_PIX_FMT_NV12,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!d.scaler) {
      error_.set(d.sourceName + " has frames in a pixel format that cannot be converted (" +
                 (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "unknown") + ")");
      return false;
    }
    // The same coefficients on both sides leave the colour matrix as it is, so just the range
    // changes, from the source's to video range. Brightness 0 and contrast and saturation of 1 <<
    // 16, which is 1.0 in 16.16 fixed point, are neutral.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(d.scaler.get(), coefficients, fullRange ? 1 : 0, coefficients, 0, 0,
                             1 << 16, 1 << 16);
    d.scalerFormat = format;
    d.scalerWidth = width;
    d.scalerHeight = height;
    d.scalerFullRange = fullRange;
  }
  if (!d.pool || d.pool->width() != width || d.pool->height() != height) {
    d.pool =
        cache_ ? cache_->pool(width, height) : std::make_shared<CVPixelBufferPool>(width, height);
  }
  std::string why;
  CVPixelBufferRef buffer = d.pool->createPixelBuffer(&why);
  if (!buffer) {
    error_.set("cannot hold a frame of " + d.sourceName + ": " + why);
    return false;
  }
  // NV12 has two planes, luma and interleaved chroma; the other two entries that swscale expects
  // stay empty.
  std::uint8_t* planes[4] = {buffer->baseAddressOfPlane(0), buffer->baseAddressOfPlane(1), nullptr,
                             nullptr};
  int strides[4] = {static_cast<int>(buffer->bytesPerRowOfPlane(0)),
                    static_cast<int>(buffer->bytesPerRowOfPlane(1)), 0, 0};
  sws_scale(d.scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);
  const SegmentWork& work = work_[d.segmentIndex];
  // The end is that of the whole segment, not of the requested range, so it may lie beyond what
  // the run asked for.
  DecodedFrame decoded{time, CMTimeRangeGetEnd(work.segment.timeMapping.target), std::move(buffer)};
  return output_.push(std::move(decoded));
}

}  // namespace media::detail
