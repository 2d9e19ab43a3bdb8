/*
 * Records movies from fake cameras and from fake or PulseAudio microphones, then checks the
 * delegate's notes, the frame counts and, with ffprobe and ffmpeg, the written movie. The
 * fixture's recordings run on a TestRunLoop whose clock the test moves itself; one recording runs
 * on the wall clock with the main RunLoop. The device monitor tests change what is attached and
 * wait for the connection observer. The camera and microphone providers are shared by the whole
 * process, so a test sets them before it asks for devices and they are cleared at its end. Checks
 * that need outside programs are skipped where these are absent.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/media/AVCaptureMovieFileOutput.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/FakeCameraDevice.h"
#include "platform/media/Microphone.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/media/MovieProbe.h"
#include "tools/MediaFixture.h"

namespace {

namespace fs = std::filesystem;

// A PulseAudio server of the test's own with a null sink: what is played into the sink comes
// back from its monitor, the microphone the recorder listens to here.
// Without the sink, the server has nothing to record from until one is loaded.
class RecordingSoundServer {
 public:
  // Starts the server as a child process and waits for its socket to appear. server() stays empty
  // if the spawn fails or the socket never comes, so callers check it before going on.
  explicit RecordingSoundServer(const std::string& folder, bool withSink = true) {
    const std::string socket = folder + "/native";
    // With -n the default startup script is not read, so the modules given with -L are the ones
    // loaded. --daemonize=no keeps the server as our direct child, so pid_ is the process the
    // destructor signals and reaps.
    std::vector<std::string> arguments = {"pulseaudio",           "-n",
                                          "--daemonize=no",       "--system=false",
                                          "--exit-idle-time=-1",  "--disallow-exit",
                                          "--use-pid-file=false", "--log-target=stderr",
                                          "--log-level=error"};
    if (withSink) {
      arguments.push_back("-L");
      arguments.push_back("module-null-sink sink_name=probe rate=44100 channels=1");
    }
    // The socket module comes after the sink: modules load in the order given, so a client that
    // finds the socket finds the sink as well.
    arguments.push_back("-L");
    arguments.push_back("module-native-protocol-unix socket=" + socket + " auth-anonymous=1");
    // The pointers lead into the strings of `arguments`, which must not change or grow between
    // here and the spawn. The list ends with a null, as exec needs; envp is built the same way.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets these four variables and nothing of the test's own environment, so its home
    // and runtime files land in the given folder and not with a desktop's sound server.
    std::vector<std::string> environment = {"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder,
                                            "PULSE_RUNTIME_PATH=" + folder, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawnp returns an error number, not -1, on failure. pid_ then goes back to -1 so that
    // the destructor signals nobody.
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
      return;
    }
    // Up to 200 waits of 50 ms, ten seconds in all, ending as soon as the socket exists.
    for (int i = 0; i < 200 && !fs::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(socket)) server_ = "unix:" + socket;
  }
  // Waits for the server to exit after the signal, so no zombie remains and the folder it uses is
  // still there while it shuts down. The check of pid_ matters: kill with -1 would signal every
  // process the user may signal.
  ~RecordingSoundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& server() const { return server_; }

 private:
  pid_t pid_ = -1;
  std::string server_;
};

// Keeps what the delegate was told. Counters rather than flags let a test see a callback that came
// twice; an empty `error` after the finish means the recording went well.
struct FinishNote : AVCaptureFileOutputRecordingDelegate {
  int started = 0, finished = 0;
  std::string error;
  void captureOutputDidStartRecording(AVCaptureMovieFileOutput&, const std::string&) override {
    ++started;
  }
  void captureOutputDidFinishRecording(AVCaptureMovieFileOutput&, const std::string&,
                                       const std::string& why) override {
    ++finished;
    error = why;
  }
};

// The camera is a fake of 320 x 240; the microphone is left to each test, which must set its
// provider before startSession().
class CaptureSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeCameraOptions options;
    options.width = 320;
    options.height = 240;
    setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>(options));
  }
  // The session goes first, while its providers are still set, then the loop runs what is still
  // queued, and only then are the providers taken away.
  void TearDown() override {
    session_.reset();
    loop_.runUntilIdle();
    setCameraDeviceProvider(nullptr);
    setMicrophoneProvider(nullptr);
  }
  // Adds the devices that the current providers offer, microphone included, except the front
  // camera. The final run of the loop lets the start take effect before a test asks whether the
  // inputs are live.
  void startSession() {
    session_ = AVCaptureSession::make();
    for (const auto& device : AVCaptureDevice::devices()) {
      if (device->position() == AVCaptureDevicePositionFront) continue;
      session_->addInput(AVCaptureDeviceInput::deviceInputWithDevice(device, nullptr));
    }
    session_->addOutput(output_);
    session_->startRunning();
    loop_.runUntilIdle();
  }
  // The end of a recording is reported later, so this polls in real time, for at least 15 s (3000
  // rounds of 5 ms) before giving up. The virtual clock is not advanced here, so the wait adds no
  // time to the movie. A failed ASSERT leaves only this helper; the calling test goes on.
  void finish() {
    output_->stopRecording();
    for (int i = 0; i < 3000 && note_->finished == 0; ++i) {
      loop_.runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(note_->finished, 1);
  }

  // Members are destroyed in reverse order, so the loop and the scratch folder outlast the
  // session, the output and the note.
  TestRunLoop loop_;
  media_fixtures::ScratchFolder folder_;
  AVCaptureSessionPtr session_;
  std::shared_ptr<AVCaptureMovieFileOutput> output_ = std::make_shared<AVCaptureMovieFileOutput>();
  std::shared_ptr<FinishNote> note_ = std::make_shared<FinishNote>();
};

TEST_F(CaptureSessionTest, TheTestToneIsAsLongAsThePictureOnTheVirtualClock) {
  setMicrophoneProvider(makeFakeMicrophoneProvider(FakeMicrophoneKind::Tone, 440));
  startSession();
  ASSERT_TRUE(session_->hasLiveCamera());
  ASSERT_TRUE(session_->hasLiveMicrophone());
  // At 30 frames a second 0.37 s is 11.1 frame times, so the start falls just after a frame and
  // not on one.
  loop_.advance(0.37);  // recording starts between two frames
  output_->startRecordingToOutputFileURL(folder_ / "tone.mov", note_);
  EXPECT_TRUE(output_->isRecording());
  loop_.advance(2.5);
  finish();
  EXPECT_EQ(note_->started, 1);
  EXPECT_EQ(note_->error, "");
  const auto counts = output_->lastRecordingCounts();
  EXPECT_GE(counts.framesWritten, counts.framesCaptured - 1);  // at most the one in the end slot
  // 2.5 s at 30 frames a second make 75 frames; one may be missing at the end.
  EXPECT_GE(counts.framesWritten, 74);
  // The counts above are checked on every machine; only the look into the file depends on the
  // tools.
  if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  const auto facts = movie_probe::probe(folder_ / "tone.mov");
  const auto* video = movie_probe::stream(facts, "video");
  const auto* audio = movie_probe::stream(facts, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(facts["format"].value("format_name", ""), "mov,mp4,m4a,3gp,3g2,mj2");
  // The picture may be off by one frame (33.3 ms) and a millisecond for rounding. The sound gets
  // 50 ms, which is 2205 samples at 44100 Hz.
  EXPECT_NEAR(movie_probe::number(*video, "duration"), 2.5, 1.0 / 30 + 1e-3);
  EXPECT_NEAR(movie_probe::number(*audio, "duration"), 2.5, 0.05);
  EXPECT_NEAR(movie_probe::toneFrequency(movie_probe::decodeSound(folder_ / "tone.mov"), 44100),
              440, 5);
}

// Replaces the camera of SetUp by none. finish() still demands exactly one finish callback, so a
// recording that could not happen must report its reason once and leave no file behind.
TEST_F(CaptureSessionTest, WithoutACameraOrMicrophoneNothingIsRecordedAndTheReasonComes) {
  FakeCameraOptions none;
  none.present = false;
  setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>(none));
  setMicrophoneProvider(makeFakeMicrophoneProvider(FakeMicrophoneKind::Absent));
  startSession();
  output_->startRecordingToOutputFileURL(folder_ / "nothing.mov", note_);
  loop_.advance(0.5);
  finish();
  EXPECT_NE(note_->error, "");
  EXPECT_FALSE(fs::exists(folder_ / "nothing.mov"));
}

// The sound goes from the speaker into the server's null sink, out of its monitor to the
// microphone, and through the session into the movie. All of that runs in real time, so the
// virtual clock has to be led along with it.
TEST_F(CaptureSessionTest, APulseAudioMicrophoneRecordsAToneFromTheSinkMonitor) {
  bool tools = false;
  movie_probe::run("command -v pulseaudio >/dev/null", &tools);
  if (!tools || !movie_probe::toolsPresent())
    GTEST_SKIP() << "pulseaudio, ffprobe and ffmpeg are needed";
  RecordingSoundServer server(folder_.path());
  ASSERT_FALSE(server.server().empty()) << "the private sound server did not start";
  std::string why;
  AudioOutputPtr speaker = makePulseAudioOutput(server.server(), why);
  ASSERT_TRUE(speaker) << why;
  ASSERT_TRUE(speaker->open(AudioOutputFormat{44100, 1}, why)) << why;
  // While no stream asks it for less, a null sink renders its longest latency (2 s) ahead and
  // sleeps until then. A server that has just started has done so: a stream connected in that
  // time plays and records nothing until the block has passed, and the tone started 1.6 s
  // into the recording. A little silence played out waits for that; the speaker's short
  // buffer then keeps the sink's blocks short.
  const std::vector<std::int16_t> silence(4410, 0);
  // 4410 samples are 0.1 s of mono sound at 44100 Hz.
  speaker->write(silence.data(), silence.size(), kCMTimeZero);
  speaker->drain();

  // PulseAudio names a sink's monitor after the sink, so "probe.monitor" belongs to the
  // sink_name=probe that the server was started with.
  auto microphones = makePulseAudioMicrophoneProvider(server.server(), "probe.monitor");
  ASSERT_TRUE(microphones->hasDevice());
  EXPECT_FALSE(microphones->accessDenied());
  setMicrophoneProvider(microphones);
  startSession();
  ASSERT_TRUE(session_->hasLiveMicrophone()) << session_->lastError();

  // Plays 3 s in 30 blocks of 0.1 s, from a second thread because this one has to drive the loop.
  // Three seconds outlast the 0.3 s lead and the recording of about 2 s (60 x 33 ms). The future
  // is declared after the speaker and its destructor waits for the thread, so the speaker outlives
  // the writes even if an ASSERT ends the test early.
  auto playing = std::async(std::launch::async, [&] {
    const int frames = 44100 * 3;
    const auto tone = media_fixture::tone(660, 44100, 1, 0, static_cast<std::size_t>(frames));
    for (int at = 0; at < frames; at += 4410)
      speaker->write(tone.data() + at, 4410, CMTimeMake(at, 44100));
    speaker->drain();
  });
  // Gives the tone time to reach the monitor before the recording begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  output_->startRecordingToOutputFileURL(folder_ / "heard.mov", note_);
  // The clock moves with real time, so the microphone's sound and the frames agree.
  const auto begin = std::chrono::steady_clock::now();
  const double startClock = loop_.now();
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Advances by what the virtual clock lags behind, not by a fixed 33 ms, so late wake-ups do
    // not add up. With 0.070 s gone and the clock moved by 0.033 s, it advances 0.037 s. The max
    // keeps the step from going negative.
    loop_.advance(std::max(0.0, startClock + real - loop_.now()));
  }
  finish();
  playing.get();
  EXPECT_EQ(note_->error, "");
  const auto sound = movie_probe::decodeSound(folder_ / "heard.mov");
  std::vector<std::int16_t> loud;
  // Drops only what comes before the first loud sample; quiet ones after it stay. 0, 12, 1500, 3
  // becomes 1500, 3. The length of `loud` therefore shows how early the tone set in.
  for (auto s : sound)
    if (!loud.empty() || std::abs(s) > 1000) loud.push_back(s);
  // The tone plays from before the recording starts, so it fills the recording from its start
  // (a starved server's gaps included); one that started late left 0.6 s of 2.2 s.
  ASSERT_GT(loud.size(), 44100u) << "too little of the tone was recorded: " << loud.size()
                                 << " loud samples of " << sound.size();
  const double heard = movie_probe::livePitch(loud, 44100);
  std::printf("the recorded tone: %.1f Hz (660 Hz played), %.2f s of %.2f s recorded\n", heard,
              static_cast<double>(loud.size()) / 44100, static_cast<double>(sound.size()) / 44100);
  // Two percent of 660 Hz is 13.2 Hz either way.
  EXPECT_NEAR(heard, 660, 660 * 0.02);
}

// The fake has no clock of its own: the amount of sound follows from the times passed to start()
// and read().
TEST(MicrophoneTest, FakesFollowTheCallersClockAndNoneRefusesToOpen) {
  auto provider = makeFakeMicrophoneProvider(FakeMicrophoneKind::Silence);
  std::string why;
  auto microphone = provider->open(why);
  ASSERT_TRUE(microphone);
  ASSERT_TRUE(microphone->start(10.0, why));
  std::vector<std::int16_t> samples;
  // Half a second after the start gives 0.5 x 44100 = 22050 samples. Asking again for the same
  // moment adds none, and read() appends, so at 11.0 the vector holds the full second of 44100.
  microphone->read(10.5, samples);
  EXPECT_EQ(samples.size(), 22050u);
  microphone->read(10.5, samples);
  EXPECT_EQ(samples.size(), 22050u);
  microphone->read(11.0, samples);
  EXPECT_EQ(samples.size(), 44100u);
  EXPECT_FALSE(makeFakeMicrophoneProvider(FakeMicrophoneKind::Absent)->open(why));
  // A refused microphone also counts as no device, so accessDenied() is what tells it from an
  // absent one.
  auto denied = makeFakeMicrophoneProvider(FakeMicrophoneKind::Denied);
  EXPECT_TRUE(denied->accessDenied());
  EXPECT_FALSE(denied->hasDevice());
  media_fixtures::ScratchFolder folder;
  // No server listens at that path; asking must answer false and not fail otherwise.
  EXPECT_FALSE(
      makePulseAudioMicrophoneProvider("unix:" + folder.path() + "/none", "")->hasDevice());
}

// On the wall clock the capture thread reads the devices; a main thread that stalls for a
// moment hands on what was read meanwhile, in order, and the movie comes out whole.
TEST(CaptureSessionWallClockTest, TheCaptureThreadFeedsARecordingInOrder) {
  RunLoop::main().claimCurrentThread();
  RunLoop::main().discardAll();
  FakeCameraOptions options;
  options.width = 160;
  options.height = 120;
  setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>(options));
  setMicrophoneProvider(makeFakeMicrophoneProvider(FakeMicrophoneKind::Tone, 440));
  media_fixtures::ScratchFolder folder;
  auto session = AVCaptureSession::make();
  for (const auto& device : AVCaptureDevice::devices()) {
    if (device->position() != AVCaptureDevicePositionFront)
      session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(device, nullptr));
  }
  auto output = std::make_shared<AVCaptureMovieFileOutput>();
  auto note = std::make_shared<FinishNote>();
  session->addOutput(output);
  session->startRunning();
  ASSERT_TRUE(runMainLoopUntil([&] { return session->hasLiveCamera(); }, 30));
  output->startRecordingToOutputFileURL(folder / "wall.mov", note);
  // The condition is never true, so this simply runs the main loop for the given time, and its
  // result is of no interest.
  runMainLoopUntil([] { return false; }, 0.3);
  // Holds the main thread for 150 ms, the length of 4.5 frames at 30 a second, while the recording
  // runs. What the capture thread reads in that time has to wait for its turn.
  RunLoop::main().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
  runMainLoopUntil([] { return false; }, 0.4);
  output->stopRecording();
  ASSERT_TRUE(runMainLoopUntil([&] { return note->finished > 0; }, 120));
  session->stopRunning();
  setCameraDeviceProvider(nullptr);
  setMicrophoneProvider(nullptr);
  EXPECT_EQ(note->error, "");
  const auto counts = output->lastRecordingCounts();
  // How many frames a real run yields depends on the machine, so this asks only for the two that
  // the comparison of times below needs.
  EXPECT_GE(counts.framesWritten, 2);
  EXPECT_GE(counts.framesWritten, counts.framesCaptured - 1);
  if (!movie_probe::toolsPresent()) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  // Packets are listed in the order they are stored, which may differ from the order shown, hence
  // the sort. After it, the strict comparison below says that no two frames share a time.
  const std::string times = movie_probe::run(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
      movie_probe::quoted(folder / "wall.mov") + " | sort -g");
  std::vector<double> stamps;
  for (std::size_t at = 0; at < times.size();) {
    const std::size_t end = times.find('\n', at);
    // On a last line without a newline `end` is npos and the length becomes huge, which substr
    // cuts to the rest of the text; the next step then ends the loop.
    stamps.push_back(std::atof(times.substr(at, end - at).c_str()));
    at = end == std::string::npos ? times.size() : end + 1;
  }
  // The writer places the frames on its 30 fps grid, filling a late read's slot.
  ASSERT_GE(stamps.size(), 2u);
  EXPECT_GE(stamps.front(), 0.0);
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i], stamps[i - 1]);
  const auto facts = movie_probe::probe(folder / "wall.mov");
  const auto* video = movie_probe::stream(facts, "video");
  const auto* audio = movie_probe::stream(facts, "audio");
  ASSERT_TRUE(video && audio);
  // The length of a wall-clock run is not known beforehand, so the two tracks are compared with
  // each other.
  EXPECT_NEAR(movie_probe::number(*audio, "duration"), movie_probe::number(*video, "duration"),
              0.1);
}

// Counts as many cameras as the test says, and notes being asked off the main thread (the
// providers are main-thread only).
class CountedCameras : public CameraDeviceProvider {
 public:
  bool hasDevice() override { return deviceCount() > 0; }
  int deviceCount() override {
    if (!RunLoop::main().isMainThread()) askedOffMain = true;
    return count;
  }
  // The monitor tests need only the number of cameras, so opening one always fails, with a reason.
  std::unique_ptr<CameraDevice> openFirstDevice(std::string& error) override {
    error = "no camera here";
    return nullptr;
  }
  // Atomic because deviceCount() could be called from another thread while the test changes the
  // number; that is the very case askedOffMain would record.
  std::atomic<int> count{1};
  std::atomic<bool> askedOffMain{false};
};

struct DeviceNote {
  std::string id;
  bool connected = false;
  bool onMain = false;
};

// The observer writes each connection change into notes_, and the tests wait for these in order.
// Notes are never cleared, so the second event of a test is notes[1].
class DeviceMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = AVCaptureDevice::addConnectionObserver(
        [this](const AVCaptureDevicePtr& device, bool connected) {
          // The lock does not rely on the observer being called on the main thread, since that is
          // what `onMain` is there to check.
          std::lock_guard<std::mutex> hold(lock_);
          notes_.push_back({device->uniqueID(), connected, RunLoop::main().isMainThread()});
        });
  }
  void TearDown() override {
    // The observer holds `this`, so it must be removed before the fixture is destroyed.
    AVCaptureDevice::removeConnectionObserver(token_);
    loop_.runUntilIdle();
    setCameraDeviceProvider(nullptr);
    setMicrophoneProvider(nullptr);
  }
  // The notes once there are `count`, waiting up to half a minute of real time.
  std::vector<DeviceNote> notesWhenThereAre(std::size_t count) {
    for (int i = 0; i < 6000; ++i) {
      loop_.runUntilIdle();
      {
        // Held only for the look and the copy; sleeping with it would keep an observer on another
        // thread from adding its note.
        std::lock_guard<std::mutex> hold(lock_);
        if (notes_.size() >= count) return notes_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Time is up: hands back what there is, so that the caller's check of the size shows how many
    // came.
    std::lock_guard<std::mutex> hold(lock_);
    return notes_;
  }

  TestRunLoop loop_;
  media_fixtures::ScratchFolder folder_;
  std::mutex lock_;  // guards notes_
  std::vector<DeviceNote> notes_;
  std::uint64_t token_ = 0;
};

TEST_F(DeviceMonitorTest, ACameraAppearingAndGoingIsCountedAndPostedOnTheMainQueue) {
  auto cameras = std::make_shared<CountedCameras>();
  setCameraDeviceProvider(cameras);
  setMicrophoneProvider(makeFakeMicrophoneProvider(FakeMicrophoneKind::Absent));
  // The monitor watches the scratch folder, so creating or removing a file there plays the part of
  // a device node coming or going.
  AVCaptureDevice::startMonitoringDevices(folder_.path());
  // The count changes before the file does, here and below: the file is what prompts the recount,
  // which could otherwise still see the old number.
  cameras->count = 2;
  { std::ofstream(folder_ / "video1") << "node"; }
  auto notes = notesWhenThereAre(1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, "camera:1");  // the front camera
  EXPECT_TRUE(notes[0].connected);
  EXPECT_TRUE(notes[0].onMain);
  cameras->count = 1;
  fs::remove(folder_ / "video1");
  // Waits for two notes in all, the first being the connection already checked.
  notes = notesWhenThereAre(2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].id, "camera:1");
  EXPECT_FALSE(notes[1].connected);
  EXPECT_TRUE(notes[1].onMain);
  EXPECT_FALSE(cameras->askedOffMain);
}

TEST_F(DeviceMonitorTest, AMicrophoneAppearingAndGoingOnTheSoundServerIsNoticed) {
  bool tools = false;
  movie_probe::run("command -v pulseaudio >/dev/null && command -v pactl >/dev/null", &tools);
  if (!tools) GTEST_SKIP() << "pulseaudio and pactl are needed";
  RecordingSoundServer server(folder_.path(), false);
  ASSERT_FALSE(server.server().empty()) << "the private sound server did not start";
  // The camera count stays at 1 throughout, so the notes can only come from the microphone.
  setCameraDeviceProvider(std::make_shared<CountedCameras>());
  auto microphones = makePulseAudioMicrophoneProvider(server.server(), "");
  EXPECT_FALSE(microphones->hasDevice());  // a server with nothing to record from
  setMicrophoneProvider(microphones);
  AVCaptureDevice::startMonitoringDevices(folder_.path());
  // The command names the private server, and its home is the scratch folder, so the user's own
  // PulseAudio settings play no part.
  const std::string pactl = "HOME=" + movie_probe::quoted(folder_.path()) + " pactl -s " +
                            movie_probe::quoted(server.server()) + " ";
  bool loaded = false;
  // Loading a null sink also creates its monitor, the first thing this server has to record from.
  // pactl prints the index of the new module, which unload-module needs below; atoi drops the
  // newline after it.
  const std::string module =
      movie_probe::run(pactl + "load-module module-null-sink sink_name=late", &loaded);
  ASSERT_TRUE(loaded);
  auto notes = notesWhenThereAre(1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, "microphone:0");
  EXPECT_TRUE(notes[0].connected);
  EXPECT_TRUE(notes[0].onMain);
  EXPECT_TRUE(microphones->hasDevice());
  bool unloaded = false;
  movie_probe::run(pactl + "unload-module " + std::to_string(std::atoi(module.c_str())), &unloaded);
  ASSERT_TRUE(unloaded);
  notes = notesWhenThereAre(2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].id, "microphone:0");
  EXPECT_FALSE(notes[1].connected);
  EXPECT_TRUE(notes[1].onMain);
}

}  // namespace
