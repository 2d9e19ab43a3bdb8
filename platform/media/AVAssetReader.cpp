/*
 * Decodes audio tracks to interleaved 16-bit samples, one buffer for each call and on the caller's
 * thread. Outputs are added first; startReading then settles the range and format and gives each
 * output a Decoder, which holds its place between calls. copyNextSampleBuffer walks the track's
 * segments in time order, opens the source of each, decodes and resamples it into a carry, fills
 * buffers from that and puts silence in the gaps. The reader's status, guarded by lock_, settles
 * as completed, failed or cancelled; outputs report their end or failure to it through a plain
 * back pointer.
 */
#include "platform/media/AVAssetReader.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/media/AVComposition.h"
#include "platform/media/detail/FFmpegHandles.h"
#include "platform/media/detail/MediaSource.h"

using media::detail::CodecContextPtr;
using media::detail::FramePtr;
using media::detail::MediaSource;
using media::detail::PacketPtr;
using media::detail::SwrPtr;

namespace {

// Sample frames gathered into one buffer: fewer, larger buffers for a caller that walks the
// whole track (a waveform, an export).
constexpr std::int64_t kFramesPerBuffer = 8192;
// How far short of its declared end a source may stop before it counts as truncated (an
// encoder's padding, rounding of the last frame).
constexpr double kTruncationSlackSeconds = 0.1;

// Rounds to the nearest sample frame: 0.5 s at 44100 Hz gives 22050. Invalid, infinite, zero and
// negative durations give 0, so callers can test the result alone.
std::int64_t samplesIn(CMTime duration, int rate) {
  if (!duration.isNumeric() || duration.value <= 0) return 0;
  return static_cast<std::int64_t>(std::llround(CMTimeGetSeconds(duration) * rate));
}

}  // namespace

// Reads the track's segments one after another, each decoded and converted to the output
// format; gaps come out as silence.
struct AVAssetReaderTrackOutput::Decoder {
  std::vector<AVAssetTrackSegment> segments;
  CMTimeRange range;
  int rate = 0;
  int channels = 0;
  // Not used as an index: the largest value marks that the end has been reported, so repeated
  // calls at the end count only once in finishOutput.
  std::size_t segmentIndex = 0;
  std::int64_t position = 0;  // sample frames written since the range's start

  // The open segment.
  bool open = false;
  std::unique_ptr<MediaSource> source;
  int stream = -1;
  CodecContextPtr codec;
  SwrPtr resampler;
  // The input format the resampler was built for; a frame that differs in any of the three makes
  // copyNextSampleBuffer build a new one.
  int resamplerRate = 0;
  AVChannelLayout resamplerLayout{};
  AVSampleFormat resamplerFormat = AV_SAMPLE_FMT_NONE;
  CMTimeRange sourceRange, targetRange;
  double speed = 1;               // source seconds per target second
  std::int64_t segmentTotal = 0;  // output frames the segment gives
  std::int64_t segmentWritten = 0;
  bool started = false;  // the first frame of the segment has been placed
  bool drained = false;
  // Source time up to which audio has been decoded. It stands in for a missing frame time and
  // shows at the end whether the source stopped early.
  CMTime reached = kCMTimeInvalid;
  CMTime sourceTrackEnd = kCMTimeInvalid;
  std::int64_t pendingSilence = 0;  // frames of silence before the segment's first sound
  std::vector<std::int16_t> carry;  // converted samples that did not fit the last buffer
};

std::shared_ptr<AVAssetReaderTrackOutput> AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
    AVAssetTrackPtr track, AVAudioOutputSettings outputSettings) {
  return std::make_shared<AVAssetReaderTrackOutput>(std::move(track), outputSettings);
}

AVAssetReaderTrackOutput::AVAssetReaderTrackOutput(AVAssetTrackPtr track,
                                                   AVAudioOutputSettings outputSettings)
    : track_(std::move(track)), settings_(outputSettings) {}

AVAssetReaderTrackOutput::~AVAssetReaderTrackOutput() {
  // A channel layout can own memory for a custom channel map and has no destructor, so it is
  // released by hand.
  if (decoder_) av_channel_layout_uninit(&decoder_->resamplerLayout);
}

std::shared_ptr<AVAssetReader> AVAssetReader::assetReaderWithAsset(AVAssetPtr asset,
                                                                   std::string* error) {
  if (!asset) {
    if (error) *error = "no asset to read";
    return nullptr;
  }
  if (!asset->isReadable()) {
    if (error) *error = asset->loadError();
    return nullptr;
  }
  return std::make_shared<AVAssetReader>(std::move(asset));
}

AVAssetReader::AVAssetReader(AVAssetPtr asset) : asset_(std::move(asset)) {}

AVAssetReader::~AVAssetReader() {
  // Outputs are shared and may outlive the reader; with the pointer cleared, their next
  // copyNextSampleBuffer returns null instead of reaching a dead reader.
  for (auto& output : outputs_) output->reader_ = nullptr;
}

bool AVAssetReader::canAddOutput(const AVAssetReaderTrackOutputPtr& output) const {
  std::lock_guard<std::mutex> hold(lock_);
  // An output serves one reader only. None can join after the start, because startReading makes
  // the decoders and finishOutput counts against the number of outputs.
  return output && !output->reader_ && status_ == AVAssetReaderStatusUnknown;
}

void AVAssetReader::addOutput(const AVAssetReaderTrackOutputPtr& output) {
  if (!canAddOutput(output)) return;
  output->reader_ = this;
  outputs_.push_back(output);
}

bool AVAssetReader::startReading() {
  {
    // Held only for the status change: fail() below takes the same mutex, which one thread cannot
    // lock twice.
    std::lock_guard<std::mutex> hold(lock_);
    if (status_ != AVAssetReaderStatusUnknown) return false;
    status_ = AVAssetReaderStatusReading;
  }
  const CMTimeRange whole = CMTimeRangeMake(kCMTimeZero, asset_->duration());
  // Clipped to the asset: 8-12 s of a 10 s asset reads 8-10 s. An unset or empty range means the
  // whole.
  const CMTimeRange range = timeRange.isValid() && !timeRange.isEmpty()
                                ? CMTimeRangeGetIntersection(timeRange, whole)
                                : whole;
  for (auto& output : outputs_) {
    const AVAssetTrackPtr& track = output->track_;
    if (!track || track->mediaType() != AVMediaTypeAudio) {
      fail("only audio tracks are read as samples");
      return false;
    }
    auto decoder = std::make_unique<AVAssetReaderTrackOutput::Decoder>();
    decoder->segments = track->segments();
    decoder->range = range;
    // Rate and channel count each fall back from the setting to the track's own value, then to
    // 44100 Hz and stereo when the track states none.
    int rate = output->settings_.sampleRate > 0 ? output->settings_.sampleRate
                                                : static_cast<int>(track->sampleRate());
    int channels =
        output->settings_.channelCount > 0 ? output->settings_.channelCount : track->channelCount();
    if (rate <= 0) rate = 44100;
    if (channels <= 0) channels = 2;
    if (rate > 384000 || channels > 16) {
      fail("the audio format " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
           " channels is not supported");
      return false;
    }
    decoder->rate = rate;
    decoder->channels = channels;
    output->decoder_ = std::move(decoder);
  }
  // With no outputs nothing would ever call finishOutput, so completion is set here.
  if (outputs_.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    status_ = AVAssetReaderStatusCompleted;
  }
  return true;
}

void AVAssetReader::cancelReading() {
  std::lock_guard<std::mutex> hold(lock_);
  // A completed, failed or already cancelled reader keeps its status. copyNextSampleBuffer looks
  // at the status on entry only, so a buffer under way is still worked on and the next call
  // returns null.
  if (status_ == AVAssetReaderStatusReading || status_ == AVAssetReaderStatusUnknown) {
    status_ = AVAssetReaderStatusCancelled;
  }
}

AVAssetReaderStatus AVAssetReader::status() const {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

std::string AVAssetReader::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

void AVAssetReader::fail(const std::string& reason) {
  std::lock_guard<std::mutex> hold(lock_);
  // The first ending wins: an error after a cancel neither changes the status nor leaves a reason.
  if (status_ == AVAssetReaderStatusReading || status_ == AVAssetReaderStatusUnknown) {
    status_ = AVAssetReaderStatusFailed;
    error_ = reason;
  }
}

void AVAssetReader::finishOutput() {
  std::lock_guard<std::mutex> hold(lock_);
  if (++finishedOutputs_ >= outputs_.size() && status_ == AVAssetReaderStatusReading) {
    status_ = AVAssetReaderStatusCompleted;
  }
}

CMSampleBufferRef AVAssetReaderTrackOutput::copyNextSampleBuffer() {
  // Null stands for the end, a failure and a cancel alike; the reader's status tells them apart.
  if (!reader_ || !decoder_ || reader_->status() != AVAssetReaderStatusReading) return nullptr;
  Decoder& d = *decoder_;
  const std::int64_t total = samplesIn(d.range.duration, d.rate);
  if (d.position >= total) {
    if (d.segmentIndex != static_cast<std::size_t>(-1)) {
      d.segmentIndex = static_cast<std::size_t>(-1);
      reader_->finishOutput();
    }
    return nullptr;
  }
  auto buffer = std::make_shared<CMSampleBuffer>();
  buffer->sampleRate = d.rate;
  buffer->channelCount = d.channels;
  // Worked out from the running position rather than by adding up buffer durations, so rounding
  // cannot pile up. With a range starting at 0, the second full buffer at 44100 Hz begins at
  // 8192/44100 s.
  buffer->presentationTimeStamp = CMTimeAdd(d.range.start, CMTimeMake(d.position, d.rate));
  auto& out = buffer->samples;
  // The last buffer is shorter: 20000 frames come out as 8192, 8192 and 3616.
  const std::int64_t wanted = std::min(kFramesPerBuffer, total - d.position);
  out.reserve(static_cast<std::size_t>(wanted * d.channels));
  auto fail = [&](const std::string& reason) -> CMSampleBufferRef {
    reader_->fail(reason);
    return nullptr;
  };
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return fail("out of memory reading audio");

  // Each turn takes one step (empty the carry, add silence, open or close a segment, or handle one
  // packet or frame) and then looks again at what is still needed. The decoding state lives in d,
  // so a segment can run over many buffers.
  while (static_cast<std::int64_t>(out.size()) / d.channels < wanted) {
    const std::int64_t room = wanted - static_cast<std::int64_t>(out.size()) / d.channels;
    // Carried samples come before anything decoded later, so they go out first. Below this point
    // the carry is empty, which is why silence may be written straight to the buffer.
    if (!d.carry.empty()) {
      const std::int64_t fits =
          std::min<std::int64_t>(room, static_cast<std::int64_t>(d.carry.size()) / d.channels);
      out.insert(out.end(), d.carry.begin(), d.carry.begin() + fits * d.channels);
      d.carry.erase(d.carry.begin(), d.carry.begin() + fits * d.channels);
      continue;
    }
    // Counts the samples already in this buffer too, since d.position moves only once the buffer
    // is done.
    const CMTime now = CMTimeAdd(
        d.range.start,
        CMTimeMake(d.position + static_cast<std::int64_t>(out.size()) / d.channels, d.rate));
    if (!d.open) {
      // Find the segment at `now`; silence up to it when it starts later or there is none.
      const AVAssetTrackSegment* next = nullptr;
      for (const auto& segment : d.segments) {
        // Empty segments are passed over, which makes their time part of the gap before the next
        // segment or of the silence at the end.
        if (segment.empty) continue;
        if (CMTimeCompare(CMTimeRangeGetEnd(segment.timeMapping.target), now) <= 0) continue;
        next = &segment;
        break;
      }
      // Without a further segment the rest is silence. A segment 0.1 s ahead at 44100 Hz gives
      // 4410 frames, or as many as fit. A gap under half a frame rounds to 0 and the segment is
      // opened at once, so no turn passes without progress.
      std::int64_t silence = room;
      if (next && CMTimeCompare(next->timeMapping.target.start, now) > 0) {
        silence =
            std::min(room, samplesIn(CMTimeSubtract(next->timeMapping.target.start, now), d.rate));
      } else if (next) {
        silence = 0;
      }
      if (silence > 0) {
        out.insert(out.end(), static_cast<std::size_t>(silence * d.channels), 0);
        continue;
      }
      if (!next) break;
      // Open the segment from `now` on.
      const CMTimeRange target = CMTimeRangeFromTimeToTime(
          now,
          CMTimeMinimum(CMTimeRangeGetEnd(next->timeMapping.target), CMTimeRangeGetEnd(d.range)));
      d.targetRange = target;
      d.sourceRange = CMTimeRangeFromTimeToTime(
          CMTimeMapTimeFromRangeToRange(target.start, next->timeMapping.target,
                                        next->timeMapping.source),
          CMTimeMapTimeFromRangeToRange(CMTimeRangeGetEnd(target), next->timeMapping.target,
                                        next->timeMapping.source));
      d.speed = CMTimeGetSeconds(next->timeMapping.source.duration) /
                CMTimeGetSeconds(next->timeMapping.target.duration);
      // A segment of no length in source or target would give zero, infinity or NaN, and later
      // steps divide by this.
      if (!std::isfinite(d.speed) || d.speed <= 0) d.speed = 1;
      d.segmentTotal = samplesIn(target.duration, d.rate);
      // At least one frame, or a sliver that rounds to none would be opened and closed again at
      // the same time without end.
      if (d.segmentTotal <= 0) d.segmentTotal = 1;
      d.segmentWritten = 0;
      d.started = false;
      d.drained = false;
      d.reached = d.sourceRange.start;
      std::string why;
      d.source = MediaSource::open(next->sourceURL, false, &why);
      if (!d.source) return fail(why);
      d.stream = d.source->streamIndexForTrackID(next->sourceTrackID);
      if (d.stream < 0)
        return fail(d.source->path() + " has no track " + std::to_string(next->sourceTrackID));
      AVFormatContext* format = d.source->format();
      for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard =
            static_cast<int>(i) == d.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
      }
      AVStream* stream = format->streams[d.stream];
      const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
      if (!codec) return fail(d.source->path() + " uses an audio codec this system cannot decode");
      d.codec.reset(avcodec_alloc_context3(codec));
      if (!d.codec || avcodec_parameters_to_context(d.codec.get(), stream->codecpar) < 0) {
        return fail("out of memory reading " + d.source->path());
      }
      d.codec->pkt_timebase = stream->time_base;
      const int opened = avcodec_open2(d.codec.get(), codec, nullptr);
      if (opened < 0)
        return fail("cannot decode " + d.source->path() + ": " + media::detail::errorText(opened));
      const std::int64_t ticks =
          media::detail::ticksFromTime(d.sourceRange.start, stream->time_base);
      // The seek may land early and its result is not checked: samples before the start are
      // dropped further down. For a start at 0 the freshly opened file is read from its beginning.
      if (ticks != AV_NOPTS_VALUE && ticks > 0)
        av_seek_frame(format, d.stream, ticks, AVSEEK_FLAG_BACKWARD);
      d.resampler.reset();
      d.open = true;
      d.sourceTrackEnd =
          next->sourceTrack ? CMTimeRangeGetEnd(next->sourceTrack->timeRange()) : kCMTimeInvalid;
    }
    if (d.segmentWritten >= d.segmentTotal) {
      d.open = false;
      d.source.reset();
      d.codec.reset();
      continue;
    }
    // Next decoded frame of the segment.
    int status = avcodec_receive_frame(d.codec.get(), frame.get());
    if (status == AVERROR(EAGAIN)) {
      const int read = av_read_frame(d.source->format(), packet.get());
      if (read == AVERROR_EOF) {
        // The null packet starts draining: the decoder hands out the frames it still holds and
        // then answers AVERROR_EOF, which is handled below.
        avcodec_send_packet(d.codec.get(), nullptr);
        d.drained = true;
        continue;
      }
      if (read < 0)
        return fail(d.source->path() +
                    " is damaged or truncated: " + media::detail::errorText(read));
      if (packet->stream_index == d.stream) {
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
          av_packet_unref(packet.get());
          return fail(d.source->path() + " is damaged or truncated: a frame's data is cut short");
        }
        const int sent = avcodec_send_packet(d.codec.get(), packet.get());
        // A packet refused as invalid data is passed over and reading goes on; other errors end
        // it.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
          av_packet_unref(packet.get());
          return fail(d.source->path() +
                      " has audio that cannot be decoded: " + media::detail::errorText(sent));
        }
      }
      av_packet_unref(packet.get());
      continue;
    }
    if (status == AVERROR_EOF) {
      // The source ended. Short of what its index promised: truncated.
      const std::int64_t missing = d.segmentTotal - d.segmentWritten;
      // The earlier of the track's end and the segment's end, so a segment reaching past its
      // source track is not called truncated. With 10 s promised, stopping at 9.95 s is within the
      // slack and gets padded, while 9.5 s is a failure.
      const CMTime promised =
          d.sourceTrackEnd.isNumeric()
              ? CMTimeMinimum(d.sourceTrackEnd, CMTimeRangeGetEnd(d.sourceRange))
              : CMTimeRangeGetEnd(d.sourceRange);
      if (CMTimeGetSeconds(d.reached) + kTruncationSlackSeconds < CMTimeGetSeconds(promised)) {
        return fail(d.source->path() + " is truncated: its audio ends at " +
                    std::to_string(CMTimeGetSeconds(d.reached)) + " s but its index says " +
                    std::to_string(CMTimeGetSeconds(promised)) + " s");
      }
      // No more than fits this buffer; a drained decoder keeps answering AVERROR_EOF, so later
      // buffers add the rest.
      const std::int64_t pad = std::min(missing, room);
      out.insert(out.end(), static_cast<std::size_t>(pad * d.channels), 0);
      d.segmentWritten += pad;
      continue;
    }
    if (status < 0)
      return fail(d.source->path() +
                  " has audio that cannot be decoded: " + media::detail::errorText(status));

    AVStream* stream = d.source->format()->streams[d.stream];
    std::int64_t ticks =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    const CMTime frameStart = ticks != AV_NOPTS_VALUE
                                  ? media::detail::timeFromTicks(ticks, stream->time_base)
                                  : d.reached;
    if (frame->sample_rate > 0 && frame->nb_samples > 0) {
      d.reached = CMTimeAdd(frameStart, CMTimeMake(frame->nb_samples, frame->sample_rate));
    }
    if (!d.resampler || d.resamplerRate != frame->sample_rate ||
        d.resamplerFormat != frame->format ||
        av_channel_layout_compare(&d.resamplerLayout, &frame->ch_layout) != 0) {
      AVChannelLayout outLayout{};
      av_channel_layout_default(&outLayout, d.channels);
      SwrContext* made = nullptr;
      // A stretched segment plays like tape at another speed: the source rate is scaled.
      const int inRate = static_cast<int>(std::lround(frame->sample_rate / d.speed));
      // A stream that names no channel order gets the usual one for its channel count.
      AVChannelLayout inLayout{};
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
      } else {
        av_channel_layout_copy(&inLayout, &frame->ch_layout);
      }
      const bool configured =
          swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_S16, d.rate, &inLayout,
                              static_cast<AVSampleFormat>(frame->format), std::max(1, inRate), 0,
                              nullptr) >= 0 &&
          swr_init(made) >= 0;
      av_channel_layout_uninit(&inLayout);
      if (!configured) {
        swr_free(&made);
        av_channel_layout_uninit(&outLayout);
        return fail("cannot convert the audio of " + d.source->path());
      }
      av_channel_layout_uninit(&outLayout);
      d.resampler.reset(made);
      d.resamplerRate = frame->sample_rate;
      d.resamplerFormat = static_cast<AVSampleFormat>(frame->format);
      av_channel_layout_uninit(&d.resamplerLayout);
      av_channel_layout_copy(&d.resamplerLayout, &frame->ch_layout);
    }
    const int capacity = swr_get_out_samples(d.resampler.get(), frame->nb_samples);
    if (capacity < 0) return fail("cannot convert the audio of " + d.source->path());
    std::vector<std::int16_t> converted(static_cast<std::size_t>(capacity) * d.channels);
    std::uint8_t* target = reinterpret_cast<std::uint8_t*>(converted.data());
    const int made =
        swr_convert(d.resampler.get(), &target, capacity,
                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    av_frame_unref(frame.get());
    if (made < 0) return fail("cannot convert the audio of " + d.source->path());
    // Samples before the segment's start are dropped (the seek lands on an earlier packet).
    std::int64_t skip = 0;
    if (!d.started) {
      // At speed 1, a frame at 11.95 s for a start at 12 s is 0.05 s early, so at 44100 Hz its
      // first 2205 sample frames are skipped. A frame wholly before the start is dropped and the
      // next one is measured afresh.
      const double early =
          (CMTimeGetSeconds(d.sourceRange.start) - CMTimeGetSeconds(frameStart)) / d.speed;
      skip = std::max<std::int64_t>(0, std::llround(early * d.rate));
      if (skip >= made) continue;
      // A first frame that starts after the segment's start leaves silence before it.
      const double late = -early;
      if (late * d.rate >= 1) {
        const std::int64_t gap =
            std::min<std::int64_t>(std::llround(late * d.rate), d.segmentTotal);
        d.pendingSilence = gap;
      }
      d.started = true;
    }
    // Cut at the segment's total, so sound past its end does not push later segments back.
    std::int64_t usable = std::min<std::int64_t>(made - skip, d.segmentTotal - d.segmentWritten);
    if (d.pendingSilence > 0) {
      // The silence counts towards the segment's total, so the usable part is worked out again
      // from what is left.
      const std::int64_t gap = std::min(d.pendingSilence, d.segmentTotal - d.segmentWritten);
      d.carry.insert(d.carry.end(), static_cast<std::size_t>(gap * d.channels), 0);
      d.segmentWritten += gap;
      d.pendingSilence = 0;
      usable = std::min<std::int64_t>(made - skip, d.segmentTotal - d.segmentWritten);
    }
    if (usable > 0) {
      d.carry.insert(d.carry.end(), converted.begin() + skip * d.channels,
                     converted.begin() + (skip + usable) * d.channels);
      d.segmentWritten += usable;
    }
  }
  d.position += static_cast<std::int64_t>(out.size()) / d.channels;
  if (out.empty()) {
    reader_->finishOutput();
    return nullptr;
  }
  buffer->duration = CMTimeMake(buffer->numSamples(), d.rate);
  return buffer;
}
