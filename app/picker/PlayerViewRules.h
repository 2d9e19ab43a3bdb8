#pragma once
// What the two player views (the picker's video preview and the overlay editor's player view)
// decide without a view in sight: the time label's text, the content string they accept, the
// volume of each audio track, and the preview's emulated speed change. Plain functions, tested
// through tables.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AVAudioMix.h"
#include "platform/media/AVPlayerItem.h"

// "%d:%02d" of the whole seconds: minutes, then seconds of the minute (75.9 s shows 1:15).
// Negative or non-finite times show 0:00.
std::string playerTimeLabel(double seconds);

// The file a content string names: a path as it stands, or the path of a "file://" URL.
// Nothing for an empty string and for any other scheme (a network address, "data:", ...): a
// player view shows only local files and stays empty otherwise.
std::optional<std::string> playerContentPath(const std::string& content);

// The volume of each of `audioTracks` tracks: all `base`, except that exactly one track gets
// `gain2` and exactly two get `gain1` and `gain2` in track order; three or more keep `base`.
std::vector<float> playerTrackGains(std::size_t audioTracks, float base, float gain1, float gain2);

// A mix giving the item's audio tracks (in the item's track order) these volumes from time
// zero; volumes past the list's end are `fallback`.
AVAudioMixPtr playerAudioMix(const AVPlayerItem& item, const std::vector<float>& volumes,
                             float fallback);
// The item's audio tracks.
std::size_t playerAudioTrackCount(const AVPlayerItem& item);

// One emulated speed change over the played item: the segment [start, end] (both ends inside)
// is stretched by `rate` in mode 0, everything outside it in any other mode; `rate2` stretches
// the whole on top. A stretch of 2 lasts twice as long, so its player rate is 1/2.
struct SpeedPart {
  float start = 0;
  float end = 0;
  float rate = 0;   // 0 or 1: no change
  float rate2 = 1;  // 0 (or less) counts as 1: no whole-item factor
  int mode = 0;
};

struct SpeedPreview {
  double label = 0;           // the time in the speed-changed result
  std::optional<float> rate;  // the player rate to play at; none when nothing changes
};

// At play head `t` (seconds of the played item).
SpeedPreview speedPreviewAt(const SpeedPart& part, float t);
