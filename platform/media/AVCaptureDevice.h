#pragma once
// Capture devices as the video recorder sees them: the cameras of CameraDevice.h (V4L2 through
// libv4l2, or the test pattern; the first is the back camera, the second the front one) and
// the microphone of Microphone.h (a PulseAudio record stream, or a fake). Linux cameras have
// no flash or torch and no focus point: those are reported unsupported, and focus is the
// device's own continuous auto focus where it has the control.
//
// Devices are listed on the main thread. Notices of a device connected or disconnected are
// sent on the thread that posts them (the platform's rule: the monitor posts on the main
// queue, tests from threads of their own); observers hop to the main queue before they touch
// a session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/AVAsset.h"

class CameraDevice;
class MicrophoneDevice;

enum AVAuthorizationStatus : int {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

enum AVCaptureDevicePosition : int {
  AVCaptureDevicePositionUnspecified = 0,
  AVCaptureDevicePositionBack = 1,
  AVCaptureDevicePositionFront = 2,
};

enum AVCaptureFlashMode : int {
  AVCaptureFlashModeOff = 0,
  AVCaptureFlashModeOn = 1,
  AVCaptureFlashModeAuto = 2,
};

enum AVCaptureTorchMode : int {
  AVCaptureTorchModeOff = 0,
  AVCaptureTorchModeOn = 1,
  AVCaptureTorchModeAuto = 2,
};

enum AVCaptureFocusMode : int {
  AVCaptureFocusModeLocked = 0,
  AVCaptureFocusModeAutoFocus = 1,
  AVCaptureFocusModeContinuousAutoFocus = 2,
};

class AVCaptureDevice;
using AVCaptureDevicePtr = std::shared_ptr<AVCaptureDevice>;

class AVCaptureDevice : public std::enable_shared_from_this<AVCaptureDevice> {
 public:
  // Every camera, then the microphone (when there is one).
  static std::vector<AVCaptureDevicePtr> devices();
  static std::vector<AVCaptureDevicePtr> devicesWithMediaType(const std::string& mediaType);
  static AVCaptureDevicePtr defaultDeviceWithMediaType(const std::string& mediaType);
  // Denied when a camera node (or the sound server) is there but refuses us; authorized
  // otherwise, also when there is no device at all (nothing to ask the user about).
  static AVAuthorizationStatus authorizationStatusForMediaType(const std::string& mediaType);

  // Device notices: `connected` true for a device that appeared. Observers run on the posting
  // thread; the token removes them.
  using ConnectionObserver = std::function<void(const AVCaptureDevicePtr& device, bool connected)>;
  static std::uint64_t addConnectionObserver(ConnectionObserver observer);
  static void removeConnectionObserver(std::uint64_t token);
  // Tells every observer (the /dev monitor does; tests do it from threads of their own).
  static void postConnectionNotice(const AVCaptureDevicePtr& device, bool connected);
  // Watches `deviceFolder` for cameras appearing and going, and the sound server for
  // microphones, until the last observer is removed. Main thread: the devices are counted
  // again on the main queue, and a change is posted from there. Without inotify or a sound
  // server, that side is not watched.
  static void startMonitoringDevices(const std::string& deviceFolder = "/dev");

  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& localizedName() const { return name_; }
  AVCaptureDevicePosition position() const { return position_; }
  bool hasMediaType(const std::string& mediaType) const { return mediaType_ == mediaType; }
  const std::string& mediaType() const { return mediaType_; }

  // No flash or torch on this platform's cameras: only "off" is supported.
  bool hasFlash() const { return false; }
  bool hasTorch() const { return false; }
  bool isFlashModeSupported(AVCaptureFlashMode mode) const { return mode == AVCaptureFlashModeOff; }
  bool isTorchModeSupported(AVCaptureTorchMode mode) const { return mode == AVCaptureTorchModeOff; }
  AVCaptureFlashMode flashMode() const { return AVCaptureFlashModeOff; }
  AVCaptureTorchMode torchMode() const { return AVCaptureTorchModeOff; }
  void setFlashMode(AVCaptureFlashMode) {}
  void setTorchMode(AVCaptureTorchMode) {}
  // A camera focuses by itself (V4L2's continuous auto focus where it has one); a point of
  // interest cannot be chosen.
  bool isFocusPointOfInterestSupported() const { return false; }
  bool isFocusModeSupported(AVCaptureFocusMode mode) const;
  AVCaptureFocusMode focusMode() const;
  void setFocusMode(AVCaptureFocusMode) {}
  void setFocusPointOfInterest(CGPoint) {}
  bool lockForConfiguration(std::string* error);
  void unlockForConfiguration() {}

  // The session's side: the device opened for streaming; null with the reason.
  std::unique_ptr<CameraDevice> openCamera(std::string& why) const;
  std::unique_ptr<MicrophoneDevice> openMicrophone(std::string& why) const;

  // Made by the listing (and by tests that post notices).
  AVCaptureDevice(std::string mediaType, int index, std::string name,
                  AVCaptureDevicePosition position);

 private:
  std::string mediaType_;
  int index_ = 0;
  std::string uniqueID_;
  std::string name_;
  AVCaptureDevicePosition position_ = AVCaptureDevicePositionUnspecified;
};
