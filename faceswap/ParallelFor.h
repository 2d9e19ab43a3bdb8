#pragma once
// Splits [0, count) into contiguous chunks run on a few threads. Callers write disjoint
// outputs per index, so results never depend on the number of threads or on which thread
// runs which chunk.

#include <algorithm>
#include <functional>
#include <thread>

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
// programs on the cores) does less of the work instead of holding up the rest. The threads are
// the process's task pool, kept between calls; a call made inside a chunk of another spreads
// over the threads that are free. An exception thrown by fn on any thread stops the handing out
// and is rethrown here once the chunks under way are done.
void parallelFor(long count, long minPerWorker, const std::function<void(long, long)>& fn);

// Runs `side` and `main` at the same time, on the task pool, and returns when both are done.
// Loops either runs are spread over the pool's threads as they come free, so the pool is never
// asked for more threads than the machine has: a thread of its own for `side` would take a core
// from the loops of `main` for as long as it ran. Both always run to their end; an exception
// from either is rethrown here then (`main`'s when both throw).
void runBeside(const std::function<void()>& side, const std::function<void()>& main);

}  // namespace faceswap_detail
