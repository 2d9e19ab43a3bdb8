// Camera devices: the test pattern, frames turned into images, installing a provider, and the
// machine's own V4L2 provider failing cleanly where there is no camera.
#include "platform/media/CameraDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/FakeCameraDevice.h"

namespace {

// Pixels lie row after row, three bytes each, without padding: (10, 10) in a frame 640 wide starts
// at byte (6400 + 10) x 3 = 19230. There is no bounds check, so x and y must lie inside the frame.
std::vector<std::uint8_t> rgbAt(const CameraFrame& frame, int x, int y) {
  const auto* p = frame.rgb.data() + (static_cast<std::size_t>(y) * frame.width + x) * 3;
  return {p[0], p[1], p[2]};
}

TEST(CameraPattern, BarsRampAndAMovingSquare) {
  const CameraFrame first = fakeCameraPattern(640, 480, 0);
  ASSERT_EQ(first.width, 640);
  ASSERT_EQ(first.height, 480);
  ASSERT_EQ(first.rgb.size(), 640u * 480u * 3u);
  // Bars in the classic order along the top, a grey ramp along the bottom.
  EXPECT_EQ(rgbAt(first, 10, 10), (std::vector<std::uint8_t>{235, 235, 235}));
  // Each bar is 640 / 8 = 80 pixels wide; the extra 10 lands inside the bar and away from its
  // edge.
  EXPECT_EQ(rgbAt(first, 80 * 1 + 10, 10), (std::vector<std::uint8_t>{235, 235, 16}));
  EXPECT_EQ(rgbAt(first, 80 * 5 + 10, 10), (std::vector<std::uint8_t>{235, 16, 16}));
  EXPECT_EQ(rgbAt(first, 80 * 6 + 10, 10), (std::vector<std::uint8_t>{16, 16, 235}));
  EXPECT_EQ(rgbAt(first, 0, 470), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(rgbAt(first, 639, 470), (std::vector<std::uint8_t>{255, 255, 255}));

  // The same index gives the same frame; the next one differs (the square moved).
  EXPECT_EQ(fakeCameraPattern(640, 480, 0).rgb, first.rgb);
  EXPECT_NE(fakeCameraPattern(640, 480, 1).rgb, first.rgb);

  // Odd and tiny sizes still make whole frames; nonsense sizes make empty ones.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {7, 3}, {3, 7}}) {
    // These widths can be smaller than the eight bars, so a bar may be narrower than one pixel.
    const CameraFrame odd = fakeCameraPattern(w, h, 5);
    EXPECT_EQ(odd.rgb.size(), static_cast<std::size_t>(w * h * 3)) << w << "x" << h;
  }
  EXPECT_TRUE(fakeCameraPattern(0, 480, 0).rgb.empty());
  EXPECT_TRUE(fakeCameraPattern(640, -1, 0).rgb.empty());
}

TEST(CameraFrameImage, ConvertsWholeFramesAndRefusesInconsistentOnes) {
  const CameraFrame frame = fakeCameraPattern(64, 48, 0);
  const UIImagePtr image = imageFromCameraFrame(frame);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size().width, 64);
  EXPECT_EQ(image->size().height, 48);
  const auto& cg = image->CGImage();
  // The first and last pixels catch a wrong offset or row length; the middle one catches swapped x
  // and y.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {20, 5}, {63, 47}}) {
    // The image has four bytes per pixel where the frame has three, and alpha must be 255. Going
    // through row() avoids assuming how long an image row is in memory.
    const std::uint8_t* pixel = cg->row(static_cast<std::size_t>(y)) + x * 4;
    EXPECT_EQ((std::vector<std::uint8_t>{pixel[0], pixel[1], pixel[2], pixel[3]}),
              (std::vector<std::uint8_t>{rgbAt(frame, x, y)[0], rgbAt(frame, x, y)[1],
                                         rgbAt(frame, x, y)[2], 255}))
        << x << "," << y;
  }

  CameraFrame shortFrame = frame;
  // One byte less than 64 x 48 x 3 = 9216; a conversion trusting the width and height would read
  // past the end.
  shortFrame.rgb.pop_back();
  CameraFrame noSize;
  CameraFrame negative = frame;
  negative.width = -64;
  for (const CameraFrame* bad : {&shortFrame, &noSize, &negative})
    EXPECT_FALSE(imageFromCameraFrame(*bad));
}

TEST(FakeCamera, StreamsOnlyWhileStartedAndReportsItsDevices) {
  FakeCameraDeviceProvider provider;
  EXPECT_TRUE(provider.hasDevice());
  std::string error;
  auto device = provider.openFirstDevice(error);
  ASSERT_TRUE(device);
  // openCount counts openings, while liveCount follows devices still held and falls to 0 once the
  // device is released below.
  EXPECT_EQ(provider.openCount(), 1);
  EXPECT_EQ(provider.liveCount(), 1);
  CameraFrame frame;
  EXPECT_FALSE(device->readFrame(frame)) << "no frames before the stream starts";
  ASSERT_TRUE(device->startStreaming(error));
  ASSERT_TRUE(device->readFrame(frame));
  // The stream begins at index 0, so the refused read before the start used up no frame.
  EXPECT_EQ(frame.rgb, fakeCameraPattern(640, 480, 0).rgb);
  ASSERT_TRUE(device->readFrame(frame));
  EXPECT_EQ(frame.rgb, fakeCameraPattern(640, 480, 1).rgb);
  device->stopStreaming();
  EXPECT_FALSE(device->readFrame(frame));
  device.reset();
  EXPECT_EQ(provider.liveCount(), 0);

  FakeCameraOptions absentOptions;
  absentOptions.present = false;
  FakeCameraDeviceProvider absent(absentOptions);
  EXPECT_FALSE(absent.hasDevice());
  // Cleared so that the text found afterwards must come from this call.
  error.clear();
  EXPECT_FALSE(absent.openFirstDevice(error));
  EXPECT_FALSE(error.empty());

  FakeCameraOptions busyOptions;
  // A busy camera can still be opened; the failure shows only when streaming starts, and the given
  // text is passed on unchanged.
  busyOptions.startError = "device busy";
  FakeCameraDeviceProvider busy(busyOptions);
  auto busyDevice = busy.openFirstDevice(error);
  ASSERT_TRUE(busyDevice);
  EXPECT_FALSE(busyDevice->startStreaming(error));
  EXPECT_EQ(error, "device busy");
  EXPECT_FALSE(busyDevice->readFrame(frame));
}

TEST(CameraProvider, InstalledProviderServesUntilRemoved) {
  FakeCameraOptions small;
  small.width = 32;
  small.height = 16;
  auto fake = std::make_shared<FakeCameraDeviceProvider>(small);
  // The provider is shared by the whole process, so a test that installs one must remove it again.
  setCameraDeviceProvider(fake);
  EXPECT_EQ(&cameraDeviceProvider(), fake.get());
  std::string error;
  auto device = cameraDeviceProvider().openFirstDevice(error);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name(), "test pattern");
  // The device is let go before its provider is replaced.
  device.reset();
  setCameraDeviceProvider(nullptr);
  // The test still holds the fake, so its address can't be reused and comparing addresses is
  // sound.
  EXPECT_NE(&cameraDeviceProvider(), fake.get()) << "null puts the machine's cameras back";
}

TEST(CameraProvider, EnvironmentNamesThePatternOrNoCamera) {
  struct Case {
    const char* setting;
    bool pattern;  // else the machine's devices or none: no pattern device either way
  };
  for (const Case& c : std::vector<Case>{{"test-pattern", true}, {"none", false}}) {
    setenv("FACESWAP_CAMERA", c.setting, 1);
    // Setting null after the variable makes the choice anew; without it, the second case could
    // still see the first one's provider.
    setCameraDeviceProvider(nullptr);
    std::string error;
    auto device = cameraDeviceProvider().openFirstDevice(error);
    EXPECT_EQ(cameraDeviceProvider().hasDevice(), c.pattern) << c.setting;
    // The null check comes first because with "none" no device is opened.
    EXPECT_EQ(device && device->name() == "test pattern", c.pattern) << c.setting;
  }
  // The variable goes before the reset, so the provider left for later tests isn't chosen by the
  // last case.
  unsetenv("FACESWAP_CAMERA");
  setCameraDeviceProvider(nullptr);
}

// This machine and CI have no camera; wherever there is none, the V4L2 provider says so
// instead of failing harder. (Where a camera exists, there is nothing to check here.)
TEST(CameraProvider, MachineWithoutCameraHasNoDevice) {
  // Clears a setting inherited from the shell, which could otherwise put the test pattern in place
  // of the machine's cameras.
  unsetenv("FACESWAP_CAMERA");
  setCameraDeviceProvider(nullptr);
  CameraDeviceProvider& machine = cameraDeviceProvider();
  if (machine.hasDevice()) GTEST_SKIP() << "this machine has a camera";
  std::string error;
  EXPECT_FALSE(machine.openFirstDevice(error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
