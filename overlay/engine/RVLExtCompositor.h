#pragma once
// The custom compositor of every video composition the engine builds. The platform's player,
// exporter and image generator make one per run and hand it one request per output frame; it
// answers them one at a time, in order, on its own serial rendering queue. Each frame's NV12
// source planes are uploaded as textures and turned into RGB by the instruction's converters,
// the instruction's effect draws the output picture, and the luma and chroma programs write it
// into the output planes, which are read back into the output buffer (software GL has no
// zero-copy path). The GL lock is taken once per frame.
//
// A frame is blank (Y 0, Cb and Cr 128) without an instruction of the engine, without a track,
// or without the first track's source frame. A missing later source reaches the effect as
// texture 0. A request whose render context gives no buffer, or whose frame cannot be drawn,
// finishes with an error that says why.

#include <atomic>
#include <memory>
#include <string>

#include "platform/media/AVVideoComposition.h"

class RVLExtInstruction;

class RVLExtCompositor final : public AVVideoCompositing {
 public:
  // What a video composition names as its compositor class.
  static AVVideoCompositingPtr make();

  RVLExtCompositor();
  // Waits for the queued requests to finish (as cancelled when a cancel is pending).
  ~RVLExtCompositor() override;
  RVLExtCompositor(const RVLExtCompositor&) = delete;
  RVLExtCompositor& operator=(const RVLExtCompositor&) = delete;

  void renderContextChanged(const AVVideoCompositionRenderContextPtr& newRenderContext) override;
  void startVideoCompositionRequest(
      const AVAsynchronousVideoCompositionRequestPtr& request) override;
  // Requests queued before this finish as cancelled; those started after it render.
  void cancelAllPendingVideoCompositionRequests() override;

  // The output frame for `request`, drawn on the calling thread (which must not hold the GL
  // lock); null with the reason in `error` when the render context gives no buffer or the
  // frame cannot be drawn. The rendering queue calls this for each request.
  CVPixelBufferRef newRenderedPixelBufferForRequest(
      const AVAsynchronousVideoCompositionRequest& request, std::string* error);

  struct Renderer;
  struct Queues;

 private:
  std::atomic<bool> shouldCancelAllRequests_{false};
  std::atomic<bool> renderContextDidChange_{false};
  std::unique_ptr<Queues> queues_;
  AVVideoCompositionRenderContextPtr renderContext_;  // written and read on renderContextQueue
  std::unique_ptr<Renderer> oglRenderer_;             // used on the rendering queue only
};
