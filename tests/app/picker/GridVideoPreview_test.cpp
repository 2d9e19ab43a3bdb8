// The asset grid's video preview, headless over a folder of generated clips: clips filmed
// above 50 frames a second preview at 30 (a 240 fps clip eight times longer), the preview plays
// and the slider follows and seeks it, the end stands at 0, a late answer for an earlier choice
// never replaces the newer preview, a broken file previews its placeholder, and a clip deleted
// by another program closes the preview.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "app/picker/PQGridViewController.h"
#include "app/picker/PQImagePickerController.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIWindow.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/media/MovieFixtures.h"
#include "ui/ColorConfig.h"

namespace {

using namespace media_fixtures;
namespace fs = std::filesystem;

class GridVideoPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    // Newest first in the grid: v240, v120, v60, v50, v30, broken.
    const struct {
      const char* name;
      int fps;
      int frames;
    } clips[] = {{"v240.mp4", 240, 240},
                 {"v120.mp4", 120, 120},
                 {"v60.mp4", 60, 60},
                 {"v50.mp4", 50, 50},
                 {"v30.mp4", 30, 60}};
    long stamp = 1600000000;
    for (const auto& clip : clips) {
      movie_fixtures::MovieSpec spec;
      spec.width = 64;
      spec.height = 48;
      spec.frames = clip.frames;
      spec.framesPerSecond = clip.fps;
      spec.keyFrameInterval = clip.fps;
      spec.audioSeconds = static_cast<double>(clip.frames) / clip.fps;
      std::string why;
      ASSERT_TRUE(movie_fixtures::writeMovie(root() + "/" + clip.name, spec, &why)) << why;
      setModificationTime(root() + "/" + clip.name, stamp);
      stamp -= 100;
    }
    writeFile(root() + "/broken.mov", Bytes(3000, 0x42));
    setModificationTime(root() + "/broken.mov", stamp);
    PHPhotoLibrary::Settings settings;
    settings.root = root();
    library = PHPhotoLibrary::make(settings);
    PHPhotoLibrary::setSharedPhotoLibrary(library);
    window->makeKeyAndVisible();
  }
  void TearDown() override { PHPhotoLibrary::setSharedPhotoLibrary(nullptr); }
  std::string root() const { return folder / "Pictures"; }

  // The start screen's video branch: videos, single selection, straight onto the Videos album.
  std::shared_ptr<PQGridViewController> open() {
    picker = std::make_shared<PQImagePickerController>();
    picker->setType(0);
    picker->allowsMultipleSelection = false;
    picker->allowsCancel = true;
    picker->palign = 2;
    picker->showVideoAlbum = 1;
    picker->colsInPortrait = 4;
    picker->minimumInteritemSpacing = 4;
    picker->sliderColor = ColorConfig::topBarColor();
    window->addSubview(picker->view());
    settle();
    return std::dynamic_pointer_cast<PQGridViewController>(
        picker->navigationController()->topViewController());
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      loop.runUntilIdle(60);
      window->layoutIfNeeded();
    }
  }
  std::int64_t itemOf(const std::shared_ptr<PQGridViewController>& grid, const std::string& id) {
    for (std::size_t i = 0; i < grid->assetsFetchResults->count(); ++i)
      if (grid->assetsFetchResults->objectAtIndex(i)->localIdentifier() == id)
        return static_cast<std::int64_t>(i);
    ADD_FAILURE() << id << " is not in the grid";
    return 0;
  }
  // Taps the clip's cell; `wait` lets the answer arrive.
  void choose(const std::shared_ptr<PQGridViewController>& grid, const std::string& id,
              bool wait = true) {
    const CGRect frame =
        grid->collectionView()->collectionViewLayout()->frameForItem({0, itemOf(grid, id)});
    const CGPoint centre{CGRectGetMidX(frame), CGRectGetMidY(frame)};
    window->tap(grid->collectionView()->convertPointToView(centre, nullptr));
    if (wait) {
      loop.advance(0.6);
      settle();
    }
  }
  double previewSeconds(const std::shared_ptr<PQGridViewController>& grid) {
    return grid->vview() && grid->vview()->myass()
               ? CMTimeGetSeconds(grid->vview()->myass()->duration())
               : -1;
  }

  TestRunLoop loop;
  ScratchFolder folder;
  std::shared_ptr<PHPhotoLibrary> library;
  std::shared_ptr<PQImagePickerController> picker;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
};

TEST_F(GridVideoPreview, ClipsFilmedAboveFiftyFramesPreviewAtThirty) {
  auto grid = open();
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->title(), "Videos");
  const struct {
    const char* id;
    double seconds;  // one second filmed, as previewed
  } rows[] = {{"v240.mp4", 8}, {"v120.mp4", 4}, {"v60.mp4", 2}, {"v50.mp4", 1}, {"v30.mp4", 2}};
  for (const auto& row : rows) {
    choose(grid, row.id);
    EXPECT_NEAR(previewSeconds(grid), row.seconds, 0.05) << row.id;
    EXPECT_FALSE(grid->vview()->isHidden());
    EXPECT_FALSE(grid->slider()->isHidden());
  }
}

TEST_F(GridVideoPreview, PlaysWithTheSliderFollowingAndSeekingAndEndsAtZero) {
  auto grid = open();
  choose(grid, "v60.mp4");  // two seconds as previewed
  ASSERT_TRUE(grid->vview());
  EXPECT_EQ(grid->vview()->playbackState, 1);
  EXPECT_NEAR(grid->dur, 2.0, 0.05);
  const float before = picker->curVideoTime;
  loop.advance(1.0);
  EXPECT_NEAR(picker->curVideoTime - before, 1.0, 0.3);
  EXPECT_NEAR(grid->slider()->value(), picker->curVideoTime / 2, 0.15);

  // Played to the end: paused at 0, the picker's time 0, no repeat.
  loop.advance(2.5);
  settle();
  EXPECT_EQ(grid->vview()->playbackState, 2);
  EXPECT_FLOAT_EQ(picker->curVideoTime, 0);
  loop.advance(1);
  EXPECT_FLOAT_EQ(picker->curVideoTime, 0);

  // Held, the slider is not moved by time reports; let go, the preview seeks where it points.
  grid->onsliderdown();
  EXPECT_EQ(grid->disablePos, 1);
  grid->slider()->setValue(0.25f);
  grid->currentPlayerTimeLengh(1.9);
  EXPECT_FLOAT_EQ(grid->slider()->value(), 0.25f);
  EXPECT_FLOAT_EQ(picker->curVideoTime, 1.9f);
  grid->onsliderup();
  EXPECT_EQ(grid->disablePos, 0);
  settle();
  EXPECT_EQ(grid->vview()->labelTime()->text(), "0:00");
}

TEST_F(GridVideoPreview, ALateAnswerForAnEarlierChoiceNeverReplacesTheNewerPreview) {
  auto grid = open();
  // Chosen one after the other before either answer is in: only the second may show.
  choose(grid, "v240.mp4", false);
  choose(grid, "v60.mp4", false);
  loop.advance(0.6);
  settle();
  EXPECT_NEAR(previewSeconds(grid), 2, 0.05);
  EXPECT_EQ(picker->selAsset()->localIdentifier(), "v60.mp4");
}

TEST_F(GridVideoPreview, ABrokenFilePreviewsItsPlaceholderAndAPhotoHidesTheVideo) {
  auto grid = open();
  choose(grid, "v30.mp4");
  ASSERT_TRUE(grid->vview());
  choose(grid, "broken.mov");
  EXPECT_TRUE(grid->vview()->isHidden());
  EXPECT_TRUE(grid->slider()->isHidden());
  ASSERT_TRUE(grid->img());
  EXPECT_FALSE(grid->img()->isHidden());
  EXPECT_TRUE(grid->img()->image());
  EXPECT_EQ(grid->vview()->playbackState, 2);  // hidden and paused, not playing on unseen
  choose(grid, "v30.mp4");
  EXPECT_FALSE(grid->vview()->isHidden());
  EXPECT_TRUE(grid->img()->isHidden());
}

TEST_F(GridVideoPreview, AClipDeletedByAnotherProgramClosesItsPreview) {
  auto grid = open();
  choose(grid, "v50.mp4");
  ASSERT_TRUE(grid->vview());
  ASSERT_TRUE(grid->btn()->isEnabled());
  fs::remove(root() + "/v50.mp4");
  library->reload();
  settle();
  EXPECT_FALSE(grid->vview());
  EXPECT_FALSE(grid->slider());
  EXPECT_FALSE(grid->btn()->isEnabled());
  EXPECT_EQ(picker->selcount(), 0);
}

}  // namespace
