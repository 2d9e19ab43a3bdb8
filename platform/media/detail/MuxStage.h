#pragma once
// The mux stage: packets of the encoders interleaved into an MP4 or QuickTime file written
// under a temporary name beside the destination, the index moved to the front when asked, and
// the finished file flushed to disk and renamed into place.

#include <memory>
#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/detail/FFmpegHandles.h"

namespace media::detail {

class MuxStage {
 public:
  // `quickTime` picks the QuickTime container over MP4. Fails for a path that cannot be
  // written (the temporary file is made here, so a missing or read-only folder shows now).
  static std::unique_ptr<MuxStage> create(const std::string& path, bool quickTime, bool faststart,
                                          std::string& why);
  ~MuxStage();  // discards an unfinished file

  bool needsGlobalHeader() const;
  // A stream with the encoder's parameters; a display matrix for a transform other than the
  // identity. Returns the stream index, or -1.
  int addStream(const AVCodecContext* encoder, CGAffineTransform transform, std::string& why);
  bool writeHeader(std::string& why);
  // A packet stamped in its encoder's time base (`time_base`), for stream `streamIndex`.
  bool write(PacketPtr packet, int streamIndex, std::string& why);
  // Index written, file synced and renamed over the destination.
  bool finish(std::string& why);
  // Closes and removes the temporary file.
  void discard();

 private:
  MuxStage() = default;
  bool closeOutput(std::string& why);

  std::string path_;
  std::string temporaryPath_;
  bool faststart_ = false;
  AVFormatContext* format_ = nullptr;
  bool headerWritten_ = false;
  bool done_ = false;
};

}  // namespace media::detail
