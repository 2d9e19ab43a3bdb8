// Picker thumbnails of photos stored in each of the eight EXIF orientations, drawn by the view
// renderer as the picker's cells draw them, must all show the upright picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/TestRunLoop.h"
#include "platform/media/PHImageManager.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/ViewRenderer.h"
#include "tests/platform/media/MediaFixtures.h"

namespace {

using namespace media_fixtures;

// The upright picture: 64 x 48, a colour per quadrant, so that every turn and mirror shows.
constexpr int kWidth = 64, kHeight = 48;
struct Colour {
  int r, g, b;
};
constexpr Colour kQuadrants[2][2] = {{{230, 30, 30}, {30, 200, 30}},    // top: red, green
                                     {{30, 30, 230}, {230, 220, 30}}};  // bottom: blue, yellow

Colour uprightAt(int x, int y) {
  return kQuadrants[y < kHeight / 2 ? 0 : 1][x < kWidth / 2 ? 0 : 1];
}

// The grid a camera stores for the upright picture under EXIF orientation `exif`: the stored
// pixel (x, y) shows the upright pixel this returns.
std::pair<int, int> uprightOf(int exif, int x, int y, int gridW, int gridH) {
  switch (exif) {
    case 2:
      return {gridW - 1 - x, y};
    case 3:
      return {gridW - 1 - x, gridH - 1 - y};
    case 4:
      return {x, gridH - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {gridH - 1 - y, x};
    case 7:
      return {gridH - 1 - y, gridW - 1 - x};
    case 8:
      return {y, gridW - 1 - x};
    default:
      return {x, y};
  }
}

Bytes storedJPEG(int exif) {
  const bool transposed = exif >= 5;
  const int gridW = transposed ? kHeight : kWidth, gridH = transposed ? kWidth : kHeight;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(gridW) * gridH * 4);
  for (int y = 0; y < gridH; ++y)
    for (int x = 0; x < gridW; ++x) {
      const auto [ux, uy] = uprightOf(exif, x, y, gridW, gridH);
      const Colour c = uprightAt(ux, uy);
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * gridW + x) * 4];
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
      p[3] = 255;
    }
  Bytes jpeg = UIImageJPEGRepresentation(UIImage::imageWithRGBA(rgba.data(), gridW, gridH), 0.95);
  const Bytes exifBlock = exifSegment(exif, "2001:02:03 04:05:06");
  jpeg.insert(jpeg.begin() + 2, exifBlock.begin(), exifBlock.end());
  return jpeg;
}

TEST(ThumbnailOrientation, EveryExifOrientationShowsTheUprightPicture) {
  TestRunLoop loop;
  ScratchFolder folder;
  photo_library_detail::clearThumbnailCache();
  PHPhotoLibrary::Settings settings;
  settings.root = folder.path();
  auto library = PHPhotoLibrary::make(settings);
  PHPhotoLibrary::setSharedPhotoLibrary(library);
  for (int exif = 1; exif <= 8; ++exif)
    writeFile(folder / ("exif-" + std::to_string(exif) + ".jpg"), storedJPEG(exif));

  // One sheet: the eight thumbnails side by side in cells of the picker's kind, 4 x 2.
  constexpr int kCell = 2 * kWidth, kGap = 8;
  auto sheet = std::make_shared<UIView>(
      CGRectMake(0, 0, 4 * (kCell + kGap) + kGap, 2 * (kCell + kGap) + kGap));
  sheet->setBackgroundColor(UIColor::colorWithRed(0.1, 0.1, 0.15, 1));
  std::vector<std::shared_ptr<UIImageView>> cells;
  for (int exif = 1; exif <= 8; ++exif) {
    const std::string id = "exif-" + std::to_string(exif) + ".jpg";
    PHAssetPtr asset = PHAsset::fetchAssetsWithLocalIdentifiers({id}, {})->firstObject();
    ASSERT_TRUE(asset) << id;
    EXPECT_EQ(asset->pixelWidth(), kWidth) << id;
    EXPECT_EQ(asset->pixelHeight(), kHeight) << id;
    PHImageRequestOptions sync;
    sync.synchronous = true;
    UIImagePtr thumbnail;
    PHImageManager::defaultManager().requestImageForAsset(
        asset, CGSizeMake(kCell, kCell), PHImageContentModeAspectFill, &sync,
        [&](UIImagePtr image, const PHImageInfo& info) {
          EXPECT_FALSE(info.placeholder) << id << ": " << info.error;
          thumbnail = image;
        });
    ASSERT_TRUE(thumbnail) << id;
    const int column = (exif - 1) % 4, row = (exif - 1) / 4;
    auto cell = std::make_shared<UIImageView>(
        CGRectMake(kGap + column * (kCell + kGap), kGap + row * (kCell + kGap), kCell, kCell));
    cell->setContentMode(UIViewContentModeScaleAspectFit);
    cell->setImage(thumbnail);
    sheet->addSubview(cell);
    cells.push_back(cell);
  }
  ViewRenderer renderer(1);
  renderer.renderFull(*sheet);
  for (int exif = 1; exif <= 8; ++exif) {
    const CGRect shown = cells[exif - 1]->imageRect();
    const CGRect frame = cells[exif - 1]->frame();
    ASSERT_NEAR(shown.size.width / shown.size.height, static_cast<double>(kWidth) / kHeight, 0.05)
        << "EXIF " << exif << " is drawn upright, wider than tall";
    // The middle of each quadrant of the drawn picture against the upright picture's colour.
    for (int qy = 0; qy < 2; ++qy)
      for (int qx = 0; qx < 2; ++qx) {
        const int x = static_cast<int>(frame.origin.x + shown.origin.x +
                                       shown.size.width * (0.25 + 0.5 * qx));
        const int y = static_cast<int>(frame.origin.y + shown.origin.y +
                                       shown.size.height * (0.25 + 0.5 * qy));
        const RGBAPixel p = renderer.pixelAt(x, y);
        const Colour want = kQuadrants[qy][qx];
        EXPECT_TRUE(std::abs(p.r - want.r) < 40 && std::abs(p.g - want.g) < 40 &&
                    std::abs(p.b - want.b) < 40)
            << "EXIF " << exif << ", quadrant (" << qx << ", " << qy << "): drawn (" << int(p.r)
            << ", " << int(p.g) << ", " << int(p.b) << "), upright (" << want.r << ", " << want.g
            << ", " << want.b << ")";
      }
  }
  // The sheet, for a person to look at: in the build folder when the test runs from ctest.
  const char* build = std::getenv("FACESWAP_BUILD_DIR");
  const std::string sheetPath =
      std::string(build ? build : folder.path().c_str()) + "/thumbnail-orientations.png";
  EXPECT_TRUE(renderer.writePNG(sheetPath));
  PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
}

}  // namespace
