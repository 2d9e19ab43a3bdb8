/*
 * Tests the capture manager without a screen: recording, switching cameras, devices coming and
 * going, copying pieces and merging them. The fake devices run on a test run loop whose time is
 * moved by hand, so a two-second recording takes no two seconds of waiting. The pieces of a movie
 * gather in the manager's `assets`, and most checks look at that list, at the files on disk and at
 * the delegate's counts. Codecs and frame counts are read with outside tools, and those parts are
 * skipped where the tools are absent.
 */
#include "app/camera/CaptureManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/foundation/TestRunLoop.h"
#include "tests/app/camera/CameraTestSupport.h"
#include "tests/platform/media/MovieProbe.h"

namespace {

namespace fs = std::filesystem;
using camera_test::NotedDelegate;

class CaptureManagerTest : public ::testing::Test {
 protected:
  // The merge target is removed with everything in it, because a test below puts a folder in its
  // place. Files left from an earlier run would otherwise pass for new results.
  void SetUp() override {
    camera_test::useFakeDevices();
    fs::remove_all(CaptureManager::mergeFileURL());
    fs::remove(CaptureManager::tempFileURL());
  }
  // The order matters: the manager goes first, the loop then runs what is still queued, and only
  // then are the fake devices taken away.
  void TearDown() override {
    manager_.reset();
    loop_.runUntilIdle();
    camera_test::restoreDevices();
  }
  // The delegate is set before the session so that it hears about errors during setup. The devices
  // have to be chosen before this call, since setup picks the camera.
  CaptureManager& started() {
    manager_ = CaptureManager::make();
    manager_->delegate = delegate_;
    manager_->setupSession();
    manager_->session->startRunning();
    loop_.runUntilIdle();
    return *manager_;
  }
  // `seconds` is loop time. The last runUntilIdle() lets the recorder finish, so the piece is in
  // `assets` when this returns.
  void record(double seconds) {
    manager_->startRecording();
    loop_.advance(seconds);
    manager_->stopRecording();
    loop_.runUntilIdle();
  }
  std::string piece(const std::string& name) { return temporaryDirectory() + name; }

  // Declared first and so destroyed last: the manager and the delegate are gone before the loop
  // they use.
  TestRunLoop loop_;
  std::shared_ptr<NotedDelegate> delegate_ = std::make_shared<NotedDelegate>();
  CaptureManagerPtr manager_;
};

TEST_F(CaptureManagerTest, TwoRecordingsInARowLeaveOnePieceTheSecond) {
  CaptureManager& manager = started();
  EXPECT_EQ(CaptureManager::tempFileURL(), temporaryDirectory() + "camera.mov");
  // Exactly the owner's rights and none for group or others, so other users cannot read recordings
  // in the temporary folder.
  EXPECT_EQ(fs::status(temporaryDirectory()).permissions() & fs::perms::all, fs::perms::owner_all);
  record(1.0);
  record(2.0);
  EXPECT_EQ(delegate_->began, 2);
  EXPECT_EQ(delegate_->finished, 2);
  ASSERT_EQ(manager.assets.size(), 1u);
  // Allows one frame of difference, 1/30 s, plus rounding. A total of 3 s would mean that the
  // first recording was still in the piece.
  EXPECT_NEAR(CMTimeGetSeconds(manager.assets.front()->duration()), 2.0, 1.0 / 30 + 1e-6);
  // The checks above have already counted by now; only the look inside the file is skipped.
  if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  const auto facts = movie_probe::probe(CaptureManager::tempFileURL());
  const auto* video = movie_probe::stream(facts, "video");
  const auto* audio = movie_probe::stream(facts, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ((*video)["r_frame_rate"], "30/1");
  // 2 s at 30 frames a second is 60. Both recordings together would give 90.
  EXPECT_EQ(movie_probe::number(*video, "nb_read_frames"), 60);
}

TEST_F(CaptureManagerTest, AFailedRecordingIsStillTheLatestPiece) {
  // A camera that sends no frames and no microphone at all: the recorder has nothing to write, so
  // no file comes into being.
  camera_test::useFakeDevices(1, FakeMicrophoneKind::Absent, false, /*delivers=*/false);
  CaptureManager& manager = started();
  record(0.5);
  EXPECT_EQ(delegate_->finished, 1);
  // The piece is listed although its file does not exist, so code that uses `assets` cannot take
  // an entry as proof of a readable movie.
  ASSERT_EQ(manager.assets.size(), 1u);
  EXPECT_FALSE(fs::exists(CaptureManager::tempFileURL()));
}

TEST_F(CaptureManagerTest, SwitchingCamerasLeavesNoLightAndKeepsACameraWithoutAnother) {
  CaptureManager& manager = started();
  EXPECT_EQ(manager.hasflash, 1);
  EXPECT_EQ(manager.videoInput->device()->position(), AVCaptureDevicePositionBack);
  manager.switchCamera();
  EXPECT_EQ(manager.hasflash, 0);
  EXPECT_EQ(manager.videoInput->device()->position(), AVCaptureDevicePositionFront);
  manager.switchCamera();
  EXPECT_EQ(manager.videoInput->device()->position(), AVCaptureDevicePositionBack);

  // The first manager is dropped before the devices are replaced, so the new one starts with a
  // single back camera.
  manager_.reset();
  camera_test::useFakeDevices(1);
  CaptureManager& single = started();
  single.switchCamera();
  // The light is given up even though the switch found no other camera, while the back camera
  // stays in use.
  EXPECT_EQ(single.hasflash, 0);
  ASSERT_TRUE(single.videoInput);
  EXPECT_EQ(single.videoInput->device()->position(), AVCaptureDevicePositionBack);
}

TEST_F(CaptureManagerTest, DeviceNoticesFromAnotherThreadAreHandledOnTheMainQueue) {
  CaptureManager& manager = started();
  auto camera = manager.videoInput->device();
  // The join guarantees that the notice has been posted before the checks. That the input is still
  // there then means the work was queued for the main thread and not done on the monitor's.
  std::thread monitor([camera] { AVCaptureDevice::postConnectionNotice(camera, false); });
  monitor.join();
  // Nothing changed on the monitor's thread.
  EXPECT_TRUE(manager.videoInput);
  EXPECT_EQ(delegate_->configurationChanges, 0);
  loop_.runUntilIdle();
  EXPECT_FALSE(manager.videoInput);
  std::thread back([camera] { AVCaptureDevice::postConnectionNotice(camera, true); });
  back.join();
  loop_.runUntilIdle();
  ASSERT_TRUE(manager.videoInput);
  // One change for the camera going and one for it coming back, both noted on the main thread.
  EXPECT_EQ(delegate_->configurationChanges, 2);
  for (bool main : delegate_->onMainThread) EXPECT_TRUE(main);
}

TEST_F(CaptureManagerTest, CopiesJoinThePiecesOnlyWhenMade) {
  CaptureManager& manager = started();
  manager.copyFileToDocuments(piece("nothing-here.mov"));
  EXPECT_TRUE(manager.assets.empty());
  // A copy that fails is reported to the delegate and adds no piece.
  ASSERT_EQ(delegate_->errors.size(), 1u);
  ASSERT_EQ(camera_test::writeMovie(piece("a.mov"), 0.5, true, false), "");
  manager.copyFileToDocuments(piece("a.mov"));
  ASSERT_EQ(manager.assets.size(), 1u);
  auto copy = std::dynamic_pointer_cast<AVURLAsset>(manager.assets.front());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->URL().find("/output_"), std::string::npos);
  EXPECT_TRUE(fs::exists(copy->URL()));
  // The copy lies in the documents folder, which the fixture does not clear, so the test removes
  // it.
  fs::remove(copy->URL());
}

// Adds ready-made movies to the manager's list without recording them, which allows pieces that
// lack a picture or sound. A test calls started() first, because both helpers use the manager it
// creates.
class MergeTest : public CaptureManagerTest {
 protected:
  void addPiece(const std::string& name, double seconds, bool video, bool audio) {
    ASSERT_EQ(camera_test::writeMovie(piece(name), seconds, video, audio), "");
    manager_->assets.push_back(AVURLAsset::URLAssetWithURL(piece(name)));
  }
  void merge(int mode) {
    manager_->saveVideoWithCompletionBlock(
        mode, [this](bool ok, const std::string& url) { calls.emplace_back(ok, url); });
    // The export runs on a thread of its own: wait for it in real time.
    for (int i = 0; i < 3000 && manager_->exportSession; ++i) {
      // Each turn moves the loop by 0.1 s and really sleeps 10 ms, so 3000 turns wait at most
      // about 30 s. The manager clears exportSession when the export has ended, which stops the
      // loop early.
      loop_.advance(0.1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loop_.runUntilIdle();
  }
  std::vector<std::pair<bool, std::string>> calls;
};

TEST_F(MergeTest, NoPiecesNothingAndNoCall) {
  started();
  merge(0);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(manager_->exportSession);
}

TEST_F(MergeTest, APieceWithoutPictureEndsTheMergeWithOneFailure) {
  started();
  addPiece("one.mov", 0.5, true, true);
  addPiece("two.mov", 0.5, false, true);
  addPiece("three.mov", 0.5, false, true);
  merge(0);
  // Two pieces have no picture, yet the completion block runs once: the merge ends at the first of
  // them. All three pieces stay in the list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls.front().first);
  EXPECT_FALSE(manager_->exportSession);
  EXPECT_EQ(manager_->assets.size(), 3u);
}

TEST_F(MergeTest, LaterSoundWithoutASoundTrackIsSkippedAndPiecesGoAfterTheExport) {
  started();
  addPiece("silent.mov", 0.5, true, false);
  addPiece("loud.mov", 0.5, true, true);
  // The order of the pieces is the point here: the silent one comes first, so there is no sound
  // track when the loud one is reached.
  merge(kFramingSquare);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls.front().first);
  EXPECT_EQ(calls.front().second, CaptureManager::mergeFileURL());
  EXPECT_TRUE(manager_->assets.empty());
  EXPECT_FALSE(fs::exists(piece("silent.mov")));
  EXPECT_FALSE(fs::exists(piece("loud.mov")));
  EXPECT_EQ(delegate_->progressRemoved, 1);
  if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  const auto facts = movie_probe::probe(CaptureManager::mergeFileURL());
  const auto* video = movie_probe::stream(facts, "video");
  ASSERT_TRUE(video);
  // The square is cut to the shorter side of 320 x 240, which gives 240 x 240.
  EXPECT_EQ(movie_probe::number(*video, "width"), 240);
  EXPECT_EQ(movie_probe::number(*video, "height"), 240);
  // The result has no sound at all, although the second piece had some. The pictures of both
  // pieces are there, 0.5 + 0.5 = 1.0 s.
  EXPECT_FALSE(movie_probe::stream(facts, "audio"));
  EXPECT_NEAR(movie_probe::number(facts["format"], "duration"), 1.0, 0.05);
}

TEST_F(MergeTest, AFailedExportKeepsThePiecesAndCallsNothing) {
  started();
  addPiece("kept.mov", 0.5, true, true);
  // A folder where the merged movie should go, which the export cannot replace.
  fs::create_directories(CaptureManager::mergeFileURL() + "/inside");
  merge(kFramingFull);
  // A failed export does not call the completion block, so a caller cannot count on it for
  // cleaning up. The delegate is still told to remove the progress display, and the pieces stay
  // for another attempt.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(manager_->assets.size(), 1u);
  EXPECT_TRUE(fs::exists(piece("kept.mov")));
  EXPECT_EQ(delegate_->progressRemoved, 1);
  fs::remove_all(CaptureManager::mergeFileURL());
}

}  // namespace
