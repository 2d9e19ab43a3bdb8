/*
 * Works out what a player view shows and plays: label text, accepted file path, track volumes and
 * the emulated speed change. Nothing is kept between calls. The mix and the track count both go
 * through audioTracksOf, so a gain list sized by the count lines up index by index with the tracks
 * the mix visits.
 */
#include "app/picker/PlayerViewRules.h"

#include <cmath>
#include <cstdio>

// Minutes are not wrapped at an hour: 3725 seconds gives "62:05".
std::string playerTimeLabel(double seconds) {
  const long long whole =
      std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::optional<std::string> playerContentPath(const std::string& content) {
  if (content.empty()) return std::nullopt;
  const std::string fileScheme = "file://";
  if (content.compare(0, fileScheme.size(), fileScheme) == 0) {
    const std::string path = content.substr(fileScheme.size());
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
  }
  // A scheme is letters, digits, '+', '-' or '.' before a colon, starting with a letter; a
  // path like "./a:b" or "/x:y" has none.
  const std::size_t colon = content.find(':');
  if (colon != std::string::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(content[0]))) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(content[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') scheme = false;
    }
    if (scheme) return std::nullopt;
  }
  return content;
}

std::vector<float> playerTrackGains(std::size_t audioTracks, float base, float gain1, float gain2) {
  std::vector<float> gains(audioTracks, base);
  if (audioTracks == 1) {
    gains[0] = gain2;
  } else if (audioTracks == 2) {
    gains[0] = gain1;
    gains[1] = gain2;
  }
  return gains;
}

namespace {

std::vector<AVAssetTrackPtr> audioTracksOf(const AVPlayerItem& item) {
  std::vector<AVAssetTrackPtr> audio;
  for (const auto& track : item.tracks()) {
    // A player track may have no asset track behind it, so that is tested before its media type is
    // read.
    if (track->assetTrack() && track->assetTrack()->hasMediaType(AVMediaTypeAudio))
      audio.push_back(track->assetTrack());
  }
  return audio;
}

}  // namespace

std::size_t playerAudioTrackCount(const AVPlayerItem& item) { return audioTracksOf(item).size(); }

AVAudioMixPtr playerAudioMix(const AVPlayerItem& item, const std::vector<float>& volumes,
                             float fallback) {
  auto mix = AVMutableAudioMix::audioMix();
  const auto audio = audioTracksOf(item);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    auto parameters = AVMutableAudioMixInputParameters::audioMixInputParametersWithTrack(*audio[i]);
    parameters->setVolume(i < volumes.size() ? volumes[i] : fallback, kCMTimeZero);
    mix->inputParameters.push_back(parameters);
  }
  return mix;
}

SpeedPreview speedPreviewAt(const SpeedPart& part, float t) {
  SpeedPreview out;
  // A whole-item factor of 0 would stop the player and pin the label at 0:00; it means none.
  const double r1 = part.rate, r2 = part.rate2 > 0 ? part.rate2 : 1;
  // Leaving here also keeps 1 / r1 from dividing by zero. The whole-item factor plays no part in
  // this case: the label is t itself.
  if (r1 == 0 || r1 == 1) {
    out.label = t;
    return out;
  }
  const double sr = 1 / r1;
  const double sr2 = 1 / r2;
  const double s = part.start, e = part.end;
  // Each branch adds the stretched lengths of the finished stretches to the current one, so the
  // label does not jump at either end. With start 2, end 4, rate 2 and rate2 1, t = 3 gives label
  // 2 + 1 x 2 = 4 at rate 0.5, and t = 5 gives 2 + 4 + 1 = 7 at rate 1.
  if (part.mode == 0) {
    if (t < s) {
      out.label = r2 * t;
      out.rate = static_cast<float>(sr2);
    } else if (t <= e) {
      out.label = s * r2 + (t - s) * r2 * r1;
      out.rate = static_cast<float>(sr * sr2);
    } else {
      out.label = s * r2 + (e - s) * r1 * r2 + (t - e) * r2;
      out.rate = static_cast<float>(sr2);
    }
  } else {
    // The same numbers with the outside stretched: t = 3 gives 4 + 1 = 5 at rate 1, and t = 5
    // gives 4 + 2 + 2 = 8 at rate 0.5.
    if (t < s) {
      out.label = r1 * r2 * t;
      out.rate = static_cast<float>(sr * sr2);
    } else if (t <= e) {
      out.label = s * r1 * r2 + (t - s) * r2;
      out.rate = static_cast<float>(sr2);
    } else {
      out.label = s * r1 * r2 + (e - s) * r2 + (t - e) * r1 * r2;
      out.rate = static_cast<float>(sr * sr2);
    }
  }
  return out;
}
