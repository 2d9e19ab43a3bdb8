#include "platform/foundation/NSTimer.h"

#include <utility>

NSTimer::NSTimer(double interval, bool repeats, Block block)
    // Foundation treats non-positive intervals as a tenth of a millisecond.
    : interval_(interval > 0 ? interval : 0.0001), repeats_(repeats), block_(std::move(block)) {}

NSTimer::~NSTimer() = default;

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 Block block) {
  std::shared_ptr<NSTimer> timer(new NSTimer(interval, repeats, std::move(block)));
  timer->schedule();
  return timer;
}

void NSTimer::schedule() {
  // The run loop's task holds the timer alive while it is scheduled.
  timerId_ = RunLoop::main().addTimer(interval_, [self = shared_from_this()] {
    self->timerId_ = 0;
    if (!self->valid_) return;
    if (self->repeats_) self->schedule();
    self->fire();
  });
}

void NSTimer::fire() {
  if (!valid_) return;
  auto keepAlive = shared_from_this();
  Block block = block_;  // the block may invalidate, and so clear, the timer's own copy
  if (block) block(*this);
  if (!repeats_) invalidate();
}

void NSTimer::invalidate() {
  if (!valid_) return;
  valid_ = false;
  if (timerId_) {
    RunLoop::main().cancelTimer(timerId_);
    timerId_ = 0;
  }
  block_ = nullptr;
}
