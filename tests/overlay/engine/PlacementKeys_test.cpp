#include "overlay/engine/PlacementKeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Also built alone under ThreadSanitizer (see the README's layering section).

TEST(PlacementKeys, SnapshotsNeverChange) {
  PlacementKeys keys({CropItem{0, CGRectMake(1, 2, 30, 40)}});
  const PlacementKeys::Snapshot before = keys.snapshot();
  keys.publish({CropItem{0, CGRectMake(5, 6, 30, 40)}, CropItem{1, CGRectMake(7, 8, 30, 40)}});
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ(before->front().rc.origin.x, 1);
  EXPECT_EQ(keys.snapshot()->size(), 2u);
}

// The editor changes the keys on the main thread while a rendering thread looks them up: each
// frame sees one whole list (run under ThreadSanitizer, this is the data-race check).
TEST(PlacementKeys, EditingThePlacementWhileFramesRenderIsRaceFree) {
  auto keys = PlacementKeys::make({CropItem{0, CGRectMake(0, 0, 20, 20)}});
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread renderer([&] {
    while (!stop) {
      const auto snapshot = keys->snapshot();
      const CropItem k = cropItemAtTime(*snapshot, 0.5f, CGSizeMake(100, 100));
      // Every published list has keys of one size, so a mixed list would show another.
      if (k.rc.size.width != snapshot->front().rc.size.width) ++torn;
    }
  });
  for (int i = 1; i < 2000; ++i) {
    const double side = 10 + i % 50;
    keys->publish({CropItem{0, CGRectMake(i % 7, 0, side, side)},
                   CropItem{1, CGRectMake(i % 11, 3, side, side)}});
  }
  stop = true;
  renderer.join();
  EXPECT_EQ(torn, 0);
}
