/*
 * Drives the main run loop by hand on a virtual clock, alternating between draining it and waiting
 * for the background pool until neither has work. Both ends of an object's life wait for the pool
 * and empty the loop before switching clocks, because a pending timer's due time means nothing on
 * the other clock.
 */
#include "platform/foundation/TestRunLoop.h"

#include <chrono>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

TestRunLoop::TestRunLoop() {
  RunLoop& loop = RunLoop::main();
  GlobalQueuePool::shared().waitUntilIdle(10);
  loop.claimCurrentThread();
  loop.discardAll();
  loop.useVirtualClock(0);
}

TestRunLoop::~TestRunLoop() {
  RunLoop& loop = RunLoop::main();
  GlobalQueuePool::shared().waitUntilIdle(10);
  loop.discardAll();
  loop.useWallClock();
}

bool TestRunLoop::runUntilIdle(double timeoutSeconds) {
  RunLoop& loop = RunLoop::main();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    while (loop.runReady()) {
    }
    GlobalQueuePool& pool = GlobalQueuePool::shared();
    double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (!pool.idle() && !pool.waitUntilIdle(left > 0 ? left : 0)) return false;
    // Background work may have posted after the drain above, so the queue is checked again.
    if (!loop.hasQueuedTasks() && loop.secondsUntilNextTimer() > 0) return true;
  }
}

void TestRunLoop::advance(double seconds) {
  RunLoop& loop = RunLoop::main();
  runUntilIdle();
  // Fixed before timers run: from 0, advance(1) with a timer re-adding itself every 0.4 fires at
  // 0.4 and 0.8, then ends at 1.
  double target = loop.now() + (seconds > 0 ? seconds : 0);
  while (loop.runNextTimerUpTo(target)) runUntilIdle();
  loop.setVirtualTime(target);
  runUntilIdle();
}

double TestRunLoop::now() const { return RunLoop::main().now(); }
