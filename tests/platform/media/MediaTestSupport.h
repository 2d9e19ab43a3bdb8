#pragma once
// Fixture movies for the media tests, written once per test program into a scratch folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "tests/platform/media/MovieFixtures.h"

namespace media_test {

inline std::string scratchFolder() {
  static const std::string folder = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/movies-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const char* made = mkdtemp(name.data());
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// The movie of `spec` under `name` in the scratch folder, written on first use.
inline std::string movie(const std::string& name, const movie_fixtures::MovieSpec& spec) {
  static std::mutex lock;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> hold(lock);
  auto found = made.find(name);
  if (found != made.end()) return found->second;
  const std::string path = scratchFolder() + "/" + name;
  std::string why;
  EXPECT_TRUE(movie_fixtures::writeMovie(path, spec, &why)) << name << ": " << why;
  made[name] = path;
  return path;
}

// 2 s of 320x240 at 30 fps (key frame each second) with a 2 s stereo 44.1 kHz tone.
inline std::string landscapeMovie() {
  movie_fixtures::MovieSpec spec;
  spec.frames = 60;
  spec.audioSeconds = 2;
  return movie("landscape.mp4", spec);
}

}  // namespace media_test
