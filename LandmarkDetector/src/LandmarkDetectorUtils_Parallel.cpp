/*
 * Splits an index range into tasks for oneTBB, or runs it whole on the calling thread when it is
 * small or threading is off.
 */
#include "LandmarkDetector/src/LandmarkDetectorUtils_Parallel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <opencv2/core.hpp>

namespace LandmarkDetector {

void ParallelLoop(int first, int last, int grain, const std::function<void(int, int)>& body) {
  if (last <= first) return;
  if (cv::getNumThreads() <= 1 || last - first <= grain) {
    body(first, last);
    return;
  }
  // blocked_range needs a positive grain, hence the lower bound of 1.
  oneapi::tbb::parallel_for(
      oneapi::tbb::blocked_range<int>(first, last, static_cast<size_t>(std::max(1, grain))),
      [&](const oneapi::tbb::blocked_range<int>& range) { body(range.begin(), range.end()); });
}

}  // namespace LandmarkDetector
