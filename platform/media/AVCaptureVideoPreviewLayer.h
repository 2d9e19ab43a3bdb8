#pragma once
// The live camera picture of a session. It holds no drawing of its own (views live above the
// media layer): each new frame is made into an image and handed, on the main thread, to the
// one handler the screen installs, which shows it in its frame with the layer's gravity.

#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/UIImage.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/media/AVLayerVideoGravity.h"

class AVCaptureVideoPreviewLayer : public AVCaptureOutput {
 public:
  // The layer, already attached to the session (null session: a layer that shows nothing).
  static std::shared_ptr<AVCaptureVideoPreviewLayer> layerWithSession(
      const AVCaptureSessionPtr& session);

  std::string videoGravity = AVLayerVideoGravityResizeAspect;
  CGRect frame = CGRectZero;
  AVCaptureConnectionPtr connection() const { return connectionWithMediaType(AVMediaTypeVideo); }

  // Main thread. The image of the newest frame and the clock time the camera gave it.
  using FrameHandler = std::function<void(const UIImagePtr& image, double clockSeconds)>;
  void setFrameHandler(FrameHandler handler) { handler_ = std::move(handler); }
  const UIImagePtr& currentImage() const { return image_; }
  double currentImageClock() const { return imageClock_; }

  void captureVideo(const AVCaptureVideoSample& sample) override;
  bool wantsEveryFrame() const override { return false; }

 private:
  FrameHandler handler_;
  UIImagePtr image_;
  double imageClock_ = 0;
};
using AVCaptureVideoPreviewLayerPtr = std::shared_ptr<AVCaptureVideoPreviewLayer>;
