#pragma once
// The project's one parallel loop, for the detector, the engine, the screens and the tools
// alike. Splits [0, count) into contiguous chunks run on a few threads of oneTBB's task pool.
// Callers write disjoint outputs per index, so results never depend on the number of threads
// or on which thread runs which chunk. It knows the standard library and oneTBB only: the
// detector links it and still depends on nothing of the platform.

#include <functional>

namespace parallel {

// The cores this process may run on: `taskset -c 0,1` means two, whatever the machine has.
// Asked on every call, as the affinity can change while the program runs.
long usableCores();

// No limit beyond the cores and the work (the default of `maxWorkers` below).
inline constexpr int kAnyWorkers = 0;

// Threads a loop of `count` items uses: at most the usable cores, at most one per
// `minPerWorker` items, at most `maxWorkers` when that is positive; never less than one.
int workerCount(long count, long minPerWorker, int maxWorkers = kAnyWorkers);

// fn(begin, end) runs on each chunk; the calling thread works too. The chunks are handed out
// as threads ask for them, several per thread, so that a thread the machine runs slowly (other
// programs on the cores) does less of the work instead of holding up the rest. The threads are
// the process's task pool, kept between calls; a call made inside a chunk of another spreads
// over the threads that are free, so loops nest (OpenCV's own loops run a nested loop on one
// thread). With one worker (one core, little work, or `maxWorkers` 1) everything runs on the
// calling thread. An exception thrown by fn on any thread stops the handing out and is
// rethrown here once the chunks under way are done.
void parallelFor(long count, long minPerWorker, const std::function<void(long, long)>& fn,
                 int maxWorkers = kAnyWorkers);

// Runs `side` and `main` at the same time, on the task pool, and returns when both are done.
// Loops either runs are spread over the pool's threads as they come free, so the pool is never
// asked for more threads than the machine has: a thread of its own for `side` would take a core
// from the loops of `main` for as long as it ran. Both always run to their end; an exception
// from either is rethrown here then (`main`'s when both throw).
void runBeside(const std::function<void()>& side, const std::function<void()>& main);

}  // namespace parallel
