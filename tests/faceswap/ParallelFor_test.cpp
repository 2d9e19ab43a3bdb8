#include "faceswap/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using faceswap_detail::parallelFor;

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

}  // namespace
