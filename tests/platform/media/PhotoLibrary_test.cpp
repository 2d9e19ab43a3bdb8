// The folder photo library: what it lists, how identifiers map to files without leaving the
// root, and how changes made outside the application arrive.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/foundation/TestRunLoop.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/media/detail/ImageHeader.h"
#include "platform/media/detail/LibrarySnapshot.h"
#include "tests/platform/media/MediaFixtures.h"

namespace {

using namespace media_fixtures;
namespace fs = std::filesystem;

// Keeps the order of the fetch result, so comparing with a list checks the sorting as well as the
// contents.
std::vector<std::string> identifiers(const PHFetchResultPtr<PHAsset>& result) {
  std::vector<std::string> ids;
  for (const auto& asset : result->objects()) ids.push_back(asset->localIdentifier());
  return ids;
}

std::vector<std::string> titles(const PHFetchResultPtr<PHAssetCollection>& result) {
  std::vector<std::string> names;
  for (const auto& collection : result->objects()) names.push_back(collection->localizedTitle());
  return names;
}

// SetUp only prepares the settings; nothing is opened until a test calls open(). That lets a test
// lay out its files, or change settings_, before the library first looks at the folder.
class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PHPhotoLibrary::Settings settings;
    settings.root = folder / "Pictures";
    // Lies beside the root, not in it, and is not created here, so tests that don't write it run
    // with no favourites file.
    settings.favouritesFile = folder / "favourites";
    fs::create_directories(settings.root);
    root = settings.root;
    settings_ = settings;
  }
  // The shared library outlives a single test, so it is cleared here; otherwise the next test
  // could fetch from this test's folder.
  void TearDown() override { PHPhotoLibrary::setSharedPhotoLibrary(nullptr); }

  // The static fetch functions take no library argument, so the new library has to be made the
  // shared one before any fetch. Calling this again replaces the previous library, as the
  // authorization test does.
  std::shared_ptr<PHPhotoLibrary> open() {
    auto library = PHPhotoLibrary::make(settings_);
    PHPhotoLibrary::setSharedPhotoLibrary(library);
    return library;
  }

  ScratchFolder folder;
  std::string root;
  PHPhotoLibrary::Settings settings_;
};

TEST_F(PhotoLibraryTest, IdentifiersNeverEscapeTheRoot) {
  writeJPEG(root + "/a.jpg");
  writeJPEG(root + "/Holiday/b.jpg");
  writeJPEG(folder / "outside.jpg");
  // Three links for three situations: a file outside the root, a folder through which outside
  // files can be reached, and a file that is inside the root anyway.
  fs::create_symlink(folder / "outside.jpg", root + "/link.jpg");
  fs::create_symlink(folder.path(), root + "/linkdir");
  fs::create_symlink(root + "/a.jpg", root + "/inside-link.jpg");
  auto library = open();

  // Paths are refused by their spelling too: "Holiday/../a.jpg" would lead to a listed file, yet
  // only the plain relative form is accepted. The last row is 11 characters long with a zero byte
  // after "a.jpg"; cut off at that byte it would name a real file, so the full length must be
  // examined.
  const struct {
    std::string identifier;
    bool accepted;
  } cases[] = {
      {"a.jpg", true},
      {"Holiday/b.jpg", true},
      {"../outside.jpg", false},
      {"Holiday/../a.jpg", false},
      {"./a.jpg", false},
      {"Holiday//b.jpg", false},
      {"", false},
      {root + "/a.jpg", false},  // absolute, even inside the root
      {"/etc/passwd", false},
      {"link.jpg", false},  // symlink out of the root
      {"linkdir/outside.jpg", false},
      {"inside-link.jpg", false},  // symlinks are refused even when they stay inside
      {"Holiday", false},          // a folder is not an asset
      {"missing.jpg", false},
      {std::string("a.jpg\0/../x", 11), false},
  };
  for (const auto& c : cases) {
    const auto path = library->pathForLocalIdentifier(c.identifier);
    EXPECT_EQ(path.has_value(), c.accepted) << c.identifier;
    // rfind starting at 0 tests for a prefix. The slash added to the root matters, since without
    // it a neighbour such as "Pictures2" would pass as well.
    if (path) EXPECT_EQ(path->rfind(library->rootPath() + "/", 0), 0u) << *path;
  }

  // Hands all the identifiers over in a single fetch: bad ones are left out of the result without
  // spoiling the good ones.
  std::vector<std::string> all;
  for (const auto& c : cases) all.push_back(c.identifier);
  EXPECT_EQ(identifiers(PHAsset::fetchAssetsWithLocalIdentifiers(all, {})),
            (std::vector<std::string>{"a.jpg", "Holiday/b.jpg"}));
  // Symlinked files are not listed either.
  EXPECT_EQ(identifiers(PHAsset::fetchAssetsWithOptions({})).size(), 2u);
}

TEST_F(PhotoLibraryTest, AssetsCarryDateTakenAndUprightSizeFromTheHeader) {
  writeJPEG(root + "/taken.jpg", 64, 48, 1, "2019:07:14 10:30:00");
  writeJPEG(root + "/turned.jpg", 64, 48, 6);  // rotated a quarter: 48 x 64 upright
  writeJPEG(root + "/plain.jpg", 40, 30);
  // Starts like a JPEG but stops within its first segment, so no size can be read from it.
  writeFile(root + "/broken.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
  writeFile(root + "/notes.txt", {'h', 'i'});
  writeJPEG(root + "/.hidden.jpg");
  setModificationTime(root + "/plain.jpg", 1500000000);
  open();

  auto all = PHAsset::fetchAssetsWithOptions({});
  // The four are taken, turned, plain and broken; the text file and the name starting with a dot
  // are left out.
  ASSERT_EQ(identifiers(all).size(), 4u);
  std::map<std::string, PHAssetPtr> byId;
  for (const auto& asset : all->objects()) byId[asset->localIdentifier()] = asset;

  // tm counts years from 1900 and months from 0, so 119 and 6 mean July 2019. The EXIF text names
  // no time zone and is taken as local time; -1 leaves it to mktime to find out whether summer
  // time applied.
  std::tm taken{};
  taken.tm_year = 119;
  taken.tm_mon = 6;
  taken.tm_mday = 14;
  taken.tm_hour = 10;
  taken.tm_min = 30;
  taken.tm_isdst = -1;
  EXPECT_EQ(byId["taken.jpg"]->creationDate(), static_cast<double>(std::mktime(&taken)));
  EXPECT_EQ(byId["plain.jpg"]->creationDate(), 1500000000.0);  // no EXIF: the mtime
  EXPECT_EQ(byId["turned.jpg"]->pixelWidth(), 48);
  EXPECT_EQ(byId["turned.jpg"]->pixelHeight(), 64);
  EXPECT_EQ(byId["plain.jpg"]->pixelWidth(), 40);
  EXPECT_EQ(byId["broken.jpg"]->pixelWidth(), 0);  // listed, so the grid shows its placeholder
  EXPECT_EQ(byId["taken.jpg"]->mediaType(), PHAssetMediaTypeImage);

  // Without an order the library goes oldest first (the turned one was taken in 2001, the
  // fixture's default date); newest first when asked.
  EXPECT_EQ(identifiers(all).front(), "turned.jpg");
  // Passing false reverses the order, so the oldest picture moves from the front of the list to
  // the back.
  PHFetchOptions newest = PHFetchOptions::mediaTypeIn({PHAssetMediaTypeImage});
  newest.sortedByCreationDate(false);
  EXPECT_EQ(identifiers(PHAsset::fetchAssetsWithOptions(newest)).back(), "turned.jpg");
  // Video files are not listed: a video fetch is empty.
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(PHFetchOptions::mediaTypeIn({PHAssetMediaTypeVideo}))
                ->count(),
            0u);
}

TEST_F(PhotoLibraryTest, ExifDatesParseOnlyWhenWellFormed) {
  EXPECT_TRUE(photo_library_detail::parseExifDateTime("2019:07:14 10:30:00"));
  // Covers an empty text, wrong separators, month 13, all zeros, a character too many, and blanks
  // between the colons. Zeros and blanks have the right shape, so checking the length and the
  // colons is not enough.
  for (const char* bad : {"", "2019-07-14 10:30:00", "2019:13:14 10:30:00", "0000:00:00 00:00:00",
                          "2019:07:14 10:30:00x", "    :  :     :  :  "})
    EXPECT_FALSE(photo_library_detail::parseExifDateTime(bad)) << bad;
}

TEST_F(PhotoLibraryTest, AlbumsAreFirstLevelFoldersAndSmartAlbumsWhatAFolderCanTell) {
  writeJPEG(root + "/a.jpg");
  writeJPEG(root + "/Trip/b.jpg");
  // Lies two levels down: it must count as part of the Trip album and not create an album called
  // "deeper".
  writeJPEG(root + "/Trip/deeper/c.jpg");
  fs::create_directories(root + "/Empty");
  fs::create_directories(root + "/.thumbnails");
  // The favourites file holds identifiers relative to the root, here a single one ended by a
  // newline.
  writeFile(folder / "favourites", {'a', '.', 'j', 'p', 'g', '\n'});
  // An old file is not recently added.
  writeJPEG(root + "/old.jpg");
  setModificationTime(root + "/old.jpg", std::time(nullptr) - 60L * 24 * 3600);
  open();

  auto albums = PHAssetCollection::fetchTopLevelUserCollectionsWithOptions({});
  // Albums come sorted by title, not by creation: Trip was made first. The folder starting with a
  // dot is not an album, while an empty folder is.
  EXPECT_EQ(titles(albums), (std::vector<std::string>{"Empty", "Trip"}));
  EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(albums->objectAtIndex(0), {})->count(), 0u);
  EXPECT_EQ(identifiers(PHAsset::fetchAssetsInAssetCollection(albums->objectAtIndex(1), {})),
            (std::vector<std::string>{"Trip/b.jpg", "Trip/deeper/c.jpg"}));

  auto smart = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum,
                                                                PHAssetCollectionSubtypeAny, {});
  // Reading a missing key gives 0, so the zero checks below would also hold for an album that
  // isn't there; the final count of seven covers the number of albums.
  std::map<int, std::size_t> counts;
  for (const auto& album : smart->objects())
    counts[album->assetCollectionSubtype()] =
        PHAsset::fetchAssetsInAssetCollection(album, {})->count();
  EXPECT_EQ(counts[PHAssetCollectionSubtypeSmartAlbumFavorites], 1u);
  // The old file's ctime is now, so it still counts as just added: arrival, not mtime. The
  // other three arrived now too.
  EXPECT_EQ(counts[PHAssetCollectionSubtypeSmartAlbumRecentlyAdded], 4u);
  EXPECT_EQ(counts[PHAssetCollectionSubtypeSmartAlbumVideos], 0u);
  EXPECT_EQ(counts[PHAssetCollectionSubtypeSmartAlbumPanoramas], 0u);
  EXPECT_EQ(smart->count(), 7u);
}

TEST_F(PhotoLibraryTest, AuthorizationFollowsTheFolderAndTheTestInjector) {
  settings_.root = folder / "not/there/yet";
  auto library = open();
  EXPECT_TRUE(fs::is_directory(folder / "not/there/yet"));  // a missing folder is made
  EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusAuthorized);

  // A root that exists but is a plain file can't be listed, which is reported as denied access.
  writeFile(folder / "a-file", {1});
  settings_.root = folder / "a-file";
  open();
  EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusDenied);

  TestRunLoop loop;
  // The first value is the status before asking, the second the answer that a request will get.
  PHPhotoLibrary::setAuthorizationOverride(PHAuthorizationStatusNotDetermined,
                                           PHAuthorizationStatusLimited);
  EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusNotDetermined);
  // -1 serves as the mark for no answer yet. The reply comes through the run loop, so the loop has
  // to run before the value is read.
  std::atomic<int> answer{-1};
  PHPhotoLibrary::requestAuthorization([&](PHAuthorizationStatus s) { answer = s; });
  loop.runUntilIdle();
  EXPECT_EQ(answer.load(), PHAuthorizationStatusLimited);
  // The override is static and TearDown does not reset it, so it must be cleared here or later
  // tests would see it.
  PHPhotoLibrary::setAuthorizationOverride(std::nullopt, PHAuthorizationStatusAuthorized);
}

// Records every change the library reports.
class Recorder : public PHPhotoLibraryChangeObserver {
 public:
  void photoLibraryDidChange(const std::shared_ptr<const PHChange>& change) override {
    changes.push_back(change);
  }
  // Holding shared pointers keeps every change usable after the callback has returned, so that
  // tests can ask it for details later.
  std::vector<std::shared_ptr<const PHChange>> changes;
};

// Waits (wall time, bounded) for the monitor's events to reach the main queue and the delayed
// rescan to report them.
bool waitForChange(TestRunLoop& loop, Recorder& recorder, std::size_t count) {
  // At most 200 rounds of 10 ms sleep, so about two seconds of real waiting before giving up. The
  // real sleep lets file system events arrive, while advance moves the loop's own clock to set off
  // the delayed rescan; the loop runs before and after, first to take in the events and then to
  // deliver the report.
  for (int i = 0; i < 200 && recorder.changes.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.runUntilIdle();
    loop.advance(0.3);
    loop.runUntilIdle();
  }
  // The count is the total recorded so far, not the number of new changes, so callers pass the
  // earlier size plus one.
  return recorder.changes.size() >= count;
}

TEST_F(PhotoLibraryTest, ChangesMadeOutsideArriveAsDetailsPerFetchResult) {
  TestRunLoop loop;
  writeJPEG(root + "/a.jpg");
  writeJPEG(root + "/b.jpg");
  fs::create_directories(root + "/Trip");
  auto library = open();
  auto recorder = std::make_shared<Recorder>();
  library->registerChangeObserver(recorder);
  ASSERT_TRUE(library->monitoring());

  // These three results are taken before any change and serve as the baselines that the details
  // are worked out against.
  auto roll = PHAsset::fetchAssetsWithOptions(PHFetchOptions::mediaTypeIn({PHAssetMediaTypeImage}));
  auto albums = PHAssetCollection::fetchTopLevelUserCollectionsWithOptions({});
  auto trip = PHAsset::fetchAssetsInAssetCollection(albums->firstObject(), {});

  // A file added: the Camera Roll gains it, the album is untouched.
  writeJPEG(root + "/c.jpg");
  ASSERT_TRUE(waitForChange(loop, *recorder, 1));
  auto added = recorder->changes.back()->changeDetailsForFetchResult(roll);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->insertedIndexes.size(), 1u);
  EXPECT_TRUE(added->removedIndexes.empty());
  EXPECT_EQ(added->fetchResultAfterChanges->count(), 3u);
  EXPECT_FALSE(recorder->changes.back()->changeDetailsForFetchResult(trip));
  // Later indexes refer to the result they are asked for, so the roll moves on to the new state;
  // trip stays as it is because this change did not touch it.
  roll = added->fetchResultAfterChanges;

  // Renamed into the album, and one deleted, in a burst: one change.
  fs::rename(root + "/c.jpg", root + "/Trip/c.jpg");
  fs::remove(root + "/a.jpg");
  ASSERT_TRUE(waitForChange(loop, *recorder, 2));
  // Gives any rescan still pending time to report, so that the last recorded change reflects both
  // operations.
  loop.advance(1);
  loop.runUntilIdle();
  const auto& last = recorder->changes.back();
  auto moved = last->changeDetailsForFetchResult(roll);
  ASSERT_TRUE(moved);
  EXPECT_EQ(identifiers(moved->fetchResultAfterChanges),
            (std::vector<std::string>{"b.jpg", "Trip/c.jpg"}));
  // Identifiers are paths, so a rename counts as one removal and one insertion. From a, b and c,
  // two go and Trip/c.jpg comes, leaving two.
  EXPECT_EQ(moved->removedIndexes.size(), 2u);  // a.jpg, and c.jpg under its old name
  EXPECT_EQ(moved->insertedIndexes.size(), 1u);
  auto tripNow = last->changeDetailsForFetchResult(trip);
  ASSERT_TRUE(tripNow);
  EXPECT_EQ(identifiers(tripNow->fetchResultAfterChanges),
            (std::vector<std::string>{"Trip/c.jpg"}));

  // A new folder becomes an album and is watched itself.
  fs::create_directories(root + "/New");
  ASSERT_TRUE(waitForChange(loop, *recorder, recorder->changes.size() + 1));
  auto albumsNow = recorder->changes.back()->changeDetailsForFetchResult(albums);
  ASSERT_TRUE(albumsNow);
  EXPECT_EQ(titles(albumsNow->fetchResultAfterChanges), (std::vector<std::string>{"New", "Trip"}));
  // Noted before the file is written, so the wait below can only be satisfied by a change that
  // came after it.
  const std::size_t before = recorder->changes.size();
  writeJPEG(root + "/New/d.jpg");
  ASSERT_TRUE(waitForChange(loop, *recorder, before + 1));

  // Unregisters by raw pointer while the shared pointer still keeps the recorder alive.
  library->unregisterChangeObserver(recorder.get());
}

TEST_F(PhotoLibraryTest, AModifiedFileIsReportedAsChangedNotAsNew) {
  TestRunLoop loop;
  writeJPEG(root + "/a.jpg", 64, 48);
  auto library = open();
  auto recorder = std::make_shared<Recorder>();
  library->registerChangeObserver(recorder);
  auto roll = PHAsset::fetchAssetsWithOptions({});
  writeJPEG(root + "/a.jpg", 32, 32);
  // Moves the time five seconds ahead, so that it differs from the first write even if both
  // happened within the same clock tick.
  setModificationTime(root + "/a.jpg", std::time(nullptr) + 5);
  ASSERT_TRUE(waitForChange(loop, *recorder, 1));
  auto details = recorder->changes.back()->changeDetailsForFetchResult(roll);
  ASSERT_TRUE(details);
  // The only file has index 0 and keeps its identifier, so it appears as changed; the new width of
  // 32 shows that its header was read again.
  EXPECT_EQ(details->changedIndexes, (std::vector<std::size_t>{0}));
  EXPECT_EQ(details->fetchResultAfterChanges->firstObject()->pixelWidth(), 32);
}

}  // namespace
