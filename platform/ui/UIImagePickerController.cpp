/*
 * Shows a live camera preview with a shutter and a cancel button, and passes the chosen frame or
 * the cancellation to the delegate. loadView builds the views, viewWillAppear opens the camera and
 * starts a repeating timer, and each tick pulls a frame into currentFrame_ and the preview. A
 * non-null device_ means the preview is running. stopPreview ends the timer and closes the camera,
 * but currentFrame_ survives it, so a picker shown again can enable its shutter at once.
 */
#include "platform/ui/UIImagePickerController.h"

#include <cstdio>
#include <utility>

#include "platform/foundation/NSTimer.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIColor.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/media/CameraDevice.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"

namespace {

constexpr CGFloat kControlBarHeight = 110;
constexpr CGFloat kShutterSide = 70;

// The shutter as the system camera draws it: a white ring around a white disc.
UIImagePtr shutterImage(bool pressed) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(kShutterSide, kShutterSide), false,
                                         UIScreen::mainScreen().scale());
  CGContextRef context = UIGraphicsGetCurrentContext();
  UIImagePtr image;
  if (context) {
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
    CGContextSetLineWidth(context, 5);
    // The 5 point stroke is centred on an outline inset by 3, so the ring covers 0.5 to 5.5 points
    // from the edge and is not clipped. The disc starts at 10, leaving a 4.5 point gap.
    CGContextStrokeEllipseInRect(context, CGRectMake(3, 3, kShutterSide - 6, kShutterSide - 6));
    const CGFloat grey = pressed ? 0.7 : 1;
    CGContextSetRGBFillColor(context, grey, grey, grey, 1);
    CGContextFillEllipseInRect(context, CGRectMake(10, 10, kShutterSide - 20, kShutterSide - 20));
    image = UIGraphicsGetImageFromCurrentImageContext();
  }
  UIGraphicsEndImageContext();
  return image;
}

// Empty for a picker that no shared_ptr owns: its controls then do nothing.
std::weak_ptr<UIImagePickerController> weakPicker(UIImagePickerController& picker) {
  // Locking weak_from_this gives null for an unowned picker, where shared_from_this would throw.
  // The cast is needed because the base class supplies the pointer.
  return std::static_pointer_cast<UIImagePickerController>(picker.weak_from_this().lock());
}

}  // namespace

UIImagePtr UIImagePickerOriginalImage(const UIImagePickerInfo& info) {
  const auto found = info.find(UIImagePickerControllerOriginalImage);
  if (found == info.end()) return nullptr;
  // The pointer form of any_cast returns null instead of throwing when the entry holds another
  // type, so a wrong type reads the same as a missing image.
  if (const auto* image = std::any_cast<UIImagePtr>(&found->second)) return *image;
  return nullptr;
}

UIImagePickerController::UIImagePickerController() = default;

// Closes the camera even if the picker is destroyed without viewWillDisappear; after a normal
// close this does nothing.
UIImagePickerController::~UIImagePickerController() { stopPreview(); }

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType sourceType) {
  if (sourceType != UIImagePickerControllerSourceTypeCamera) return false;
  return cameraDeviceProvider().hasDevice();
}

void UIImagePickerController::loadView() {
  const CGRect bounds = UIScreen::mainScreen().bounds();
  auto root = std::make_shared<UIView>(bounds);
  root->setBackgroundColor(UIColor::blackColor());

  // The control bar takes the bottom 110 points. On a 320 by 480 screen the preview is 370 high
  // and the shutter sits at (125, 390), centred in the bar.
  const CGFloat previewHeight = bounds.size.height - kControlBarHeight;
  preview_ = std::make_shared<UIImageView>(CGRectMake(0, 0, bounds.size.width, previewHeight));
  preview_->setContentMode(UIViewContentModeScaleAspectFit);
  preview_->setBackgroundColor(UIColor::blackColor());
  preview_->setTag(kPreviewTag);
  root->addSubview(preview_);

  message_ =
      std::make_shared<UILabel>(CGRectMake(20, previewHeight / 2 - 40, bounds.size.width - 40, 80));
  message_->setTextColor(UIColor::whiteColor());
  message_->setTextAlignment(NSTextAlignmentCenter);
  message_->setNumberOfLines(0);
  message_->setHidden(true);
  message_->setTag(kMessageTag);
  root->addSubview(message_);

  // The picker owns the buttons and the buttons own their actions, so a strong capture would form
  // a cycle and the picker would not be destroyed.
  const auto weakSelf = weakPicker(*this);

  shutter_ = std::make_shared<UIButton>(CGRectMake(
      (bounds.size.width - kShutterSide) / 2,
      previewHeight + (kControlBarHeight - kShutterSide) / 2, kShutterSide, kShutterSide));
  shutter_->setImage(shutterImage(false), UIControlStateNormal);
  shutter_->setImage(shutterImage(true), UIControlStateHighlighted);
  shutter_->setTag(kShutterTag);
  shutter_->addTarget(
      [weakSelf](UIControl&) {
        // The locked pointer also keeps the picker alive while the delegate is called, even if the
        // delegate drops it.
        if (auto self = weakSelf.lock()) self->takePicture();
      },
      UIControlEventTouchUpInside);
  root->addSubview(shutter_);

  cancel_ = std::make_shared<UIButton>(
      CGRectMake(12, previewHeight + (kControlBarHeight - 44) / 2, 90, 44));
  cancel_->setTitle("Cancel", UIControlStateNormal);
  cancel_->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  cancel_->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
  cancel_->setTag(kCancelTag);
  cancel_->addTarget(
      [weakSelf](UIControl&) {
        if (auto self = weakSelf.lock()) self->cancel();
      },
      UIControlEventTouchUpInside);
  root->addSubview(cancel_);

  setView(root);
}

void UIImagePickerController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  startPreview();
}

void UIImagePickerController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  stopPreview();
}

void UIImagePickerController::startPreview() {
  // Already running: a repeated appearance must not open a second device or start another timer.
  if (device_) return;
  view();  // the preview needs its views
  cameraError_.clear();
  if (sourceType != UIImagePickerControllerSourceTypeCamera) {
    showMessage("No photo source");
    return;
  }
  std::string error;
  auto device = cameraDeviceProvider().openFirstDevice(error);
  // A device that opens but cannot stream is dropped here, so both failures share the branch below
  // and whichever call failed supplies the error text.
  if (device && !device->startStreaming(error)) device.reset();
  if (!device) {
    cameraError_ = error.empty() ? "the camera could not be opened" : error;
    std::fprintf(stderr, "camera: %s\n", cameraError_.c_str());
    showMessage("Camera unavailable");
    return;
  }
  device_ = std::move(device);
  // Hides the message an earlier failed start may have left.
  message_->setHidden(true);
  // Nothing to take until the first frame is in.
  shutter_->setEnabled(currentFrame_ != nullptr);
  const auto weakSelf = weakPicker(*this);
  previewTimer_ = NSTimer::scheduledTimerWithTimeInterval(1.0 / kPreviewFramesPerSecond, true,
                                                          [weakSelf](NSTimer& timer) {
                                                            if (auto self = weakSelf.lock()) {
                                                              self->pullFrame();
                                                            } else {
                                                              // Stops the repeating timer once the picker is gone.
                                                              // An unowned picker gets an empty weakSelf, so its
                                                              // first tick ends the timer.
                                                              timer.invalidate();
                                                            }
                                                          });
  // Tries for a frame at once rather than waiting for the first tick.
  pullFrame();
}

void UIImagePickerController::stopPreview() {
  // Each part is checked and cleared by itself, so repeated calls, or one after a failed start, do
  // nothing harmful.
  if (previewTimer_) {
    previewTimer_->invalidate();
    previewTimer_.reset();
  }
  if (device_) {
    device_->stopStreaming();
    device_.reset();  // closing: another program may want the camera
  }
}

void UIImagePickerController::pullFrame() {
  if (!device_) return;
  CameraFrame frame;
  // With no frame to read, the last picture stays on screen and in currentFrame_.
  if (!device_->readFrame(frame)) return;
  UIImagePtr image = imageFromCameraFrame(frame);
  if (!image) return;
  currentFrame_ = std::move(image);
  if (preview_) preview_->setImage(currentFrame_);
  // Enables the shutter that startPreview left disabled while there was no frame.
  if (shutter_) shutter_->setEnabled(true);
}

void UIImagePickerController::showMessage(const std::string& message) {
  if (message_) {
    message_->setText(message);
    message_->setHidden(false);
  }
  // Messages appear when there is no working source, so the shutter is turned off with them.
  if (shutter_) shutter_->setEnabled(false);
}

void UIImagePickerController::takePicture() {
  // The newest frame, not the one the last tick showed: the photo is what the lens sees now.
  if (!device_) return;
  pullFrame();
  // If the pull brought nothing new, the previous frame is used; only when there has been none at
  // all does the press do nothing.
  if (!currentFrame_) return;
  UIImagePickerInfo info;
  info[UIImagePickerControllerMediaType] = kUTTypeImage;
  info[UIImagePickerControllerOriginalImage] = currentFrame_;
  // The delegate is held weakly, so a destroyed one gets no call. The picker does not dismiss
  // itself here; that is left to the delegate.
  if (auto receiver = delegate.lock()) receiver->imagePickerController(*this, info);
}

void UIImagePickerController::cancel() {
  if (auto receiver = delegate.lock()) {
    receiver->imagePickerControllerDidCancel(*this);
  } else {
    // Without a delegate nobody would take the camera away.
    dismissViewController(true);
  }
}
