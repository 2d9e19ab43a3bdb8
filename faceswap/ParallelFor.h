#pragma once
// Splits [0, count) into contiguous chunks run on a few threads. Callers write disjoint
// outputs per index, so results never depend on the number of threads or on which thread
// runs which chunk.

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace faceswap_detail {

// The cores this process may run on: `taskset -c 0,1` means two, whatever the machine has.
// Asked on every call, as the affinity can change while the program runs.
inline long usableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

inline int workerCount(long count, long minPerWorker) {
  const long hw = usableCores();
  const long wanted = std::max(1L, count / std::max(1L, minPerWorker));
  return static_cast<int>(std::min(hw, wanted));
}

// fn(begin, end) runs on each chunk; the calling thread works too. The chunks are handed out
// as threads ask for them, several per thread, so that a thread the machine runs slowly (other
// programs on the cores) does less of the work instead of holding up the rest. An exception
// thrown by fn on any thread stops the handing out and is rethrown here once all threads are
// done; a thread that cannot be started leaves its share to the others.
inline void parallelFor(long count, long minPerWorker, const std::function<void(long, long)>& fn) {
  if (count <= 0) return;
  const int workers = workerCount(count, minPerWorker);
  if (workers <= 1) {
    fn(0, count);
    return;
  }
  // About four chunks a thread, rounded down: with few items (a blend's column blocks, say 36
  // for 8 threads) rounding up would make chunks of two and leave a quarter of the threads idle.
  const long chunk = std::max(1L, count / (4L * workers));
  std::atomic<long> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;  // guarded by failureLock
  auto work = [&] {
    try {
      for (;;) {
        const long begin = next.fetch_add(chunk);
        if (begin >= count) return;
        fn(begin, std::min(count, begin + chunk));
      }
    } catch (...) {
      next = count;
      const std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers - 1));
  for (int w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace faceswap_detail
