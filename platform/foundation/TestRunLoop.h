#pragma once
// A deterministic main loop for tests: while one exists, the main run loop's clock is virtual
// and moves only when the test says so. Timers, delayed tasks and animations then happen at
// exact virtual times, without sleeping.

class TestRunLoop {
 public:
  // Claims the calling thread as the main thread, starts the virtual clock at 0 and drops
  // whatever an earlier test left queued.
  TestRunLoop();
  ~TestRunLoop();
  TestRunLoop(const TestRunLoop&) = delete;
  TestRunLoop& operator=(const TestRunLoop&) = delete;

  // Runs queued main-queue tasks and due timers, waiting for background tasks to finish and
  // running what they hand back, until nothing is left to do at the current virtual time.
  // Returns false when background work did not finish within `timeoutSeconds` of wall time.
  bool runUntilIdle(double timeoutSeconds = 10);
  // Moves the virtual clock forward, running every timer in due order at its own due time and
  // everything that becomes ready on the way.
  void advance(double seconds);
  double now() const;
};
