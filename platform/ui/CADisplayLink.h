#pragma once
// A timer in step with the screen's refresh (60 a second), on the main run loop's clock, so a
// test's virtual clock drives it like every other timer. `setPaused` may be called from any
// thread (a video output's delegate queue un-pauses it); the target runs on the main thread.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"

// Seconds on the main run loop's clock: the host time of display links and video outputs.
double CACurrentMediaTime();

class CADisplayLink : public std::enable_shared_from_this<CADisplayLink> {
 public:
  using Target = std::function<void(CADisplayLink&)>;
  static constexpr double kRefreshSeconds = 1.0 / 60;

  static std::shared_ptr<CADisplayLink> displayLinkWithTarget(Target target);
  explicit CADisplayLink(Target target);
  ~CADisplayLink();

  // Starts firing on the main run loop (unless paused); removing or invalidating stops it.
  void addToRunLoop();
  void removeFromRunLoop();
  void invalidate();
  bool isPaused() const { return paused_; }
  void setPaused(bool paused);
  // The time of the last refresh and the time between refreshes.
  double timestamp() const { return timestamp_; }
  double duration() const { return kRefreshSeconds; }

 private:
  void schedule();
  void fire();

  Target target_;
  std::atomic<bool> paused_{false};
  bool added_ = false;
  double timestamp_ = 0;
  RunLoop::TimerId timer_ = 0;
};
