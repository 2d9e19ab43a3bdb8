#pragma once
// The main thread's run loop: one queue of tasks and one set of timers, both run on the main
// thread. Any thread may post; only the main thread runs. The loop keeps its own clock so that
// tests can swap the wall clock for a virtual one (see TestRunLoop.h) and drive timers and
// animations deterministically; the application runs the loop inside the GLib main loop.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class RunLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  static constexpr double kNever = std::numeric_limits<double>::infinity();

  // The process-wide main loop. Its main thread is the first thread that asks for it, unless
  // the application host or a test loop claims the calling thread.
  static RunLoop& main();

  // Thread-safe: queue a task to run on the main thread, in posting order.
  void post(Task task);
  // Thread-safe: run the task once, `delaySeconds` from now on the loop's clock. Timers due at
  // the same time run in the order they were added.
  TimerId addTimer(double delaySeconds, Task task);
  // Thread-safe: a cancelled timer never runs; cancelling an unknown or spent id does nothing.
  void cancelTimer(TimerId id);

  // Seconds on the loop's clock: wall time since the loop was made, or the virtual time.
  double now() const;
  bool isMainThread() const;
  // Make the calling thread the main thread.
  void claimCurrentThread();

  // Runs every queued task and every timer that is due; returns whether anything ran. Tasks
  // posted while this runs are left for the next pass.
  bool runReady();
  // Seconds until the earliest timer is due (0 when one is overdue), kNever when none.
  double secondsUntilNextTimer() const;
  bool hasQueuedTasks() const;

  // The host that drives the loop learns through this callback that a task was posted or a
  // timer added (possibly from another thread), so it can wake up.
  void setWakeup(std::function<void()> wakeup);

  // Virtual clock control, for TestRunLoop only.
  void useVirtualClock(double startSeconds);
  void useWallClock();
  bool usesVirtualClock() const;
  // Moves the virtual clock forward to `seconds` (never backwards).
  void setVirtualTime(double seconds);
  // Runs the earliest timer due at or before `limit` after moving the virtual clock to its due
  // time; returns false when there is none.
  bool runNextTimerUpTo(double limit);
  // Drops every queued task and timer (a test starting afresh).
  void discardAll();

 private:
  RunLoop();
  void wake();

  using TimerKey = std::pair<double, TimerId>;

  mutable std::mutex lock_;  // guards everything below
  std::vector<Task> tasks_;
  std::map<TimerKey, Task> timers_;
  std::map<TimerId, double> timerDue_;
  TimerId nextTimerId_ = 1;
  bool virtualClock_ = false;
  double virtualNow_ = 0;
  std::function<void()> wakeup_;
  std::thread::id mainThread_;
  std::int64_t wallStartNanos_ = 0;
};

// Runs the main loop on the GLib main context of the main thread until stopMainLoop(). The
// window host runs this; it may also be used headless (a tool waiting for background work).
void runMainLoop();
void stopMainLoop();
// Runs the main loop until `done` holds (checked every 20 ms of the loop's clock) or `seconds`
// have passed; returns `done()`. Drives the real window from tests and scripted runs.
bool runMainLoopUntil(const std::function<bool()>& done, double seconds);
