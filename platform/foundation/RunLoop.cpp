/*
 * Keeps work handed over from any thread until the thread driving the loop runs it, along with
 * timers held in order of due time. post and addTimer store under lock_ and then call the wake-up
 * callback; runReady or runNextTimerUpTo later takes work out under the lock and runs it after
 * unlocking, so a task may itself post, add or cancel. Due times are absolute on whichever clock
 * is active, so switching clocks with timers pending would misplace them.
 */
#include "platform/foundation/RunLoop.h"

#include <chrono>

namespace {
std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

RunLoop::RunLoop() : mainThread_(std::this_thread::get_id()), wallStartNanos_(steadyNanos()) {}

RunLoop& RunLoop::main() {
  // Never destroyed: background threads may still post while static objects are torn down.
  static RunLoop* loop = new RunLoop;
  return *loop;
}

void RunLoop::post(Task task) {
  {
    // The scope ends before wake(), which takes the same non-recursive lock; the task is already
    // queued by then, so a woken host finds it.
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

RunLoop::TimerId RunLoop::addTimer(double delaySeconds, Task task) {
  if (!(delaySeconds > 0)) delaySeconds = 0;  // also catches NaN
  TimerId id;
  {
    std::lock_guard<std::mutex> guard(lock_);
    id = nextTimerId_++;
    double base = virtualClock_ ? virtualNow_ : (steadyNanos() - wallStartNanos_) * 1e-9;
    double due = base + delaySeconds;
    // The id breaks ties: ids only rise, so two timers due at 1.5 sort as {1.5, 3} before {1.5,
    // 4}. timerDue_ leads from the id back to the due time, which cancelTimer needs to rebuild the
    // key, so the two maps must change together.
    timers_.emplace(TimerKey{due, id}, std::move(task));
    timerDue_.emplace(id, due);
  }
  wake();
  return id;
}

void RunLoop::cancelTimer(TimerId id) {
  Task dropped;  // destroyed outside the lock: it may own objects whose destructors post
  // Declared after dropped and so destroyed before it, which releases the lock first.
  std::lock_guard<std::mutex> guard(lock_);
  auto due = timerDue_.find(id);
  if (due == timerDue_.end()) return;
  auto it = timers_.find(TimerKey{due->second, id});
  if (it != timers_.end()) {
    dropped = std::move(it->second);
    timers_.erase(it);
  }
  timerDue_.erase(due);
}

double RunLoop::now() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (virtualClock_) return virtualNow_;
  return (steadyNanos() - wallStartNanos_) * 1e-9;
}

bool RunLoop::isMainThread() const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::this_thread::get_id() == mainThread_;
}

void RunLoop::claimCurrentThread() {
  std::lock_guard<std::mutex> guard(lock_);
  mainThread_ = std::this_thread::get_id();
}

bool RunLoop::runReady() {
  std::vector<Task> batch;
  std::vector<Task> dueTimers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping takes the whole queue in one step and leaves tasks_ empty for whatever the tasks
    // post while they run.
    batch.swap(tasks_);
    double current = virtualClock_ ? virtualNow_ : (steadyNanos() - wallStartNanos_) * 1e-9;
    while (!timers_.empty() && timers_.begin()->first.first <= current) {
      auto it = timers_.begin();
      timerDue_.erase(it->first.second);
      dueTimers.push_back(std::move(it->second));
      timers_.erase(it);
    }
  }
  for (auto& task : batch) task();
  for (auto& task : dueTimers) task();
  return !batch.empty() || !dueTimers.empty();
}

double RunLoop::secondsUntilNextTimer() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (timers_.empty()) return kNever;
  double current = virtualClock_ ? virtualNow_ : (steadyNanos() - wallStartNanos_) * 1e-9;
  double wait = timers_.begin()->first.first - current;
  return wait > 0 ? wait : 0;
}

bool RunLoop::hasQueuedTasks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !tasks_.empty();
}

void RunLoop::setWakeup(std::function<void()> wakeup) {
  std::lock_guard<std::mutex> guard(lock_);
  wakeup_ = std::move(wakeup);
}

void RunLoop::wake() {
  // Called through a copy with the lock released, since the callback may call back into the loop.
  std::function<void()> wakeup;
  {
    std::lock_guard<std::mutex> guard(lock_);
    wakeup = wakeup_;
  }
  if (wakeup) wakeup();
}

void RunLoop::useVirtualClock(double startSeconds) {
  std::lock_guard<std::mutex> guard(lock_);
  virtualClock_ = true;
  virtualNow_ = startSeconds;
}

void RunLoop::useWallClock() {
  std::lock_guard<std::mutex> guard(lock_);
  virtualClock_ = false;
}

bool RunLoop::usesVirtualClock() const {
  std::lock_guard<std::mutex> guard(lock_);
  return virtualClock_;
}

void RunLoop::setVirtualTime(double seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  if (seconds > virtualNow_) virtualNow_ = seconds;
}

bool RunLoop::runNextTimerUpTo(double limit) {
  Task task;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (timers_.empty() || timers_.begin()->first.first > limit) return false;
    auto it = timers_.begin();
    // An overdue timer leaves the clock alone: with the clock at 2, one due at 1.5 runs at 2.
    if (it->first.first > virtualNow_) virtualNow_ = it->first.first;
    timerDue_.erase(it->first.second);
    task = std::move(it->second);
    timers_.erase(it);
  }
  task();
  return true;
}

void RunLoop::discardAll() {
  // Declared outside the locked scope so that the tasks are destroyed after unlocking; their
  // destructors may post.
  std::vector<Task> tasks;
  std::map<TimerKey, Task> timers;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tasks.swap(tasks_);
    timers.swap(timers_);
    timerDue_.clear();
  }
}
