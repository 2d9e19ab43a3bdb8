#pragma once
// Small movies for the layering and trim tests, written once per test program into a scratch
// folder through the platform's movie writer: frames of one colour (or a colour that moves
// with time) and an optional tone, so that a test can tell from a decoded pixel or a sound's
// frequency which source a composed frame or track came from.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/MovieWriter.h"

namespace layering_movies {

struct Spec {
  int width = 160;
  int height = 96;
  double seconds = 2;
  int fps = 24;
  std::uint8_t r = 200, g = 40, b = 40;  // the frame colour
  double toneHz = 0;                     // 0: no sound
  CGAffineTransform transform = CGAffineTransformIdentity;
};

inline std::string scratchFolder() {
  static const std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/layering-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

inline bool writeMovie(const std::string& path, const Spec& spec, std::string& why) {
  MovieWriterSettings settings;
  settings.width = spec.width;
  settings.height = spec.height;
  settings.frameDuration = CMTimeMake(1, spec.fps);
  settings.preferredTransform = spec.transform;
  settings.hasAudio = spec.toneHz > 0;
  settings.channels = 1;
  auto writer = MovieWriter::create(path, settings, why);
  if (!writer) return false;
  auto frame = CVPixelBuffer::create(spec.width, spec.height, kCVPixelFormatType_32BGRA, &why);
  if (!frame) return false;
  for (int y = 0; y < spec.height; ++y) {
    std::uint8_t* row = frame->baseAddressOfPlane(0) + y * frame->bytesPerRowOfPlane(0);
    for (int x = 0; x < spec.width; ++x) {
      row[4 * x] = spec.b;
      row[4 * x + 1] = spec.g;
      row[4 * x + 2] = spec.r;
      row[4 * x + 3] = 255;
    }
  }
  const auto frames = static_cast<int>(std::lround(spec.seconds * spec.fps));
  const int rate = settings.sampleRate;
  std::int64_t written = 0;
  for (int n = 0; n < frames; ++n) {
    if (settings.hasAudio) {
      const std::int64_t until = static_cast<std::int64_t>(n + 1) * rate / spec.fps;
      std::vector<std::int16_t> samples(static_cast<std::size_t>(until - written));
      for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(written + static_cast<std::int64_t>(i)) / rate;
        samples[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * spec.toneHz * t));
      }
      if (!writer->appendAudioSamples(samples.data(), samples.size(), CMTimeMake(written, rate)))
        break;
      written = until;
    }
    if (!writer->appendVideoFrame(frame, CMTimeMake(n, spec.fps))) break;
  }
  writer->endSessionAtSourceTime(CMTimeMake(frames, spec.fps));
  return writer->finish(why);
}

// The movie of `spec` under `name` in the scratch folder, written on first use.
inline std::string movie(const std::string& name, const Spec& spec) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> hold(lock);
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const std::string path = scratchFolder() + "/" + name;
  std::string why;
  EXPECT_TRUE(writeMovie(path, spec, why)) << name << ": " << why;
  made[name] = path;
  return path;
}

}  // namespace layering_movies
