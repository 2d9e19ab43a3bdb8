#pragma once
// Run-loop timers on the main thread. A scheduled timer is kept alive by the run loop until it
// is invalidated or, when it does not repeat, until it has fired.

#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"

class NSTimer : public std::enable_shared_from_this<NSTimer> {
 public:
  using Block = std::function<void(NSTimer&)>;

  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 Block block);
  ~NSTimer();

  void invalidate();
  bool isValid() const { return valid_; }
  double timeInterval() const { return interval_; }
  // Runs the block now; a timer that does not repeat is invalidated afterwards.
  void fire();

 private:
  NSTimer(double interval, bool repeats, Block block);
  void schedule();

  double interval_;
  bool repeats_;
  bool valid_ = true;
  Block block_;
  RunLoop::TimerId timerId_ = 0;
};
