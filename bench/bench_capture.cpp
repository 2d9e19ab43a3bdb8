// The recorder's costs on the wall clock: a 10 s recording from a fake 1280 x 720 camera at
// 30 fps with the test tone (frames kept of those the camera gave, how long the movie takes to
// be finished after stop, where the sound starts against the first frame), and the merge of
// three 5 s 1920 x 1080 pieces into a square film (as a multiple of real time), and how long a
// camera frame takes to reach the screen (from the moment it was read to the preview painted
// as the window paints it). Run on two cores with `taskset -c 0,1 build/bench/bench_capture`,
// and note the machine's load.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/camera/CaptureManager.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVCaptureMovieFileOutput.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/media/AVCaptureVideoPreviewLayer.h"
#include "platform/media/FakeCameraDevice.h"
#include "platform/media/Microphone.h"
#include "platform/media/MovieWriter.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"

namespace {

struct BenchFinish : AVCaptureFileOutputRecordingDelegate {
  bool finished = false;
  std::string error;
  void captureOutputDidFinishRecording(AVCaptureMovieFileOutput&, const std::string&,
                                       const std::string& why) override {
    finished = true;
    error = why;
  }
};

// The first sound packet's time against the first picture's, from ffprobe.
double soundLeadSeconds(const std::string& path) {
  auto first = [&](const char* stream) {
    const std::string command = "ffprobe -v error -select_streams " + std::string(stream) +
                                " -show_entries packet=pts_time -of csv=p=0 -read_intervals "
                                "%+#1 '" +
                                path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return static_cast<double>(NAN);
    char line[64] = {0};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return got ? std::atof(line) : NAN;
  };
  return first("a:0") - first("v:0");
}

void BM_Record10sFake720p(benchmark::State& state) {
  RunLoop::main().claimCurrentThread();
  FakeCameraOptions options;
  options.width = 1280;
  options.height = 720;
  setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>(options));
  setMicrophoneProvider(makeFakeMicrophoneProvider(FakeMicrophoneKind::Tone, 440));
  const std::string path = temporaryDirectory() + "bench-recording.mov";
  double framesKept = 0, finishSeconds = 0, soundLead = 0, dropped = 0;
  for (auto _ : state) {
    auto session = AVCaptureSession::make();
    for (const auto& device : AVCaptureDevice::devices())
      session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(device, nullptr));
    auto output = std::make_shared<AVCaptureMovieFileOutput>();
    session->addOutput(output);
    session->startRunning();
    runMainLoopUntil([&] { return session->hasLiveCamera(); }, 5);
    runMainLoopUntil([] { return false; }, 0.3);
    auto note = std::make_shared<BenchFinish>();
    output->startRecordingToOutputFileURL(path, note);
    runMainLoopUntil([] { return false; }, 10.0);
    const double stoppedAt = RunLoop::main().now();
    output->stopRecording();
    runMainLoopUntil([&] { return note->finished; }, 60);
    dropped = static_cast<double>(session->framesDroppedByCapture());
    const auto counts = output->lastRecordingCounts();
    framesKept = static_cast<double>(counts.framesWritten);
    finishSeconds = counts.finishedAtClock - stoppedAt;
    soundLead = soundLeadSeconds(path);
    if (!note->error.empty()) state.SkipWithError(note->error.c_str());
    session->stopRunning();
  }
  state.counters["frames_kept_of_300"] = framesKept;
  state.counters["dropped_by_capture"] = dropped;
  state.counters["finish_after_stop_s"] = finishSeconds;
  state.counters["sound_start_after_picture_s"] = soundLead;
  std::filesystem::remove(path);
  setCameraDeviceProvider(nullptr);
  setMicrophoneProvider(nullptr);
}
BENCHMARK(BM_Record10sFake720p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string writePiece(const std::string& path, int index) {
  MovieWriterSettings settings;
  settings.fileType = AVFileTypeQuickTimeMovie;
  settings.width = 1920;
  settings.height = 1080;
  settings.hasAudio = true;
  settings.quality = MovieVideoQuality::Medium;
  std::string why;
  auto writer = MovieWriter::create(path, settings, why);
  if (!writer) return why;
  auto frame = CVPixelBuffer::create(1920, 1080, kCVPixelFormatType_32BGRA);
  std::vector<std::int16_t> sound(44100 * 2 / 30);
  for (int i = 0; i < 150; ++i) {
    std::uint8_t* pixels = frame->baseAddressOfPlane(0);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) {
        std::uint8_t* p = pixels + frame->bytesPerRowOfPlane(0) * y + x * 4;
        p[0] = static_cast<std::uint8_t>(x + i * 4 + index * 50);
        p[1] = static_cast<std::uint8_t>(y + i * 2);
        p[2] = static_cast<std::uint8_t>((x ^ y) + i);
        p[3] = 255;
      }
    writer->appendVideoFrame(frame, CMTimeMake(i, 30));
    writer->appendAudioSamples(sound.data(), sound.size() / 2, CMTimeMake(i * 1470, 44100));
  }
  writer->endSessionAtSourceTime(CMTimeMake(150, 30));
  return writer->finish(why) ? std::string() : why;
}

void BM_MergeThree5s1080pSquare(benchmark::State& state) {
  RunLoop::main().claimCurrentThread();
  const std::string folder = temporaryDirectory();
  double realTimeFactor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto manager = CaptureManager::make();
    for (int i = 0; i < 3; ++i) {
      const std::string piece = folder + "bench-piece" + std::to_string(i) + ".mov";
      const std::string why = writePiece(piece, i);
      if (!why.empty()) state.SkipWithError(why.c_str());
      manager->assets.push_back(AVURLAsset::URLAssetWithURL(piece));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    manager->saveVideoWithCompletionBlock(kFramingSquare,
                                          [&](bool ok, const std::string&) { done = ok; });
    runMainLoopUntil([&] { return done; }, 300);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) state.SkipWithError("the merge did not complete");
    realTimeFactor = 15.0 / seconds;
  }
  state.counters["times_real_time"] = realTimeFactor;
  std::filesystem::remove(CaptureManager::mergeFileURL());
}
BENCHMARK(BM_MergeThree5s1080pSquare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The recording screen's preview: frames of the fake 1280 x 720 camera shown aspect-fitted in a
// phone-sized window at scale 2, each painted as the window paints a changed region. The time
// from a frame's read (its clock stamp) to the end of that paint; the window's own refresh
// adds up to one display interval on top.
void BM_CameraFrameToScreen720p(benchmark::State& state) {
  RunLoop::main().claimCurrentThread();
  FakeCameraOptions options;
  options.width = 1280;
  options.height = 720;
  setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>(options));
  setMicrophoneProvider(makeFakeMicrophoneProvider(FakeMicrophoneKind::Tone, 440));
  std::vector<double> latencies;
  for (auto _ : state) {
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    auto preview = std::make_shared<UIImageView>(CGRectMake(0, 0, 375, 667));
    preview->setContentMode(UIViewContentModeScaleAspectFit);
    window->addSubview(preview);
    ViewRenderer renderer(2);
    renderer.renderDirty(*window);
    auto session = AVCaptureSession::make();
    for (const auto& device : AVCaptureDevice::devices()) {
      if (device->position() != AVCaptureDevicePositionFront)
        session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(device, nullptr));
    }
    auto layer = AVCaptureVideoPreviewLayer::layerWithSession(session);
    layer->setFrameHandler([&](const UIImagePtr& image, double clockSeconds) {
      preview->setImage(image);
      renderer.renderDirty(*window);
      latencies.push_back(RunLoop::main().now() - clockSeconds);
    });
    session->startRunning();
    runMainLoopUntil([&] { return session->hasLiveCamera(); }, 5);
    runMainLoopUntil([] { return false; }, 0.5);
    latencies.clear();
    runMainLoopUntil([] { return false; }, 5.0);
    session->stopRunning();
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double share) {
    if (latencies.empty()) return static_cast<double>(NAN);
    const auto index = static_cast<std::size_t>(share * static_cast<double>(latencies.size() - 1));
    return 1000 * latencies[index];
  };
  state.counters["frames_shown"] = static_cast<double>(latencies.size());
  state.counters["median_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
  state.counters["max_ms"] = at(1.0);
  setCameraDeviceProvider(nullptr);
  setMicrophoneProvider(nullptr);
}
BENCHMARK(BM_CameraFrameToScreen720p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
