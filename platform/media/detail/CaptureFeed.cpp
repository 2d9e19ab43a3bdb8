/*
 * Reads the devices on a worker thread and passes the results to the owner through a locked queue.
 * `run` paces `readOnce`, which stamps each picture or stretch of sound and gives it to `push`;
 * the owner empties the queue with `take`. `ready_` is called only when the queue goes from empty
 * to filled, so the owner must take everything at once, as `take` does.
 */
#include "platform/media/detail/CaptureFeed.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/media/CameraDevice.h"
#include "platform/media/Microphone.h"

namespace media::detail {

double SoundTimeline::place(double now, std::size_t frames, int sampleRate) {
  const double rate = sampleRate > 0 ? sampleRate : 1;
  const double byClock = now - static_cast<double>(frames) / rate;
  double bySamples = start_ + static_cast<double>(frames_) / rate;
  // At 48000 Hz, 480 frames read at 10.00 start at 9.99. Another 480 read at 10.03 would start at
  // 10.02 by the clock but are placed at 10.00, right after the first; read at 10.50 they are 0.49
  // s apart from the count, so the timeline restarts at 10.49.
  if (frames_ == 0 || std::fabs(bySamples - byClock) > kResync) {
    start_ = byClock;
    frames_ = 0;
    bySamples = byClock;
  }
  frames_ += static_cast<std::int64_t>(frames);
  return bySamples;
}

CaptureFeed::CaptureFeed(CameraDevice* camera, MicrophoneDevice* microphone,
                         SoundTimeline* timeline, int framesPerSecond, std::function<void()> ready)
    : camera_(camera),
      microphone_(microphone),
      timeline_(timeline),
      interval_(1.0 / (framesPerSecond > 0 ? framesPerSecond : 30)),
      ready_(std::move(ready)),
      thread_([this] { run(); }) {}

CaptureFeed::~CaptureFeed() {
  {
    // Set under the lock so that the thread cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::deque<CapturedItem> CaptureFeed::take() {
  std::lock_guard<std::mutex> hold(lock_);
  std::deque<CapturedItem> taken;
  taken.swap(items_);
  framesQueued_ = 0;
  return taken;
}

std::int64_t CaptureFeed::framesDropped() const {
  std::lock_guard<std::mutex> hold(lock_);
  return framesDropped_;
}

// Reads on a grid of frame intervals from the start: a late read does not push the later ones
// back, and a thread that fell more than an interval behind (a stalled machine) reads once and
// goes on from now.
void CaptureFeed::run() {
  using Clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval_));
  auto due = Clock::now();
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    // The devices are read unlocked: `push` takes the same mutex itself, and `take` should not
    // wait for a slow device.
    hold.unlock();
    readOnce();
    hold.lock();
    due += interval;
    const auto now = Clock::now();
    if (due < now - interval) due = now;
    wake_.wait_until(hold, due, [&] { return stopping_; });
  }
}

void CaptureFeed::readOnce() {
  const double now = RunLoop::main().now();
  if (camera_) {
    CameraFrame frame;
    if (camera_->readFrame(frame)) {
      CapturedItem item;
      item.picture.frame = std::make_shared<const CameraFrame>(std::move(frame));
      item.picture.clockSeconds = now;
      push(std::move(item));
    }
  }
  if (microphone_) {
    CapturedItem item;
    item.isVideo = false;
    const MicrophoneFormat format = microphone_->format();
    item.sound.sampleRate = format.sampleRate;
    item.sound.channels = format.channels;
    microphone_->read(now, item.sound.samples);
    // Without samples the timeline is not advanced; the picture, if there was one, is already
    // queued.
    if (item.sound.samples.empty() || format.channels <= 0) return;
    const std::size_t frames =
        item.sound.samples.size() / static_cast<std::size_t>(format.channels);
    item.sound.clockSeconds = timeline_->place(now, frames, format.sampleRate);
    push(std::move(item));
  }
}

void CaptureFeed::push(CapturedItem item) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only pictures are dropped, since a missing stretch of sound would be heard. With eight
    // waiting, the oldest goes and the new one makes eight again.
    if (item.isVideo && framesQueued_ >= kQueuedFrames) {
      for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (!it->isVideo) continue;
        items_.erase(it);
        --framesQueued_;
        ++framesDropped_;
        break;
      }
    }
    if (item.isVideo) ++framesQueued_;
    wasEmpty = items_.empty();
    items_.push_back(std::move(item));
  }
  // Called after the lock is released, so the callback may call `take` without a deadlock.
  if (wasEmpty && ready_) ready_();
}

}  // namespace media::detail
