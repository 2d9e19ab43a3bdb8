#pragma once

#include "parallel/ParallelFor.h"

namespace model_builder {

// Runs body(i) for i in [0, count) on at most `threads` workers of the project's parallel loop.
// Each index is handled exactly once and writes only its own results, so the outcome does not
// depend on scheduling.
template <typename Body>
void ParallelFor(int count, int threads, Body body) {
  parallel::parallelFor(
      count, 1,
      [&](long begin, long end) {
        for (long i = begin; i < end; ++i) body(static_cast<int>(i));
      },
      threads);
}

}  // namespace model_builder
