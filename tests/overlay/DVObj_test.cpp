/*
 * Checks how a video's trim, speed and crop keys turn into an edited asset and a playable item,
 * using a generated ten-second asset. The edit fields are set first; recreateAss then derives the
 * edited asset from them, and recreateItem builds the item from that edit and the keys. A failed
 * rebuild must leave the earlier item in place, and a copy shares its item with the original until
 * one of them rebuilds.
 */
#include "overlay/DVObj.h"

#include <gtest/gtest.h>

#include "overlay/engine/VideoItem.h"
#include "tests/platform/media/FakeMediaAsset.h"

namespace {

std::shared_ptr<media_fakes::FakeAsset> tenSeconds() {
  auto asset = std::make_shared<media_fakes::FakeAsset>();
  asset->addVideo(10, {320, 240}, 30);
  asset->addAudio(10);
  return asset;
}

double seconds(const AVAssetPtr& asset) { return CMTimeGetSeconds(asset->duration()); }

const std::vector<CropItem> kKeys = {CropItem{0, CGRectMake(0, 0, 320, 240)},
                                     CropItem{2, CGRectMake(40, 20, 320, 240)}};

}  // namespace

// The trim is applied in source seconds and the speed divides what is left: cutting [2, 5) from 10
// s leaves 7 s, which lasts 14 s at rate 0.5. A mode of 1.9 still counts as a cut, and a rate of 0
// leaves the speed alone.
TEST(DVObj, EditedLengthsFollowTrimThenSpeed) {
  struct Case {
    const char* name;
    float st, et, mode, rate;
    double seconds;  // of the edited video; < 0: none
  } cases[] = {
      {"no edit", 0, 0, 0, 0, 10},
      {"keep [0, 4)", 0, 4, 0, 0, 4},
      {"end 0 means no trim, whatever the start", 3, 0, 0, 0, 10},
      {"keep [2, 8) at speed 2", 2, 8, 0, 2, 3},
      {"cut [2, 5)", 2, 5, 1, 0, 7},
      {"cut [2, 5) at half speed", 2, 5, 1.9f, 0.5f, 14},
      {"speed alone", 0, 0, 0, 4, 2.5},
      {"keep from the end", 10, 12, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DVObj video(tenSeconds());
    video.st = c.st;
    video.et = c.et;
    video.mode = c.mode;
    video.rate = c.rate;
    const AVAssetPtr edited = video.recreateAss();
    // A keep that starts at the end has nothing to hold, so the result is null rather than an
    // asset of zero length.
    if (c.seconds < 0) {
      EXPECT_FALSE(edited);
      continue;
    }
    ASSERT_TRUE(edited);
    EXPECT_NEAR(seconds(edited), c.seconds, 2e-3);
    if (c.et == 0 && c.rate == 0) EXPECT_EQ(edited, video.ass) << "the source itself";
    // Keys are required here because recreateItem refuses an empty list.
    video.car = kKeys;
    ASSERT_TRUE(video.recreateItem());
    EXPECT_NEAR(seconds(video.item->ass), c.seconds, 2e-3) << "the item plays the edited video";
  }
}

TEST(DVObj, RefusedKeysKeepThePreviousItem) {
  DVObj video(tenSeconds());
  video.car = kKeys;
  ASSERT_TRUE(video.recreateItem());
  const VideoItemPtr built = video.item;
  const std::vector<std::vector<CropItem>> refused = {
      {},
      {CropItem{0, CGRectMake(0, 0, 3, 100)}},
      {CropItem{NAN, CGRectMake(0, 0, 100, 100)}},
      {CropItem{0, CGRectMake(0, INFINITY, 100, 100)}},
  };
  // The same object is reused, so each refusal is checked against the item built before the loop.
  for (const auto& keys : refused) {
    video.car = keys;
    std::string why;
    EXPECT_FALSE(video.recreateItem(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(video.item, built);
  }
  // Valid keys are not enough: without a source asset there is nothing to build.
  DVObj none(nullptr);
  none.car = kKeys;
  EXPECT_FALSE(none.recreateItem());
}

// recreateAss gives null when the kept range lies past the end, yet recreateItem succeeds with an
// item of zero duration, so callers cannot take success to mean there is something to play.
TEST(DVObj, AKeepPastTheEndStillBuildsAnEmptyItem) {
  DVObj video(tenSeconds());
  video.st = 12;
  video.et = 14;
  video.car = kKeys;
  ASSERT_TRUE(video.recreateItem());
  ASSERT_TRUE(video.item);
  EXPECT_EQ(seconds(video.item->ass), 0);
}

TEST(DVObj, ACopyOwnsItsKeysAndSharesTheItemUntilRebuilt) {
  DVObj original(tenSeconds());
  original.st = 1;
  original.et = 6;
  original.rate = 2;
  original.car = kKeys;
  ASSERT_TRUE(original.recreateItem());
  DVObj copy(original);
  EXPECT_EQ(copy.ass, original.ass);
  EXPECT_EQ(copy.item, original.item);
  EXPECT_EQ(copy.st, 1);
  EXPECT_EQ(copy.et, 6);
  EXPECT_EQ(copy.rate, 2);
  // Changing both a key's contents and the list's length shows that the key list is copied by
  // value, unlike the asset and item pointers.
  copy.car[0].rc.origin.x = 99;
  copy.car.pop_back();
  EXPECT_EQ(original.car.size(), 2u);
  EXPECT_EQ(original.car[0].rc.origin.x, 0);
  ASSERT_TRUE(copy.recreateItem());
  EXPECT_NE(copy.item, original.item);
}
