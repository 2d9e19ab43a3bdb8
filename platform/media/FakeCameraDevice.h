#pragma once
// A camera without hardware: a provider whose device streams a test pattern (eight colour
// bars, a frame counter drawn as a moving white square), for tests and the headless
// application. With `present` false the provider has no camera at all.

#include <memory>
#include <string>

#include "platform/media/CameraDevice.h"

struct FakeCameraOptions {
  bool present = true;
  int width = 640;
  int height = 480;
  // When set, startStreaming fails with this reason (a camera that is there but busy).
  std::string startError;
  // False: the stream starts but no frame ever arrives (a stalled camera).
  bool delivers = true;
  // Cameras there are (the back one first, then the front one).
  int count = 1;
  // The camera is there but may not be opened (no permission).
  bool denied = false;
};

class FakeCameraDeviceProvider : public CameraDeviceProvider {
 public:
  explicit FakeCameraDeviceProvider(FakeCameraOptions options = {}) : options_(options) {}
  bool hasDevice() override { return options_.present && !options_.denied; }
  std::unique_ptr<CameraDevice> openFirstDevice(std::string& error) override;
  int deviceCount() override { return hasDevice() ? options_.count : 0; }
  std::unique_ptr<CameraDevice> openDevice(int index, std::string& error) override;
  bool accessDenied() override { return options_.present && options_.denied; }
  // Devices opened so far and those still open: tests check the camera is released.
  int openCount() const { return *opened_; }
  int liveCount() const { return *live_; }

 private:
  FakeCameraOptions options_;
  std::shared_ptr<int> opened_ = std::make_shared<int>(0);
  std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

// The test pattern's frame number `index` (the square moves a step per frame), so a test can
// compare what a screen shows with what the device sent.
CameraFrame fakeCameraPattern(int width, int height, int index);
