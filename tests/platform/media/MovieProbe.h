#pragma once
// Looking at written movies from outside: ffprobe's facts as JSON, the order of the top-level
// boxes, frames and sound decoded back by the ffmpeg command. Tests check exported files with
// the same tools a user would, so a fault in our reading code cannot hide one in the writing.

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace movie_probe {

// Single-quoted for the shell (the tests' own scratch paths only).
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Standard output of a command; empty when it failed.
inline std::string run(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  const bool succeeded = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok) *ok = succeeded;
  if (!succeeded) out.clear();
  return out;
}

inline bool toolsPresent() {
  bool ok = false;
  run("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1", &ok);
  return ok;
}

// ffprobe's streams and format, frames counted by decoding.
inline nlohmann::json probe(const std::string& path) {
  const std::string out =
      run("ffprobe -v error -count_frames -show_streams -show_format -of json " + quoted(path) +
          " 2>/dev/null");
  if (out.empty()) return nlohmann::json();
  return nlohmann::json::parse(out, nullptr, false);
}

inline const nlohmann::json* stream(const nlohmann::json& facts, const std::string& type) {
  if (!facts.contains("streams")) return nullptr;
  for (const auto& s : facts["streams"]) {
    if (s.value("codec_type", "") == type) return &s;
  }
  return nullptr;
}

inline double number(const nlohmann::json& s, const char* key) {
  if (!s.contains(key)) return NAN;
  return s[key].is_string() ? std::atof(s[key].get<std::string>().c_str()) : s[key].get<double>();
}

// The top-level box names in file order.
inline std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream file(path, std::ios::binary);
  std::uint64_t offset = 0;
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
  while (offset + 8 <= size) {
    unsigned char header[16];
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(header), 8)) break;
    std::uint64_t boxSize =
        (std::uint64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    names.emplace_back(reinterpret_cast<char*>(header + 4), 4);
    if (boxSize == 1) {
      if (!file.read(reinterpret_cast<char*>(header + 8), 8)) break;
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | header[i];
    } else if (boxSize == 0) {
      break;
    }
    if (boxSize < 8) break;
    offset += boxSize;
  }
  return names;
}

inline bool moovBeforeMdat(const std::string& path) {
  const auto boxes = topLevelBoxes(path);
  for (const auto& name : boxes) {
    if (name == "moov") return true;
    if (name == "mdat") return false;
  }
  return false;
}

// Every decoded frame, stored orientation (no turning by the display matrix), RGBA; or, with
// `yuv`, the decoder's own yuv420p planes (Y, then U, then V), free of the command's colour
// conversion, for comparing pixel values.
inline std::vector<std::vector<std::uint8_t>> decodeFrames(const std::string& path, int width,
                                                           int height, bool yuv = false) {
  const std::string raw = run("ffmpeg -v error -noautorotate -i " + quoted(path) +
                              " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " +
                              (yuv ? "yuv420p" : "rgba") + " - 2>/dev/null");
  std::vector<std::vector<std::uint8_t>> frames;
  const std::size_t frameBytes = yuv ? static_cast<std::size_t>(width) * height * 3 / 2
                                     : static_cast<std::size_t>(width) * height * 4;
  for (std::size_t at = 0; frameBytes && at + frameBytes <= raw.size(); at += frameBytes) {
    frames.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                        raw.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
  }
  return frames;
}

// The first sound track (or track `track`) as mono 16-bit at its own rate.
inline std::vector<std::int16_t> decodeSound(const std::string& path, int track = 0) {
  const std::string raw =
      run("ffmpeg -v error -i " + quoted(path) + " -map 0:a:" + std::to_string(track) +
          " -ac 1 -f s16le - 2>/dev/null");
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// A tone's frequency from its rising zero crossings between the first and last, over the
// middle of the sound (the ends carry the encoder's ramps).
inline double toneFrequency(const std::vector<std::int16_t>& samples, int sampleRate) {
  const std::size_t begin = samples.size() / 10, end = samples.size() - samples.size() / 10;
  long first = -1, last = -1, crossings = 0;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(sampleRate) / static_cast<double>(last - first);
}

// The pitch of a tone heard live. A loaded machine can starve the sound server, which then
// plays silence between stretches of the tone; counting crossings over the whole recording
// would read those gaps as a lower pitch. Periods between upward crossings that stay near
// their median are the tone's own, whatever gaps lie between them.
inline double livePitch(const std::vector<std::int16_t>& samples, int sampleRate) {
  std::vector<long> periods;
  long previous = -1;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (previous >= 0) periods.push_back(static_cast<long>(i) - previous);
      previous = static_cast<long>(i);
    }
  }
  if (periods.size() < 10) return 0;
  std::vector<long> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  double sum = 0;
  long count = 0;
  for (long p : periods) {
    if (std::abs(static_cast<double>(p) - median) <= 0.2 * median) {
      sum += static_cast<double>(p);
      ++count;
    }
  }
  return count > 0 ? static_cast<double>(sampleRate) * static_cast<double>(count) / sum : 0;
}

}  // namespace movie_probe
