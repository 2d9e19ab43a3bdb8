/*
 * Simulates cameras by drawing numbered pattern frames on request. The provider checks its options
 * before creating a device, and passes on a copy of them with a shared count of live devices. The
 * device must be started before it yields frames, and each successful read advances its frame
 * number. The drawing itself depends only on size and number, so the same arguments give the same
 * pixels.
 */
#include "platform/media/FakeCameraDevice.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

// Holds the live count by shared ownership, so a device may outlive its provider and still count
// itself out on destruction.
class FakeCameraDevice : public CameraDevice {
 public:
  FakeCameraDevice(FakeCameraOptions options, std::shared_ptr<int> live)
      : options_(std::move(options)), live_(std::move(live)) {
    ++*live_;
  }
  ~FakeCameraDevice() override { --*live_; }

  std::string name() const override { return "test pattern"; }

  bool startStreaming(std::string& error) override {
    if (!options_.startError.empty()) {
      error = options_.startError;
      return false;
    }
    streaming_ = true;
    return true;
  }

  // A real camera delivers at its own pace; this one has a new frame every time it is asked.
  bool readFrame(CameraFrame& frame) override {
    // A refused read leaves both the caller's frame and the frame number untouched.
    if (!streaming_ || !options_.delivers) return false;
    frame = fakeCameraPattern(options_.width, options_.height, nextIndex_++);
    return true;
  }

  // The frame number is kept, so after a restart the square goes on from where it stopped.
  void stopStreaming() override { streaming_ = false; }

 private:
  FakeCameraOptions options_;
  std::shared_ptr<int> live_;
  bool streaming_ = false;
  int nextIndex_ = 0;
};

}  // namespace

std::unique_ptr<CameraDevice> FakeCameraDeviceProvider::openFirstDevice(std::string& error) {
  return openDevice(0, error);
}

std::unique_ptr<CameraDevice> FakeCameraDeviceProvider::openDevice(int index, std::string& error) {
  // Tested before the index, so a denied camera gives the permission message whatever index is
  // asked for.
  if (options_.present && options_.denied) {
    error = "cannot open the test pattern: Permission denied";
    return nullptr;
  }
  if (!options_.present || index < 0 || index >= options_.count) {
    error = "no camera";
    return nullptr;
  }
  // Reached only on success: refused attempts do not count as opened.
  ++*opened_;
  return std::make_unique<FakeCameraDevice>(options_, live_);
}

CameraFrame fakeCameraPattern(int width, int height, int index) {
  // The classic bars: white, yellow, cyan, green, magenta, red, blue, black.
  static constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars{{{235, 235, 235},
                                                                     {235, 235, 16},
                                                                     {16, 235, 235},
                                                                     {16, 235, 16},
                                                                     {235, 16, 235},
                                                                     {235, 16, 16},
                                                                     {16, 16, 235},
                                                                     {16, 16, 16}}};
  CameraFrame frame;
  // A size without pixels gives the default 0x0 frame, which imageFromCameraFrame turns into null.
  if (width <= 0 || height <= 0) return frame;
  frame.width = width;
  frame.height = height;
  frame.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  // The lower quarter is a grey ramp, so scaling and colour order show at a glance.
  const int barsBottom = height * 3 / 4;
  // At 640x480 the square is 60 wide, starts at x = 290 and moves 15 a frame. The remainder by
  // travel (580) wraps it: frame 19 is at 575, frame 20 at 10. The largest x, 579, still ends at
  // the right edge. The lower bounds of 1 keep the square visible and the divisor above zero in
  // tiny frames.
  const int side = std::max(1, std::min(width, height) / 8);
  const int travel = std::max(1, width - side);
  const int squareX = (width / 2 - side / 2 + index * std::max(1, side / 4)) % travel;
  const int squareY = std::max(0, barsBottom / 2 - side / 2);
  std::uint8_t* out = frame.rgb.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, out += 3) {
      const bool inSquare =
          x >= squareX && x < squareX + side && y >= squareY && y < squareY + side;
      if (inSquare) {
        out[0] = out[1] = out[2] = 255;
      } else if (y < barsBottom) {
        // x stays below width, so the index ends at 7; at width 640 each bar is 80 pixels wide.
        const auto& bar = kBars[static_cast<std::size_t>(x * 8 / width)];
        std::copy(bar.begin(), bar.end(), out);
      } else {
        // Runs from 0 in the first column to 255 in the last; the max avoids dividing by zero when
        // the frame is one pixel wide.
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
      }
    }
  }
  return frame;
}
