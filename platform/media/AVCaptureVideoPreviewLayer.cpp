/*
 * Attaches a preview output to a session and turns each camera frame it hears of into an image for
 * the handler.
 */
#include "platform/media/AVCaptureVideoPreviewLayer.h"

std::shared_ptr<AVCaptureVideoPreviewLayer> AVCaptureVideoPreviewLayer::layerWithSession(
    const AVCaptureSessionPtr& session) {
  auto layer = std::make_shared<AVCaptureVideoPreviewLayer>();
  if (session) session->addOutput(layer);
  return layer;
}

void AVCaptureVideoPreviewLayer::captureVideo(const AVCaptureVideoSample& sample) {
  if (!sample.frame) return;
  UIImagePtr image = imageFromCameraFrame(*sample.frame);
  // A failed conversion keeps the previous image and its time.
  if (!image) return;
  image_ = std::move(image);
  imageClock_ = sample.clockSeconds;
  if (handler_) handler_(image_, imageClock_);
}
