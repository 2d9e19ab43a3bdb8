/*
 * Runs the recording screen inside the launched app with fake cameras and a fake microphone, and
 * works it by taps as a user would. open() gets there from the start screen, press() starts or
 * stops a recording, and waitUntil() covers the encoder, which finishes in its own time. The timer
 * and the animations follow the harness's clock, so the label can be checked to the tenth of a
 * second. The last test goes the whole way and measures the picture and sound of the saved movie.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/QelSelectController.h"
#include "app/ScriptRunner.h"
#include "app/camera/CameraViewController.h"
#include "app/camera/DeviceOrientation.h"
#include "app/camera/VQCameraView.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UINavigationController.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/camera/CameraTestSupport.h"
#include "tests/platform/media/MovieProbe.h"

namespace {

namespace fs = std::filesystem;

// Sets up process-wide state (photo library, devices, device orientation) and puts it back, since
// what one test leaves there would reach the next.
class RecordingScreenTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The library over this test's Pictures folder.
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
    // Has to happen before the launch. Tests that need other devices call this again before
    // open().
    camera_test::useFakeDevices();
    DeviceOrientation::set(UIDeviceOrientationPortrait);
  }
  void TearDown() override {
    DeviceOrientation::set(UIDeviceOrientationPortrait);
    // The base fixture takes the app down while the fake devices are still in place; the library
    // and the devices are reset only after that.
    AppTest::TearDown();
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
    camera_test::restoreDevices();
  }
  // The recording screen opened from the start screen, its session running.
  std::shared_ptr<VQCameraView> open() {
    AppHarness& app = launch();
    // Uses the script steps to get to the screen. The half second at the end lets the opening
    // animation finish, so that taps land where the buttons are.
    std::istringstream steps("open recorder\nidle\nadvance 0.5\n");
    EXPECT_EQ(runScriptSteps(app, steps, "open.txt", snapshots()), 0);
    auto screen = std::dynamic_pointer_cast<CameraViewController>(app.topScreen());
    return screen ? screen->cameraView() : nullptr;
  }
  // Taps the middle of the button on the screen and does not call its action, so a covered or
  // disabled button would show up as a failure. The same button starts and stops.
  void press(VQCameraView& view) {
    app_->tap(AppHarness::centreOf(*view.recordBtn));
    app_->idle();
  }
  std::string snapshots() const {
    std::filesystem::create_directories(home_ + "/snapshots");
    return home_ + "/snapshots";
  }
};

// Done depends on a finished piece, not on the stop tap, which is why the test waits for it each
// time.
TEST_F(RecordingScreenTest, DoneComesOnlyAfterARecordingAndTheLabelCountsFromZeroAgain) {
  auto view = open();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->doneBtn->isHidden());
  EXPECT_EQ(view->upPanelTime->text(), "00:00.0");
  press(*view);
  EXPECT_TRUE(view->recordBtn->isSelected());
  EXPECT_TRUE(view->upPanelBack->isHidden());
  // The last piece cannot be deleted while a recording runs; the button comes back once the piece
  // is finished.
  EXPECT_FALSE(view->deleteLastBtn->isEnabled());
  app_->advance(1.0);
  EXPECT_EQ(view->upPanelTime->text(), "00:01.0");
  press(*view);
  // The encoder needs real time after the stop, so a fixed advance() would not be enough.
  ASSERT_TRUE(app_->waitUntil([&] { return !view->doneBtn->isHidden(); }, 30));
  EXPECT_FALSE(view->recordBtn->isSelected());
  EXPECT_TRUE(view->deleteLastBtn->isEnabled());
  // The timer stops itself at its next tick.
  app_->advance(0.1);
  EXPECT_FALSE(view->durationTimerRunning());
  EXPECT_EQ(view->upPanelTime->text(), "00:01.0");
  // A new recording keeps the old time until its first tick, then counts from zero.
  press(*view);
  EXPECT_EQ(view->upPanelTime->text(), "00:01.0");
  app_->advance(0.1);
  EXPECT_EQ(view->upPanelTime->text(), "00:00.1");
  app_->advance(65.2);
  // 0.1 + 65.2 = 65.3 s. Had the count gone on from the first recording, the label would be a
  // second ahead.
  EXPECT_EQ(view->upPanelTime->text(), "01:05.3");
  press(*view);
  ASSERT_TRUE(app_->waitUntil([&] { return !view->doneBtn->isHidden(); }, 60));
  // The second recording took the place of the first, so there is still only one piece.
  EXPECT_EQ(view->captureManager->assets.size(), 1u);
}

// A main thread held up (waiting on the encoder) runs the tick due at 0.1 s only at 1.5 s: the
// label shows the time recorded, and the next tick comes on the grid after it.
TEST_F(RecordingScreenTest, ALateTickCatchesUpWithTheClock) {
  auto view = open();
  ASSERT_TRUE(view);
  press(*view);
  RunLoop& loop = RunLoop::main();
  // Jumps the clock without running the ticks in between, and runReady() then runs what is
  // overdue. A label that counted ticks would show 00:00.1 here, while one that reads the clock
  // shows 00:01.5.
  loop.setVirtualTime(loop.now() + 1.5);
  loop.runReady();
  EXPECT_EQ(view->upPanelTime->text(), "00:01.5");
  EXPECT_FLOAT_EQ(view->duration, 1.5f);
  // The next tick is due at 1.6 s, so the late one has not shifted the 0.1 s grid.
  app_->advance(0.1);
  EXPECT_EQ(view->upPanelTime->text(), "00:01.6");
  press(*view);
  ASSERT_TRUE(app_->waitUntil([&] { return !view->doneBtn->isHidden(); }, 60));
}

TEST_F(RecordingScreenTest, TheCameraAlertComesFirstWhenBothAreDenied) {
  // Replaces the devices from SetUp before the app is launched by open(), so the screen only ever
  // sees the refused ones.
  camera_test::useFakeDevices(1, FakeMicrophoneKind::Denied, /*cameraDenied=*/true);
  auto view = open();
  ASSERT_TRUE(view);
  press(*view);
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), kCameraDisabledMessage);
  // The refusal is found before anything starts: the button does not stay selected and the
  // recorder is not running.
  EXPECT_FALSE(view->recordBtn->isSelected());
  EXPECT_FALSE(view->captureManager->recorder->isRecording());
}

TEST_F(RecordingScreenTest, TheMicrophoneAlertWhenOnlyItIsDenied) {
  // Two working cameras, so the only thing left to refuse is the microphone.
  camera_test::useFakeDevices(2, FakeMicrophoneKind::Denied);
  auto view = open();
  ASSERT_TRUE(view);
  press(*view);
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), kMicrophoneDisabledMessage);
}

TEST_F(RecordingScreenTest, AfterASwitchTheLightIsOffAndStaysHidden) {
  auto view = open();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->upPanelLight->isHidden());
  // The light is switched on first, otherwise the check that switching cameras turns it off would
  // prove nothing.
  app_->tap(AppHarness::centreOf(*view->upPanelLight));
  EXPECT_EQ(view->isflashon, 1);
  app_->tap(AppHarness::centreOf(*view->upPanelBack));
  EXPECT_EQ(view->isflashon, 0);
  EXPECT_EQ(view->captureManager->hasflash, 0);
  EXPECT_TRUE(view->upPanelLight->isHidden());
  // Stopping a recording brings the panel's buttons back, which could also bring back the light.
  // It must stay hidden while the current camera has none, although the switch button next to it
  // returns.
  press(*view);
  app_->advance(0.5);
  press(*view);
  ASSERT_TRUE(app_->waitUntil([&] { return !view->doneBtn->isHidden(); }, 30));
  EXPECT_TRUE(view->upPanelLight->isHidden());
  EXPECT_FALSE(view->upPanelBack->isHidden());
}

TEST_F(RecordingScreenTest, ThePanelTurnsWhenIdleAndFollowsAfterARecording) {
  auto view = open();
  ASSERT_TRUE(view);
  // The wheel stays hidden and the framing full.
  EXPECT_TRUE(view->pickerView->isHidden());
  EXPECT_EQ(view->is169, kFramingFull);
  EXPECT_TRUE(CGRectEqualToRect(view->videoPreviewView->frame(), view->bounds()));
  DeviceOrientation::set(UIDeviceOrientationLandscapeLeft);
  app_->idle();
  EXPECT_EQ(view->island, 1);
  // For a pure rotation `b` is the sine of the angle: 1 at a quarter turn, -1 at three quarters,
  // and 0 when upright.
  EXPECT_NEAR(view->upPanel->transform().b, 1, 1e-9);  // a quarter turn
  DeviceOrientation::set(UIDeviceOrientationPortrait);
  app_->idle();
  EXPECT_TRUE(CGAffineTransformIsIdentity(view->upPanel->transform()));
  press(*view);
  DeviceOrientation::set(UIDeviceOrientationLandscapeRight);
  app_->idle();
  // During a recording the new orientation is noted at once in `island`, but the panel does not
  // turn. It catches up when the recording has ended.
  EXPECT_EQ(view->island, 2);
  EXPECT_TRUE(CGAffineTransformIsIdentity(view->upPanel->transform()));
  press(*view);
  ASSERT_TRUE(app_->waitUntil([&] { return !view->doneBtn->isHidden(); }, 30));
  EXPECT_NEAR(view->upPanel->transform().b, -1, 1e-9);  // three quarter turns
}

TEST_F(RecordingScreenTest, CancelClosesTheScreenWithoutAMovie) {
  auto view = open();
  ASSERT_TRUE(view);
  ASSERT_TRUE(app_->tapText("Cancel"));
  // Gives the closing animation its time, since the start screen is on top only after that.
  app_->advance(1);
  app_->idle();
  EXPECT_TRUE(std::dynamic_pointer_cast<QelSelectController>(app_->topScreen()));
  int movies = 0;
  for (const auto& entry : fs::directory_iterator(home_ + "/Pictures"))
    movies += entry.path().extension() == ".mov";
  EXPECT_EQ(movies, 0);
}

TEST_F(RecordingScreenTest, AMissingOrBrokenRecordingIsNotSavedAndTheUserIsTold) {
  AppHarness& app = launch();
  auto navigation = app.delegate()->navigation();
  auto start =
      std::dynamic_pointer_cast<QelSelectController>(navigation->viewControllers().front());
  ASSERT_TRUE(start);
  const std::string broken = home_ + "/broken.mov";
  // The stream is a temporary, so the file is written and closed at the end of this line and
  // complete when the screen reads it.
  std::ofstream(broken) << "not a movie at all";
  for (const std::string& path : {home_ + "/missing.mov", broken}) {
    // Calls the handler that takes a finished recording, once with a path that does not exist and
    // once with a file that is no movie.
    start->onvqdone(path);
    app.idle();
    auto alert = shownAlert();
    ASSERT_TRUE(alert) << path;
    EXPECT_EQ(alert->title(), "Video");
    // Closes the alert, so the second round cannot pass on the one left from the first.
    app.tapText("OK");
    app.idle();
  }
  EXPECT_TRUE(fs::is_empty(home_ + "/Pictures"));
}

// The recording script, headless, and the movie it leaves in the Pictures folder.
TEST_F(RecordingScreenTest, TheRecordingScriptSavesAMovieOfTheCameraAndTheTone) {
  camera_test::useFakeDevices(2, FakeMicrophoneKind::Tone);
  AppHarness& app = launch();
  std::ifstream script(std::string(FACESWAP_E2E_DIR) + "/recording.txt");
  ASSERT_TRUE(script);
  // 0 means that every step of the script succeeded; without that there may be no movie to
  // measure.
  ASSERT_EQ(runScriptSteps(app, script, "recording.txt", snapshots()), 0);
  std::string movie;
  for (const auto& entry : fs::directory_iterator(home_ + "/Pictures"))
    if (entry.path().extension() == ".mov") movie = entry.path().string();
  ASSERT_FALSE(movie.empty());
  if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  const auto facts = movie_probe::probe(movie);
  const auto* video = movie_probe::stream(facts, "video");
  const auto* audio = movie_probe::stream(facts, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ(movie_probe::number(*video, "width"), 320);
  EXPECT_EQ(movie_probe::number(*video, "height"), 240);
  EXPECT_EQ((*video)["r_frame_rate"], "30/1");
  const double pictureSeconds = movie_probe::number(*video, "duration");
  // 3.2 s at 30 frames a second is 96 frames, the count checked next. The length may be off by one
  // frame.
  EXPECT_NEAR(pictureSeconds, 3.2, 1.0 / 30 + 1e-3);
  EXPECT_EQ(movie_probe::number(*video, "nb_read_frames"), 96);
  // Sound and picture must end within 0.05 s of each other.
  EXPECT_NEAR(movie_probe::number(*audio, "duration"), pictureSeconds, 0.05);
  // The tone came through.
  const auto sound = movie_probe::decodeSound(movie);
  // Finds the fake microphone's 1000 Hz in the decoded sound, with 10 Hz allowed either way.
  EXPECT_NEAR(movie_probe::toneFrequency(sound, 44100), 1000, 10);
  // A decoded frame shows the test pattern's bars: white, yellow, cyan, green, magenta, red,
  // blue, black from left to right, in the upper half.
  const auto frames = movie_probe::decodeFrames(movie, 320, 240);
  ASSERT_FALSE(frames.empty());
  // Takes a frame from the middle of the movie, away from its start and end.
  const auto& frame = frames[frames.size() / 2];
  const int expected[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                              {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  for (int bar = 0; bar < 8; ++bar) {
    // Eight bars over 320 pixels are 40 wide, so this is the middle of each: x = 20 for the first
    // and 300 for the last. That keeps clear of the edges, where compression blurs the colours.
    const int x = bar * 40 + 20, y = 20;
    // Four bytes per pixel, row by row: the first bar's pixel starts at (20 * 320 + 20) * 4 =
    // 25680.
    const std::uint8_t* pixel = frame.data() + (static_cast<std::size_t>(y) * 320 + x) * 4;
    // Only the three colour bytes are compared. The 12 leaves room for the small changes that
    // H.264 and the colour conversion make.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], expected[bar][c], 12) << "bar " << bar;
  }
}

}  // namespace
