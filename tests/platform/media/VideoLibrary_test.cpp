// Videos in the folder photo library: listed at once and probed in the background (length,
// frame rate, upright size), the Videos and Slo-mo albums, poster thumbnails, the movie of a
// video asset, and the write side (a video copied in under a new name, albums by title).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "platform/foundation/TestRunLoop.h"
#include "platform/media/PHAssetChangeRequest.h"
#include "platform/media/PHImageManager.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/media/detail/VideoProbe.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/media/MovieFixtures.h"

namespace {

using namespace media_fixtures;
namespace fs = std::filesystem;
using movie_fixtures::MovieSpec;

// Ids keep the order of the fetch, so comparing the result with a vector checks the sorting as
// well as the membership.
std::vector<std::string> idsOf(const PHFetchResultPtr<PHAsset>& result) {
  std::vector<std::string> ids;
  for (const auto& asset : result->objects()) ids.push_back(asset->localIdentifier());
  return ids;
}

PHAssetCollectionPtr smartAlbum(PHAssetCollectionSubtype subtype) {
  return PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum, subtype,
                                                          {})
      ->firstObject();
}

// The length is frames / fps, so clip(60, 30) lasts 2 s, and a key frame comes once a second. With
// 0 frames and some audio the movie has sound only.
MovieSpec clip(int frames, int fps, double audioSeconds = 0) {
  MovieSpec spec;
  spec.width = 64;
  spec.height = 48;
  spec.frames = frames;
  spec.framesPerSecond = fps;
  spec.keyFrameInterval = fps;
  spec.audioSeconds = audioSeconds;
  return spec;
}

class VideoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The facts cache outlives a library, as the reopening test below relies on, so it is emptied
    // here. Otherwise a file could count as probed in the first scan.
    photo_library_detail::clearVideoFactsCache();
    photo_library_detail::clearThumbnailCache();
    root = folder / "Pictures";
    fs::create_directories(root);
    settings.root = root;
    settings.favouritesFile = folder / "favourites";
  }
  // Runs before the fixture's members are destroyed, so the shared reference is dropped while the
  // loop and the scratch folder still exist.
  void TearDown() override { PHPhotoLibrary::setSharedPhotoLibrary(nullptr); }

  // PHAsset fetches take no library argument, so the new library has to be made the shared one.
  // Tests write their files first, for the first scan to find them.
  std::shared_ptr<PHPhotoLibrary> open() {
    auto library = PHPhotoLibrary::make(settings);
    PHPhotoLibrary::setSharedPhotoLibrary(library);
    return library;
  }
  // A failed ASSERT leaves just this helper, not the test that called it: the test goes on without
  // the movie.
  void write(const std::string& name, const MovieSpec& spec) {
    std::string why;
    ASSERT_TRUE(movie_fixtures::writeMovie(root + "/" + name, spec, &why)) << why;
  }
  // Fetches afresh on each call, so the map shows the library as it is at that moment. Looking up
  // an id that is not there with [] gives a null asset.
  std::map<std::string, PHAssetPtr> byId() {
    std::map<std::string, PHAssetPtr> out;
    const auto all = PHAsset::fetchAssetsWithOptions({});
    for (const auto& asset : all->objects()) out[asset->localIdentifier()] = asset;
    return out;
  }

  // Members are destroyed in reverse order, so the loop, declared first, goes last.
  TestRunLoop loop;
  ScratchFolder folder;
  std::string root;
  PHPhotoLibrary::Settings settings;
};

TEST_F(VideoLibraryTest, VideosAreListedAtOnceAndProbedInTheBackground) {
  write("a30.mp4", clip(60, 30, 2));  // 2 s, 30 fps, with sound
  write("b240.mov", clip(240, 240));  // 1 s, 240 fps
  // The capital extension checks that files are recognised whatever the case, and that the
  // identifier keeps the name as written.
  write("c60.MP4", clip(60, 60));
  write("d50.mkv", clip(50, 50));
  MovieSpec turned = clip(30, 30);
  // Maps (x, y) to (48 - y, x): the corner (0, 0) goes to (48, 0) and (64, 48) goes to (0, 64), so
  // the upright picture is 48 x 64.
  turned.displayMatrix = CGAffineTransformMake(0, 1, -1, 0, 48, 0);
  write("e_turned.m4v", turned);
  MovieSpec variable = clip(0, 30);
  // A phone's variable rate: bursts at 60 fps between gaps, 32 frames over 0.9 s (35.6 fps on
  // average where the bursts say 60): no slow motion.
  for (int burst = 0; burst < 4; ++burst)
    for (int i = 0; i < 8; ++i) variable.frameTimes.push_back(burst * 0.25 + i / 60.0);
  // Four bursts of eight, one frame for each entry in frameTimes.
  variable.frames = 32;
  write("f_vfr.mp4", variable);
  write("g_sound.mp4", clip(0, 30, 1.5));
  // The extension alone makes this a video in the listing; that its bytes are no movie comes out
  // in the probe.
  writeFile(root + "/h_garbage.mp4", Bytes(4096, 0x5A));
  writeFile(root + "/i_empty.webm", {});
  // Opening a FIFO for reading normally blocks until a writer appears, so a scan or probe that
  // opened this one could hang.
  ASSERT_EQ(::mkfifo((root + "/j_fifo.mov").c_str(), 0600), 0);
  writeJPEG(root + "/photo.jpg");
  auto library = open();

  // Listed at once, before any probe: every video file but the FIFO, unprobed.
  auto listed = byId();
  // Nine videos and one photo; the FIFO would be the eleventh.
  ASSERT_EQ(listed.size(), 10u);
  EXPECT_EQ(listed.count("j_fifo.mov"), 0u);
  EXPECT_EQ(listed["a30.mp4"]->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_EQ(listed["photo.jpg"]->mediaType(), PHAssetMediaTypeImage);
  // Must be read before the loop runs, since the probe results arrive through it. A photo has
  // nothing to wait for and counts as probed from the start.
  EXPECT_FALSE(listed["a30.mp4"]->isProbed());
  EXPECT_TRUE(listed["photo.jpg"]->isProbed());

  ASSERT_TRUE(loop.runUntilIdle(60));
  EXPECT_FALSE(library->probingVideos());
  auto probed = byId();
  // The rows pin the slow motion limit between 50 fps, which does not count, and 60 fps, which
  // does. A file with sound only is readable but has no frame rate or size, while an unreadable
  // one still ends up probed, with everything at zero.
  const struct {
    const char* id;
    bool readable;
    double duration;
    float fps;
    bool slowMotion;
    std::int64_t width, height;
  } rows[] = {
      {"a30.mp4", true, 2.0, 30, false, 64, 48},
      {"b240.mov", true, 1.0, 240, true, 64, 48},
      {"c60.MP4", true, 1.0, 60, true, 64, 48},
      {"d50.mkv", true, 1.0, 50, false, 64, 48},
      {"e_turned.m4v", true, 1.0, 30, false, 48, 64},
      {"f_vfr.mp4", true, 0.9, 35.6f, false, 64, 48},
      {"g_sound.mp4", true, 1.5, 0, false, 0, 0},
      {"h_garbage.mp4", false, 0, 0, false, 0, 0},
      {"i_empty.webm", false, 0, 0, false, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // An id missing from the map gives a null pointer here, which the ASSERT catches before
    // anything is read through it.
    const PHAssetPtr& asset = probed[row.id];
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->isProbed());
    EXPECT_EQ(asset->isReadable(), row.readable);
    EXPECT_NEAR(asset->duration(), row.duration, 0.05);
    // The tolerance absorbs rounding in the measured rate but still tells 35.6 from 30, and 50
    // from 60.
    EXPECT_NEAR(asset->frameRate(), row.fps, 1.5);
    EXPECT_EQ((asset->mediaSubtypes() & PHAssetMediaSubtypeVideoHighFrameRate) != 0,
              row.slowMotion);
    EXPECT_EQ(asset->pixelWidth(), row.width);
    EXPECT_EQ(asset->pixelHeight(), row.height);
  }

  const auto videos = idsOf(PHAsset::fetchAssetsInAssetCollection(
      smartAlbum(PHAssetCollectionSubtypeSmartAlbumVideos), PHFetchOptions{}));
  // All nine, the sound-only and the unreadable files included: being in this album does not
  // depend on the probe succeeding.
  EXPECT_EQ(videos.size(), 9u);
  EXPECT_EQ(idsOf(PHAsset::fetchAssetsInAssetCollection(
                smartAlbum(PHAssetCollectionSubtypeSmartAlbumSlomoVideos), PHFetchOptions{})),
            (std::vector<std::string>{"b240.mov", "c60.MP4"}));
  EXPECT_EQ(
      idsOf(PHAsset::fetchAssetsWithOptions(PHFetchOptions::mediaTypeIn({PHAssetMediaTypeImage})))
          .size(),
      1u);
}

// Keeps the change objects themselves, so that a test can later ask one for its details against a
// fetch result of its own.
class ChangeCounter : public PHPhotoLibraryChangeObserver {
 public:
  void photoLibraryDidChange(const std::shared_ptr<const PHChange>& change) override {
    changes.push_back(change);
  }
  std::vector<std::shared_ptr<const PHChange>> changes;
};

TEST_F(VideoLibraryTest, ProbesArriveAsChangesAndAreKeptByPathAndModificationTime) {
  write("clip.mp4", clip(60, 30));
  auto library = open();
  auto recorder = std::make_shared<ChangeCounter>();
  library->registerChangeObserver(recorder);
  // Fetched before the loop runs, so it holds the unprobed clip. The change details below are
  // worked out against this older result.
  auto roll = PHAsset::fetchAssetsWithOptions({});
  ASSERT_TRUE(loop.runUntilIdle(60));
  ASSERT_FALSE(recorder->changes.empty());
  auto details = recorder->changes.back()->changeDetailsForFetchResult(roll);
  ASSERT_TRUE(details);
  // A finished probe reports the asset at index 0 as changed in place.
  EXPECT_EQ(details->changedIndexes, (std::vector<std::size_t>{0}));
  EXPECT_NEAR(details->fetchResultAfterChanges->firstObject()->duration(), 2.0, 0.05);
  library->unregisterChangeObserver(recorder.get());

  // Another library over the folder finds the facts kept: probed in its first scan.
  PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
  // The shared reference and this one both have to go, so that the first library is released
  // before the second is made.
  library.reset();
  open();
  // The loop has not run since open(), so the facts can only have come from the cache.
  EXPECT_TRUE(byId()["clip.mp4"]->isProbed());

  // The same path rewritten (a new modification time) is probed again.
  PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
  write("clip.mp4", clip(90, 30));
  // Two writes in quick succession could carry the same time on a file system with coarse
  // timestamps. Ten seconds ahead makes the difference certain.
  setModificationTime(root + "/clip.mp4", std::time(nullptr) + 10);
  open();
  // Had the facts been kept by path alone, the clip would count as probed here and still show the
  // old 2 s instead of 90 / 30 = 3 s.
  EXPECT_FALSE(byId()["clip.mp4"]->isProbed());
  ASSERT_TRUE(loop.runUntilIdle(60));
  EXPECT_NEAR(byId()["clip.mp4"]->duration(), 3.0, 0.05);
}

TEST_F(VideoLibraryTest, PostersAreFirstFramesUprightAndSoundOnlyOrBrokenFilesSaySo) {
  MovieSpec plainSpec = clip(30, 30);
  // Larger than the 60 x 60 asked for below, so the poster has to be scaled down.
  plainSpec.width = 320;
  plainSpec.height = 240;
  write("plain.mp4", plainSpec);
  MovieSpec turned = clip(30, 30);
  turned.width = 320;
  turned.height = 240;
  // Maps (x, y) to (240 - y, x), so the stored bottom-left corner (0, 240) lands at (0, 0), the
  // top left of a 240 x 320 picture.
  turned.displayMatrix = CGAffineTransformMake(0, 1, -1, 0, 240, 0);  // a quarter clockwise
  write("turned.mp4", turned);
  write("sound.mp4", clip(0, 30, 1));
  writeFile(root + "/broken.mov", Bytes(2048, 0x11));
  open();
  ASSERT_TRUE(loop.runUntilIdle(60));
  auto assets = byId();
  PHImageManager manager;
  std::map<std::string, std::pair<UIImagePtr, PHImageInfo>> answers;
  for (const auto& [id, asset] : assets) {
    // The id is copied into the callback, while the answers are held by reference and so must
    // outlive the loop run below. If an asset is answered more than once, the last answer is the
    // one kept.
    manager.requestImageForAsset(asset, CGSizeMake(60, 60), PHImageContentModeAspectFill, nullptr,
                                 [&answers, id = id](UIImagePtr image, const PHImageInfo& info) {
                                   answers[id] = {image, info};
                                 });
  }
  ASSERT_TRUE(loop.runUntilIdle(60));
  // Every asset gets an answer, those without a picture of their own too.
  ASSERT_EQ(answers.size(), 4u);

  const auto& plain = answers["plain.mp4"];
  ASSERT_TRUE(plain.first);
  EXPECT_FALSE(plain.second.placeholder);
  EXPECT_EQ(movie_fixtures::frameIndexOf(plain.first->CGImage()), 0);
  // Just covers the square: 80 x 60 for a 4:3 frame.
  EXPECT_EQ(plain.first->CGImage()->width(), 80u);
  EXPECT_EQ(plain.first->CGImage()->height(), 60u);

  const auto& upright = answers["turned.mp4"];
  ASSERT_TRUE(upright.first);
  EXPECT_GT(upright.first->CGImage()->height(), upright.first->CGImage()->width());
  // The red corner of a frame turned a quarter clockwise sits top-left once upright.
  EXPECT_EQ(movie_fixtures::redCornerOf(upright.first->CGImage()), 0);

  // Compared by pointer, so the library has to hand out one shared picture. Sound only is a final
  // answer and not a placeholder, whereas the broken file gets the placeholder together with an
  // error.
  EXPECT_EQ(answers["sound.mp4"].first, photo_library_detail::soundOnlyPicture());
  EXPECT_FALSE(answers["sound.mp4"].second.placeholder);
  EXPECT_TRUE(answers["broken.mov"].second.placeholder);
  EXPECT_FALSE(answers["broken.mov"].second.error.empty());
  EXPECT_EQ(answers["broken.mov"].first, photo_library_detail::placeholderPicture());
}

TEST_F(VideoLibraryTest, TheMovieOfAVideoAssetComesLoadedOrWithTheReason) {
  write("clip.mp4", clip(240, 240, 1));
  writeFile(root + "/broken.mp4", Bytes(2048, 0x11));
  writeJPEG(root + "/photo.jpg");
  open();
  auto assets = byId();
  std::map<std::string, std::pair<AVAssetPtr, std::string>> answers;
  for (const auto& [id, asset] : assets) {
    // Lives for one turn of this loop, while answers may come as late as runUntilIdle, so the
    // pointer is good only during the call itself.
    PHVideoRequestOptions options;
    options.version = PHVideoRequestOptionsVersionOriginal;
    PHImageManager::defaultManager().requestAVAssetForVideo(
        asset, &options,
        [&answers, id = id](AVAssetPtr movie, AVAudioMixPtr mix, const PHImageInfo& info) {
          EXPECT_FALSE(mix);
          answers[id] = {movie, info.error};
        });
  }
  ASSERT_TRUE(loop.runUntilIdle(60));
  ASSERT_TRUE(answers["clip.mp4"].first);
  // The tracks are loaded before the movie is handed over, so the next check can read them without
  // waiting.
  EXPECT_EQ(answers["clip.mp4"].first->statusOfValueForKey("tracks", nullptr),
            AVKeyValueStatusLoaded);
  EXPECT_NEAR(
      answers["clip.mp4"].first->tracksWithMediaType(AVMediaTypeVideo)[0]->nominalFrameRate(), 240,
      1);
  for (const char* id : {"broken.mp4", "photo.jpg"}) {
    EXPECT_FALSE(answers[id].first) << id;
    // An id that was never answered would have an empty reason as well, so this also catches a
    // request dropped in silence.
    EXPECT_FALSE(answers[id].second.empty()) << id;
  }
}

// Runs a change and waits for its completion.
std::pair<bool, PHError> change(TestRunLoop& loop, const std::function<void()>& block) {
  // Starts as a failure, so a completion that never runs is reported as "no answer" and not taken
  // for success. The callback writes into this local, which is why the loop must run before the
  // return.
  std::pair<bool, PHError> result{false, PHError{99, "no answer"}};
  PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
      block, [&result](bool success, const PHError& error) {
        result = {success, error};
      });
  EXPECT_TRUE(loop.runUntilIdle(60));
  return result;
}

TEST_F(VideoLibraryTest, ACreatedVideoIsCopiedInUnderANewNameAndNeverOverwrites) {
  ScratchFolder elsewhere;
  std::string why;
  ASSERT_TRUE(movie_fixtures::writeMovie(elsewhere / "camera.MOV", clip(30, 30, 1), &why)) << why;
  const auto sourceSize = fs::file_size(elsewhere / "camera.MOV");
  open();

  std::vector<std::string> made;
  // The same source twice, so the second copy would overwrite the first if the names were not kept
  // apart.
  for (int i = 0; i < 2; ++i) {
    PHObjectPlaceholderPtr placeholder;
    auto [ok, error] = change(loop, [&] {
      placeholder = PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(
                        "file://" + elsewhere.path() + "/camera.MOV")
                        ->placeholderForCreatedAsset();
    });
    ASSERT_TRUE(ok) << error.localizedDescription;
    made.push_back(placeholder->localIdentifier());
  }
  ASSERT_NE(made[0], made[1]);
  for (const auto& id : made) {
    // rfind with position 0 tests for a prefix: it gives 0 only when the name begins with VID_.
    EXPECT_EQ(id.rfind("VID_", 0), 0u) << id;
    // The source ends in .MOV; the copy gets the extension in lower case.
    EXPECT_EQ(id.substr(id.size() - 4), ".mov");
    EXPECT_EQ(fs::file_size(root + "/" + id), sourceSize);
  }
  EXPECT_EQ(fs::file_size(elsewhere / "camera.MOV"), sourceSize);  // the source stays
  // Both are in the library at once, found by the identifiers the change returned.
  EXPECT_EQ(PHAsset::fetchAssetsWithLocalIdentifiers(made, {})->count(), 2u);

  // What is no movie, is not a local file, or is gone fails with the reason; nothing is made.
  writeFile(elsewhere / "notes.mp4", Bytes(100, 'x'));
  for (const std::string& url :
       {elsewhere / "notes.mp4", std::string("http://example.com/a.mp4"), elsewhere / "gone.mp4"}) {
    auto [ok, error] =
        change(loop, [&] { PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(url); });
    // The block itself returns nothing, so a bad source has to make the whole change fail through
    // its completion.
    EXPECT_FALSE(ok) << url;
    EXPECT_FALSE(error.localizedDescription.empty()) << url;
  }
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions({})->count(), 2u);
  // Outside a change block a request is refused.
  EXPECT_FALSE(
      PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(elsewhere / "camera.MOV"));
}

TEST_F(VideoLibraryTest, AlbumsAreFoundOrCreatedByTitle) {
  ScratchFolder elsewhere;
  std::string why;
  ASSERT_TRUE(movie_fixtures::writeMovie(elsewhere / "out.mp4", clip(30, 30), &why)) << why;
  auto library = open();
  const std::string title = "Face Swap";

  // Not found: one change makes the album, a second adds a new video to it.
  EXPECT_EQ(library->fetchAlbumsWithTitle(title)->count(), 0u);
  PHObjectPlaceholderPtr album, video;
  ASSERT_TRUE(change(loop, [&] {
                album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(
                            title)
                            ->placeholderForCreatedAssetCollection();
              }).first);
  // The album can be fetched only once the first change is done; the second change needs this
  // collection to add to.
  auto found = library->fetchAlbumsWithLocalIdentifiers({album->localIdentifier()});
  ASSERT_EQ(found->count(), 1u);
  EXPECT_EQ(found->firstObject()->localizedTitle(), title);
  auto [ok, error] = change(loop, [&] {
    auto request =
        PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(elsewhere / "out.mp4");
    video = request->placeholderForCreatedAsset();
    // The video joins the album by its placeholder, within the same change that creates it.
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(found->firstObject())
        ->addAssets({video});
  });
  ASSERT_TRUE(ok) << error.localizedDescription;
  // The identifier is the path below the root, so the file was placed in the album's own folder
  // and not at the top level.
  EXPECT_EQ(video->localIdentifier().rfind(title + "/VID_", 0), 0u) << video->localIdentifier();
  EXPECT_EQ(idsOf(PHAsset::fetchAssetsInAssetCollection(found->firstObject(), {})),
            (std::vector<std::string>{video->localIdentifier()}));

  // Found: the same title gives the same album, not a second folder.
  EXPECT_EQ(library->fetchAlbumsWithTitle(title)->count(), 1u);
  // Asking to create a title that already exists counts as success and not as an error.
  ASSERT_TRUE(change(loop, [&] {
                PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(title);
              }).first);
  EXPECT_EQ(library->fetchTopLevelUserCollections()->count(), 1u);
}

// In "../up" the slash turns into a dash and the leading dots go, leaving "-up", so a title cannot
// name a folder above the library's root.
TEST(AlbumFolderTest, TitlesBecomeFolderNamesThatStayInsideTheLibrary) {
  const struct {
    std::string title, folder;
  } rows[] = {
      {"Face Swap", "Face Swap"},
      {"a/b", "a-b"},
      {"../up", "-up"},
      {"..", ""},
      {".hidden", "hidden"},
      {"", ""},
      {"  ", ""},
      {"tab\there", "tab-here"},
      {std::string(300, 'x'), ""},
      {"Ünïcode 😀", "Ünïcode 😀"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(photo_library_detail::albumFolderForTitle(row.title), row.folder) << row.title;
  // The stamp and the number are passed in, which makes the name predictable here. The extension
  // comes from the source in lower case, or is .mp4 when the source has none.
  EXPECT_EQ(photo_library_detail::createdVideoName("/tmp/camera.MOV", "20260101_120000", 2),
            "VID_20260101_120000_2.mov");
  EXPECT_EQ(photo_library_detail::createdVideoName("/tmp/noext", "s", 1), "VID_s_1.mp4");
}

}  // namespace
