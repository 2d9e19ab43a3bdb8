#pragma once
// The queue between two stages of the video code: the producer waits while it is full, so a
// fast stage cannot pile up frames in memory ahead of a slow one; the consumer waits while it
// is empty. `close` says no more will come (the consumer drains what is there); `abort` drops
// everything and wakes both sides, for a stage that failed or a cancelled export.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace media::detail {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}

  // False when the queue was closed or aborted: the item is dropped.
  bool push(T item) {
    std::unique_lock<std::mutex> hold(lock_);
    notFull_.wait(hold, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // False once the queue is closed and empty, or aborted.
  bool pop(T& item) {
    std::unique_lock<std::mutex> hold(lock_);
    notEmpty_.wait(hold, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return true;
  }

  void close() {
    std::lock_guard<std::mutex> hold(lock_);
    // The consumer still drains what is queued; only producers are turned away.
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  void abort() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    items_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex lock_;  // guards items_, closed_
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace media::detail
