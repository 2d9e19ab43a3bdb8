/*
 * Draws numbered test pictures and a sine tone, encodes them with libavcodec and muxes them into a
 * movie, then reads the number or the red corner back from a decoded picture. writeMovie sets up
 * the encoders and streams, opens the output, writes the header, pushes the video and then the
 * audio through encode, and ends with the trailer. drawFrame and the two frameIndexOf functions
 * share one layout, kBits blocks with the highest bit at the left, so a change to one must be made
 * in the others.
 */
#include "tests/platform/media/MovieFixtures.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

namespace movie_fixtures {
namespace {

constexpr int kBits = 10;  // frame indices up to 1023

// Owns the contexts for one writeMovie call, so early returns release them. The two streams belong
// to format and go with it. The output has to be closed before format is freed, because
// avformat_free_context does not close pb.
struct Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  ~Writer() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

bool fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

// Paints one 4:2:0 picture, with the index in the top half and mid grey below, apart from the red
// corner. Index 5 is 0000000101 in ten bits, so at width 320 the 32-pixel blocks starting at x 224
// and 288 are white and the rest black.
void drawFrame(AVFrame* frame, int index, bool fullRange) {
  const int black = fullRange ? 0 : 16, white = fullRange ? 255 : 235;
  const int width = frame->width, height = frame->height;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      int value = 128;
      if (y < height / 2) {
        const int bit = x * kBits / width;
        value = (index >> (kBits - 1 - bit)) & 1 ? white : black;
      } else if (x < width / 5 && y >= height - height / 4) {
        value = fullRange ? 76 : 81;  // red
      }
      row[x] = static_cast<std::uint8_t>(value);
    }
  }
  for (int plane = 1; plane <= 2; ++plane) {
    for (int y = 0; y < height / 2; ++y) {
      std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
      for (int x = 0; x < width / 2; ++x) {
        // Chroma planes have half the size, so coordinates are doubled to match the luma square:
        // at 320x240 it covers x below 64 and y from 180, which is x below 32 and y from 90 here.
        const bool red = 2 * x < width / 5 && 2 * y >= height - height / 4;
        row[x] = red ? (plane == 1 ? 90 : 240) : 128;
      }
    }
  }
}

// Each packet's duration from its frame's start and the next frame's (the encoder reorders).
using Durations = std::map<std::int64_t, std::int64_t>;

// Sends one frame and writes whatever packets are ready, possibly none. A null frame starts
// draining, after which the encoder gives up its held packets and takes no more frames.
bool encode(Writer& w, AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string* why,
            const Durations* durations = nullptr) {
  if (avcodec_send_frame(codec, frame) < 0) return fail(why, "encoder refused a frame");
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    const int status = avcodec_receive_packet(codec, packet);
    // EAGAIN means the encoder wants another frame first, and EOF that draining is complete; both
    // are normal ends.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
    if (status < 0) {
      av_packet_free(&packet);
      return fail(why, "encoding failed");
    }
    if (durations) {
      // The map is keyed in codec ticks, so the lookup must come before the timestamps are
      // rescaled.
      auto found = durations->find(packet->pts);
      if (found != durations->end()) packet->duration = found->second;
    }
    // Read the stream's time base here, at write time, since avformat_write_header may have
    // replaced the one requested.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (av_interleaved_write_frame(w.format, packet) < 0) {
      av_packet_free(&packet);
      return fail(why, "writing failed");
    }
  }
  av_packet_free(&packet);
  return true;
}

}  // namespace

bool writeMovie(const std::string& path, const MovieSpec& spec, std::string* why) {
  av_log_set_level(AV_LOG_ERROR);
  Writer w;
  if (avformat_alloc_output_context2(&w.format, nullptr, spec.container.c_str(), path.c_str()) <
      0) {
    return fail(why, "no muxer " + spec.container);
  }
  const bool variable = !spec.frameTimes.empty();
  const int frames = variable ? static_cast<int>(spec.frameTimes.size()) : spec.frames;
  if (frames > 0) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail(why, "no libx264");
    w.video = avcodec_alloc_context3(codec);
    w.video->width = spec.width;
    w.video->height = spec.height;
    w.video->pix_fmt = spec.fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    w.video->color_range = spec.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Variable timing counts in 1/90000 s, so a start of 0.1 s becomes 9000; constant timing
    // counts whole frames.
    w.video->time_base = variable ? AVRational{1, 90000} : AVRational{1, spec.framesPerSecond};
    w.video->framerate = AVRational{spec.framesPerSecond, 1};
    // Equal maximum and minimum intervals, with scenecut off below, put key frames at fixed
    // places: an interval of 30 gives frames 0, 30, 60.
    w.video->gop_size = spec.keyFrameInterval;
    w.video->keyint_min = spec.keyFrameInterval;
    w.video->max_b_frames = 2;
    w.video->thread_count = 1;
    // Such containers keep the codec's parameter sets in the file header, so the flag must be set
    // before the encoder is opened.
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
      w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(w.video->priv_data, "preset", "veryfast", 0);
    av_opt_set(w.video->priv_data, "crf", "16", 0);
    av_opt_set(w.video->priv_data, "x264-params", "scenecut=0", 0);
    if (avcodec_open2(w.video, codec, nullptr) < 0) return fail(why, "libx264 did not open");
    w.videoStream = avformat_new_stream(w.format, nullptr);
    avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
    w.videoStream->time_base =
        variable ? AVRational{1, 90000} : AVRational{1, spec.framesPerSecond * 512};
    if (spec.displayMatrix) {
      auto* matrix = reinterpret_cast<std::int32_t*>(av_stream_new_side_data(
          w.videoStream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
      // The matrix is stored row by row in 16.16 fixed point, where 1.0 is 65536, except for the
      // third column, which is 2.30. That is why the last entry is overwritten with 1 << 30, its
      // form of 1.0.
      const CGAffineTransform& t = *spec.displayMatrix;
      const double values[9] = {t.a, t.b, 0, t.c, t.d, 0, t.tx, t.ty, 0};
      for (int i = 0; i < 9; ++i)
        matrix[i] = static_cast<std::int32_t>(std::lround(values[i] * 65536));
      matrix[8] = 1 << 30;
    }
  }
  if (spec.audioSeconds > 0) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    w.audio = avcodec_alloc_context3(codec);
    w.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    w.audio->sample_rate = spec.sampleRate;
    av_channel_layout_default(&w.audio->ch_layout, spec.channels);
    w.audio->bit_rate = 96000;
    w.audio->time_base = AVRational{1, spec.sampleRate};
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
      w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.audio, codec, nullptr) < 0) return fail(why, "aac did not open");
    w.audioStream = avformat_new_stream(w.format, nullptr);
    avcodec_parameters_from_context(w.audioStream->codecpar, w.audio);
    w.audioStream->time_base = AVRational{1, spec.sampleRate};
  }
  if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
    return fail(why, "cannot write " + path);
  AVDictionary* options = nullptr;
  if (spec.faststart) av_dict_set(&options, "movflags", "faststart", 0);
  const int header = avformat_write_header(w.format, &options);
  av_dict_free(&options);
  if (header < 0) return fail(why, "header not written");

  // Video and audio one after the other; the muxer interleaves.
  AVFrame* frame = av_frame_alloc();
  if (w.video) {
    frame->format = w.video->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    av_frame_get_buffer(frame, 0);
    Durations durations;
    for (int i = 0; i < frames; ++i) {
      const std::int64_t start = variable ? std::llround(spec.frameTimes[i] * 90000) : i;
      // The last frame has no successor and gets one nominal frame length. Starts of 0, 0.1 and
      // 0.5 s at 30 fps give durations of 9000, 36000 and 3000.
      const std::int64_t next = !variable        ? i + 1
                                : i + 1 < frames ? std::llround(spec.frameTimes[i + 1] * 90000)
                                                 : start + 90000 / spec.framesPerSecond;
      durations[start] = next - start;
    }
    for (int i = 0; i < frames; ++i) {
      // The encoder may still hold a reference to the previous picture; without this, drawing
      // could change a frame it has yet to encode.
      av_frame_make_writable(frame);
      drawFrame(frame, i, spec.fullRange);
      frame->pts = variable ? std::llround(spec.frameTimes[i] * 90000) : i;
      if (!encode(w, w.video, w.videoStream, frame, why, &durations)) return false;
    }
    if (!encode(w, w.video, w.videoStream, nullptr, why, &durations)) return false;
    av_frame_unref(frame);
  }
  if (w.audio) {
    const long long total = std::llround(spec.audioSeconds * spec.sampleRate);
    long long written = 0;
    while (written < total) {
      // Two seconds at 44100 Hz are 88200 samples: with a frame_size of 1024, 86 full frames and a
      // last one of 136.
      const int count = static_cast<int>(std::min<long long>(w.audio->frame_size, total - written));
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->nb_samples = w.audio->frame_size;
      av_channel_layout_copy(&frame->ch_layout, &w.audio->ch_layout);
      frame->sample_rate = spec.sampleRate;
      av_frame_get_buffer(frame, 0);
      for (int c = 0; c < spec.channels; ++c) {
        auto* samples = reinterpret_cast<float*>(frame->data[c]);
        for (int s = 0; s < w.audio->frame_size; ++s) {
          // Time runs from the start of the track, not of the frame, so the wave continues without
          // a jump between frames.
          const double t = static_cast<double>(written + s) / spec.sampleRate;
          samples[s] =
              s < count ? static_cast<float>(0.5 * std::sin(2 * M_PI * spec.toneHz * t)) : 0.0f;
        }
      }
      // The buffer was allocated at full size; a short last frame is cut here so that the padding
      // zeros are not counted as sound.
      frame->nb_samples =
          count < w.audio->frame_size && written + count >= total ? count : w.audio->frame_size;
      frame->pts = written;
      if (!encode(w, w.audio, w.audioStream, frame, why)) return false;
      av_frame_unref(frame);
      written += count;
    }
    if (!encode(w, w.audio, w.audioStream, nullptr, why)) return false;
  }
  av_frame_free(&frame);
  if (av_write_trailer(w.format) < 0) return fail(why, "trailer not written");
  return true;
}

int frameIndexOf(const CVPixelBuffer& frame) {
  const int width = frame.width(), height = frame.height();
  int index = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // Samples the middle of each block, away from blurred edges: x is 16, 48 and so on up to 304
    // at width 320. Row height / 4 is the middle of the top half.
    const int x = (2 * bit + 1) * width / (2 * kBits);
    const int value = frame.baseAddressOfPlane(0)[(height / 4) * frame.bytesPerRowOfPlane(0) + x];
    if (value >= 60 && value <= 180) return -1;  // neither black nor white: not a fixture frame
    index = index * 2 + (value > 128 ? 1 : 0);
  }
  return index;
}

int frameIndexOf(const CGImageRef& image) {
  const int width = static_cast<int>(image->width()), height = static_cast<int>(image->height());
  int index = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int x = (2 * bit + 1) * width / (2 * kBits);
    const std::uint8_t* pixel = image->row(static_cast<std::size_t>(height / 4)) + 4 * x;
    // Blocks are grey, so one colour channel is enough; green is read, from four bytes per pixel.
    const int value = pixel[1];
    if (value >= 60 && value <= 180) return -1;
    index = index * 2 + (value > 128 ? 1 : 0);
  }
  return index;
}

// Tests a point four pixels in from each corner, clockwise from the top left. More than one red
// corner gives -1, as none does. The picture must be at least five pixels each way, or the points
// fall outside it.
int redCornerOf(const CGImageRef& image) {
  const int width = static_cast<int>(image->width()), height = static_cast<int>(image->height());
  const int inset = 4;
  const int xs[4] = {inset, width - 1 - inset, width - 1 - inset, inset};
  const int ys[4] = {inset, inset, height - 1 - inset, height - 1 - inset};
  int found = -1;
  for (int corner = 0; corner < 4; ++corner) {
    const std::uint8_t* pixel = image->row(static_cast<std::size_t>(ys[corner])) + 4 * xs[corner];
    if (pixel[0] > 180 && pixel[1] < 80 && pixel[2] < 80) {
      if (found >= 0) return -1;
      found = corner;
    }
  }
  return found;
}

}  // namespace movie_fixtures
