#pragma once
// Private to the photo library: what a video file holds (length, frame rate, upright size),
// read through the movie reader and kept per file, so a folder of clips is probed once per
// change of a file, not once per scan or per library.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/PHAsset.h"

namespace photo_library_detail {

// Above this many frames a second a clip is slow motion (the picker slows it down to 30).
inline constexpr float kSlowMotionFrameRate = 50;

struct VideoFacts {
  bool readable = false;
  double duration = 0;          // seconds
  float frameRate = 0;          // average, of the first video track; 0 for sound only
  std::int64_t pixelWidth = 0;  // upright: the preferred transform applied
  std::int64_t pixelHeight = 0;
  std::string error;  // why an unreadable file is so
};

// Whether a file name has a video extension the library lists (.mp4 .mov .m4v .mkv .webm).
bool hasVideoExtension(const std::string& name);

// The facts of a file known for this path, modification stamp and size; nothing when the file
// was never probed as it is now.
std::optional<VideoFacts> cachedVideoFacts(const std::string& path, std::int64_t stamp,
                                           std::int64_t size);
// Reads the file's facts (tens of milliseconds: background threads only) and keeps them.
VideoFacts probeVideoFile(const std::string& path, std::int64_t stamp, std::int64_t size);
// Fills a video asset's fields from its facts and marks it probed.
void applyVideoFacts(PHAsset::Fields& fields, const VideoFacts& facts);
// Probes the assets on a few threads of their own (the caller is a background task) and hands
// the probed assets to `deliver` in batches, at most every `batchSeconds` and once at the end,
// so one slow or hostile file holds back only itself.
void probeVideoAssets(const std::vector<PHAssetPtr>& assets, double batchSeconds,
                      const std::function<void(std::vector<PHAssetPtr>)>& deliver);
// Tests: forget every probed file.
void clearVideoFactsCache();

}  // namespace photo_library_detail
