#include "parallel/ParallelFor.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <sched.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace parallel {

namespace {

// One arena per number of workers asked for, made on first use and kept: an arena is a limit on
// how many of the pool's threads join a loop, not a set of threads of its own.
oneapi::tbb::task_arena& arenaFor(int workers) {
  static std::mutex lock;
  static auto* arenas =
      new std::map<int, std::unique_ptr<oneapi::tbb::task_arena>>;  // kept to exit
  const std::lock_guard<std::mutex> hold(lock);
  auto& arena = (*arenas)[workers];
  if (!arena) arena = std::make_unique<oneapi::tbb::task_arena>(workers);
  return *arena;
}

}  // namespace

long usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

int workerCount(long count, long minPerWorker, int maxWorkers) {
  const long wanted = std::max(1L, count / std::max(1L, minPerWorker));
  long workers = std::min(usableCores(), wanted);
  if (maxWorkers > 0) workers = std::min<long>(workers, maxWorkers);
  return static_cast<int>(workers);
}

void parallelFor(long count, long minPerWorker, const std::function<void(long, long)>& fn,
                 int maxWorkers) {
  if (count <= 0) return;
  const int workers = workerCount(count, minPerWorker, maxWorkers);
  if (workers <= 1) {
    fn(0, count);
    return;
  }
  // About four chunks a thread, rounded down: with few items (a blend's column blocks, say 36
  // for 8 threads) rounding up would make chunks of two and leave a quarter of the threads idle.
  const long chunk = std::max(1L, count / (4L * workers));
  arenaFor(workers).execute([&] {
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<long>(0, count, static_cast<std::size_t>(chunk)),
        [&](const oneapi::tbb::blocked_range<long>& range) { fn(range.begin(), range.end()); },
        oneapi::tbb::simple_partitioner());
  });
}

void runBeside(const std::function<void()>& side, const std::function<void()>& main) {
  // The exceptions are held until both are done: let through, one would cancel the other's
  // loops halfway, and that side would go on as if they had run.
  std::exception_ptr sideError, mainError;
  auto guarded = [](const std::function<void()>& fn, std::exception_ptr& error) {
    return [&fn, &error] {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
    };
  };
  const int workers = static_cast<int>(usableCores());
  if (workers <= 1) {
    guarded(side, sideError)();
    guarded(main, mainError)();
  } else {
    arenaFor(workers).execute(
        [&] { oneapi::tbb::parallel_invoke(guarded(side, sideError), guarded(main, mainError)); });
  }
  if (mainError) std::rethrow_exception(mainError);
  if (sideError) std::rethrow_exception(sideError);
}

}  // namespace parallel
