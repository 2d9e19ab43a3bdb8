// The player on the wall clock, as in the window: a 60 s 1080p30 clip with sound played to its
// end with its picture painted as the window paints it (frames shown and dropped, and how far
// the sound heard and the picture shown were apart at the end), the time a seek takes to show
// its frame in a preview-sized layer (the first seek of a new player counted apart: it sets up
// the decoding), how soon a 240 fps clip (slowed to 30, as the picker previews it) plays after
// the tap, and the frames a second a 720p crop of a 1080p clip plays at and the time a seek in
// it takes (seeks also report the pages each one after the first faults in). Sound goes through a
// private PulseAudio server's null sink when `pulseaudio` is installed (the sound's played
// position is then the clock), else to the recording output. Run on two cores with
// `LP_NUM_THREADS=2 taskset -c 0,1 build/bench/bench_player`; note the machine's load.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/picker/PQVideoView.h"
#include "app/picker/SpeedComposition.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/FrameMemory.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/media/AVPlayer.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/MovieWriter.h"
#include "platform/ui/AVPlayerLayer.h"
#include "platform/ui/ViewRenderer.h"

namespace {

namespace fs = std::filesystem;

// The allocator as the application sets it at start-up.
const bool kAllocatorAsInTheApplication = (keepFrameSizedMemory(), true);

const std::string& folder() {
  static const std::string path = [] {
    const std::string made = fs::temp_directory_path().string() + "/bench_player";
    fs::create_directories(made);
    return made;
  }();
  return path;
}

// A clip of moving colour bars with a tone, written once and kept between runs.
std::string clip(const std::string& name, int width, int height, int fps, double seconds) {
  const std::string path = folder() + "/" + name;
  if (fs::exists(path)) return path;
  MovieWriterSettings settings;
  settings.width = width;
  settings.height = height;
  settings.frameDuration = CMTimeMake(1, fps);
  settings.quality = MovieVideoQuality::Medium;
  settings.hasAudio = true;
  std::string why;
  auto writer = MovieWriter::create(path, settings, why);
  if (!writer) return {};
  const int frames = static_cast<int>(seconds * fps);
  auto frame =
      CVPixelBuffer::create(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  for (int i = 0; i < frames; ++i) {
    for (int y = 0; y < height; ++y) {
      std::uint8_t* row = frame->baseAddressOfPlane(0) + y * frame->bytesPerRowOfPlane(0);
      for (int x = 0; x < width; ++x)
        row[x] = static_cast<std::uint8_t>(16 + ((x + 4 * i) / 64 % 8) * 28);
    }
    for (int y = 0; y < height / 2; ++y) {
      std::uint8_t* row = frame->baseAddressOfPlane(1) + y * frame->bytesPerRowOfPlane(1);
      for (int x = 0; x < width; ++x)
        row[x] = static_cast<std::uint8_t>(64 + (y * 4 / height) * 40);
    }
    writer->appendVideoFrame(frame, CMTimeMake(i, fps));
  }
  std::vector<std::int16_t> tone(4410 * 2);
  for (std::int64_t at = 0; at < static_cast<std::int64_t>(seconds * 44100); at += 4410) {
    for (int i = 0; i < 4410; ++i) {
      const auto v =
          static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 440 * (at + i) / 44100.0));
      tone[2 * i] = tone[2 * i + 1] = v;
    }
    writer->appendAudioSamples(tone.data(), 4410, CMTimeMake(at, 44100));
  }
  return writer->finish(why) ? path : std::string();
}

// A PulseAudio server of our own with a null sink, for as long as the program runs.
class SoundServer {
 public:
  SoundServer() {
    const std::string dir = folder() + "/pulse";
    fs::create_directories(dir);
    const std::string socket = dir + "/native";
    fs::remove(socket);
    std::vector<std::string> arguments = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--system=false",
        "--exit-idle-time=-1",
        "--use-pid-file=false",
        "--log-level=error",
        "-L",
        "module-null-sink sink_name=bench rate=44100 channels=2",
        "-L",
        "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
                                            "PULSE_RUNTIME_PATH=" + dir, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 100 && !fs::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(socket)) server_ = "unix:" + socket;
    // While no stream asks it for less, a just-started null sink renders its longest latency
    // (2 s) ahead and sleeps until then, and a stream connected meanwhile plays nothing until
    // that has passed. A desktop's server has long been running: a little silence played out
    // waits for the block here, not in the first measurement.
    std::string why;
    if (AudioOutputPtr warm = server_.empty() ? nullptr : makePulseAudioOutput(server_, why);
        warm && warm->open(AudioOutputFormat{44100, 2}, why)) {
      const std::vector<std::int16_t> silence(4410 * 2, 0);
      warm->write(silence.data(), 4410, kCMTimeZero);
      warm->drain();
    }
  }
  ~SoundServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& server() const { return server_; }

 private:
  pid_t pid_ = -1;
  std::string server_;
};

// Sound through the private server when there is one.
bool useSound() {
  // Destroyed at exit, which stops the server: a daemon left behind would hold the output of
  // whatever ran the benchmark open.
  static SoundServer soundServer;
  const SoundServer* server = &soundServer;
  if (server->server().empty()) {
    setAudioOutputFactory([] { return std::make_unique<RecordingAudioOutput>(); });
    return false;
  }
  const std::string address = server->server();
  setAudioOutputFactory([address]() -> AudioOutputPtr {
    std::string why;
    if (AudioOutputPtr pulse = makePulseAudioOutput(address, why)) return pulse;
    return std::make_unique<RecordingAudioOutput>();
  });
  return true;
}

// Pages this process has faulted in so far (minor faults: memory touched for the first time).
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The picker's preview: a layer of its size showing the item, painted at the screen's scale on
// each new frame as the window paints it.
struct PreviewPlayer {
  explicit PreviewPlayer(AVPlayerItemPtr item)
      : player(AVPlayer::playerWithPlayerItem(std::move(item))),
        layer(AVPlayerLayer::playerLayerWithPlayer(player)) {
    layer->setFrame(CGRectMake(0, 0, 375, 211));
    layer->layoutSubviews();
    player->addFrameListener([this] { renderer.renderFull(*layer); });
  }
  PreviewPlayer(const PreviewPlayer&) = delete;
  PreviewPlayer& operator=(const PreviewPlayer&) = delete;

  void waitUntilReady() {
    runMainLoopUntil([&] { return player->currentItem()->status() != AVPlayerItemStatusUnknown; },
                     10);
  }
  // Plays the item to its end (at most `limitSeconds`) and hands back the player's counters.
  AVPlayer::Statistics playThrough(double limitSeconds) {
    waitUntilReady();
    player->play();
    runMainLoopUntil([&] { return player->rate() == 0; }, limitSeconds);
    return player->statistics();
  }

  std::shared_ptr<AVPlayer> player;
  std::shared_ptr<AVPlayerLayer> layer;
  ViewRenderer renderer{2};
};

void BM_Play60sOf1080p30(benchmark::State& state) {
  const std::string path = clip("1080p30-60s.mp4", 1920, 1080, 30, 60);
  const bool sound = useSound();
  RunLoop::main().claimCurrentThread();
  for (auto _ : state) {
    PreviewPlayer preview(AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(path)));
    const AVPlayer::Statistics stats = preview.playThrough(90);
    state.counters["shown"] = static_cast<double>(stats.framesShown);
    state.counters["dropped"] = static_cast<double>(stats.framesDropped);
    state.counters["dropped_pct"] =
        100.0 * static_cast<double>(stats.framesDropped) /
        std::max<double>(1, static_cast<double>(stats.framesShown + stats.framesDropped));
    state.counters["av_offset_ms"] = 1000 * stats.audioVideoOffset;
    state.counters["pulse"] = sound ? 1 : 0;
  }
}
BENCHMARK(BM_Play60sOf1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Seeks the preview to frame after frame across `seconds` of its item, each timed until its
// frame shows, and reports the first (which also sets up the decoding), the median and the
// worst, and the pages faulted in by each seek after the first: a run that reuses what the last
// one made touches no new memory.
void measureSeeks(benchmark::State& state, PreviewPlayer& preview, double seconds) {
  const std::shared_ptr<AVPlayer>& player = preview.player;
  // The window has painted its views before anyone can seek.
  preview.renderer.renderFull(*preview.layer);
  // The seeks start as soon as the item is ready: the first one also sets up the decoding.
  preview.waitUntilReady();
  std::vector<double> latencies;
  std::vector<double> faults;
  double target = 1.37;
  for (auto _ : state) {
    target = std::fmod(target + 7.31, seconds);
    bool done = false;
    const long faultsBefore = minorFaults();
    const auto start = std::chrono::steady_clock::now();
    const CMTime tolerance = CMTimeMakeWithSeconds(0.1, 600);
    player->seekToTime(CMTimeMakeWithSeconds(target, 600), tolerance, tolerance,
                       [&](bool) { done = true; });
    runMainLoopUntil([&] { return done; }, 10);
    latencies.push_back(secondsSince(start));
    if (latencies.size() > 1) faults.push_back(static_cast<double>(minorFaults() - faultsBefore));
  }
  state.counters["first_ms"] = 1000 * latencies.front();
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = 1000 * latencies[latencies.size() / 2];
  state.counters["worst_ms"] = 1000 * latencies.back();
  if (!faults.empty()) {
    std::sort(faults.begin(), faults.end());
    state.counters["later_faults_median"] = faults[faults.size() / 2];
    state.counters["later_faults_worst"] = faults.back();
  }
}

void BM_SeekShows1080pFrame(benchmark::State& state) {
  const std::string path = clip("1080p30-60s.mp4", 1920, 1080, 30, 60);
  useSound();
  RunLoop::main().claimCurrentThread();
  PreviewPlayer preview(AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(path)));
  measureSeeks(state, preview, 58);
}
BENCHMARK(BM_SeekShows1080pFrame)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Start240fpsPreview(benchmark::State& state) {
  const std::string path = clip("720p240-4s.mp4", 1280, 720, 240, 4);
  useSound();
  RunLoop::main().claimCurrentThread();
  std::vector<double> starts;
  for (auto _ : state) {
    // As the picker does on a tap: the clip slowed to 30 fps in a new preview view, played.
    const auto start = std::chrono::steady_clock::now();
    auto asset = AVURLAsset::URLAssetWithURL(path);
    auto view = PQVideoView::initWithFrame2(CGRectMake(0, 0, 375, 211),
                                            makeSpeedComposition(asset, 30.0f / 240), nullptr);
    view->play();
    const std::uint64_t serial = view->player()->displayedFrame().serial;
    runMainLoopUntil(
        [&] {
          return view->player()->displayedFrame().serial > serial &&
                 CMTimeCompare(view->player()->currentTime(), kCMTimeZero) > 0;
        },
        10);
    starts.push_back(secondsSince(start));
    view->stop();
  }
  std::sort(starts.begin(), starts.end());
  state.counters["median_ms"] = 1000 * starts[starts.size() / 2];
  state.counters["worst_ms"] = 1000 * starts.back();
}
BENCHMARK(BM_Start240fpsPreview)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 720p window moving over a 1080p clip, the engine's crop item; none (and the benchmark
// skipped with the reason) where GL or the item cannot be made.
VideoItemPtr crop720pItem(benchmark::State& state) {
  if (!createGLContexts()) {
    state.SkipWithError(("no OpenGL ES: " + glContextError()).c_str());
    return nullptr;
  }
  const std::string path = clip("1080p30-10s.mp4", 1920, 1080, 30, 10);
  useSound();
  RunLoop::main().claimCurrentThread();
  VideoItemPtr crop = makeCropVideoItem(
      AVURLAsset::URLAssetWithURL(path),
      {CropItem{0, CGRectMake(0, 0, 1280, 720)}, CropItem{10, CGRectMake(640, 360, 1280, 720)}});
  if (!crop) state.SkipWithError("no crop item");
  return crop;
}

// Frames a second of a 720p crop item (the engine's compositor, a window moving over a 1080p
// clip) played in a preview-sized layer on the wall clock, as the player view plays it, and
// the frames dropped as late. llvmpipe draws on LP_NUM_THREADS threads (all cores unless set).
void BM_PlayCrop720pItem(benchmark::State& state) {
  VideoItemPtr crop = crop720pItem(state);
  if (!crop) return;
  for (auto _ : state) {
    auto item = AVPlayerItem::playerItemWithAsset(crop->ass);
    item->setVideoComposition(crop->videoComposition);
    item->setAudioMix(crop->audioMix);
    PreviewPlayer preview(item);
    // The clock never waits for a late frame (it is dropped), so the frames shown over the
    // item's length are the rate a viewer sees.
    const AVPlayer::Statistics stats = preview.playThrough(60);
    state.counters["fps"] =
        static_cast<double>(stats.framesShown) / CMTimeGetSeconds(item->duration());
    state.counters["shown"] = static_cast<double>(stats.framesShown);
    state.counters["dropped"] = static_cast<double>(stats.framesDropped);
  }
}
BENCHMARK(BM_PlayCrop720pItem)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Seeks in the same crop item: its frames are drawn by the effects compositor into frames of
// the render size, so each seek's run also needs output frames.
void BM_SeekShowsCrop720pFrame(benchmark::State& state) {
  VideoItemPtr crop = crop720pItem(state);
  if (!crop) return;
  auto item = AVPlayerItem::playerItemWithAsset(crop->ass);
  item->setVideoComposition(crop->videoComposition);
  item->setAudioMix(crop->audioMix);
  PreviewPlayer preview(item);
  measureSeeks(state, preview, 9.5);
}
BENCHMARK(BM_SeekShowsCrop720pFrame)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
