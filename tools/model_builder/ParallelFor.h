#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace model_builder {

// Runs body(i) for i in [0, count) on `threads` workers. Each index is handled exactly once and
// writes only its own results, so the outcome does not depend on scheduling.
template <typename Body>
void ParallelFor(int count, int threads, Body body) {
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next++; i < count; i = next++) body(i);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace model_builder
