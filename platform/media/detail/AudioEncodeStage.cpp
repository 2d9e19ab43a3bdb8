/*
 * Turns timed 16-bit sound into AAC packets in two separate steps. `place` lines the samples up
 * with the sample clock and sends them through `convertInto` into a FIFO, from which `emitFrames`
 * cuts encoder-sized frames for the caller's callback. The caller later passes those frames to
 * `encode`, which hands finished packets to the sink. Two counters tie this together:
 * `samplesPlaced_` is where the next input belongs, and `samplesEmitted_` is the next frame's time
 * stamp; their difference is what still waits in the FIFO. `drain` must follow the last `place`,
 * and a null `encode` the last frame.
 */
#include "platform/media/detail/AudioEncodeStage.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <vector>

namespace media::detail {

namespace {

// 64 kbit/s a channel: transparent for speech and fine for music with FFmpeg's AAC.
constexpr std::int64_t kBitRatePerChannel = 64000;
// Silence and conversions are done in pieces of this many samples.
constexpr std::size_t kChunk = 4096;

}  // namespace

std::unique_ptr<AudioEncodeStage> AudioEncodeStage::create(int sampleRate, int channels,
                                                           bool globalHeader, std::string& why) {
  if (sampleRate < 8000 || sampleRate > 96000 || channels < 1 || channels > 8) {
    why = "sound of " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
          " Hz not supported";
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    why = "the AAC encoder is missing from this FFmpeg";
    return nullptr;
  }
  // From here on an early return frees whatever has been built, as the stage owns each part
  // through its handle.
  std::unique_ptr<AudioEncodeStage> stage(new AudioEncodeStage());
  stage->sampleRate_ = sampleRate;
  stage->channels_ = channels;
  stage->encoder_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* context = stage->encoder_.get();
  if (!context) {
    why = "out of memory for the sound encoder";
    return nullptr;
  }
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->sample_rate = sampleRate;
  av_channel_layout_default(&context->ch_layout, channels);
  // Stereo, for example, gets 64000 * 2 = 128000 bit/s.
  context->bit_rate = kBitRatePerChannel * channels;
  context->time_base = AVRational{1, sampleRate};
  // Has to be set before the encoder is opened: it makes the encoder put its configuration in the
  // context's extradata, where containers with a global header expect it.
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int opened = avcodec_open2(context, codec, nullptr);
  if (opened < 0) {
    why = "the AAC encoder cannot be opened: " + averrorText(opened);
    return nullptr;
  }
  SwrContext* converter = nullptr;
  // Rate and layout are the same on both sides, so only the sample format changes and a call gives
  // back as many samples as it was fed.
  if (swr_alloc_set_opts2(&converter, &context->ch_layout, AV_SAMPLE_FMT_FLTP, sampleRate,
                          &context->ch_layout, AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr) < 0 ||
      !converter || swr_init(converter) < 0) {
    swr_free(&converter);
    why = "no sample converter for the sound";
    return nullptr;
  }
  stage->converter_.reset(converter);
  // Only a starting size, at least 4096 samples a channel: `av_audio_fifo_write` enlarges the FIFO
  // when more is written.
  stage->fifo_.reset(
      av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, std::max(context->frame_size, 1024) * 4));
  if (!stage->fifo_) {
    why = "out of memory for the sound encoder";
    return nullptr;
  }
  return stage;
}

// Appends `frameCount` samples a channel to the FIFO, working in chunks so the scratch buffers
// stay small. Null `samples` means silence of that length, which is how `place` fills a gap. The
// counters are left to the caller.
bool AudioEncodeStage::convertInto(const std::int16_t* samples, std::size_t frameCount,
                                   std::string& why) {
  // One block holds all the planes, plane c starting at c * kChunk; with two channels that is 8192
  // floats, the second plane at 4096.
  std::vector<float> planes(static_cast<std::size_t>(channels_) * kChunk);
  std::vector<std::int16_t> silence;
  while (frameCount > 0) {
    const std::size_t count = std::min(frameCount, kChunk);
    const std::int16_t* source = samples;
    if (!source) {
      silence.assign(count * static_cast<std::size_t>(channels_), 0);
      source = silence.data();
    }
    std::vector<std::uint8_t*> outputs(static_cast<std::size_t>(channels_));
    for (int c = 0; c < channels_; ++c) {
      outputs[static_cast<std::size_t>(c)] =
          reinterpret_cast<std::uint8_t*>(planes.data() + static_cast<std::size_t>(c) * kChunk);
    }
    const std::uint8_t* input = reinterpret_cast<const std::uint8_t*>(source);
    const int converted = swr_convert(converter_.get(), outputs.data(), static_cast<int>(kChunk),
                                      &input, static_cast<int>(count));
    // The write is tried only after a good conversion, and a short write counts as a failure
    // because lost samples would shift all later sound.
    if (converted < 0 || av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(outputs.data()),
                                             converted) < converted) {
      why = "out of memory for sound";
      return false;
    }
    frameCount -= count;
    // The input is interleaved, so the pointer moves by samples times channels; a null pointer
    // stays null and the next chunk is silent too.
    if (samples) samples += count * static_cast<std::size_t>(channels_);
  }
  return true;
}

// Emits frames for as long as the FIFO holds at least `minimum` samples. With a frame size of 1024
// and 2500 samples waiting, a minimum of 1024 gives two frames and leaves 452; a minimum of 1 then
// gives those 452 as a short frame with time stamp 2048. A false from `emit` stops the loop and
// leaves `why` as the callback left it.
bool AudioEncodeStage::emitFrames(std::size_t minimum, const std::function<bool(FramePtr)>& emit,
                                  std::string& why) {
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  while (av_audio_fifo_size(fifo_.get()) >= static_cast<int>(std::max<std::size_t>(minimum, 1))) {
    const int count = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
    FramePtr frame(av_frame_alloc());
    if (!frame) {
      why = "out of memory for sound";
      return false;
    }
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = sampleRate_;
    frame->nb_samples = count;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0 ||
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count) < count) {
      why = "out of memory for sound";
      return false;
    }
    // Time stamps count samples, matching the encoder's time base of 1/sampleRate.
    frame->pts = samplesEmitted_;
    samplesEmitted_ += count;
    if (!emit(std::move(frame))) return false;
  }
  return true;
}

bool AudioEncodeStage::place(const std::int16_t* samples, std::size_t frameCount, CMTime time,
                             const std::function<bool(FramePtr)>& emit, std::string& why) {
  if (!time.isNumeric() || time < kCMTimeZero) {
    why = "sound time " + CMTimeDescription(time) + " is not a time in the movie";
    return false;
  }
  if (!samples && frameCount > 0) {
    why = "no samples given";
    return false;
  }
  // Rounds to the nearest sample, halves away from zero: 1/600 s at 44100 Hz is 73.5 and becomes
  // 74.
  const std::int64_t start =
      av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, AVRational{1, sampleRate_},
                       static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  // With 23000 samples placed, a start of 24000 first adds 1000 samples of silence. A start of
  // 22900 with 480 samples overlaps by 100, so the first 100 are skipped and 380 are added.
  if (start > samplesPlaced_) {
    if (!convertInto(nullptr, static_cast<std::size_t>(start - samplesPlaced_), why)) return false;
    samplesPlaced_ = start;
  } else if (start < samplesPlaced_) {
    const std::int64_t overlap = samplesPlaced_ - start;
    // Input that lies wholly in the past is a success with nothing to do; this also catches an
    // empty call before the pointer is moved.
    if (overlap >= static_cast<std::int64_t>(frameCount)) return true;
    samples += static_cast<std::size_t>(overlap) * static_cast<std::size_t>(channels_);
    frameCount -= static_cast<std::size_t>(overlap);
  }
  if (!convertInto(samples, frameCount, why)) return false;
  samplesPlaced_ += static_cast<std::int64_t>(frameCount);
  const int frameSize = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
  return emitFrames(static_cast<std::size_t>(frameSize), emit, why);
}

bool AudioEncodeStage::drain(const std::function<bool(FramePtr)>& emit, std::string& why) {
  return emitFrames(1, emit, why);
}

bool AudioEncodeStage::encode(const AVFrame* frame, const PacketSink& sink, std::string& why) {
  const int sent = avcodec_send_frame(encoder_.get(), frame);
  // End of file here only means that the encoder was already told to drain, so a repeated null
  // frame is accepted.
  if (sent < 0 && sent != AVERROR_EOF) {
    why = "AAC encoding failed: " + averrorText(sent);
    return false;
  }
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
      why = "out of memory for a packet";
      return false;
    }
    const int received = avcodec_receive_packet(encoder_.get(), packet.get());
    // Each call takes out all packets that are ready, which leaves the encoder able to accept the
    // next frame. Needing more input and being fully drained both end the call normally.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) {
      why = "AAC encoding failed: " + averrorText(received);
      return false;
    }
    packet->time_base = encoder_->time_base;
    if (!sink(std::move(packet))) return false;
  }
}

}  // namespace media::detail
