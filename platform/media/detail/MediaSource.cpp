#include "platform/media/detail/MediaSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "platform/media/CVPixelBuffer.h"

namespace media::detail {
namespace {

// The demuxers we accept: libavformat's names for the MP4/MOV family and Matroska/WebM.
constexpr const char* kAcceptedFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm";
constexpr int kIOBufferSize = 64 * 1024;

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<int*>(opaque);
  for (;;) {
    const ssize_t got = ::read(*source, buffer, static_cast<std::size_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    return static_cast<int>(got);
  }
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : AVERROR(errno);
  }
  // A position past the end is data the file does not have (a truncated file whose index
  // points beyond it): say so at the seek, so the demuxer reports a partial file.
  if ((whence & ~AVSEEK_FORCE) == SEEK_SET) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && offset > static_cast<std::int64_t>(status.st_size)) {
      return AVERROR_EOF;
    }
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// Nested resources (a reference movie's external media, a playlist's entries) are never
// opened: a local file must not make us read another file or a network address.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string refusedURL(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return {};
}

}  // namespace

std::string errorText(int code) { return averrorText(code); }

std::string localPathFromURL(const std::string& url, std::string* why) {
  if (url.empty()) return refusedURL(why, "no file named");
  const std::size_t colon = url.find(':');
  const std::size_t slash = url.find('/');
  const bool hasScheme =
      colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash);
  if (!hasScheme) return url;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "file") {
    return refusedURL(why, url + " is not a local file (only local files are read)");
  }
  std::string rest = url.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) {
    rest.erase(0, 2);
    const std::size_t pathStart = rest.find('/');
    const std::string host = rest.substr(0, pathStart);
    if (!host.empty() && host != "localhost") {
      return refusedURL(why, url + " names another host (only local files are read)");
    }
    rest = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
  }
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hexValue(rest[i + 1]) >= 0 &&
        hexValue(rest[i + 2]) >= 0) {
      path.push_back(static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2])));
      i += 2;
    } else if (rest[i] == '?' || rest[i] == '#') {
      break;
    } else {
      path.push_back(rest[i]);
    }
  }
  if (path.empty() || path.find('\0') != std::string::npos)
    return refusedURL(why, url + " names no file");
  return path;
}

std::unique_ptr<MediaSource> MediaSource::open(const std::string& path, bool probeStreams,
                                               std::string* why) {
  // FFmpeg's own chatter (warnings about pixel formats, damaged packets it recovers from) is
  // not for the user; failures come back to our callers as values.
  quietFFmpegLogs();
  auto refuse = [&](std::string reason) -> std::unique_ptr<MediaSource> {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  std::unique_ptr<MediaSource> source(new MediaSource());
  source->path_ = path;
  // Non-blocking, so that a FIFO with no writer cannot hang the open; regular files only.
  source->fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (source->fd_ < 0) return refuse("cannot open " + path + ": " + std::strerror(errno));
  struct stat status {};
  if (fstat(source->fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    return refuse(path + " is not a regular file");
  }
  source->fileSize_ = static_cast<std::int64_t>(status.st_size);
  if (source->fileSize_ == 0) return refuse(path + " is empty");

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
  if (!buffer) return refuse("out of memory opening " + path);
  source->io_ =
      avio_alloc_context(buffer, kIOBufferSize, 0, &source->fd_, readPacket, nullptr, seekTo);
  if (!source->io_) {
    av_free(buffer);
    return refuse("out of memory opening " + path);
  }
  // The file's kind is told first: left to avformat_open_input, a file of another kind (a
  // picture or a playlist named .mp4) is refused with a line of its own on standard error,
  // while the caller already hears why. The same probe then picks the demuxer again.
  const char* notAMovie = " is not a movie this application reads (MP4, MOV, Matroska or WebM)";
  const AVInputFormat* kind = nullptr;
  const int score = av_probe_input_buffer2(source->io_, &kind, path.c_str(), nullptr, 0, 0);
  if (score < 0 && score != AVERROR_INVALIDDATA)
    return refuse("cannot read " + path + ": " + errorText(score));
  if (score < 0 || !kind || av_match_list(kind->name, kAcceptedFormats, ',') <= 0)
    return refuse(path + notAMovie);
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return refuse("out of memory opening " + path);
  format->pb = source->io_;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = refuseNestedOpen;
  format->format_whitelist = av_strdup(kAcceptedFormats);
  format->protocol_whitelist = av_strdup("file");
  // Probe and header reading are bounded by the file itself (a regular file); the default
  // probe size keeps a huge file from being read whole to guess its type.
  int status2 = avformat_open_input(&format, nullptr, nullptr, nullptr);
  if (status2 < 0) {
    // avformat_open_input frees the context on failure.
    if (status2 == AVERROR_INVALIDDATA || status2 == AVERROR(EINVAL))
      return refuse(path + notAMovie);
    return refuse("cannot read " + path + ": " + errorText(status2));
  }
  source->format_ = format;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* parameters = format->streams[i]->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
        (parameters->width > kCVPixelBufferMaximumSide ||
         parameters->height > kCVPixelBufferMaximumSide)) {
      return refuse(path + " has frames of " + std::to_string(parameters->width) + "x" +
                    std::to_string(parameters->height) + " pixels, more than " +
                    std::to_string(kCVPixelBufferMaximumSide) + " a side");
    }
  }
  if (probeStreams) {
    bool needsProbe = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* stream = format->streams[i];
      const AVCodecParameters* parameters = stream->codecpar;
      if (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
          (parameters->width <= 0 || stream->avg_frame_rate.num <= 0)) {
        needsProbe = true;
      }
      if (parameters->codec_type == AVMEDIA_TYPE_AUDIO &&
          (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0)) {
        needsProbe = true;
      }
    }
    if (needsProbe) {
      std::vector<AVDictionary*> options(format->nb_streams, nullptr);
      const std::string maxPixels = std::to_string(
          static_cast<std::int64_t>(kCVPixelBufferMaximumSide) * kCVPixelBufferMaximumSide);
      for (auto& entry : options) av_dict_set(&entry, "max_pixels", maxPixels.c_str(), 0);
      format->max_analyze_duration = 5 * AV_TIME_BASE;
      const int probed = avformat_find_stream_info(format, options.data());
      for (auto& entry : options) av_dict_free(&entry);
      if (probed < 0) return refuse("cannot read " + path + ": " + errorText(probed));
    }
  }
  return source;
}

MediaSource::~MediaSource() {
  if (format_) avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
}

int MediaSource::streamIndexForTrackID(CMPersistentTrackID trackID) const {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (trackIDOfStream(format_, static_cast<int>(i)) == trackID) return static_cast<int>(i);
  }
  return -1;
}

CMPersistentTrackID trackIDOfStream(const AVFormatContext* format, int streamIndex) {
  const int id = format->streams[streamIndex]->id;
  bool unique = id > 0;
  for (unsigned i = 0; unique && i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex && format->streams[i]->id == id) unique = false;
  }
  return unique ? id : streamIndex + 1;
}

CMTime timeFromTicks(std::int64_t ticks, AVRational timeBase) {
  if (ticks == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return kCMTimeInvalid;
  if (timeBase.num == 1) return CMTimeMake(ticks, timeBase.den);
  return CMTimeMake(av_rescale_q(ticks, timeBase, AVRational{1, 90000}), 90000);
}

std::int64_t ticksFromTime(CMTime time, AVRational timeBase) {
  if (!time.isNumeric() || timeBase.num <= 0 || timeBase.den <= 0) return AV_NOPTS_VALUE;
  return av_rescale_rnd(time.value, static_cast<std::int64_t>(timeBase.den),
                        static_cast<std::int64_t>(time.timescale) * timeBase.num,
                        static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
}

}  // namespace media::detail
