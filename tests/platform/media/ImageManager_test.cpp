// Pictures of assets: scaled to the request, answered on the main queue, cancellable, cached,
// and a placeholder (never a crash or nothing) for files that give no picture.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/foundation/TestRunLoop.h"
#include "platform/graphics/detail/ImageCodecs.h"
#include "platform/media/PHImageManager.h"
#include "platform/media/PHPhotoLibrary.h"
#include "tests/platform/media/MediaFixtures.h"

namespace {

using namespace media_fixtures;

// Each test works on a library over its own scratch folder, made the shared one so that fetches
// find it.
class ImageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thumbnail cache outlives a single test, and a test that expects its first request to
    // answer later must not hit a picture kept from before.
    photo_library_detail::clearThumbnailCache();
    PHPhotoLibrary::Settings settings;
    settings.root = folder.path();
    library = PHPhotoLibrary::make(settings);
    PHPhotoLibrary::setSharedPhotoLibrary(library);
  }
  void TearDown() override { PHPhotoLibrary::setSharedPhotoLibrary(nullptr); }

  // The identifier is the file's name within the folder. Tests write their files before the first
  // call; the one that rewrites a file calls reload() before it fetches again.
  PHAssetPtr asset(const std::string& id) {
    auto result = PHAsset::fetchAssetsWithLocalIdentifiers({id}, {});
    return result->firstObject();
  }

  // `calls` tells no answer, one answer and a repeated one apart.
  struct Answer {
    UIImagePtr image;
    PHImageInfo info;
    int calls = 0;
  };
  // The callback writes through a reference, so `out` must stay in place until the answer has come
  // or the request is cancelled. Callers run the loop before their Answer goes out of scope.
  PHImageRequestID request(PHImageManager& manager, const PHAssetPtr& a, CGSize size,
                           PHImageContentMode mode, Answer& out, bool sync = false) {
    PHImageRequestOptions options;
    options.synchronous = sync;
    return manager.requestImageForAsset(a, size, mode, &options,
                                        [&out](UIImagePtr image, const PHImageInfo& info) {
                                          out.image = image;
                                          out.info = info;
                                          ++out.calls;
                                        });
  }

  TestRunLoop loop;
  ScratchFolder folder;
  std::shared_ptr<PHPhotoLibrary> library;
  PHCachingImageManager manager;
};

TEST_F(ImageManagerTest, ThumbnailsAreScaledToTheRequestWithTheirOrientation) {
  writeJPEG(folder / "wide.jpg", 800, 600);
  writeJPEG(folder / "turned.jpg", 800, 600, 6);
  writeFile(folder / "small.png", UIImagePNGRepresentation(UIImage::imageWithRGBA(
                                      std::vector<std::uint8_t>(40 * 20 * 4, 255).data(), 40, 20)));

  // Fill takes the larger scale, fit the smaller. 800 x 600 into 100 x 100 gives 100/600, so 133 x
  // 100, for fill and 100/800, so 100 x 75, for fit. Orientation 6 is a quarter turn, so the
  // turned file counts as 600 x 800 and fills as 100 x 133.
  const struct {
    const char* id;
    CGSize target;
    PHImageContentMode mode;
    CGSize expected;  // upright points of the delivered image
  } cases[] = {
      {"wide.jpg", {100, 100}, PHImageContentModeAspectFill, {133, 100}},
      {"wide.jpg", {100, 100}, PHImageContentModeAspectFit, {100, 75}},
      {"turned.jpg", {100, 100}, PHImageContentModeAspectFill, {100, 133}},
      {"wide.jpg", {2000, 2000}, PHImageContentModeAspectFit, {800, 600}},  // never enlarged
      {"turned.jpg", PHImageManagerMaximumSize, PHImageContentModeAspectFit, {600, 800}},
      {"small.png", {10, 10}, PHImageContentModeAspectFit, {10, 5}},
  };
  for (const auto& c : cases) {
    Answer answer;
    request(manager, asset(c.id), c.target, c.mode, answer);
    EXPECT_EQ(answer.calls, 0) << c.id << ": a first request answers later, on the main queue";
    ASSERT_TRUE(loop.runUntilIdle());
    ASSERT_EQ(answer.calls, 1) << c.id;
    ASSERT_TRUE(answer.image);
    EXPECT_FALSE(answer.info.placeholder) << answer.info.error;
    // One point of leeway takes up the rounding, as 133.33 has no whole size.
    EXPECT_NEAR(answer.image->size().width, c.expected.width, 1) << c.id;
    EXPECT_NEAR(answer.image->size().height, c.expected.height, 1) << c.id;
  }
  // The quarter-turned picture keeps its flag, so red (stored left) ends up on top.
  Answer turned;
  // The same file, size and mode as the third case above, so the thumbnail is already cached and
  // the answer comes without running the loop.
  request(manager, asset("turned.jpg"), {100, 100}, PHImageContentModeAspectFill, turned);
  EXPECT_EQ(turned.calls, 1) << "a cached thumbnail answers at once";
  EXPECT_EQ(turned.image->imageOrientation(), UIImageOrientationRight);
}

TEST_F(ImageManagerTest, ACancelledRequestNeverAnswers) {
  writeJPEG(folder / "a.jpg", 400, 300);
  Answer answer;
  const PHImageRequestID id =
      request(manager, asset("a.jpg"), {50, 50}, PHImageContentModeAspectFill, answer);
  EXPECT_NE(id, PHInvalidImageRequestID);
  // Cancelled before the loop has run, so no answer can have been delivered yet.
  manager.cancelImageRequest(id);
  manager.cancelImageRequest(id + 1000);  // unknown: ignored
  ASSERT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(answer.calls, 0);
}

TEST_F(ImageManagerTest, FilesThatGiveNoPictureAnswerWithThePlaceholder) {
  Bytes truncated = jpegBytes(200, 150);
  // Half the file still begins like a JPEG, so the failure shows only while decoding, unlike the
  // garbage below, which has no JPEG signature at all.
  truncated.resize(truncated.size() / 2);
  writeFile(folder / "truncated.jpg", truncated);
  writeFile(folder / "garbage.jpg", Bytes(5000, 0x5A));
  writeFile(folder / "empty.png", {});
  // A header that claims a picture far beyond the limits: refused before any allocation.
  Bytes huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                'R',  0,   1,   0,   0,    0,    1,    0,    0, 8, 6, 0,  0,   0};
  // The header's width and height are both 00 01 00 00, or 65536, with 8 bits in each of four
  // channels: 16 GiB once decoded, claimed by 29 bytes.
  writeFile(folder / "huge.png", huge);
  writeJPEG(folder / "fine.jpg");

  for (const char* id : {"truncated.jpg", "garbage.jpg", "empty.png", "huge.png"}) {
    Answer answer;
    request(manager, asset(id), {88, 88}, PHImageContentModeAspectFill, answer);
    ASSERT_TRUE(loop.runUntilIdle());
    ASSERT_EQ(answer.calls, 1) << id;
    EXPECT_TRUE(answer.info.placeholder) << id;
    EXPECT_FALSE(answer.info.error.empty()) << id;
    // Compares pointers: the answer is the shared placeholder itself, not a copy that looks like
    // it.
    EXPECT_EQ(answer.image, photo_library_detail::placeholderPicture()) << id;
  }
  Answer fine;
  request(manager, asset("fine.jpg"), {88, 88}, PHImageContentModeAspectFill, fine, true);
  EXPECT_EQ(fine.calls, 1) << "a synchronous request answers before it returns";
  EXPECT_FALSE(fine.info.placeholder);
}

TEST_F(ImageManagerTest, PhotosTurnedIntoFIFOsAfterTheScanAnswerAtOnce) {
  // More FIFOs than the background queue has workers: a read that waited on one would hold a
  // worker for ever, and the good photo behind them would never answer.
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back("photo-" + std::to_string(i) + ".jpg");
    writeJPEG(folder / ids.back(), 64, 48);
  }
  writeJPEG(folder / "good.jpg", 64, 48);
  std::vector<PHAssetPtr> assets;
  // Fetched while the files are still ordinary photos, so the assets are valid and only the later
  // read meets the FIFO.
  for (const std::string& id : ids) assets.push_back(asset(id));
  for (const std::string& id : ids) {
    std::filesystem::remove(folder / id);
    // Opening a FIFO to read normally blocks until someone opens it to write, and nobody does so
    // here.
    ASSERT_EQ(mkfifo((folder / id).c_str(), 0600), 0);
  }
  // Sized once beforehand: the callbacks keep references to the elements, which a growing vector
  // would move.
  std::vector<Answer> answers(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    request(manager, assets[i], {88, 88}, PHImageContentModeAspectFill, answers[i]);
  Answer good;
  request(manager, asset("good.jpg"), {88, 88}, PHImageContentModeAspectFill, good);
  // The limit makes a stuck worker fail the test instead of hanging it.
  ASSERT_TRUE(loop.runUntilIdle(30));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(answers[i].calls, 1) << ids[i];
    EXPECT_TRUE(answers[i].info.placeholder) << ids[i];
  }
  EXPECT_EQ(good.calls, 1);
  EXPECT_FALSE(good.info.placeholder) << good.info.error;
  // The file's bytes are refused the same way, and not as too large.
  PHImageRequestOptions sync;
  sync.synchronous = true;
  PHImageInfo info;
  bool answered = false;
  PHImageManager::defaultManager().requestImageDataForAsset(
      assets[0], &sync, [&](PHImageDataPtr data, const PHImageInfo& i) {
        answered = true;
        EXPECT_FALSE(data);
        info = i;
      });
  EXPECT_TRUE(answered);
  EXPECT_NE(info.error.find("not a regular file"), std::string::npos) << info.error;
  EXPECT_FALSE(info.tooLarge);
}

TEST_F(ImageManagerTest, ProgressiveGiantsDecodeWithinTheMemoryBudget) {
  // Every coefficient of a progressive file is held whatever the thumbnail's size.
  const Bytes giant = progressiveJPEGBytes(12000, 12000);
  // 12000 / 8 gives 1500 blocks a side for brightness, and the two colour planes have 750. That is
  // 2250000 + 2 x 562500 = 3375000 blocks, each with 64 coefficients of two bytes: 432000000
  // bytes.
  const auto cost = platform_detail::jpegDecodeCost(giant.data(), giant.size(), 88, 0);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->bufferedBytes, std::int64_t{432000000}) << "1500^2 + 2 x 750^2 blocks";
  EXPECT_EQ(cost->width, 1500) << "the 1/8 scale covers 88 pixels";
  const Bytes baseline = jpegBytes(640, 480);
  const auto plain = platform_detail::jpegDecodeCost(baseline.data(), baseline.size(), 80, 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bufferedBytes, 0) << "a one-pass file holds no whole-image buffer";

  // One needing more than the whole budget is refused before anything is allocated; a small
  // progressive file decodes as any other.
  writeFile(folder / "beyond.jpg", progressiveJPEGBytes(16000, 16000));
  writeFile(folder / "small.jpg", progressiveJPEGBytes(640, 480));
  // Much metadata before the frame: the header is measured once the whole file is read.
  Bytes wordy = progressiveJPEGBytes(640, 480);
  // Each comment segment is the marker FF FE and a length of FF FF, which counts its own two
  // bytes, so 65537 bytes in all. Six of them, put right after the two-byte start marker, push the
  // frame header back by 393222 bytes.
  for (int i = 0; i < 6; ++i) {
    Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};
    comment.resize(2 + 0xFFFF, 'x');
    wordy.insert(wordy.begin() + 2, comment.begin(), comment.end());
  }
  writeFile(folder / "wordy.jpg", wordy);
  Answer wordyAnswer;
  request(manager, asset("wordy.jpg"), {88, 88}, PHImageContentModeAspectFill, wordyAnswer, true);
  EXPECT_FALSE(wordyAnswer.info.placeholder) << wordyAnswer.info.error;
  Answer beyond, small;
  // By the sum above this file needs 2000^2 + 2 x 1000^2 blocks of 128 bytes, or 768000000 bytes,
  // about 732 MiB. The error names the amount in MiB, which tells this refusal from a damaged
  // file.
  request(manager, asset("beyond.jpg"), {88, 88}, PHImageContentModeAspectFill, beyond, true);
  request(manager, asset("small.jpg"), {88, 88}, PHImageContentModeAspectFill, small, true);
  EXPECT_TRUE(beyond.info.placeholder);
  EXPECT_NE(beyond.info.error.find("MiB"), std::string::npos) << beyond.info.error;
  EXPECT_FALSE(small.info.placeholder) << small.info.error;
  ASSERT_TRUE(small.image);
  // The scale is 88 / 480, and 640 x 88 / 480 = 117.3.
  EXPECT_EQ(small.image->size().width, 117) << "aspect fill of 88 x 88 at 640 x 480";

  // A full decode of the giant is beyond the image limits: refused as too large, not damaged.
  const UIImagePtr whole = UIImage::imageWithData(giant);
  EXPECT_FALSE(whole);
  EXPECT_TRUE(UIImageLastErrorIsSize()) << UIImageLastError();
  // The error state tells of the latest decode, so each check has to follow its own call directly.
  // This one also shows that the size flag does not linger.
  EXPECT_FALSE(UIImage::imageWithData(Bytes(5000, 0x5A)));
  EXPECT_FALSE(UIImageLastErrorIsSize()) << "garbage is not too large";
}

TEST_F(ImageManagerTest, AChangedFileIsNotServedFromTheCache) {
  writeJPEG(folder / "a.jpg", 400, 300);
  Answer first;
  // The target is larger than the picture, which is never enlarged, so the answer has the file's
  // own size and its width tells the two versions apart.
  request(manager, asset("a.jpg"), {1000, 1000}, PHImageContentModeAspectFit, first, true);
  writeJPEG(folder / "a.jpg", 300, 400);
  // Both writes may fall within the same second, so the time is set ahead to make the change
  // certain to show.
  setModificationTime(folder / "a.jpg", std::time(nullptr) + 5);
  library->reload();
  ASSERT_TRUE(loop.runUntilIdle());
  Answer second;
  request(manager, asset("a.jpg"), {1000, 1000}, PHImageContentModeAspectFit, second, true);
  EXPECT_EQ(first.image->size().width, 400);
  EXPECT_EQ(second.image->size().width, 300);
}

}  // namespace

namespace {

using namespace media_fixtures;

class ImageDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PHPhotoLibrary::Settings settings;
    settings.root = folder.path();
    PHPhotoLibrary::setSharedPhotoLibrary(PHPhotoLibrary::make(settings));
  }
  void TearDown() override { PHPhotoLibrary::setSharedPhotoLibrary(nullptr); }
  TestRunLoop loop;
  ScratchFolder folder;
};

// The file's own bytes, EXIF and all: synchronously before returning, or on the main queue;
// a file gone meanwhile answers null data with a reason.
TEST_F(ImageDataTest, DataRequestsHandOverTheFileBytes) {
  writeJPEG(folder / "turned.jpg", 80, 60, 6);
  PHAssetPtr asset = PHAsset::fetchAssetsWithLocalIdentifiers({"turned.jpg"}, {})->firstObject();
  ASSERT_TRUE(asset);
  std::vector<std::uint8_t> onDisk;
  ASSERT_TRUE(readFileContents(folder / "turned.jpg", onDisk, 1 << 20));

  PHImageRequestOptions sync;
  sync.synchronous = true;
  PHImageDataPtr got;
  PHImageManager::defaultManager().requestImageDataForAsset(
      asset, &sync, [&](PHImageDataPtr data, const PHImageInfo&) { got = data; });
  ASSERT_TRUE(got);
  // Equal bytes mean the file was not decoded and written anew, and its orientation tag is still
  // in place.
  EXPECT_EQ(*got, onDisk);

  // Cleared so that the second check cannot pass on the first answer.
  got = nullptr;
  bool answered = false;
  PHImageManager::defaultManager().requestImageDataForAsset(
      asset, nullptr, [&](PHImageDataPtr data, const PHImageInfo&) {
        got = data;
        answered = true;
      });
  EXPECT_FALSE(answered);
  ASSERT_TRUE(loop.runUntilIdle(10));
  ASSERT_TRUE(answered && got);
  EXPECT_EQ(*got, onDisk);

  // The asset was fetched earlier and stays usable, so the request gets as far as the missing
  // file.
  std::filesystem::remove(folder / "turned.jpg");
  PHImageInfo info;
  // Starts out non-null, so the check below passes only if the callback really delivered null.
  got = std::make_shared<std::vector<std::uint8_t>>();
  PHImageManager::defaultManager().requestImageDataForAsset(
      asset, &sync, [&](PHImageDataPtr data, const PHImageInfo& i) {
        got = data;
        info = i;
      });
  EXPECT_FALSE(got);
  EXPECT_FALSE(info.error.empty());
}

}  // namespace
