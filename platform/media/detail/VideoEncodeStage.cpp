#include "platform/media/detail/VideoEncodeStage.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace media::detail {

namespace {

// x264 CRF per quality step: 18 is visually lossless; each 6 halves the bit rate.
constexpr int kCrfHighest = 18;

// x264 holds a set of frames per frame thread (planes, half-pel planes, lowres copies: about
// 12 bytes a pixel). Its own choice, 1.5 threads a core, costs some 450 MB at 1080p on eight
// cores; the encoder's share of an export is kept near this budget, which leaves 720p at full
// speed and holds a 1080p export (decoder and queues included) under 400 MB.
constexpr double kFrameThreadBudgetBytes = 80.0 * 1024 * 1024;
constexpr double kBytesPerPixelPerThread = 12.0;
constexpr double kLargeFramePixels = 1280.0 * 720.0;

int encoderThreads(int width, int height) {
  // The cores this process may run on (taskset), as x264 counts them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const unsigned cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                             ? static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)))
                             : std::max(1u, std::thread::hardware_concurrency());
  const int automatic = static_cast<int>(cores + cores / 2);
  const double perThread = kBytesPerPixelPerThread * width * height;
  const int affordable = static_cast<int>(kFrameThreadBudgetBytes / perThread);
  return std::clamp(affordable, 2, std::max(2, automatic));
}

}  // namespace

std::unique_ptr<VideoEncodeStage> VideoEncodeStage::create(const VideoEncodeSettings& settings,
                                                           std::string& why) {
  if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2 ||
      settings.width > kCVPixelBufferMaximumSide || settings.height > kCVPixelBufferMaximumSide) {
    why = "video size " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
          " is not even or outside 2.." + std::to_string(kCVPixelBufferMaximumSide) + " a side";
    return nullptr;
  }
  const CMTime frameDuration = settings.frameDuration;
  if (!frameDuration.isNumeric() || frameDuration.value <= 0) {
    why = "frame duration must be a positive time";
    return nullptr;
  }
  AVRational timeBase{1, 1};
  av_reduce(&timeBase.num, &timeBase.den, frameDuration.value, frameDuration.timescale, INT32_MAX);
  const double framesPerSecond = static_cast<double>(timeBase.den) / timeBase.num;
  if ((framesPerSecond > 1000 && !settings.variableFrameRate) || framesPerSecond < 0.1) {
    why = "frame rate of " + std::to_string(framesPerSecond) + " frames a second not supported";
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    why = "the H.264 encoder (libx264) is missing from this FFmpeg";
    return nullptr;
  }
  std::unique_ptr<VideoEncodeStage> stage(new VideoEncodeStage());
  stage->settings_ = settings;
  if (stage->settings_.inputWidth <= 0 || stage->settings_.inputHeight <= 0) {
    stage->settings_.inputWidth = settings.width;
    stage->settings_.inputHeight = settings.height;
  }
  stage->timeBase_ = timeBase;
  stage->encoder_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* context = stage->encoder_.get();
  if (!context) {
    why = "out of memory for the video encoder";
    return nullptr;
  }
  context->width = settings.width;
  context->height = settings.height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->time_base = timeBase;
  context->framerate = av_inv_q(timeBase);
  // A key frame every second at most, so that seeking and thumbnails never decode far. (A
  // variable-rate grid is finer than its frames; a phone's such recordings average about 30.)
  context->gop_size =
      settings.variableFrameRate ? 30 : std::max(1, static_cast<int>(std::lround(framesPerSecond)));
  context->color_range = AVCOL_RANGE_MPEG;
  context->colorspace = AVCOL_SPC_SMPTE170M;
  context->color_primaries = AVCOL_PRI_SMPTE170M;
  context->color_trc = AVCOL_TRC_SMPTE170M;
  context->sample_aspect_ratio = AVRational{1, 1};
  context->thread_count = encoderThreads(settings.width, settings.height);
  if (settings.globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", settings.preset.c_str(), 0);
  av_dict_set(&options, "profile", "high", 0);
  av_dict_set_int(&options, "crf", settings.crf > 0 ? settings.crf : kCrfHighest, 0);
  if (static_cast<double>(settings.width) * settings.height > kLargeFramePixels) {
    // Above 720p the lookahead's frames weigh most: no separate lookahead buffer and a
    // shorter lookahead (about 65 MB less at 1080p, at no loss of speed and little of size).
    av_dict_set(&options, "x264-params", "sync-lookahead=0:rc-lookahead=5", 0);
  }
  const int opened = avcodec_open2(context, codec, &options);
  av_dict_free(&options);
  if (opened < 0) {
    why = "the H.264 encoder cannot be opened: " + averrorText(opened);
    return nullptr;
  }
  return stage;
}

bool VideoEncodeStage::convert(const CVPixelBuffer& frame, std::string& why) {
  if (frame.width() != settings_.inputWidth || frame.height() != settings_.inputHeight) {
    why = "frame of " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
          " pixels given where " + std::to_string(settings_.inputWidth) + "x" +
          std::to_string(settings_.inputHeight) + " was expected";
    return false;
  }
  const OSType format = frame.pixelFormat();
  const bool nv12 = format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  if (!nv12 && format != kCVPixelFormatType_32BGRA) {
    why = "frame pixel format not supported";
    return false;
  }
  if (!scaler_ || scalerFormat_ != format) {
    scaler_.reset(sws_getContext(frame.width(), frame.height(),
                                 nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA, settings_.width,
                                 settings_.height, AV_PIX_FMT_YUV420P,
                                 SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler_) {
      why = "no converter for the frame's pixel format";
      return false;
    }
    // BT.601 both sides; the NV12 source is video range already, BGRA is full range RGB.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler_.get(), coefficients, nv12 ? 0 : 1, coefficients, 0, 0, 1 << 16,
                             1 << 16);
    scalerFormat_ = format;
  }
  // A fresh picture each time: the encoder may still hold the previous one.
  FramePtr picture(av_frame_alloc());
  if (!picture) {
    why = "out of memory for a frame";
    return false;
  }
  picture->format = AV_PIX_FMT_YUV420P;
  picture->width = settings_.width;
  picture->height = settings_.height;
  picture->color_range = AVCOL_RANGE_MPEG;
  picture->colorspace = AVCOL_SPC_SMPTE170M;
  picture->color_primaries = AVCOL_PRI_SMPTE170M;
  picture->color_trc = AVCOL_TRC_SMPTE170M;
  if (av_frame_get_buffer(picture.get(), 0) < 0) {
    why = "out of memory for a frame of " + std::to_string(settings_.width) + "x" +
          std::to_string(settings_.height) + " pixels";
    return false;
  }
  const std::uint8_t* sourcePlanes[4] = {
      frame.baseAddressOfPlane(0), nv12 ? frame.baseAddressOfPlane(1) : nullptr, nullptr, nullptr};
  const int sourceStrides[4] = {static_cast<int>(frame.bytesPerRowOfPlane(0)),
                                nv12 ? static_cast<int>(frame.bytesPerRowOfPlane(1)) : 0, 0, 0};
  sws_scale(scaler_.get(), sourcePlanes, sourceStrides, 0, frame.height(), picture->data,
            picture->linesize);
  last_ = std::move(picture);
  return true;
}

bool VideoEncodeStage::emitSlot(std::int64_t slot, const std::function<bool(FramePtr)>& emit,
                                std::string& why) {
  FramePtr copy(av_frame_clone(last_.get()));  // shares the picture's buffers
  if (!copy) {
    why = "out of memory for a frame";
    return false;
  }
  copy->pts = slot;
  copy->pict_type = AV_PICTURE_TYPE_NONE;
  if (!emit(std::move(copy))) return false;
  nextSlot_ = slot + 1;
  return true;
}

bool VideoEncodeStage::place(const CVPixelBuffer& frame, CMTime time,
                             const std::function<bool(FramePtr)>& emit, std::string& why) {
  if (!time.isNumeric() || time < kCMTimeZero) {
    why = "frame time " + CMTimeDescription(time) + " is not a time in the movie";
    return false;
  }
  // The slot in exact integer arithmetic: time / frameDuration, rounded to nearest.
  const std::int64_t slot = av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, timeBase_,
                                             static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  if (slot < nextSlot_) return true;  // that slot is filled already
  FramePtr previous = std::move(last_);
  if (!convert(frame, why)) {
    last_ = std::move(previous);
    return false;
  }
  FramePtr current = std::move(last_);
  // Across a gap the picture before it stands in; before the first frame, the frame itself.
  last_ = previous ? std::move(previous) : FramePtr(av_frame_clone(current.get()));
  if (!last_) {
    why = "out of memory for a frame";
    return false;
  }
  while (!settings_.variableFrameRate && nextSlot_ < slot) {
    if (!emitSlot(nextSlot_, emit, why)) return false;
  }
  last_ = std::move(current);
  return emitSlot(slot, emit, why);
}

bool VideoEncodeStage::holdUntil(CMTime endTime, const std::function<bool(FramePtr)>& emit,
                                 std::string& why) {
  if (!last_ || !endTime.isNumeric() || settings_.variableFrameRate) return true;
  const std::int64_t endSlot =
      av_rescale_q_rnd(endTime.value, AVRational{1, endTime.timescale}, timeBase_,
                       static_cast<AVRounding>(AV_ROUND_NEAR_INF));
  while (nextSlot_ < endSlot) {
    if (!emitSlot(nextSlot_, emit, why)) return false;
  }
  return true;
}

bool VideoEncodeStage::encode(const AVFrame* frame, const PacketSink& sink, std::string& why) {
  int sent = avcodec_send_frame(encoder_.get(), frame);
  if (sent < 0 && sent != AVERROR_EOF) {
    why = "H.264 encoding failed: " + averrorText(sent);
    return false;
  }
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
      why = "out of memory for a packet";
      return false;
    }
    const int received = avcodec_receive_packet(encoder_.get(), packet.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    if (received < 0) {
      why = "H.264 encoding failed: " + averrorText(received);
      return false;
    }
    // Every frame lasts one slot: the muxer needs the last one's length for the track's end.
    if (!settings_.variableFrameRate) packet->duration = 1;
    packet->time_base = timeBase_;
    if (!sink(std::move(packet))) return false;
  }
}

}  // namespace media::detail
