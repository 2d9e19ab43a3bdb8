#pragma once
// The one engine that turns an asset and a video composition into composed frames, shared by
// the exporter, the image generator and the player. Per video track of the composition a demux
// stage reads the packets of each segment's source file and a decode stage turns them into
// '420v' frames placed on the composition's time line; the compose stage asks the compositor
// for each output time in order. Bounded queues sit between the stages, so memory stays flat
// however long the asset, and a slow consumer slows the readers instead of piling up frames.
//
// Output times are start, start + frameDuration, ... while before the range's end, each frame
// showing, per track, the latest source frame at or before that time (a gap or a track past
// its end gives no source frame). Time is CMTime throughout.
//
// Failures of any stage (an unreadable or truncated source, a frame too large, a compositor
// error) end the run as failed, with a message that names the source; a run never hangs on a
// bad file and never reports a short run as complete.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/AVAsset.h"
#include "platform/media/AVVideoComposition.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"

namespace media::detail {
class SourceCache;
}

// What one user of the driver keeps between its runs (open files, decoders, frame pools), so
// that frame after frame from the same clip costs a seek and a decode only. For runs one after
// another, not at the same time.
using VideoFrameDriverCachePtr = std::shared_ptr<media::detail::SourceCache>;
// `singleFrames`: the runs sharing it want one frame at a time (the image generator, whose
// callers spread their requests over the background queue), so their decoders run on the
// calling thread: frame threads would each allocate (and clear) a set of frame buffers and
// fill a pipeline of frames before the first one comes out. `decodeThreads` caps the threads
// of the other users' decoders for frames up to 1080p (0: libavcodec's choice, one per core
// and one more, which larger frames always get).
VideoFrameDriverCachePtr VideoFrameDriverMakeCache(bool singleFrames = false,
                                                   int decodeThreads = 0);

struct VideoFrameDriverFrame {
  CMTime time;  // the output (composition) time of the frame
  CVPixelBufferRef buffer;
};

class VideoFrameDriver {
 public:
  enum class Status { Idle, Running, Completed, Failed, Cancelled };

  struct Options {
    AVAssetPtr asset;
    // Required: render size, frame duration, instructions and compositor. Callers with none
    // use AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset.
    AVVideoCompositionPtr videoComposition;
    // The output range; an invalid range means the whole asset.
    CMTimeRange timeRange = kCMTimeRangeInvalid;
    // Frames held between two stages.
    std::size_t queueDepth = 4;
    // After the last frame, let the readers finish the range so that a source truncated just
    // past it still fails the run. A caller that wants a frame, not a verdict on the file (the
    // image generator), turns this off and stops as soon as the frame is there.
    bool readToTheEnd = true;
    // Null: every run opens its sources anew.
    VideoFrameDriverCachePtr cache;
  };

  explicit VideoFrameDriver(Options options);
  // Cancels a running driver and waits for its threads.
  ~VideoFrameDriver();
  VideoFrameDriver(const VideoFrameDriver&) = delete;
  VideoFrameDriver& operator=(const VideoFrameDriver&) = delete;

  // Checks the options, opens the sources and starts the stages. False with the reason in
  // `error` (and status Failed) when it cannot start.
  bool start(std::string* error);
  // The next frame in time order, blocking until it is composed; nullopt once the run has
  // ended, when status() says completed, failed (see error()) or cancelled.
  std::optional<VideoFrameDriverFrame> copyNextFrame();
  // From any thread: the stages stop at their next step, the compositor is told to cancel
  // its pending requests, copyNextFrame returns nullopt.
  void cancel();

  Status status() const;
  std::string error() const;
  // The output times the run will produce, for progress.
  std::int64_t expectedFrameCount() const;

 private:
  struct Run;
  Options options_;
  std::unique_ptr<Run> run_;
};
