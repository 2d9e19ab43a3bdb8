#pragma once
// Splits [0, count) into contiguous chunks run on a few threads. Callers write disjoint
// outputs per index, so results never depend on the number of threads.

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace faceswap_detail {

inline int workerCount(long count, long minPerWorker) {
  const long hw = std::max(1u, std::thread::hardware_concurrency());
  const long wanted = std::max(1L, count / std::max(1L, minPerWorker));
  return static_cast<int>(std::min(hw, wanted));
}

// fn(begin, end) runs on each chunk; the calling thread takes the first chunk.
inline void parallelFor(long count, long minPerWorker, const std::function<void(long, long)>& fn) {
  if (count <= 0) return;
  const int workers = workerCount(count, minPerWorker);
  if (workers <= 1) {
    fn(0, count);
    return;
  }
  const long chunk = (count + workers - 1) / workers;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int w = 1; w < workers; ++w) {
    const long begin = w * chunk;
    const long end = std::min(count, begin + chunk);
    if (begin >= end) break;
    threads.emplace_back([&fn, begin, end] { fn(begin, end); });
  }
  fn(0, std::min(count, chunk));
  for (std::thread& t : threads) t.join();
}

}  // namespace faceswap_detail
