// The media layer's speed: thumbnails through the frame driver and sound read to 16-bit.
// The source movies are written once per run with the ffmpeg command-line tool (testsrc2
// pictures, libx264 veryfast; a sine tone in AAC) into a scratch folder; ffmpeg is a test
// tool here, never one the application runs.
//
//   build/bench/bench_media                       (all cores)
//   taskset -c 0,1 build/bench/bench_media        (2 cores)
//
// Figures to hold (see README): 10 thumbnails off key frames of a 60 s 1080p30 H.264 file with
// 1 s key frames under 600 ms on 8 cores and 1.5 s on 2, the first under 150 ms; with 250-frame
// key frame intervals under 2.5 s; with a +-1 s tolerance under 250 ms; a 10-minute stereo AAC
// read to 16-bit in under 1 s on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "platform/media/AVAssetReader.h"

namespace {

const std::string& scratch() {
  static const std::string folder = [] {
    const std::string path = std::filesystem::temp_directory_path().string() + "/bench_media";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// The movie at `name`, written by ffmpeg with `arguments` when it is not there yet.
std::string source(const std::string& name, const std::string& arguments) {
  const std::string path = scratch() + "/" + name;
  if (!std::filesystem::exists(path)) {
    const std::string command = "ffmpeg -v error -y " + arguments + " '" + path + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not write %s\n", name.c_str());
  }
  return path;
}

std::string movie1080(int keyFrameInterval) {
  return source(
      "1080p30_gop" + std::to_string(keyFrameInterval) + ".mp4",
      "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 -c:v libx264 -preset veryfast "
      "-pix_fmt yuv420p -g " +
          std::to_string(keyFrameInterval) + " -keyint_min " + std::to_string(keyFrameInterval) +
          " -sc_threshold 0");
}

std::string tenMinuteSound() {
  return source(
      "stereo_10min.m4a",
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 -ac 2 -c:a aac -b:a 128k");
}

// Ten thumbnails at start, start + step, ... seconds, as the thumbnail strip asks for them.
void thumbnails(benchmark::State& state, const std::string& file, double start, double step,
                double tolerance) {
  for (auto _ : state) {
    auto generator =
        AVAssetImageGenerator::assetImageGeneratorWithAsset(AVURLAsset::URLAssetWithURL(file));
    generator->maximumSize = CGSizeMake(176, 176);
    generator->requestedTimeToleranceBefore = CMTimeMakeWithSeconds(tolerance, 600);
    generator->requestedTimeToleranceAfter = CMTimeMakeWithSeconds(tolerance, 600);
    for (int i = 0; i < 10; ++i) {
      std::string why;
      auto image =
          generator->copyCGImageAtTime(CMTimeMakeWithSeconds(start + i * step, 600), nullptr, &why);
      if (!image) state.SkipWithError(why.c_str());
      benchmark::DoNotOptimize(image);
    }
  }
}

void BM_TenThumbnailsOffKeyFrames(benchmark::State& state) {
  thumbnails(state, movie1080(30), 5, 5, 0);
}
BENCHMARK(BM_TenThumbnailsOffKeyFrames)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_FirstThumbnail(benchmark::State& state) {
  const std::string file = movie1080(30);
  for (auto _ : state) {
    auto generator =
        AVAssetImageGenerator::assetImageGeneratorWithAsset(AVURLAsset::URLAssetWithURL(file));
    generator->maximumSize = CGSizeMake(176, 176);
    generator->requestedTimeToleranceBefore = kCMTimeZero;
    generator->requestedTimeToleranceAfter = kCMTimeZero;
    std::string why;
    auto image = generator->copyCGImageAtTime(CMTimeMake(30, 1), nullptr, &why);
    if (!image) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_FirstThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TenThumbnailsLongKeyFrameIntervals(benchmark::State& state) {
  // Times between the key frames of 250-frame intervals: each decodes from the key before it.
  thumbnails(state, movie1080(250), 2.5, 5.5, 0);
}
BENCHMARK(BM_TenThumbnailsLongKeyFrameIntervals)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TenThumbnailsWithinOneSecond(benchmark::State& state) {
  // Off the key frames by up to half a second, with +-1 s allowed: the key frames are taken.
  thumbnails(state, movie1080(30), 5.4, 5, 1);
}
BENCHMARK(BM_TenThumbnailsWithinOneSecond)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_ReadTenMinutesOfStereoAAC(benchmark::State& state) {
  const std::string file = tenMinuteSound();
  for (auto _ : state) {
    auto asset = AVURLAsset::URLAssetWithURL(file);
    std::string why;
    auto reader = AVAssetReader::assetReaderWithAsset(asset, &why);
    if (!reader) {
      state.SkipWithError(why.c_str());
      break;
    }
    auto output = AVAssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        asset->tracksWithMediaType(AVMediaTypeAudio).front(), {});
    reader->addOutput(output);
    reader->startReading();
    std::int64_t samples = 0;
    while (auto buffer = output->copyNextSampleBuffer()) samples += buffer->numSamples();
    if (reader->status() != AVAssetReaderStatusCompleted)
      state.SkipWithError(reader->error().c_str());
    state.counters["seconds_of_sound"] = static_cast<double>(samples) / 44100;
  }
}
BENCHMARK(BM_ReadTenMinutesOfStereoAAC)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
