/*
 * Sends main-queue work to the main run loop and global work to a pool of threads that take tasks
 * from one shared list. A delayed global task waits as a main-loop timer and joins that list when
 * it fires, so it needs the main loop running. The list, the count of running tasks and the stop
 * flag are guarded by one lock.
 */
#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/RunLoop.h"

namespace {

class MainQueue final : public DispatchQueue {
 public:
  void async(Task task) override { RunLoop::main().post(std::move(task)); }
  void after(double seconds, Task task) override {
    RunLoop::main().addTimer(seconds, std::move(task));
  }
};

}  // namespace

DispatchQueue& DispatchQueue::main() {
  // Never deleted, so it can still be used while other statics are destroyed at exit.
  static MainQueue* queue = new MainQueue;
  return *queue;
}

DispatchQueue& DispatchQueue::global() { return GlobalQueuePool::shared(); }

GlobalQueuePool& GlobalQueuePool::shared() {
  static GlobalQueuePool pool;
  return pool;
}

GlobalQueuePool::GlobalQueuePool() {
  // Between two and eight threads; an unknown core count is reported as 0 and gives two.
  unsigned count = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { worker(); });
}

GlobalQueuePool::~GlobalQueuePool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    // Tasks not yet started are dropped; those under way finish, as the joins below wait for them.
    // The lock is released first because the workers need it to leave.
    tasks_.clear();
  }
  wakeWorkers_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void GlobalQueuePool::async(Task task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wakeWorkers_.notify_one();
}

void GlobalQueuePool::after(double seconds, Task task) {
  // The delay is kept by the main loop's clock; only the work itself runs in the pool.
  RunLoop::main().addTimer(seconds,
                           [this, task = std::move(task)]() mutable { async(std::move(task)); });
}

void GlobalQueuePool::worker() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wakeWorkers_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // Counted before the lock is released, so a task is at no moment neither listed nor running,
    // which would look idle.
    ++running_;
    guard.unlock();
    task();
    // Destroys what the task captured while the lock is free, as a destructor may queue more work,
    // and before the task counts as finished.
    task = nullptr;
    guard.lock();
    --running_;
    if (running_ == 0 && tasks_.empty()) wentIdle_.notify_all();
  }
}

// False when the time runs out first. A pool task calling this counts itself as running, so it
// would wait out the whole timeout.
bool GlobalQueuePool::waitUntilIdle(double timeoutSeconds) {
  std::unique_lock<std::mutex> guard(lock_);
  return wentIdle_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds),
                            [this] { return running_ == 0 && tasks_.empty(); });
}

bool GlobalQueuePool::idle() const {
  std::lock_guard<std::mutex> guard(lock_);
  return running_ == 0 && tasks_.empty();
}
