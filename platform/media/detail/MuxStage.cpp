/*
 * Writes an MP4 or QuickTime movie through libavformat into a temporary file, which takes the
 * destination's name only once the movie is complete. The calls go in order: create, addStream for
 * the encoders, writeHeader, write for the packets, then finish. A null `format_` means the output
 * is closed and an empty `temporaryPath_` means there is no file to remove, so discard can run at
 * any point, and more than once.
 */
#include "platform/media/detail/MuxStage.h"

#include "platform/foundation/FileSystem.h"

extern "C" {
#include <libavutil/display.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace media::detail {

namespace {

// Rounds to the nearest step of 1/2^fractionBits: 0.5 with 16 bits gives 32768, and -1 gives
// -65536. The scaled value must fit 32 bits, so with 16 bits it has to stay below 32768.
std::int32_t fixed(double value, int fractionBits) {
  return static_cast<std::int32_t>(std::lround(value * static_cast<double>(1 << fractionBits)));
}

}  // namespace

std::unique_ptr<MuxStage> MuxStage::create(const std::string& path, bool quickTime, bool faststart,
                                           std::string& why) {
  if (path.empty()) {
    why = "no output path";
    return nullptr;
  }
  struct stat existing {};
  // A path that does not exist yet fails stat and passes; a directory or device is refused before
  // a temporary file is made.
  if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    why = "cannot write " + path + ": something other than a file is in its place";
    return nullptr;
  }
  std::unique_ptr<MuxStage> stage(new MuxStage());
  stage->path_ = path;
  stage->faststart_ = faststart;
  stage->temporaryPath_ = createTemporaryFileBeside(path, why);
  if (stage->temporaryPath_.empty()) return nullptr;
  // "file:" so that a name with a colon is never taken for another protocol.
  const std::string url = "file:" + stage->temporaryPath_;
  const int allocated = avformat_alloc_output_context2(&stage->format_, nullptr,
                                                       quickTime ? "mov" : "mp4", url.c_str());
  if (allocated < 0 || !stage->format_) {
    why = "the " + std::string(quickTime ? "QuickTime" : "MP4") +
          " muxer is missing from this FFmpeg";
    stage->discard();
    return nullptr;
  }
  // The muxer reopens the file to move the index to the front; only files may be opened.
  stage->format_->protocol_whitelist = av_strdup("file");
  const int opened = avio_open2(&stage->format_->pb, url.c_str(), AVIO_FLAG_WRITE,
                                &stage->format_->interrupt_callback, nullptr);
  if (opened < 0) {
    why = "cannot write " + path + ": " + averrorText(opened);
    stage->discard();
    return nullptr;
  }
  return stage;
}

MuxStage::~MuxStage() { discard(); }

// Tells the caller whether codec headers belong in the container rather than in the packets, which
// an encoder must know before it is opened.
bool MuxStage::needsGlobalHeader() const {
  return format_ && (format_->oformat->flags & AVFMT_GLOBALHEADER);
}

// Call it with an opened encoder, since the codec's extra data is copied here, and before
// writeHeader, which fixes the set of streams.
int MuxStage::addStream(const AVCodecContext* encoder, CGAffineTransform transform,
                        std::string& why) {
  AVStream* stream = avformat_new_stream(format_, nullptr);
  if (!stream || avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
    why = "out of memory for a stream";
    return -1;
  }
  // Only a hint: avformat_write_header may choose another time base, which is why write rescales.
  stream->time_base = encoder->time_base;
  if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    stream->avg_frame_rate = encoder->framerate;
    stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
    const bool identity = transform.a == 1 && transform.b == 0 && transform.c == 0 &&
                          transform.d == 1 && transform.tx == 0 && transform.ty == 0;
    if (!identity) {
      // The track header's matrix, in its own order: a b u / c d v / tx ty w, 16.16 fixed point
      // but for the 2.30 column.
      auto* matrix = reinterpret_cast<std::int32_t*>(
          av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
      if (!matrix) {
        why = "out of memory for a stream";
        return -1;
      }
      // A quarter turn with a=0, b=1, c=-1, d=0, tx=1080 gives 0, 65536, 0, -65536, 0, 0,
      // 70778880, 0, 1<<30.
      const std::int32_t values[9] = {fixed(transform.a, 16),  fixed(transform.b, 16),  0,
                                      fixed(transform.c, 16),  fixed(transform.d, 16),  0,
                                      fixed(transform.tx, 16), fixed(transform.ty, 16), 1 << 30};
      std::memcpy(matrix, values, sizeof values);
    }
  }
  return stream->index;
}

bool MuxStage::writeHeader(std::string& why) {
  AVDictionary* options = nullptr;
  if (faststart_) av_dict_set(&options, "movflags", "+faststart", 0);
  const int written = avformat_write_header(format_, &options);
  // Entries the muxer did not take stay in the dictionary, so it is freed on success and failure
  // alike.
  av_dict_free(&options);
  if (written < 0) {
    why = "cannot write " + path_ + ": " + averrorText(written);
    return false;
  }
  headerWritten_ = true;
  return true;
}

bool MuxStage::write(PacketPtr packet, int streamIndex, std::string& why) {
  AVStream* stream = format_->streams[streamIndex];
  // Timestamp 3 in 1/30 s becomes 1536 when the stream counts in 1/15360 s.
  av_packet_rescale_ts(packet.get(), packet->time_base, stream->time_base);
  packet->time_base = stream->time_base;
  packet->stream_index = streamIndex;
  // The muxer takes over the packet's data and may queue it to order the streams by decoding time,
  // so a write error can surface at a later packet or in finish.
  const int written = av_interleaved_write_frame(format_, packet.get());
  if (written < 0) {
    why = "cannot write " + path_ + ": " + averrorText(written);
    return false;
  }
  return true;
}

bool MuxStage::closeOutput(std::string& why) {
  bool ok = true;
  if (format_ && format_->pb) {
    // An earlier write error is kept in the I/O context, so it is read before closing frees that
    // context; a later close error does not replace its reason.
    if (format_->pb->error < 0) {
      why = "cannot write " + path_ + ": " + averrorText(format_->pb->error);
      ok = false;
    }
    const int closed = avio_closep(&format_->pb);
    if (ok && closed < 0) {
      why = "cannot write " + path_ + ": " + averrorText(closed);
      ok = false;
    }
  }
  if (format_) {
    avformat_free_context(format_);
    format_ = nullptr;
  }
  return ok;
}

bool MuxStage::finish(std::string& why) {
  if (done_ || !format_ || !headerWritten_) {
    why = "the movie was not started";
    discard();
    return false;
  }
  // Flushes the queued packets and writes the index, so it needs the output still open.
  const int trailer = av_write_trailer(format_);
  if (trailer < 0) {
    why = "cannot write " + path_ + ": " + averrorText(trailer);
    discard();
    return false;
  }
  // Closing flushes the last buffered bytes, so a full disk shows here, before the destination is
  // replaced.
  if (!closeOutput(why)) {
    discard();
    return false;
  }
  if (!moveTemporaryFileIntoPlace(temporaryPath_, path_, why)) {
    temporaryPath_.clear();  // already removed
    discard();
    return false;
  }
  done_ = true;
  // The destructor calls discard, which must find no temporary name left to unlink.
  temporaryPath_.clear();
  return true;
}

void MuxStage::discard() {
  std::string ignored;
  closeOutput(ignored);
  if (!temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  done_ = true;
}

}  // namespace media::detail
