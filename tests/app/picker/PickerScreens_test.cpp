// The picker's screens driven headless over a folder library: straight onto the Camera Roll
// grid, the album list's sections, selection with preview and badges, the hand-over to the
// delegate, permission handling and changes made outside the application.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/picker/PQAlbumsViewController.h"
#include "app/picker/PQGridViewCell.h"
#include "app/picker/PQGridViewController.h"
#include "app/picker/PQImagePickerController.h"
#include "app/picker/PickerResources.h"
#include "app/picker/PickerRules.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "tests/platform/media/MediaFixtures.h"
#include "ui/ColorConfig.h"

namespace {

using namespace media_fixtures;
namespace fs = std::filesystem;

// Records what the picker reports. Each finished pick is a separate entry, so a test can count the
// calls as well as look at the assets. With nothing in the disabled set, every asset may be
// chosen.
struct Recorder : PQImagePickerControllerDelegate {
  std::vector<std::vector<PHAssetPtr>> finished;
  int cancelled = 0;
  std::set<std::string> disabled;
  void assetsPickerControllerDidFinishPickingAssets(PQImagePickerController&,
                                                    std::vector<PHAssetPtr> assets) override {
    finished.push_back(std::move(assets));
  }
  void assetsPickerControllerDidCancel(PQImagePickerController&) override { ++cancelled; }
  bool assetsPickerControllerShouldEnableAsset(PQImagePickerController&,
                                               const PHAsset& a) override {
    return !disabled.count(a.localIdentifier());
  }
};

// Each test gets its own picture folder, library and window, but the shared library and the
// authorization override are static state that outlives a test, so TearDown has to put both back.
class PickerScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    // Newest first: p0 is the newest.
    for (int i = 0; i < 30; ++i) {
      const std::string name = root() + "/p" + std::to_string(i) + ".jpg";
      // Odd pictures are 80 x 60 and even ones 60 x 60, so the shape of a preview tells which of
      // two neighbouring pictures it came from.
      writeJPEG(name, i % 2 ? 80 : 60, 60);
      // Each picture is 100 seconds older than the one before, which leaves no ties in the order:
      // grid item n is pn.jpg for n from 0 to 29.
      setModificationTime(name, 1600000000 - i * 100);
    }
    fs::create_directories(root() + "/Empty");
    writeJPEG(root() + "/Trip/t.jpg", 64, 48);
    // Older than all thirty others, so this picture comes last in the Camera Roll and does not
    // shift their item numbers.
    setModificationTime(root() + "/Trip/t.jpg", 1500000000);
    PHPhotoLibrary::Settings settings;
    settings.root = root();
    settings.favouritesFile = folder / "favourites";
    library = PHPhotoLibrary::make(settings);
    // The picker is not handed a library by these tests; it has to find this one as the shared
    // library, so it must be set before a picker opens.
    PHPhotoLibrary::setSharedPhotoLibrary(library);
    // The cache is not part of the library object made above, so it is emptied here to start each
    // test without earlier thumbnails.
    photo_library_detail::clearThumbnailCache();
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // Without this, the last status set by the permission table would decide whether the next
    // test's picker opens.
    PHPhotoLibrary::setAuthorizationOverride(std::nullopt, PHAuthorizationStatusAuthorized);
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
  }
  std::string root() const { return folder / "Pictures"; }

  // The start screen's settings.
  std::shared_ptr<PQImagePickerController> makePicker(bool multiple = false) {
    // Type 1 asks for images only and starts on the Camera Roll. Tests change single settings
    // after this call and before open(), which is when the picker builds its screens.
    auto picker = std::make_shared<PQImagePickerController>();
    picker->setType(1);
    picker->allowsMultipleSelection = multiple;
    picker->allowsCancel = true;
    picker->palign = 2;
    picker->showVideoAlbum = 1;
    picker->colsInPortrait = 4;
    picker->colsInLandscape = 5;
    picker->minimumInteritemSpacing = 4;
    picker->actionTitle = "Import ->";
    picker->pickerBackgroundColor = ColorConfig::mainColor();
    picker->pickerTextColor = UIColor::whiteColor();
    picker->actionTintColor = ColorConfig::topBarTintColor();
    picker->disableColor = ColorConfig::topBarColor();
    picker->delegate = recorder;
    // No alert is drawn. The text is kept for comparison and the button's action is stored, so a
    // test presses the button by calling alertButton. The lambda holds a bare pointer to the
    // fixture and must not be called after it is gone.
    picker->setAlertPresenter([this](const std::string&, const std::string& message,
                                     const std::string& button, std::function<void()> onButton) {
      alerts.push_back(message + " [" + button + "]");
      alertButton = std::move(onButton);
    });
    return picker;
  }
  std::shared_ptr<PQGridViewController> open(
      const std::shared_ptr<PQImagePickerController>& picker) {
    // Adding the view to the window is what starts the picker. The result is null when access was
    // refused and there is no navigation controller, or when the top screen is not a grid, so
    // callers that need the grid assert it first.
    window->addSubview(picker->view());
    settle();
    if (!picker->navigationController()) return nullptr;
    return std::dynamic_pointer_cast<PQGridViewController>(
        picker->navigationController()->topViewController());
  }
  // Lays the window out, as a frame would, and lets the thumbnails arrive.
  void settle() {
    // Two rounds are needed: the first layout creates the cells, which ask for their thumbnails;
    // the second run of the loop delivers them, and the second layout takes in whatever they
    // changed.
    loop.runUntilIdle();
    window->layoutIfNeeded();
    loop.runUntilIdle();
    window->layoutIfNeeded();
  }
  std::shared_ptr<PQAlbumsViewController> albumsOf(
      const std::shared_ptr<PQImagePickerController>& picker) {
    // The album list is the bottom of the navigation stack even when a grid is on top. The picker
    // must have been let in, as the navigation controller is used without a check.
    return std::dynamic_pointer_cast<PQAlbumsViewController>(
        picker->navigationController()->viewControllers().front());
  }
  void tapItem(const std::shared_ptr<PQGridViewController>& grid, std::int64_t item) {
    // The layout gives the frame in the collection view's content coordinates. Converting to a
    // null view yields window coordinates, which the tap needs, so the item must be scrolled into
    // view for the tap to reach it.
    const CGRect frame = grid->collectionView()->collectionViewLayout()->frameForItem({0, item});
    CGPoint centre{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    window->tap(grid->collectionView()->convertPointToView(centre, nullptr));
    // Moves the test loop's clock on, so that timed work started by the tap is over before the
    // layout is settled.
    loop.advance(0.6);
    settle();
  }

  // Members are destroyed in reverse order, so the loop and the folder, declared first, outlive
  // the library and the window that may still use them.
  TestRunLoop loop;
  ScratchFolder folder;
  std::shared_ptr<PHPhotoLibrary> library;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::vector<std::string> alerts;
  std::function<void()> alertButton;
};

TEST_F(PickerScreens, OpensStraightOnTheCameraRollGridWithThumbnails) {
  auto picker = makePicker();
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->title(), "Camera Roll");
  EXPECT_EQ(grid->navigationItem()->title(), "Camera Roll");
  // The thirty pictures at the top plus the one in Trip: the Camera Roll takes in subfolders.
  EXPECT_EQ(grid->assetsFetchResults->count(), 31u);
  EXPECT_EQ(grid->assetsFetchResults->firstObject()->localIdentifier(), "p0.jpg");
  EXPECT_EQ(grid->gridThumbnailSize().width, 176);  // 88-point items at scale 2
  const auto cells = grid->collectionView()->visibleCells();
  // A row takes 88 + 4 = 92 points, so the 538-point grid shows part of a sixth row: 6 rows of 4
  // cells.
  ASSERT_EQ(cells.size(), 24u);
  for (const auto& view : cells) {
    auto cell = std::static_pointer_cast<PQGridViewCell>(view);
    ASSERT_TRUE(cell->imageView->image()) << cell->asset->localIdentifier();
    EXPECT_TRUE(cell->selectedButton->isHidden());
  }
  EXPECT_FALSE(grid->btn()->isEnabled());
  ASSERT_TRUE(grid->navigationItem()->rightBarButtonItem());
  EXPECT_EQ(grid->navigationItem()->rightBarButtonItem()->title(), "Cancel");
  // Cancelling has two effects to check: the delegate is told once, and the picker takes its own
  // view out of the window.
  grid->navigationItem()->rightBarButtonItem()->trigger();
  EXPECT_EQ(recorder->cancelled, 1);
  EXPECT_EQ(picker->view()->superview(), nullptr);
}

TEST_F(PickerScreens, AlbumListSectionsCountsAndThumbnails) {
  auto picker = makePicker();
  picker->showVideoAlbum = 0;
  open(picker);
  auto albums = albumsOf(picker);
  auto table = albums->tableView();
  // The grid covers the list at this point, so the table is laid out by hand; only then do its
  // rows exist and ask for the thumbnails that the loop delivers next.
  table->layoutIfNeeded();
  loop.runUntilIdle();
  ASSERT_EQ(table->numberOfSections(), 3);
  EXPECT_EQ(table->numberOfRowsInSection(0), 1);
  EXPECT_EQ(table->numberOfRowsInSection(1), 2);  // Empty (0) and Trip (1)
  EXPECT_EQ(table->numberOfRowsInSection(2), 1);  // only Recently Added has pictures
  // The Camera Roll's section goes without a header even when the other sections have rows.
  EXPECT_FALSE(table->headerViewForSection(0));
  ASSERT_TRUE(table->headerViewForSection(1));
  EXPECT_EQ(table->headerViewForSection(1)->textLabel()->text(), "COLLECTIONS");

  auto row = [&](std::int64_t s, std::int64_t r) {
    return std::static_pointer_cast<PQAlbumsViewCell>(table->cellForRowAtIndexPath({s, r}));
  };
  EXPECT_EQ(row(0, 0)->textLabel()->text(), "Camera Roll");
  EXPECT_EQ(row(0, 0)->detailTextLabel()->text(), "31");
  EXPECT_EQ(row(1, 0)->textLabel()->text(), "Empty");
  EXPECT_EQ(row(1, 0)->detailTextLabel()->text(), "0");
  // Images are compared by identity, not by pixels, so this relies on the named image being the
  // same object at each call.
  EXPECT_EQ(row(1, 0)->imageView1->image(), PQHelp::imageNamedRVL("PQEmptyFolder"));
  ASSERT_TRUE(row(0, 0)->imageView1->image());
  EXPECT_NE(row(0, 0)->imageView1->image(), PQHelp::imageNamedRVL("PQEmptyFolder"));
  EXPECT_EQ(row(2, 0)->textLabel()->text(), "Recently Added");

  ASSERT_TRUE(writeViewPNG(*window, 2, folder / "albums.png"));  // renders without failing

  // A row pushes its album's grid.
  window->tap(table->convertPointToView(
      CGPointMake(200, table->rectForRowAtIndexPath({1, 1}).origin.y + 45), nullptr));
  // The push needs time on the test clock before the new grid is the top controller.
  loop.advance(0.5);
  auto grid = std::dynamic_pointer_cast<PQGridViewController>(
      picker->navigationController()->topViewController());
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->title(), "Trip");
  EXPECT_EQ(grid->assetsFetchResults->count(), 1u);
}

TEST_F(PickerScreens, OnlyTheCameraRollLeavesNoHeaders) {
  // The folders go before the picker is opened, so the album list is built without them from the
  // start.
  fs::remove_all(root() + "/Empty");
  fs::remove_all(root() + "/Trip");
  auto picker = makePicker();
  picker->showVideoAlbum = 0;
  picker->listsSmartCollections = false;
  open(picker);
  auto table = albumsOf(picker)->tableView();
  table->layoutIfNeeded();
  // Both other sections are still there but empty, and an empty section must not show a header of
  // its own.
  EXPECT_EQ(table->numberOfRowsInSection(1) + table->numberOfRowsInSection(2), 0);
  for (std::int64_t s = 0; s < 3; ++s) EXPECT_FALSE(table->headerViewForSection(s)) << s;
}

TEST_F(PickerScreens, SingleChoicePreviewsAndImportHandsACopyToTheDelegate) {
  auto picker = makePicker();
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  tapItem(grid, 2);
  EXPECT_EQ(picker->selcount(), 1);
  EXPECT_EQ(picker->selAsset()->localIdentifier(), "p2.jpg");
  EXPECT_TRUE(grid->btn()->isEnabled());
  // With a choice made, the title changes from the album's name to the number of chosen items.
  EXPECT_EQ(grid->title(), "1 Item");
  ASSERT_TRUE(grid->img());
  EXPECT_FALSE(grid->img()->isHidden());
  const CGFloat top = PQImagePickerController::contentTop();  // below the navigation bar
  // The preview pushes the grid down by its 200 points, the same offset as in the frame table of
  // the rules.
  EXPECT_EQ(grid->collectionView()->frame().origin.y, top + 200);
  ASSERT_TRUE(writeViewPNG(*window, 2, folder / "grid.png"));

  tapItem(grid, 5);  // a new choice replaces the old and the preview follows
  EXPECT_EQ(picker->selAsset()->localIdentifier(), "p5.jpg");
  // p5 is odd and so 80 x 60, a ratio of 1.33; a preview left over from p2 would give 1. The
  // tolerance allows for whole-pixel rounding when the image is scaled.
  EXPECT_NEAR(grid->img()->image()->size().width / grid->img()->image()->size().height, 80.0 / 60,
              0.02);

  grid->btn()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_EQ(recorder->finished.size(), 1u);
  ASSERT_EQ(recorder->finished[0].size(), 1u);
  EXPECT_EQ(recorder->finished[0][0]->localIdentifier(), "p5.jpg");
  // Emptying the picker's selection after the hand-over must not reach into the vector the
  // delegate received.
  picker->clearSelection();
  EXPECT_EQ(recorder->finished[0].size(), 1u) << "the delegate's copy is its own";
}

TEST_F(PickerScreens, ALatePreviewForAnEarlierChoiceIsDropped) {
  auto picker = makePicker();
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  // Two choices before any answer comes back: p1 (80 x 60), then p2 (60 x 60).
  auto select = [&](std::int64_t item) {
    // Selection is driven directly because tapItem runs the loop, which would let the first
    // preview arrive before the second choice. The collection view is told first, then the grid's
    // handler, as a tap would do.
    grid->collectionView()->selectItemAtIndexPath({0, item}, false);
    grid->didSelectItemAtIndexPath(*grid->collectionView(), {0, item});
  };
  select(1);
  select(2);
  loop.runUntilIdle();
  ASSERT_TRUE(grid->img());
  // A ratio of 1 is p2, the later choice. Had p1's answer been allowed to replace it, the ratio
  // would be 1.33.
  EXPECT_NEAR(grid->img()->image()->size().width / grid->img()->image()->size().height, 1.0, 0.02);
}

TEST_F(PickerScreens, AReusedCellShowsOnlyItsNewAssetsThumbnail) {
  auto picker = makePicker();
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  // With cached thumbnails the cells could be filled at once, and no request would be pending when
  // they are reused.
  photo_library_detail::clearThumbnailCache();
  grid->collectionView()->reloadData();
  grid->collectionView()->layoutIfNeeded();  // requests for the first rows, not answered yet
  // Two rows of 92 points scroll out, and their cells are taken for new rows while their first
  // requests are still open. The next line then delivers old and new answers together.
  grid->collectionView()->setContentOffset(CGPointMake(0, 92 * 2));  // rows come back reused
  loop.runUntilIdle();
  PHImageRequestOptions sync;
  // The answer is written to a local variable and compared straight after the call, so it has to
  // arrive before the request returns.
  sync.synchronous = true;
  for (const auto& view : grid->collectionView()->visibleCells()) {
    auto cell = std::static_pointer_cast<PQGridViewCell>(view);
    UIImagePtr expected;
    grid->imageManager()->requestImageForAsset(
        cell->asset, grid->gridThumbnailSize(), PHImageContentModeAspectFill, &sync,
        [&](UIImagePtr image, const PHImageInfo&) { expected = image; });
    EXPECT_EQ(cell->imageView->image(), expected) << cell->asset->localIdentifier();
  }
}

TEST_F(PickerScreens, MultipleChoiceBadgesRenumberAndNoPreview) {
  auto picker = makePicker(true);
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  // Chosen out of grid order on purpose: the badges 1, 2 and 3 on items 4, 1 and 7 can only come
  // from the order of choosing.
  for (std::int64_t item : {4, 1, 7}) tapItem(grid, item);
  // Looks the cell up again at each use, since a reload may put another cell at the same place.
  auto cellAt = [&](std::int64_t item) {
    return std::static_pointer_cast<PQGridViewCell>(
        grid->collectionView()->cellForItemAtIndexPath({0, item}));
  };
  EXPECT_EQ(cellAt(4)->badge()->text(), "1");
  EXPECT_EQ(cellAt(1)->badge()->text(), "2");
  EXPECT_EQ(cellAt(7)->badge()->text(), "3");
  EXPECT_EQ(grid->title(), "3 Items");
  tapItem(grid, 4);  // deselected: the others move up
  EXPECT_TRUE(cellAt(4)->selectedButton->isHidden());
  EXPECT_EQ(cellAt(1)->badge()->text(), "1");
  EXPECT_EQ(cellAt(7)->badge()->text(), "2");
  EXPECT_FALSE(grid->img());
  // A disabled cell cannot be chosen.
  recorder->disabled.insert("p9.jpg");
  // The delegate's answer for p9 has changed since the cells were set up, and the reload makes the
  // grid set them up anew.
  grid->collectionView()->reloadData();
  grid->collectionView()->layoutIfNeeded();
  tapItem(grid, 9);
  // Still items 1 and 7; the tap on the disabled item added nothing.
  EXPECT_EQ(picker->selcount(), 2);
}

TEST_F(PickerScreens, StartAlbumFollowsTheType) {
  const struct {
    std::int32_t type;
    bool grid;
  } cases[] = {{1, true}, {2, true}, {0, false}, {3, false}, {-1, false}};
  for (const auto& c : cases) {
    auto picker = makePicker();
    picker->setType(c.type);
    open(picker);
    ASSERT_TRUE(picker->navigationController());
    // Type 0 would open the videos album, which a folder of pictures never has.
    EXPECT_EQ(picker->navigationController()->viewControllers().size(), c.grid ? 2u : 1u) << c.type;
    // The window is shared by all cases, so each picker is taken out before the next one is added.
    picker->view()->removeFromSuperview();
  }
}

TEST_F(PickerScreens, ADelegateWithoutTheFinishingMessageLeavesThePickerAlone) {
  // The base class is used as it is, so its default answers apply: the asset can be chosen, but
  // nobody takes the finished pick. The picker must then keep both its selection and its place in
  // the window.
  auto plain = std::make_shared<PQImagePickerControllerDelegate>();
  auto picker = makePicker();
  picker->delegate = plain;
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  tapItem(grid, 0);
  grid->done();
  EXPECT_EQ(picker->selcount(), 1);
  EXPECT_EQ(picker->view()->superview(), window.get());
}

TEST_F(PickerScreens, PermissionTable) {
  const struct {
    // The prompt's answer counts only when the first status is NotDetermined. The other rows pair
    // the first status with a contrary answer, so a needless prompt would change the outcome.
    PHAuthorizationStatus first, prompt;
    bool albums;
  } cases[] = {
      {PHAuthorizationStatusNotDetermined, PHAuthorizationStatusAuthorized, true},
      {PHAuthorizationStatusNotDetermined, PHAuthorizationStatusLimited, false},
      {PHAuthorizationStatusNotDetermined, PHAuthorizationStatusDenied, false},
      {PHAuthorizationStatusRestricted, PHAuthorizationStatusAuthorized, false},
      {PHAuthorizationStatusDenied, PHAuthorizationStatusAuthorized, false},
      {PHAuthorizationStatusAuthorized, PHAuthorizationStatusDenied, true},
      {PHAuthorizationStatusLimited, PHAuthorizationStatusDenied, true},
  };
  for (const auto& c : cases) {
    // The recorder and the alert list belong to the fixture, not to the case, and would otherwise
    // add up over the table.
    alerts.clear();
    recorder->cancelled = 0;
    PHPhotoLibrary::setAuthorizationOverride(c.first, c.prompt);
    auto picker = makePicker();
    open(picker);
    // A refused picker never builds its navigation controller, which is how a test tells the two
    // outcomes apart.
    EXPECT_EQ(picker->navigationController() != nullptr, c.albums) << c.first << " " << c.prompt;
    EXPECT_EQ(alerts.size(), c.albums ? 0u : 1u);
    if (!c.albums) {
      EXPECT_EQ(alerts[0],
                "Morvex does not have permission to access to your Photo Library. [Setting]");
      alertButton();  // nothing to open here: the pick is cancelled and the picker goes
      EXPECT_EQ(recorder->cancelled, 1);
      EXPECT_EQ(picker->view()->superview(), nullptr);
    }
    // Needed for the cases with access, whose picker is still in the window; the refused ones have
    // already left.
    picker->view()->removeFromSuperview();
  }
}

// Waits (bounded, wall time) for the file monitor's change to reach the screens.
template <typename Done>
bool waitFor(TestRunLoop& loop, Done done) {
  // The sleep gives the monitor real time, at most 300 * 10 ms = 3 s in all, while advance() moves
  // the test clock for any delayed refresh. The condition is asked once more at the end, so a
  // change arriving in the last round still counts.
  for (int i = 0; i < 300 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.runUntilIdle();
    loop.advance(0.3);
    loop.runUntilIdle();
  }
  return done();
}

TEST_F(PickerScreens, FilesAddedOrDeletedOutsideRefreshTheOpenScreens) {
  auto picker = makePicker();
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  auto albums = albumsOf(picker);
  tapItem(grid, 0);
  ASSERT_TRUE(grid->img());

  // No modification time is set, so the file carries the present time, later than any given in
  // SetUp.
  writeJPEG(root() + "/new.jpg");  // newest of all: first in the grid
  ASSERT_TRUE(waitFor(loop, [&] { return grid->assetsFetchResults->count() == 32; }));
  EXPECT_EQ(grid->assetsFetchResults->firstObject()->localIdentifier(), "new.jpg");
  // The list under the grid must follow too, or going back would show the old count.
  EXPECT_EQ(albums->collectionsFetchResultsAssets[0][0]->count(), 32u);
  EXPECT_EQ(picker->selAsset()->localIdentifier(), "p0.jpg") << "the choice stays";

  // The chosen file deleted: the choice, the preview and the button go.
  fs::remove(root() + "/p0.jpg");
  // 32 less the deleted picture. The count is back to the starting 31, so this wait relies on the
  // earlier one having seen 32.
  ASSERT_TRUE(waitFor(loop, [&] { return grid->assetsFetchResults->count() == 31; }));
  EXPECT_EQ(picker->selcount(), 0);
  EXPECT_FALSE(grid->img());
  EXPECT_FALSE(grid->btn()->isEnabled());
  // With the preview gone, the grid moves back up by 200 to just below the navigation bar.
  EXPECT_EQ(grid->collectionView()->frame().origin.y, PQImagePickerController::contentTop());
}

}  // namespace

// Back from the Camera Roll grid the picker opened on: the album list's first row starts below
// the navigation bar, in the window as a user sees it, and stays there after another push and
// pop.
TEST_F(PickerScreens, AlbumListAfterAPopStartsBelowTheBar) {
  auto picker = makePicker();
  auto grid = open(picker);
  ASSERT_TRUE(grid);
  auto navigation = picker->navigationController();
  const CGFloat barBottom = UINavigationBar::statusAreaHeight() + UINavigationBar::kBarHeight;
  for (int round = 0; round < 2; ++round) {
    // Popped without animation, so the list is on top at once and no time has to pass on the test
    // clock.
    navigation->popViewControllerAnimated(false);
    settle();
    auto albums = albumsOf(picker);
    auto table = albums->tableView();
    table->layoutIfNeeded();
    auto first = table->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(first) << "round " << round;
    EXPECT_EQ(first->textLabel()->text(), "Camera Roll");
    // Converted to window coordinates, because a frame within the table would not show a wrong
    // content offset or a table lying under the bar.
    const CGRect frame = first->convertRectToView(first->bounds(), nullptr);
    EXPECT_GE(frame.origin.y, barBottom) << "round " << round;
    // With the check above, this leaves less than one point of play: the row may neither hide
    // under the bar nor leave a gap.
    EXPECT_LT(frame.origin.y, barBottom + 1) << "round " << round;
    // Pushes the Camera Roll grid again, giving the second round something to pop.
    albums->selectAllAlbumsCell();
    settle();
  }
}

// An empty library shows one line naming the folder read and the setting that chooses
// another; the first picture added makes it go.
TEST_F(PickerScreens, AnEmptyLibraryNamesItsFolderUntilAPictureArrives) {
  const std::string empty = folder / "Nothing";
  fs::create_directories(empty);
  PHPhotoLibrary::Settings settings;
  settings.root = empty;
  library = PHPhotoLibrary::make(settings);
  // Replaces the library from SetUp. This has to happen before the picker is made and opened, so
  // that its screens read the empty folder.
  PHPhotoLibrary::setSharedPhotoLibrary(library);
  auto grid = open(makePicker());
  ASSERT_TRUE(grid);
  auto hintShown = [&]() -> std::string {
    std::string text;
    for (const auto& view : grid->view()->subviews()) {
      auto label = std::dynamic_pointer_cast<UILabel>(view);
      // Only a visible label counts, found by the start of its text. A hidden label and a missing
      // one both give an empty string, so the test does not depend on how the hint is taken away.
      if (label && !label->isHidden() && label->text().rfind("No pictures in ", 0) == 0)
        text = label->text();
    }
    return text;
  };
  const std::string hint = hintShown();
  EXPECT_EQ(hint, picker_rules::emptyLibraryHint(library->rootPath()));
  EXPECT_NE(hint.find(library->rootPath()), std::string::npos);
  EXPECT_NE(hint.find("FACESWAP_PICTURES_DIR"), std::string::npos);

  writeJPEG(empty + "/new.jpg", 60, 60);
  // The hint is checked only after the grid has taken in the new picture, since the change arrives
  // through the file monitor some time after the write.
  ASSERT_TRUE(waitFor(loop, [&] { return grid->assetsFetchResults->count() == 1; }));
  EXPECT_TRUE(hintShown().empty());
}
