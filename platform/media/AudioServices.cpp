/*
 * Registers sound files in one process-wide table and plays them through libcanberra or an
 * installed sink. Creating an ID checks the file and appends its path; playing looks the path up
 * and hands it to the sink if there is one, else to a canberra context made on the first such
 * play. Paths are not removed, so an ID keeps its file for the life of the process.
 */
#include "platform/media/AudioServices.h"

#include <canberra.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

struct SoundRegistry {
  std::mutex lock;                 // guards everything below
  std::vector<std::string> paths;  // id - 1 -> file
  SystemSoundSink sink;
  ca_context* context = nullptr;
  // Set after one failed creation, so later plays return quietly instead of trying and printing
  // again.
  bool contextFailed = false;
};

SoundRegistry& registry() {
  static SoundRegistry shared;
  return shared;
}

}  // namespace

OSStatus AudioServicesCreateSystemSoundID(const std::string& path, SystemSoundID* outSoundID) {
  if (outSoundID) *outSoundID = 0;
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    std::fprintf(stderr, "No sound file at %s\n", path.c_str());
    return kAudioServicesBadFileError;
  }
  SoundRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.paths.push_back(path);
  // The ID is the count after the append: the first sound gets 1, and a path registered twice gets
  // two IDs.
  if (outSoundID) *outSoundID = static_cast<SystemSoundID>(r.paths.size());
  return kAudioServicesNoError;
}

int AudioServicesRegisteredSoundCount() {
  SoundRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  return static_cast<int>(r.paths.size());
}

void AudioServicesSetSink(SystemSoundSink sink) {
  SoundRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.sink = std::move(sink);
}

void AudioServicesPlaySystemSound(SystemSoundID soundID) {
  SoundRegistry& r = registry();
  std::string path;
  SystemSoundSink sink;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (soundID == 0 || soundID > r.paths.size()) return;
    path = r.paths[soundID - 1];
    sink = r.sink;
  }
  // Called on a copy with the lock released, so the sink may itself call these functions.
  if (sink) {
    sink(path);
    return;
  }
  std::lock_guard<std::mutex> guard(r.lock);
  if (!r.context && !r.contextFailed) {
    if (ca_context_create(&r.context) != CA_SUCCESS) {
      r.context = nullptr;
      r.contextFailed = true;
      std::fprintf(stderr, "No sound output: the shake sound stays silent\n");
    }
  }
  if (!r.context) return;
  int result =
      ca_context_play(r.context, static_cast<std::uint32_t>(soundID), CA_PROP_MEDIA_FILENAME,
                      path.c_str(), CA_PROP_EVENT_DESCRIPTION, "shake", nullptr);
  if (result != CA_SUCCESS) {
    std::fprintf(stderr, "Cannot play %s: %s\n", path.c_str(), ca_strerror(result));
  }
}
