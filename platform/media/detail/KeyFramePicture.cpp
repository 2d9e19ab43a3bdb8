#include "platform/media/detail/KeyFramePicture.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/media/CVPixelBuffer.h"
#include "platform/media/detail/FFmpegHandles.h"
#include "platform/media/detail/MediaSource.h"

namespace media::detail {
namespace {

// Packets read before giving up on finding the track's first key frame: a movie whose first
// frames are not key frames (or whose other streams come first for long) takes the general way.
constexpr int kMostPacketsBeforeTheKeyFrame = 256;

CGImageRef keyFrameFailure(std::string& why, std::string reason) {
  why = std::move(reason);
  return nullptr;
}

// The decoded frame scaled to fit `maximum` as RGBA, in the colours the general reader gives
// (BT.601, the frame's own range).
CGImageRef scaledPicture(const AVFrame& frame, CGSize maximum, std::string& why) {
  double scale = 1;
  if (maximum.width > 0) scale = std::min(scale, maximum.width / frame.width);
  if (maximum.height > 0) scale = std::min(scale, maximum.height / frame.height);
  const int width = std::max(1, static_cast<int>(std::lround(frame.width * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(frame.height * scale)));
  SwsPtr scaler(sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                               width, height, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr,
                               nullptr));
  if (!scaler) return keyFrameFailure(why, "the frame's pixel format cannot be converted");
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  const int fullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  sws_setColorspaceDetails(scaler.get(), coefficients, fullRange, coefficients, 1, 0, 1 << 16,
                           1 << 16);
  std::uint8_t* out = nullptr;
  CGImageRef image =
      CGImageCreateBlank(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                         kCGImageAlphaNoneSkipLast, &out);
  if (!image) return keyFrameFailure(why, "no memory for the picture");
  std::uint8_t* destination[4] = {out, nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {static_cast<int>(image->bytesPerRow()), 0, 0, 0};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, destination,
            destinationStrides);
  return image;
}

}  // namespace

CGImageRef copyFirstKeyFramePicture(const std::string& path, CMPersistentTrackID trackID,
                                    CGSize maximum, std::string& why) {
  auto source = MediaSource::open(path, false, &why);
  if (!source) return nullptr;
  const int index = source->streamIndexForTrackID(trackID);
  if (index < 0) return keyFrameFailure(why, path + " has no such video track");
  AVFormatContext* format = source->format();
  for (unsigned i = 0; i < format->nb_streams; ++i)
    format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVCodecParameters* parameters = format->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return keyFrameFailure(why, path + " uses a video codec this system cannot decode");
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
    return keyFrameFailure(why, "out of memory decoding " + path);
  decoder->pkt_timebase = format->streams[index]->time_base;
  decoder->max_pixels =
      static_cast<std::int64_t>(kCVPixelBufferMaximumSide) * kCVPixelBufferMaximumSide;
  decoder->thread_count = 1;
  // One key frame shown a few times smaller: the frames between key frames are never needed,
  // and the deblocking filter's work would not survive the scaling.
  decoder->skip_frame = AVDISCARD_NONKEY;
  decoder->skip_loop_filter = AVDISCARD_ALL;
  if (const int status = avcodec_open2(decoder.get(), codec, nullptr); status < 0)
    return keyFrameFailure(why, "cannot decode " + path + ": " + errorText(status));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return keyFrameFailure(why, "out of memory decoding " + path);
  for (int read = 0; read < kMostPacketsBeforeTheKeyFrame; ++read) {
    if (av_read_frame(format, packet.get()) < 0) break;
    const bool key = packet->stream_index == index && (packet->flags & AV_PKT_FLAG_KEY);
    const int sent = key ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
    av_packet_unref(packet.get());
    if (!key) continue;
    if (sent < 0) break;
    // The decoder holds a frame back for reordering; the end of input hands it over.
    avcodec_send_packet(decoder.get(), nullptr);
    if (avcodec_receive_frame(decoder.get(), frame.get()) < 0 || frame->width <= 0) break;
    return scaledPicture(*frame, maximum, why);
  }
  return keyFrameFailure(why, path + " has no key frame to show at its start");
}

}  // namespace media::detail
