/*
 * Chooses where cameras come from and turns their RGB frames into images. One slot holds the
 * provider: it is filled from the environment on first use, unless one was installed before, and
 * then kept until replaced. The image conversion is independent of that slot and needs only a
 * frame whose byte count matches its size.
 */
#include "platform/media/CameraDevice.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/graphics/CGImage.h"
#include "platform/media/FakeCameraDevice.h"
#include "platform/media/detail/V4L2Camera.h"

namespace {

std::shared_ptr<CameraDeviceProvider>& installedProvider() {
  static std::shared_ptr<CameraDeviceProvider> provider;
  return provider;
}

// FACESWAP_CAMERA picks the cameras: "test-pattern" the pattern device, "none" no camera at
// all, anything else (or unset) the machine's V4L2 devices.
std::shared_ptr<CameraDeviceProvider> machineProvider() {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* setting = std::getenv("FACESWAP_CAMERA");
  const std::string choice = setting ? setting : "";
  if (choice == "test-pattern") {
    FakeCameraOptions pattern;
    pattern.count = 2;
    return std::make_shared<FakeCameraDeviceProvider>(pattern);
  }
  // Unlike "none", the camera counts as present here, so accessDenied() is true and opening fails
  // with a permission message.
  if (choice == "denied") {
    FakeCameraOptions refused;
    refused.denied = true;
    return std::make_shared<FakeCameraDeviceProvider>(refused);
  }
  if (choice == "none") {
    FakeCameraOptions absent;
    absent.present = false;
    return std::make_shared<FakeCameraDeviceProvider>(absent);
  }
  // Only an unrecognised word is reported; unset, empty and "v4l2" reach the same devices
  // silently.
  if (!choice.empty() && choice != "v4l2")
    std::fprintf(stderr, "FACESWAP_CAMERA=%s: unknown, using the V4L2 devices\n", choice.c_str());
  return media_detail::makeV4L2CameraProvider();
}

}  // namespace

// The reference is good only while this provider stays installed, since the slot may hold its last
// owner. After a null install, the next call reads the environment again.
CameraDeviceProvider& cameraDeviceProvider() {
  auto& provider = installedProvider();
  if (!provider) provider = machineProvider();
  return *provider;
}

void setCameraDeviceProvider(std::shared_ptr<CameraDeviceProvider> provider) {
  installedProvider() = std::move(provider);
}

UIImagePtr imageFromCameraFrame(const CameraFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return nullptr;
  const auto pixels =
      static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  // Guarantees that the loop below stays inside the input: a 640x480 frame must hold exactly
  // 921600 bytes.
  if (frame.rgb.size() != pixels * 3) return nullptr;
  // Straight into the image's own pixels: the live preview makes one of these a frame.
  std::uint8_t* rgba = nullptr;
  CGImageRef image = CGImageCreateBlank(static_cast<std::size_t>(frame.width),
                                        static_cast<std::size_t>(frame.height),
                                        kCGImageAlphaPremultipliedLast, &rgba);
  if (!image || !rgba) return nullptr;
  const std::uint8_t* in = frame.rgb.data();
  // Both pointers run on from row to row without a stride, so input and output rows must be
  // packed. Alpha 255 makes premultiplied and plain colours the same.
  for (std::size_t i = 0; i < pixels; ++i, in += 3, rgba += 4) {
    rgba[0] = in[0];
    rgba[1] = in[1];
    rgba[2] = in[2];
    rgba[3] = 255;
  }
  return UIImage::imageWithCGImage(image);
}
