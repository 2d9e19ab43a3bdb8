/*
 * Checks the stored and the upright size read from an asset's first video track. Each row builds a
 * fake asset with sound first and, where it has video, a second 16x16 video track as a decoy, so
 * reading the wrong track shows up as a wrong size.
 */
#include "overlay/engine/VideoInfo.h"

#include <gtest/gtest.h>

#include "tests/platform/media/FakeMediaAsset.h"

using media_fakes::FakeAsset;

TEST(VideoInfo, NaturalAndUprightSizesOfTheFirstVideoTrack) {
  struct Case {
    const char* name;
    bool video;
    CGSize natural;
    CGAffineTransform transform;
    // Stored 1920x1080 under {0, 1, -1, 0} stands 1080 wide and 1920 high. Signs are dropped from
    // the expected sizes, and without video both fall back to 128x128.
    CGSize org, upright;
  } cases[] = {
      {"landscape", true, {1920, 1080}, {1, 0, 0, 1, 0, 0}, {1920, 1080}, {1920, 1080}},
      {"portrait phone video",
       true,
       {1920, 1080},
       {0, 1, -1, 0, 1080, 0},
       {1920, 1080},
       {1080, 1920}},
      {"upside down", true, {1920, 1080}, {-1, 0, 0, -1, 1920, 1080}, {1920, 1080}, {1920, 1080}},
      {"quarter turn the other way",
       true,
       {640, 480},
       {0, -1, 1, 0, 0, 640},
       {640, 480},
       {480, 640}},
      {"mirrored", true, {640, 480}, {-1, 0, 0, 1, 640, 0}, {640, 480}, {640, 480}},
      {"negative size", true, {-640, -480}, {1, 0, 0, 1, 0, 0}, {640, 480}, {640, 480}},
      {"audio only", false, {}, {}, {128, 128}, {128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAsset asset;
    asset.addAudio(3);
    if (c.video) {
      asset.addVideo(3, c.natural, 30, c.transform);
      asset.addVideo(3, {16, 16}, 30);  // only the first video track counts
    }
    EXPECT_EQ(VideoInfo::hasVideo(asset), c.video);
    const CGSize org = VideoInfo::orgSize(asset);
    const CGSize upright = VideoInfo::assSize(asset);
    EXPECT_EQ(org.width, c.org.width);
    EXPECT_EQ(org.height, c.org.height);
    EXPECT_EQ(upright.width, c.upright.width);
    EXPECT_EQ(upright.height, c.upright.height);
  }
}
