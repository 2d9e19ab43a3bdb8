/*
 * Turns picker inputs into plain values: what to list, which authorization step comes next, where
 * the grid's parts sit, and what texts and playback rate to use. The functions share no state and
 * can run in any order, except that a rate from previewFrameRate is meant to go into
 * previewPlaybackRate. Unusable numbers end in a fallback instead of an error.
 */
#include "app/picker/PickerRules.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace picker_rules {

TypeSettings settingsForType(std::int32_t type) {
  switch (type) {
    case 1:
      return {{PHAssetMediaTypeImage}, StartAlbum::cameraRoll};
    case 0:
      return {{PHAssetMediaTypeVideo}, StartAlbum::videos};
    case 2:
      return {{PHAssetMediaTypeAudio, PHAssetMediaTypeVideo, PHAssetMediaTypeImage},
              StartAlbum::cameraRoll};
    default:
      return {{PHAssetMediaTypeAudio, PHAssetMediaTypeVideo, PHAssetMediaTypeImage},
              StartAlbum::none};
  }
}

AuthorizationStep stepForStatus(PHAuthorizationStatus status) {
  if (status == PHAuthorizationStatusNotDetermined) return AuthorizationStep::requestAccess;
  if (status == PHAuthorizationStatusRestricted || status == PHAuthorizationStatusDenied)
    return AuthorizationStep::showAccessDenied;
  return AuthorizationStep::showAlbums;
}

AuthorizationStep stepAfterPrompt(PHAuthorizationStatus status) {
  return status == PHAuthorizationStatusAuthorized ? AuthorizationStep::showAlbums
                                                   : AuthorizationStep::showAccessDenied;
}

// With width 390, 4 columns and spacing 5, room is 390 - 15 - 10 = 365 and the side is 91.
std::int32_t gridItemSide(double width, std::int64_t columns, double spacing) {
  if (columns <= 0) return 1;
  const double room = width - spacing * static_cast<double>(columns - 1) - 10;
  // The finite test must come before the cast below, since converting NaN or infinity to an
  // integer is undefined.
  if (!std::isfinite(room) || room < 1) return 1;
  const double clamped =
      std::min(room, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  const std::int64_t side = static_cast<std::int64_t>(clamped) / columns;
  return side < 1 ? 1 : static_cast<std::int32_t>(side);
}

// Both grid frames end at the same height: with h 844, t 47 and b 34 that is 654, and the bar
// starts 5 points lower at 659.
GridFrames gridFrames(CGFloat w, CGFloat h, CGFloat t, CGFloat b) {
  GridFrames f;
  f.gridWithoutPreview = CGRectMake(0, 0, w, h - 65 - 44 - t - b);
  f.gridWithPreview = CGRectMake(0, 200, w, h - 65 - 200 - 44 - t - b);
  f.actionBar = CGRectMake(0, h - 60 - 44 - t - b, w, b + 60);
  f.actionButton = CGRectMake(25, 10, w - 50, 40);
  f.videoPreview = CGRectMake(5, 5, w - 10, 165);
  f.slider = CGRectMake(20, 175, w - 40, 20);
  f.imagePreview = CGRectMake(5, 5, w - 10, 195);
  return f;
}

std::string durationText(double seconds) {
  long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long>(seconds) : 0;
  char text[32];
  // 3725 seconds is 62 minutes, which wraps to "02:05".
  std::snprintf(text, sizeof text, "%02ld:%02ld", (s / 60) % 60, s % 60);
  return text;
}

std::string emptyLibraryHint(const std::string& picturesFolder) {
  const std::string folder = picturesFolder.empty() ? "the Pictures folder" : picturesFolder;
  return "No pictures in " + folder +
         ". Add photos there, or set FACESWAP_PICTURES_DIR to read another folder.";
}

float previewFrameRate(float nominalFrameRate, bool hasVideoTrack) {
  constexpr float kNoVideoRate = 30;
  if (!hasVideoTrack || !std::isfinite(nominalFrameRate) || nominalFrameRate <= 0)
    return kNoVideoRate;
  return std::round(nominalFrameRate);
}

float previewPlaybackRate(float roundedFrameRate) {
  constexpr float kSlowMotionAbove = 50, kPlayedRate = 30;
  return roundedFrameRate > kSlowMotionAbove ? kPlayedRate / roundedFrameRate : 1.0f;
}

}  // namespace picker_rules
