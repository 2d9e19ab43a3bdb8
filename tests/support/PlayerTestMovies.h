#pragma once
// Movies for the player tests, written in code with the platform's movie writer: flat frames
// whose brightness steps with the frame index (so a shown frame tells its index) and, per
// sound track, a steady tone of its own frequency (so the mix of each track can be measured
// apart with a Goertzel filter). Written once per name into a scratch folder.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/CVPixelBuffer.h"
#include "platform/media/MovieWriter.h"

namespace player_movies {

struct Spec {
  int frames = 60;  // 0: no video
  int framesPerSecond = 30;
  int width = 160;
  int height = 120;
  double audioSeconds = 0;         // 0: no sound
  std::vector<double> tones{440};  // one track each
  int sampleRate = 44100;
};

// The luma of frame `index`: eight steps that a decoder keeps apart.
inline int lumaOfFrame(int index) { return 40 + (index % 8) * 24; }
// The index modulo 8 a luma shows, -1 when it is none of the steps.
inline int frameOfLuma(int luma) {
  const int step = static_cast<int>(std::lround((luma - 40) / 24.0));
  return step >= 0 && step < 8 && std::abs(luma - lumaOfFrame(step)) < 8 ? step : -1;
}

inline std::string scratch() {
  static const std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/player-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// The movie's path, or empty with the reason in `why`.
inline std::string movie(const std::string& name, const Spec& spec, std::string* why = nullptr) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> hold(lock);
  if (auto found = made.find(name); found != made.end()) return found->second;
  const std::string path = scratch() + "/" + name;
  MovieWriterSettings settings;
  settings.hasVideo = spec.frames > 0;
  settings.width = spec.width;
  settings.height = spec.height;
  settings.frameDuration = CMTimeMake(1, spec.framesPerSecond);
  settings.hasAudio = spec.audioSeconds > 0 && !spec.tones.empty();
  settings.audioTracks = static_cast<int>(spec.tones.size());
  settings.sampleRate = spec.sampleRate;
  settings.channels = 2;
  std::string error;
  auto writer = MovieWriter::create(path, settings, error);
  if (!writer) {
    if (why) *why = error;
    return {};
  }
  for (int i = 0; i < spec.frames; ++i) {
    auto frame = CVPixelBuffer::create(spec.width, spec.height,
                                       kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    for (int y = 0; y < spec.height; ++y) {
      std::uint8_t* row = frame->baseAddressOfPlane(0) + y * frame->bytesPerRowOfPlane(0);
      for (int x = 0; x < spec.width; ++x) row[x] = static_cast<std::uint8_t>(lumaOfFrame(i));
    }
    for (int y = 0; y < spec.height / 2; ++y) {
      std::uint8_t* row = frame->baseAddressOfPlane(1) + y * frame->bytesPerRowOfPlane(1);
      for (int x = 0; x < spec.width; ++x) row[x] = 128;
    }
    writer->appendVideoFrame(frame, CMTimeMake(i, spec.framesPerSecond));
  }
  if (settings.hasAudio) {
    const std::int64_t total = static_cast<std::int64_t>(spec.audioSeconds * spec.sampleRate);
    constexpr std::int64_t kChunk = 4096;
    for (std::size_t track = 0; track < spec.tones.size(); ++track) {
      for (std::int64_t at = 0; at < total; at += kChunk) {
        const std::int64_t count = std::min(kChunk, total - at);
        std::vector<std::int16_t> samples(static_cast<std::size_t>(count) * 2);
        for (std::int64_t i = 0; i < count; ++i) {
          const double t = static_cast<double>(at + i) / spec.sampleRate;
          const auto value = static_cast<std::int16_t>(
              std::lround(8000 * std::sin(2 * M_PI * spec.tones[track] * t)));
          samples[static_cast<std::size_t>(2 * i)] = value;
          samples[static_cast<std::size_t>(2 * i + 1)] = value;
        }
        writer->appendAudioSamples(samples.data(), static_cast<std::size_t>(count),
                                   CMTimeMake(at, spec.sampleRate), static_cast<int>(track));
      }
    }
  }
  if (spec.frames > 0)
    writer->endSessionAtSourceTime(CMTimeMake(spec.frames, spec.framesPerSecond));
  if (!writer->finish(error)) {
    if (why) *why = error;
    return {};
  }
  made[name] = path;
  return path;
}

// The amplitude of the `frequency` component of the first channel of interleaved samples,
// in sample units (a tone of amplitude A reads A).
inline double toneAmplitude(const std::vector<std::int16_t>& samples, int channels, int sampleRate,
                            double frequency, std::size_t firstFrame, std::size_t frameCount) {
  const double w = 2 * M_PI * frequency / sampleRate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  std::size_t n = 0;
  for (std::size_t i = firstFrame; i < firstFrame + frameCount; ++i) {
    const std::size_t at = i * static_cast<std::size_t>(channels);
    if (at >= samples.size()) break;
    const double s0 = samples[at] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    ++n;
  }
  if (n == 0) return 0;
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(n);
}

}  // namespace player_movies
