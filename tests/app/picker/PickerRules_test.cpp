// The picker's tables: type to media types and start album, authorization steps, the grid's
// item size and frames, and duration texts.

#include "app/picker/PickerRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace picker_rules;

// Only types 0, 1 and 2 have an album to start on. Any other number, negative ones included, is
// expected to give no start album and the same three media types as type 2, so an unknown type
// filters nothing out.
TEST(PickerRules, TypeGivesMediaTypesAndStartAlbum) {
  // The tables compare vectors, so the order audio, video, image is checked as well as the
  // members.
  const std::vector<PHAssetMediaType> all = {PHAssetMediaTypeAudio, PHAssetMediaTypeVideo,
                                             PHAssetMediaTypeImage};
  const struct {
    std::int32_t type;
    std::vector<PHAssetMediaType> mediaTypes;
    StartAlbum start;
  } cases[] = {
      {1, {PHAssetMediaTypeImage}, StartAlbum::cameraRoll},
      {0, {PHAssetMediaTypeVideo}, StartAlbum::videos},
      {2, all, StartAlbum::cameraRoll},
      {3, all, StartAlbum::none},
      {-1, all, StartAlbum::none},
  };
  for (const auto& c : cases) {
    const TypeSettings s = settingsForType(c.type);
    EXPECT_EQ(s.mediaTypes, c.mediaTypes) << c.type;
    EXPECT_EQ(s.startAlbum, c.start) << c.type;
  }
}

// The two answers part for two statuses. NotDetermined asks at the first check but counts as a
// refusal after the prompt, so a prompt that settles nothing cannot ask again and again.
TEST(PickerRules, AuthorizationTable) {
  const struct {
    PHAuthorizationStatus status;
    AuthorizationStep first, afterPrompt;
  } cases[] = {
      {PHAuthorizationStatusNotDetermined, AuthorizationStep::requestAccess,
       AuthorizationStep::showAccessDenied},
      {PHAuthorizationStatusRestricted, AuthorizationStep::showAccessDenied,
       AuthorizationStep::showAccessDenied},
      {PHAuthorizationStatusDenied, AuthorizationStep::showAccessDenied,
       AuthorizationStep::showAccessDenied},
      {PHAuthorizationStatusAuthorized, AuthorizationStep::showAlbums,
       AuthorizationStep::showAlbums},
      // Limited counts at the first check but not as the prompt's answer.
      {PHAuthorizationStatusLimited, AuthorizationStep::showAlbums,
       AuthorizationStep::showAccessDenied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stepForStatus(c.status), c.first) << c.status;
    EXPECT_EQ(stepAfterPrompt(c.status), c.afterPrompt) << c.status;
  }
}

// The side is the width less 10 for the insets and the gaps between columns, divided by the
// columns and rounded down: 375 - 10 - 3 * 4 = 353, and 353 / 4 gives 88. A result below 1 becomes
// 1, as does an infinite width, while a huge finite width stops at the largest 32-bit value.
TEST(PickerRules, GridItemSideNeverBelowOne) {
  const struct {
    double width;
    std::int64_t columns;
    double spacing;
    std::int32_t side;
  } cases[] = {
      {375, 4, 4, 88},   // 353 / 4
      {667, 5, 4, 128},  // 641 / 5
      {375, 3, 2, 120},
      {375, 0, 4, 1},  // no columns
      {12, 4, 4, 1},   // narrower than the insets and spacing
      {0, 4, 4, 1},
      {375, 400, 4, 1},
      {std::numeric_limits<double>::infinity(), 4, 4, 1},
      {1e300, 1, 0, std::numeric_limits<std::int32_t>::max()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gridItemSide(c.width, c.columns, c.spacing), c.side)
        << c.width << " " << c.columns << " " << c.spacing;
}

// The action bar ends at the screen height less the third argument and 44 more: 543 + 60 = 603 =
// 667 - 20 - 44. On the tall screen 630 + 94 = 724 = 812 - 44 - 44, the last argument adding its
// 34 to the bar's height.
TEST(PickerRules, GridFramesOnAPlainAndATallScreen) {
  const GridFrames plain = gridFrames(375, 667, 20, 0);
  EXPECT_TRUE(CGRectEqualToRect(plain.gridWithoutPreview, CGRectMake(0, 0, 375, 538)));
  // The preview takes 200 from the top of the grid and leaves its lower edge at 538, 5 above the
  // bar.
  EXPECT_TRUE(CGRectEqualToRect(plain.gridWithPreview, CGRectMake(0, 200, 375, 338)));
  EXPECT_TRUE(CGRectEqualToRect(plain.actionBar, CGRectMake(0, 543, 375, 60)));
  EXPECT_TRUE(CGRectEqualToRect(plain.actionButton, CGRectMake(25, 10, 325, 40)));
  EXPECT_TRUE(CGRectEqualToRect(plain.imagePreview, CGRectMake(5, 5, 365, 195)));
  const GridFrames tall = gridFrames(375, 812, 44, 34);
  EXPECT_TRUE(CGRectEqualToRect(tall.actionBar, CGRectMake(0, 630, 375, 94)));
}

TEST(PickerRules, DurationDropsHours) {
  EXPECT_EQ(durationText(3725), "02:05");
  EXPECT_EQ(durationText(59.9), "00:59");
  EXPECT_EQ(durationText(0), "00:00");
  EXPECT_EQ(durationText(-3), "00:00");
}

TEST(PickerRules, ClipsFilmedAboveFiftyFramesPreviewAtThirty) {
  const struct {
    float nominal;
    bool hasVideo;
    float rounded, rate;
  } rows[] = {
      {240, true, 240, 0.125f},  // eight times longer
      {120, true, 120, 0.25f},   // four times
      {60, true, 60, 0.5f},      // twice
      {59.94f, true, 60, 0.5f},  // judged by the rounded rate
      {50, true, 50, 1},         // as filmed
      {50.4f, true, 50, 1},      // rounds down to 50
      {32, true, 32, 1},         // a variable-rate phone clip by its average
      {0, false, 30, 1},         // sound only counts as 30
      {0, true, 30, 1},          // a rate the file does not tell
      {std::nanf(""), true, 30, 1},
  };
  for (const auto& row : rows) {
    // The rounded rate is the input of the second function, so 59.94 first becomes 60 and then
    // gives 30 / 60 = 0.5.
    const float rounded = previewFrameRate(row.nominal, row.hasVideo);
    EXPECT_EQ(rounded, row.rounded) << row.nominal;
    EXPECT_FLOAT_EQ(previewPlaybackRate(rounded), row.rate) << row.nominal;
  }
}

}  // namespace
