#pragma once
// How the video tracks of a composition become output frames: a render size, a frame
// duration, instructions that each cover a time range and name the tracks they need, and the
// compositor that renders each frame. A custom compositor implements `AVVideoCompositing`;
// without one the plain compositor (PlainVideoCompositor.h) draws each instruction's layers
// with their transforms.
//
// The frame driver (VideoFrameDriver.h) asks the compositor for one frame at a time through
// an `AVAsynchronousVideoCompositionRequest`: the output time, the instruction in force and
// the source frames by track ID. The compositor answers exactly once on any thread, with a
// frame from the render context's pool, an error or as cancelled.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/AVAsset.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/media/CVPixelBufferPool.h"

// What an instruction is to the driver: its time range and the tracks whose frames it needs.
class AVVideoCompositionInstructionProtocol {
 public:
  virtual ~AVVideoCompositionInstructionProtocol() = default;
  virtual CMTimeRange timeRange() const = 0;
  virtual std::vector<CMPersistentTrackID> requiredSourceTrackIDs() const = 0;
  virtual bool enablePostProcessing() const { return false; }
  virtual bool containsTweening() const { return true; }
  virtual CMPersistentTrackID passthroughTrackID() const { return kCMPersistentTrackID_Invalid; }
};

using AVVideoCompositionInstructionPtr =
    std::shared_ptr<const AVVideoCompositionInstructionProtocol>;

// A layer: one track drawn with an affine transform (track pixels to render pixels), the
// transform changing at set times (the latest one at or before the frame's time holds).
class AVMutableVideoCompositionLayerInstruction {
 public:
  static std::shared_ptr<AVMutableVideoCompositionLayerInstruction>
  videoCompositionLayerInstructionWithAssetTrack(const AVAssetTrack& track);
  explicit AVMutableVideoCompositionLayerInstruction(CMPersistentTrackID trackID);

  CMPersistentTrackID trackID() const { return trackID_; }
  void setTransform(CGAffineTransform transform, CMTime atTime);
  void setOpacity(float opacity, CMTime atTime);
  CGAffineTransform transformAtTime(CMTime time) const;
  float opacityAtTime(CMTime time) const;

 private:
  CMPersistentTrackID trackID_;
  std::vector<std::pair<CMTime, CGAffineTransform>> transforms_;
  std::vector<std::pair<CMTime, float>> opacities_;
};

using AVVideoCompositionLayerInstructionPtr =
    std::shared_ptr<const AVMutableVideoCompositionLayerInstruction>;

// The platform's own instruction: layers drawn first to last (the first on top, as on the
// platform) over a background colour.
class AVMutableVideoCompositionInstruction : public AVVideoCompositionInstructionProtocol {
 public:
  static std::shared_ptr<AVMutableVideoCompositionInstruction> videoCompositionInstruction();

  CMTimeRange timeRange() const override { return timeRange_; }
  void setTimeRange(CMTimeRange range) { timeRange_ = range; }
  std::vector<CMPersistentTrackID> requiredSourceTrackIDs() const override;
  const std::vector<AVVideoCompositionLayerInstructionPtr>& layerInstructions() const {
    return layerInstructions_;
  }
  void setLayerInstructions(std::vector<AVVideoCompositionLayerInstructionPtr> layers) {
    layerInstructions_ = std::move(layers);
  }
  // Y'CbCr of the background in video range; black by default.
  std::uint8_t backgroundY = 16, backgroundCb = 128, backgroundCr = 128;

 private:
  CMTimeRange timeRange_ = kCMTimeRangeInvalid;
  std::vector<AVVideoCompositionLayerInstructionPtr> layerInstructions_;
};

class AVMutableVideoComposition;

// What the compositor renders into: the output size and a pool of '420v' buffers of it.
class AVVideoCompositionRenderContext {
 public:
  AVVideoCompositionRenderContext(CGSize renderSize, CMTime frameDuration);
  // Drawing into `pool`'s frames, kept by the caller from one run to the next; a pool of
  // another size (or none) is replaced by a new one.
  AVVideoCompositionRenderContext(CGSize renderSize, CMTime frameDuration,
                                  std::shared_ptr<CVPixelBufferPool> pool);
  CGSize size() const { return size_; }
  CMTime frameDuration() const { return frameDuration_; }
  CGAffineTransform renderTransform() const { return CGAffineTransformIdentity; }
  float renderScale() const { return 1; }
  // A buffer of the render size; null when none can be made.
  CVPixelBufferRef newPixelBuffer();

 private:
  CGSize size_;
  CMTime frameDuration_;
  std::shared_ptr<CVPixelBufferPool> pool_;
};

using AVVideoCompositionRenderContextPtr = std::shared_ptr<AVVideoCompositionRenderContext>;

class AVAsynchronousVideoCompositionRequest {
 public:
  using Answer = std::function<void(CVPixelBufferRef frame, std::string error, bool cancelled)>;
  AVAsynchronousVideoCompositionRequest(
      AVVideoCompositionRenderContextPtr context, CMTime time,
      AVVideoCompositionInstructionPtr instruction,
      std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>> sources, Answer answer);
  ~AVAsynchronousVideoCompositionRequest();

  const AVVideoCompositionRenderContextPtr& renderContext() const { return context_; }
  CMTime compositionTime() const { return time_; }
  std::vector<CMPersistentTrackID> sourceTrackIDs() const;
  // The frame of that track at this time; null when the track has none here (a gap, past its
  // end, or a track the instruction did not ask for).
  CVPixelBufferRef sourceFrameByTrackID(CMPersistentTrackID trackID) const;
  const AVVideoCompositionInstructionPtr& videoCompositionInstruction() const {
    return instruction_;
  }

  // Exactly one of these counts; later calls are ignored. A request dropped unanswered
  // finishes as cancelled.
  void finishWithComposedVideoFrame(CVPixelBufferRef frame);
  void finishWithError(const std::string& error);
  void finishCancelledRequest();

 private:
  void answer(CVPixelBufferRef frame, std::string error, bool cancelled);
  AVVideoCompositionRenderContextPtr context_;
  CMTime time_;
  AVVideoCompositionInstructionPtr instruction_;
  std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>> sources_;
  std::mutex lock_;  // guards answer_
  Answer answer_;
};

using AVAsynchronousVideoCompositionRequestPtr =
    std::shared_ptr<AVAsynchronousVideoCompositionRequest>;

// The compositor seam. The driver calls renderContextChanged before the first request, then
// startVideoCompositionRequest for each output frame in order; the compositor may answer on
// its own queue. cancelAllPendingVideoCompositionRequests is called when the consumer stops
// (an export cancelled, a generator done): requests not yet answered should finish cancelled.
class AVVideoCompositing {
 public:
  virtual ~AVVideoCompositing() = default;
  // The source format the compositor reads; every source frame is '420v' here.
  virtual OSType sourcePixelBufferFormat() const {
    return kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  }
  virtual void renderContextChanged(const AVVideoCompositionRenderContextPtr& newRenderContext) = 0;
  virtual void startVideoCompositionRequest(
      const AVAsynchronousVideoCompositionRequestPtr& request) = 0;
  virtual void cancelAllPendingVideoCompositionRequests() {}
};

using AVVideoCompositingPtr = std::shared_ptr<AVVideoCompositing>;
// Stands for the platform's compositor class: the driver makes one compositor per run.
using AVVideoCompositorFactory = std::function<AVVideoCompositingPtr()>;

class AVMutableVideoComposition {
 public:
  static std::shared_ptr<AVMutableVideoComposition> videoComposition();
  // Render size = the first video track's natural size, frame duration from its frame rate
  // (1/30 s when unknown), one instruction over the whole asset drawing every video track
  // with its preferred transform.
  static std::shared_ptr<AVMutableVideoComposition> videoCompositionWithPropertiesOfAsset(
      const AVAsset& asset);

  CGSize renderSize = CGSizeZero;
  CMTime frameDuration = CMTimeMake(1, 30);
  std::vector<AVVideoCompositionInstructionPtr> instructions;
  // Empty: the plain compositor.
  AVVideoCompositorFactory customVideoCompositorClass;

  // The instruction whose range holds `time` (the first such); null when none does.
  AVVideoCompositionInstructionPtr instructionAtTime(CMTime time) const;
  // Empty when the composition can drive frames; else why not (render size not positive, even
  // and at most kCVPixelBufferMaximumSide a side, frame duration not positive, ...).
  std::string validate() const;
};

using AVMutableVideoCompositionPtr = std::shared_ptr<AVMutableVideoComposition>;
using AVVideoCompositionPtr = std::shared_ptr<const AVMutableVideoComposition>;

// The preferred transform of a track moved so that the turned frame starts at the origin, and
// (in `uprightSize`, when given) the size the turned frame covers. Files do not always carry
// the translation that goes with a turn; this does not depend on it.
CGAffineTransform AVUprightTransform(CGSize naturalSize, CGAffineTransform preferredTransform,
                                     CGSize* uprightSize);
