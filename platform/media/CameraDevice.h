#pragma once
// Still-camera devices: the first video capture device of the machine, streaming RGB frames.
// The default provider looks for V4L2 capture devices (/dev/video*); tests install a provider
// of their own (FakeCameraDevice.h), and FACESWAP_CAMERA can name the pattern device or none. A
// machine without a camera simply has no device: nothing here fails harder than returning null or
// false.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"

// One frame, packed 8-bit RGB rows without padding (width * 3 bytes a row).
struct CameraFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// An opened camera. Not thread-safe: one owner drives it, on one thread.
class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  // A name for messages ("/dev/video0", "test pattern").
  virtual std::string name() const = 0;
  // Starts the stream; false, with the reason in `error`, when the device will not stream.
  virtual bool startStreaming(std::string& error) = 0;
  // Takes the newest frame without waiting; false when none has arrived since the last one
  // (or the stream is not running).
  virtual bool readFrame(CameraFrame& frame) = 0;
  // Stops the stream; the device stays open and may start again. Closing is destruction.
  virtual void stopStreaming() = 0;
};

// Where cameras come from.
class CameraDeviceProvider {
 public:
  virtual ~CameraDeviceProvider() = default;
  // Whether a camera is there to open, without opening it for streaming.
  virtual bool hasDevice() = 0;
  // The first camera, opened; null with the reason in `error` when there is none.
  virtual std::unique_ptr<CameraDevice> openFirstDevice(std::string& error) = 0;
  // The video recorder's view: how many cameras there are (index 0 is the back camera, 1 the
  // front one) and each opened by its index.
  virtual int deviceCount() { return hasDevice() ? 1 : 0; }
  virtual std::unique_ptr<CameraDevice> openDevice(int index, std::string& error) {
    if (index == 0) return openFirstDevice(error);
    error = "no such camera";
    return nullptr;
  }
  // A camera node is there but the user may not open it (its permissions refuse us).
  virtual bool accessDenied() { return false; }
};

// The provider in use: unless another was installed, the machine's V4L2 devices, or what
// FACESWAP_CAMERA names ("test-pattern": the pattern device of FakeCameraDevice.h, a back and a
// front one; "none": no camera; "denied": a camera the user may not open; "v4l2"). Main thread
// only.
CameraDeviceProvider& cameraDeviceProvider();
// Installs a provider; null puts the machine's back (read again from FACESWAP_CAMERA).
void setCameraDeviceProvider(std::shared_ptr<CameraDeviceProvider> provider);

// The frame as an upright image at scale 1; null for an empty or inconsistent frame.
UIImagePtr imageFromCameraFrame(const CameraFrame& frame);
