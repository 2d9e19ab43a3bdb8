#pragma once
// Capture on the wall clock: a thread of its own reads the camera and the microphone once a
// frame interval and stamps what it read with the run loop's clock, so a main thread that is
// busy for a while (drawing, or waiting for the encoder) no longer costs frames. What was read
// waits in a short queue until the main thread takes it and hands it to the session's outputs,
// in the order it came. Runs on a virtual clock do not use it: there the main loop's timer
// reads the devices, so that a moved clock gives the same frames every time.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/media/AVCaptureSession.h"

class MicrophoneDevice;

namespace media::detail {

// Where each stretch of microphone sound lies on the clock. Sound runs on its own sample count
// from where it started: stretches that arrive late or early follow on from the last one
// without gaps or overlaps. Only when that count and the clock part by more than a quarter of
// a second (a stream that stalled) does it start again from the clock.
class SoundTimeline {
 public:
  // The clock time of the first of `frames` sample frames read at `now`.
  double place(double now, std::size_t frames, int sampleRate);
  void reset() { frames_ = 0; }

 private:
  static constexpr double kResync = 0.25;
  double start_ = 0;
  std::int64_t frames_ = 0;
};

// One camera frame or one stretch of sound, as it was read.
struct CapturedItem {
  bool isVideo = true;
  AVCaptureVideoSample picture;
  AVCaptureAudioSample sound;
};

// Reads `camera` and `microphone` (either may be null) and the sound into `timeline`; none of
// them may be touched by anyone else until the feed is destroyed.
class CaptureFeed {
 public:
  // Frames that may wait for the main thread (about a quarter of a second); when it is further
  // behind, the oldest frame goes, so the picture shown stays the newest.
  static constexpr std::size_t kQueuedFrames = 8;

  // Starts reading at once. `ready` runs on the feed's thread whenever the queue was empty and
  // holds something now: the owner schedules a take on the main thread.
  CaptureFeed(CameraDevice* camera, MicrophoneDevice* microphone, SoundTimeline* timeline,
              int framesPerSecond, std::function<void()> ready);
  // Stops the thread and waits for it.
  ~CaptureFeed();
  CaptureFeed(const CaptureFeed&) = delete;
  CaptureFeed& operator=(const CaptureFeed&) = delete;

  // Everything read since the last take, oldest first.
  std::deque<CapturedItem> take();
  std::int64_t framesDropped() const;

 private:
  void run();
  void readOnce();
  void push(CapturedItem item);

  CameraDevice* camera_;
  MicrophoneDevice* microphone_;
  SoundTimeline* timeline_;
  const double interval_;
  std::function<void()> ready_;

  mutable std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  std::deque<CapturedItem> items_;
  std::size_t framesQueued_ = 0;
  std::int64_t framesDropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace media::detail
