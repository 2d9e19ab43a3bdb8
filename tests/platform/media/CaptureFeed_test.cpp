#include "platform/media/detail/CaptureFeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/TestRunLoop.h"
#include "platform/media/CameraDevice.h"

namespace {

using media::detail::CaptureFeed;
using media::detail::SoundTimeline;

// Gives `limit` frames numbered by their width (1, 2, ...), then none; counts every read.
class NumberedCamera : public CameraDevice {
 public:
  explicit NumberedCamera(int limit) : limit_(limit) {}
  std::string name() const override { return "numbered"; }
  bool startStreaming(std::string&) override { return true; }
  bool readFrame(CameraFrame& frame) override {
    const int read = ++reads;
    if (read > limit_) return false;
    frame.width = read;
    frame.height = 1;
    return true;
  }
  void stopStreaming() override {}

  std::atomic<int> reads{0};

 private:
  int limit_;
};

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(CaptureFeedTest, AMainThreadFarBehindLosesTheOldestFramesAndKeepsTheOrder) {
  TestRunLoop loop;
  const int given = static_cast<int>(CaptureFeed::kQueuedFrames) + 4;
  NumberedCamera camera(given);
  std::atomic<int> ready{0};
  CaptureFeed feed(&camera, nullptr, nullptr, 500, [&] { ++ready; });
  ASSERT_TRUE(waitFor([&] { return camera.reads > given; }));
  const auto items = feed.take();
  ASSERT_EQ(items.size(), CaptureFeed::kQueuedFrames);
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(items[i].isVideo);
    EXPECT_EQ(items[i].picture.frame->width, 5 + static_cast<int>(i));
  }
  EXPECT_EQ(feed.framesDropped(), 4);
  // The owner is woken once for a queue that never emptied.
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(feed.take().empty());
}

TEST(CaptureFeedTest, ItStopsReadingWhenDestroyed) {
  TestRunLoop loop;
  NumberedCamera camera(1000000);
  {
    CaptureFeed feed(&camera, nullptr, nullptr, 1000, nullptr);
    ASSERT_TRUE(waitFor([&] { return camera.reads > 2; }));
  }
  const int atStop = camera.reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(camera.reads, atStop);
}

TEST(SoundTimelineTest, StretchesFollowOnByTheirSampleCountUntilTheClockPartsFromIt) {
  struct Step {
    double now;
    std::size_t frames;
    double placed;
  };
  // 4410 frames are 0.1 s at 44.1 kHz.
  const Step steps[] = {
      {1.0, 4410, 0.9},   // the first starts where the clock says it began
      {1.1, 4410, 1.0},   // on time: right after the first
      {1.25, 4410, 1.1},  // read late: still right after, no gap
      {1.3, 4410, 1.2},   // read early: no overlap
      {2.0, 4410, 1.9},   // a stall of more than a quarter second: from the clock again
      {2.1, 4410, 2.0},
  };
  SoundTimeline timeline;
  for (const auto& step : steps)
    EXPECT_NEAR(timeline.place(step.now, step.frames, 44100), step.placed, 1e-9) << step.now;
  timeline.reset();
  EXPECT_NEAR(timeline.place(5.0, 441, 44100), 4.99, 1e-9);
}

}  // namespace
