// The grid cell's video strip: the mark and the length for a video, nothing for a photo, and no
// length until the file is probed or when it is no movie.

#include <gtest/gtest.h>

#include "app/picker/PQGridViewCell.h"

namespace {

PHAssetPtr assetOf(PHAssetMediaType type, double duration, bool probed, bool readable) {
  PHAsset::Fields fields;
  fields.localIdentifier = "a";
  fields.mediaType = type;
  fields.duration = duration;
  fields.probed = probed;
  fields.readable = readable;
  return std::make_shared<const PHAsset>(fields);
}

TEST(GridCell, VideosShowTheirStripAndLengthPhotosNone) {
  const struct {
    const char* what;
    PHAssetPtr asset;
    bool strip;
    const char* length;
  } rows[] = {
      {"photo", assetOf(PHAssetMediaTypeImage, 0, true, true), false, ""},
      {"an hour and more", assetOf(PHAssetMediaTypeVideo, 3725, true, true), true, "02:05"},
      {"just under a minute", assetOf(PHAssetMediaTypeVideo, 59.9, true, true), true, "00:59"},
      {"not probed yet", assetOf(PHAssetMediaTypeVideo, 0, false, true), true, ""},
      {"no movie", assetOf(PHAssetMediaTypeVideo, 0, true, false), true, ""},
  };
  PQGridViewCell cell(CGRectMake(0, 0, 88, 88));
  for (const auto& row : rows) {
    cell.videoDuration->setText("stale");
    cell.bind(row.asset);
    EXPECT_EQ(!cell.videoIcon->isHidden(), row.strip) << row.what;
    EXPECT_EQ(!cell.gradientView->isHidden(), row.strip) << row.what;
    EXPECT_EQ(!cell.videoDuration->isHidden(), row.strip) << row.what;
    if (row.strip) EXPECT_EQ(cell.videoDuration->text(), row.length) << row.what;
    EXPECT_TRUE(cell.sizeView->isHidden()) << row.what;
  }
}

}  // namespace
