/*
 * Gives the camera tests devices and movies that do not depend on the machine. The fakes are put
 * in place of the process-wide device providers, so useFakeDevices() has to run before the code
 * that looks for a camera, and restoreDevices() has to follow at the end or the fakes leak into
 * later tests. writeMovie() makes input files through the project's own movie writer, and
 * NotedDelegate counts callbacks for a test to compare.
 */
#pragma once
// The camera tests' seams: the test-pattern cameras (a back and a front one), a fake
// microphone, movies written in code and a manager delegate that notes what it hears.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/CaptureManager.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/FakeCameraDevice.h"
#include "platform/media/Microphone.h"
#include "platform/media/MovieWriter.h"

namespace camera_test {

// May be called again within a test to replace the devices, as long as the manager or screen under
// test is created afterwards. With `delivers` false the camera exists but sends no frames.
inline void useFakeDevices(int cameras = 2,
                           FakeMicrophoneKind microphone = FakeMicrophoneKind::Tone,
                           bool cameraDenied = false, bool delivers = true) {
  FakeCameraOptions options;
  options.count = cameras;
  // A denied camera still counts as present even with a count of 0, so that refusal can be told
  // from having no camera.
  options.present = cameras > 0 || cameraDenied;
  options.denied = cameraDenied;
  options.delivers = delivers;
  options.width = 320;
  options.height = 240;
  setCameraDeviceProvider(std::make_shared<FakeCameraDeviceProvider>(options));
  // The tone has a frequency of 1000, which the test of the recording script finds again in the
  // saved movie.
  setMicrophoneProvider(makeFakeMicrophoneProvider(microphone, 1000));
}

inline void restoreDevices() {
  setCameraDeviceProvider(nullptr);
  setMicrophoneProvider(nullptr);
}

// A movie of grey frames and, when asked, a tone; no picture at all with `video` false.
inline std::string writeMovie(const std::string& path, double seconds, bool video, bool audio,
                              int width = 320, int height = 240) {
  // Returns an empty string on success and otherwise the writer's reason, so callers compare the
  // result with "" and see the reason when that fails.
  MovieWriterSettings settings;
  settings.fileType = AVFileTypeQuickTimeMovie;
  settings.hasVideo = video;
  settings.width = width;
  settings.height = height;
  settings.hasAudio = audio;
  settings.channels = 1;
  std::string why;
  auto writer = MovieWriter::create(path, settings, why);
  if (!writer) return why;
  const int frames = static_cast<int>(std::lround(seconds * 30));
  if (video) {
    auto frame = CVPixelBuffer::create(width, height, kCVPixelFormatType_32BGRA);
    // Fills every byte with 128, row padding included, since a row may be longer than width * 4.
    std::fill(frame->baseAddressOfPlane(0),
              frame->baseAddressOfPlane(0) + frame->bytesPerRowOfPlane(0) * height, 128);
    // The same buffer serves for every frame, only the time changes. Half a second gives 15
    // frames, at 0/30 to 14/30.
    for (int i = 0; i < frames; ++i) writer->appendVideoFrame(frame, CMTimeMake(i, 30));
  }
  if (audio) {
    const auto count = static_cast<std::size_t>(seconds * 44100);
    std::vector<std::int16_t> samples(count);
    // A step of 0.1 radians per sample at 44100 samples a second is a tone of about 702 Hz.
    for (std::size_t i = 0; i < count; ++i)
      samples[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.1));
    writer->appendAudioSamples(samples.data(), count, kCMTimeZero);
  }
  // Gives the last frame its full length: 15 frames end at 15/30, not at 14/30 where the last one
  // starts.
  if (video) writer->endSessionAtSourceTime(CMTimeMake(frames, 30));
  return writer->finish(why) ? std::string() : why;
}

// Only counts and stores, so a test can also check that a callback came once and not twice.
struct NotedDelegate : CaptureManagerDelegate {
  int began = 0, finished = 0, configurationChanges = 0, progressRemoved = 0;
  std::vector<CaptureError> errors;
  std::vector<bool> onMainThread;
  void captureManagerRecordingBegan(CaptureManager&) override { ++began; }
  void captureManagerRecordingFinished(CaptureManager&) override { ++finished; }
  void captureManagerDeviceConfigurationChanged(CaptureManager&) override {
    ++configurationChanges;
    // Noted when the call arrives, because the thread can no longer be found out later.
    onMainThread.push_back(RunLoop::main().isMainThread());
  }
  void captureManagerDidFailWithError(CaptureManager&, const CaptureError& error) override {
    errors.push_back(error);
  }
  void removeProgress() override { ++progressRemoved; }
};

}  // namespace camera_test
