#include "parallel/ParallelFor.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using parallel::parallelFor;

// However the range is cut and whichever thread takes a chunk, every index is visited exactly
// once, and only inside the range.
TEST(ParallelFor, VisitsEveryIndexOnce) {
  for (long count : {0L, 1L, 2L, 7L, 8L, 33L, 1000L, 100003L}) {
    for (long minPerWorker : {1L, 16L, 5000L}) {
      SCOPED_TRACE(testing::Message() << count << " by " << minPerWorker);
      auto visits = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(count) + 1);
      std::atomic<int> outside{0};
      parallelFor(count, minPerWorker, [&](long begin, long end) {
        if (begin < 0 || end > count || begin >= end) ++outside;
        for (long i = begin; i < end && i >= 0 && i < count; ++i) ++visits[i];
      });
      EXPECT_EQ(outside.load(), 0);
      for (long i = 0; i < count; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
    }
  }
}

// A chunk that throws (OpenCV does) on whichever thread must reach the caller, not end the
// program; the other chunks may or may not have run.
TEST(ParallelFor, AnExceptionOnAnyThreadReachesTheCaller) {
  for (long failing : {0L, 57L, 999L}) {
    SCOPED_TRACE(failing);
    EXPECT_THROW(parallelFor(1000, 1,
                             [&](long begin, long end) {
                               if (failing >= begin && failing < end)
                                 throw std::runtime_error("chunk failed");
                             }),
                 std::runtime_error);
  }
}

// `taskset -c 0,1` gives two workers on a machine of eight.
TEST(ParallelFor, WorkersFollowTheCoresTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  for (std::size_t n = 1; n <= std::min<std::size_t>(2, allowed.size()); ++n) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(parallel::workerCount(1000, 1), static_cast<int>(n));
    std::atomic<long> sum{0};
    parallelFor(1000, 1, [&](long begin, long end) {
      for (long i = begin; i < end; ++i) sum += i;
    });
    EXPECT_EQ(sum.load(), 999L * 1000 / 2);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(parallel::workerCount(1000, 1),
            static_cast<int>(std::min<std::size_t>(allowed.size(), 1000)));
  EXPECT_EQ(parallel::workerCount(1000, 400), std::min(2, static_cast<int>(allowed.size())));
}

// A caller's limit (the detector passes OpenCV's thread count) caps the workers; a limit of one
// runs the whole range on the calling thread in one piece.
TEST(ParallelFor, ACallersLimitCapsTheWorkers) {
  const int cores = static_cast<int>(parallel::usableCores());
  const struct {
    long count, minPerWorker;
    int maxWorkers, expected;
  } cases[] = {
      {1000, 1, parallel::kAnyWorkers, std::min(cores, 1000)},
      {1000, 1, 1, 1},
      {1000, 1, 2, std::min(cores, 2)},
      {1000, 400, 64, std::min(cores, 2)},
      {3, 1, -5, std::min(cores, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " by " << c.minPerWorker << " at most " << c.maxWorkers);
    EXPECT_EQ(parallel::workerCount(c.count, c.minPerWorker, c.maxWorkers), c.expected);
  }
  const std::thread::id caller = std::this_thread::get_id();
  int pieces = 0;
  bool elsewhere = false;
  parallelFor(
      100000, 1,
      [&](long begin, long end) {
        ++pieces;
        elsewhere =
            elsewhere || std::this_thread::get_id() != caller || begin != 0 || end != 100000;
      },
      1);
  EXPECT_EQ(pieces, 1);
  EXPECT_FALSE(elsewhere);
}

// Both sides run to the end, each free to spread its own loops over the pool, whichever of them
// throws; the exception reaches the caller only once the other side has finished its work.
TEST(ParallelFor, RunBesideRunsBothSidesAndWaitsForThem) {
  for (int throwing : {0, 1, 2}) {
    SCOPED_TRACE(throwing);
    std::atomic<long> sideSum{0}, mainSum{0};
    auto loop = [](std::atomic<long>& sum) {
      parallelFor(100000, 100, [&](long begin, long end) {
        long part = 0;
        for (long i = begin; i < end; ++i) part += i;
        sum += part;
      });
    };
    auto side = [&] {
      loop(sideSum);
      if (throwing == 1) throw std::runtime_error("side failed");
    };
    auto main = [&] {
      loop(mainSum);
      if (throwing == 2) throw std::runtime_error("main failed");
    };
    if (throwing == 0)
      parallel::runBeside(side, main);
    else
      EXPECT_THROW(parallel::runBeside(side, main), std::runtime_error);
    EXPECT_EQ(sideSum.load(), 99999L * 100000 / 2);
    EXPECT_EQ(mainSum.load(), 99999L * 100000 / 2);
  }
}

}  // namespace
