/*
 * Checks sound output from both ends: a PulseAudio output plays a 660 Hz tone into a server
 * spawned for the test and is judged by the pitch recorded from that server's monitor, while a
 * recording output is judged by the samples, times and gains it kept. The live test needs a strict
 * order: the server's socket must exist before the output connects, and the recorder must be
 * listening before the first write. It is skipped where the tools are absent.
 */
#include "platform/media/AudioOutput.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/media/MovieProbe.h"
#include "tools/MediaFixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A PulseAudio server of the test's own: a null sink (whose monitor gives back what was
// played), an anonymous socket in a scratch folder, gone when the test ends. Runs as root
// here, which the server allows outside system mode with a warning.
class PrivateSoundServer {
 public:
  // Blocks until the server's socket file appears, for at most 200 x 50 ms = 10 s. Nothing is
  // thrown on failure; server() stays empty and the caller must check it.
  explicit PrivateSoundServer(const std::string& folder) : folder_(folder) {
    const std::string socket = folder + "/native";
    const std::string home = "HOME=" + folder, runtime = "XDG_RUNTIME_DIR=" + folder,
                      pulseRuntime = "PULSE_RUNTIME_PATH=" + folder;
    std::vector<std::string> arguments = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--system=false",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--use-pid-file=false",
        "--log-target=stderr",
        "--log-level=error",
        "-L",
        "module-null-sink sink_name=probe rate=44100 channels=1",
        "-L",
        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    // These pointers refer into the strings of `arguments`, so that vector must not change before
    // the spawn. The list ends with a null pointer because posix_spawnp takes no count.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets these four variables and nothing inherited, which keeps the user's own sound
    // settings and running server out of the test.
    std::vector<std::string> environment = {home, runtime, pulseRuntime, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      // A failed spawn leaves the pid unspecified, so it is put back to -1 and the destructor
      // signals nobody.
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fs::exists(socket)) server_ = "unix:" + socket;
  }
  // Waits after the signal so that no zombie remains and the server has exited before its folder
  // goes.
  ~PrivateSoundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::string& server() const { return server_; }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  std::string server_;
};

bool pulseToolsPresent() {
  bool ok = false;
  movie_probe::run("command -v pulseaudio >/dev/null && command -v parec >/dev/null", &ok);
  return ok;
}

TEST(PulseAudioOutputTest, ATonePlayedComesBackFromTheSinkMonitor) {
  if (!pulseToolsPresent()) GTEST_SKIP() << "pulseaudio and parec are needed";
  media_fixtures::ScratchFolder folder;
  // Declared after the folder, hence destroyed before it.
  PrivateSoundServer server(folder.path());
  ASSERT_FALSE(server.server().empty()) << "the private sound server did not start";

  std::string why;
  AudioOutputPtr output = makePulseAudioOutput(server.server(), why);
  ASSERT_TRUE(output) << why;
  ASSERT_TRUE(output->open(AudioOutputFormat{44100, 1}, why)) << why;

  // Record the sink's monitor while the tone plays.
  auto recording = std::async(std::launch::async, [&] {
    // parec records until it is stopped, so timeout ends it after 3 s; the closing "true" hides
    // the non-zero status this gives.
    return movie_probe::run("timeout 3 parec --server=" + server.server() +
                            " -d probe.monitor --raw --format=s16le --rate=44100 --channels=1; "
                            "true");
  });
  // A head start for parec: 0.3 s plus 1.5 s of tone fits in its 3 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  constexpr int kFrames = 44100 * 3 / 2;  // 1.5 s of 660 Hz
  const auto tone = media_fixture::tone(660, 44100, 1, 0, kFrames);
  // 66150 frames make exactly 15 blocks of 4410 (0.1 s), so no block reads past the end of the
  // tone.
  for (int at = 0; at < kFrames; at += 4410) {
    ASSERT_TRUE(output->write(tone.data() + at, 4410, CMTimeMake(at, 44100)));
    // The clock never runs ahead of what was written.
    EXPECT_LE(output->currentTime(), CMTimeMake(at + 4410, 44100));
  }
  const CMTime latency = output->latency();
  EXPECT_GT(latency, kCMTimeZero);
  EXPECT_LT(latency, CMTimeMake(1, 2));
  output->drain();
  const std::string raw = recording.get();
  std::vector<std::int16_t> heard(raw.size() / 2);
  std::memcpy(heard.data(), raw.data(), heard.size() * 2);
  // Only the part where the tone sounds.
  std::vector<std::int16_t> loud;
  for (auto s : heard) {
    // Once one sample passes 1000, all later ones are kept, quiet ones too. Dropping each quiet
    // sample would cut out the zero crossings and falsify the pitch.
    if (!loud.empty() || std::abs(s) > 1000) loud.push_back(s);
  }
  ASSERT_GT(loud.size(), 44100u) << "too little sound came back: " << heard.size() << " samples";
  EXPECT_NEAR(movie_probe::livePitch(loud, 44100), 660, 660 * 0.02);
}

TEST(PulseAudioOutputTest, NoServerIsAReasonNotAHang) {
  media_fixtures::ScratchFolder folder;
  std::string why;
  EXPECT_FALSE(makePulseAudioOutput("unix:" + folder.path() + "/nothing-here", why));
  EXPECT_NE(why.find("no sound server"), std::string::npos) << why;
}

TEST(RecordingAudioOutputTest, KeepsSamplesTimesAndGains) {
  // The variable must be set before the output is made, as it selects the recording kind. It is
  // cleared at once so that later tests don't inherit it.
  setenv("FACESWAP_SOUND", "off", 1);
  AudioOutputPtr output = makeAudioOutput();
  unsetenv("FACESWAP_SOUND");
  auto* recording = dynamic_cast<RecordingAudioOutput*>(output.get());
  ASSERT_TRUE(recording);
  std::string why;
  EXPECT_FALSE(recording->open(AudioOutputFormat{1000, 2}, why));
  ASSERT_TRUE(recording->open(AudioOutputFormat{48000, 2}, why));
  EXPECT_FALSE(recording->currentTime().isValid());
  const std::int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(recording->write(samples, 2, CMTimeMake(0, 48000)));
  recording->setGain(0.25f);
  ASSERT_TRUE(recording->write(samples + 4, 2, CMTimeMake(2, 48000)));
  // A write without a valid time is refused whole: the checks below still find 8 samples and 2
  // writes.
  EXPECT_FALSE(recording->write(samples, 2, kCMTimeInvalid));
  EXPECT_EQ(recording->samples(), std::vector<std::int16_t>(samples, samples + 8));
  const auto writes = recording->writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].presentationTime, CMTimeMake(2, 48000));
  EXPECT_EQ(writes[0].gain, 1.0f);
  EXPECT_EQ(writes[1].gain, 0.25f);
  // Two writes of 2 stereo frames end at frame 4; the clock counts frames, not the 8 single
  // samples.
  EXPECT_EQ(recording->currentTime(), CMTimeMake(4, 48000));
}

}  // namespace
