/*
 * Checks the main run loop together with the dispatch queues and timers that run on it. Tests that
 * create a TestRunLoop work on a virtual clock moved by advance(), so due times can be compared
 * closely without real waiting, and runUntilIdle() lets background work finish and deliver its
 * results. The GLib tests create no such loop and run on the wall clock, so they check only lower
 * bounds on elapsed time. Background blocks hand results to the main queue, where plain variables
 * can be changed without a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSTimer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"

TEST(RunLoop, TimersFireInDueOrderAtTheirVirtualTimes) {
  TestRunLoop loop;
  std::vector<std::pair<std::string, double>> fired;
  auto record = [&](std::string name) {
    // The name is captured by copy because the parameter is gone by the time the timer fires; the
    // list is shared by reference.
    return [&fired, name] { fired.emplace_back(name, RunLoop::main().now()); };
  };
  DispatchQueue::main().after(0.5, record("b"));
  DispatchQueue::main().after(0.2, record("a"));
  DispatchQueue::main().after(0.5, record("c"));  // same due time as b: added later, runs later
  DispatchQueue::main().async(record("now"));

  loop.advance(0.1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].first, "now");
  // Moves the clock from 0.1 to 1.1 in one step, yet each callback must see its own due time as
  // now(), not the end of the step.
  loop.advance(1.0);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[1], (std::pair<std::string, double>("a", 0.2)));
  EXPECT_EQ(fired[2], (std::pair<std::string, double>("b", 0.5)));
  EXPECT_EQ(fired[3], (std::pair<std::string, double>("c", 0.5)));
  EXPECT_DOUBLE_EQ(loop.now(), 1.1);
}

TEST(RunLoop, CancelledTimerNeverRunsAndTimersAddedWhileRunningAreHonoured) {
  TestRunLoop loop;
  int cancelledRuns = 0;
  std::vector<double> chain;
  auto id = RunLoop::main().addTimer(0.3, [&] { ++cancelledRuns; });
  RunLoop::main().cancelTimer(id);
  RunLoop::main().cancelTimer(id);  // twice, and an id never handed out, are harmless
  RunLoop::main().cancelTimer(987654);
  DispatchQueue::main().after(0.1, [&] {
    chain.push_back(RunLoop::main().now());
    // Added while advance(1) is under way and counted from the callback's time, 0.1 + 0.1 = 0.2,
    // so it must still fire within the same step.
    DispatchQueue::main().after(0.1, [&] { chain.push_back(RunLoop::main().now()); });
  });
  loop.advance(1);
  EXPECT_EQ(cancelledRuns, 0);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_DOUBLE_EQ(chain[0], 0.1);
  EXPECT_DOUBLE_EQ(chain[1], 0.2);
}

TEST(RunLoop, BackgroundWorkHandsItsResultBackToTheMainThread) {
  TestRunLoop loop;
  std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> ranInBackground{false};
  bool deliveredOnMain = false;
  int result = 0;
  DispatchQueue::global().async([&] {
    ranInBackground = std::this_thread::get_id() != mainThread && !RunLoop::main().isMainThread();
    int computed = 6 * 7;
    // The result is copied because the background block's local may be gone when the main thread
    // runs this; the other captures live in the test, which waits below.
    DispatchQueue::main().async([&, computed] {
      deliveredOnMain = std::this_thread::get_id() == mainThread;
      result = computed;
    });
  });
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_TRUE(ranInBackground);
  EXPECT_TRUE(deliveredOnMain);
  EXPECT_EQ(result, 42);
}

TEST(RunLoop, ManyThreadsPostingLoseNothing) {
  TestRunLoop loop;
  int total = 0;
  for (int i = 0; i < 200; ++i) {
    // The total is a plain int: the 200 background blocks only post, and the increments all run on
    // the main thread.
    DispatchQueue::global().async([&total] { DispatchQueue::main().async([&total] { ++total; }); });
  }
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(total, 200);
}

TEST(NSTimer, RepeatingTimerFiresEachIntervalUntilInvalidated) {
  TestRunLoop loop;
  std::vector<double> ticks;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(0.1, true, [&](NSTimer& t) {
    ticks.push_back(RunLoop::main().now());
    // Invalidates the timer from inside its own callback. Without that, advancing by 1.0 would
    // give about ten ticks, not three.
    if (ticks.size() == 3) t.invalidate();
  });
  loop.advance(1.0);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_NEAR(ticks[0], 0.1, 1e-9);
  // Repeated addition of 0.1 gives 0.30000000000000004, hence the tolerance.
  EXPECT_NEAR(ticks[2], 0.3, 1e-9);
  EXPECT_FALSE(timer->isValid());
}

TEST(NSTimer, OneShotTimerStaysAliveWithoutAnOwnerAndFiresOnce) {
  TestRunLoop loop;
  int fired = 0;
  // The returned owner is dropped at the end of this statement, leaving only the weak pointer
  // here.
  std::weak_ptr<NSTimer> weak =
      NSTimer::scheduledTimerWithTimeInterval(0.5, false, [&](NSTimer&) { ++fired; });
  EXPECT_FALSE(weak.expired());  // the run loop holds it
  loop.advance(0.49);
  EXPECT_EQ(fired, 0);
  // The clock goes from 0.49 to 0.51 and so crosses the due time of 0.5.
  loop.advance(0.02);
  EXPECT_EQ(fired, 1);
  loop.advance(5);
  EXPECT_EQ(fired, 1);
  // Once it has fired, the loop must let go of a one-shot timer, or it would stay in memory.
  EXPECT_TRUE(weak.expired());
}

TEST(DispatchOnce, RunsOnceAcrossThreads) {
  DispatchOnce flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatchOnce(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}

TEST(RunLoop, GLibHostRunsTimersAndBackgroundHandOffOnTheWallClock) {
  std::vector<std::string> order;
  double startedAt = RunLoop::main().now();
  double timerAt = 0;
  DispatchQueue::global().async([&] {
    DispatchQueue::main().async([&] {
      order.push_back("from background");
      DispatchQueue::main().after(0.02, [&] {
        order.push_back("timer");
        timerAt = RunLoop::main().now();
        stopMainLoop();
      });
    });
  });
  // Blocks until the timer callback calls stopMainLoop(), so the locals captured by reference
  // outlive the callbacks.
  runMainLoop();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[1], "timer");
  EXPECT_GE(timerAt - startedAt, 0.02);
}

// Work can arrive after the loop saw the condition hold and before the loop stops (a background
// task's hand-back, a timer due in the same pass): the wait ends only while the condition still
// holds, and gives up only at its deadline.
TEST(RunLoop, GLibHostWaitEndsOnlyWhileTheConditionHolds) {
  bool busy = true;
  int seenIdle = 0;
  DispatchQueue::main().after(0.05, [&] { busy = false; });
  // The first time it sees idle, this check returns true but also posts a block that makes the
  // state busy again for 0.1 seconds. A wait that trusted that first answer would end while busy,
  // so a second idle sighting is required.
  auto idle = [&] {
    if (busy) return false;
    if (seenIdle++ == 0) {
      DispatchQueue::main().async([&] {
        busy = true;
        DispatchQueue::main().after(0.1, [&] { busy = false; });
      });
    }
    return true;
  };
  EXPECT_TRUE(runMainLoopUntil(idle, 60));
  EXPECT_FALSE(busy);
  EXPECT_GE(seenIdle, 2);

  const double startedAt = RunLoop::main().now();
  EXPECT_FALSE(runMainLoopUntil([] { return false; }, 0.2));
  EXPECT_GE(RunLoop::main().now() - startedAt, 0.2);
}
