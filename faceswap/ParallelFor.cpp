#include "faceswap/ParallelFor.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>

namespace faceswap_detail {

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

void parallelFor(long count, long minPerWorker, const std::function<void(long, long)>& fn) {
  if (count <= 0) return;
  const int workers = workerCount(count, minPerWorker);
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

}  // namespace faceswap_detail
