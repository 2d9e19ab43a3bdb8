/*
 * Calls a target once per refresh by chaining single timers on the main run loop: schedule() arms
 * one, and fire() clears it, arms the next and runs the target.
 */
#include "platform/ui/CADisplayLink.h"

double CACurrentMediaTime() { return RunLoop::main().now(); }

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Target target) {
  return std::make_shared<CADisplayLink>(std::move(target));
}

CADisplayLink::CADisplayLink(Target target) : target_(std::move(target)) {}

CADisplayLink::~CADisplayLink() {
  if (timer_) RunLoop::main().cancelTimer(timer_);
}

void CADisplayLink::addToRunLoop() {
  added_ = true;
  schedule();
}

void CADisplayLink::removeFromRunLoop() {
  added_ = false;
  if (timer_) RunLoop::main().cancelTimer(timer_);
  timer_ = 0;
}

void CADisplayLink::invalidate() {
  removeFromRunLoop();
  target_ = nullptr;
}

void CADisplayLink::setPaused(bool paused) {
  paused_ = paused;
  if (paused) return;
  // The timer lives on the main thread: an un-pause from elsewhere starts it there.
  std::weak_ptr<CADisplayLink> weak = weak_from_this();
  auto start = [weak] {
    if (const auto link = weak.lock()) link->schedule();
  };
  if (RunLoop::main().isMainThread())
    start();
  else
    RunLoop::main().post(start);
}

void CADisplayLink::schedule() {
  // A non-zero timer_ means a timer is pending, so repeated calls cannot start a second chain.
  if (!added_ || paused_ || timer_ || !target_) return;
  std::weak_ptr<CADisplayLink> weak = weak_from_this();
  timer_ = RunLoop::main().addTimer(kRefreshSeconds, [weak] {
    if (const auto link = weak.lock()) link->fire();
  });
}

void CADisplayLink::fire() {
  timer_ = 0;
  // Pausing does not cancel a pending timer; it ends here without arming another.
  if (!added_ || paused_ || !target_) return;
  timestamp_ = CACurrentMediaTime();
  // The target may call invalidate(), which clears target_, so a copy is run. Arming first lets
  // that call cancel the next timer too.
  const Target target = target_;
  schedule();
  target(*this);
}
