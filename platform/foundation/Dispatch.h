#pragma once
// The two queues of the platform's threading model: the main queue (the main run loop) and the
// global background queue (a pool of worker threads). Work is handed between them with async;
// results go back to the main queue the same way.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class DispatchQueue {
 public:
  using Task = std::function<void()>;
  virtual ~DispatchQueue() = default;

  static DispatchQueue& main();
  static DispatchQueue& global();

  virtual void async(Task task) = 0;
  // Runs the task after `seconds` on this queue. For the main queue the delay is measured on
  // the run loop's clock, so a test's virtual clock drives it.
  virtual void after(double seconds, Task task) = 0;
};

// The pool behind DispatchQueue::global(). Exposed so that a test loop can wait until the
// background work it started has finished.
class GlobalQueuePool final : public DispatchQueue {
 public:
  static GlobalQueuePool& shared();
  ~GlobalQueuePool() override;

  void async(Task task) override;
  void after(double seconds, Task task) override;
  // Blocks until no task is queued or running, or the timeout passes; returns whether idle.
  bool waitUntilIdle(double timeoutSeconds);
  bool idle() const;

 private:
  GlobalQueuePool();
  void worker();

  mutable std::mutex lock_;  // guards tasks_, running_, stopping_
  std::condition_variable wakeWorkers_;
  std::condition_variable wentIdle_;
  std::deque<Task> tasks_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs `fn` exactly once per flag, even when several threads race to be first.
using DispatchOnce = std::once_flag;
template <typename Fn>
void dispatchOnce(DispatchOnce& flag, Fn&& fn) {
  std::call_once(flag, std::forward<Fn>(fn));
}
