#pragma once
// The media picker's rules as plain functions: what a picker type lists and opens first, what
// an authorization status leads to, the grid's item size and frames, and the texts of counts
// and durations. The screens are glue over these.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/media/PHTypes.h"

namespace picker_rules {

enum class StartAlbum { none, cameraRoll, videos };

struct TypeSettings {
  std::vector<PHAssetMediaType> mediaTypes;
  StartAlbum startAlbum = StartAlbum::none;
};

// 1: images, Camera Roll first; 0: videos, the videos smart album first; 2: everything, Camera
// Roll first; any other: everything, no start album.
TypeSettings settingsForType(std::int32_t type);

enum class AuthorizationStep { requestAccess, showAccessDenied, showAlbums };
// The first check: not determined asks, restricted and denied refuse, anything higher
// (authorized, limited) proceeds.
AuthorizationStep stepForStatus(PHAuthorizationStatus status);
// After the prompt only a plain authorization proceeds.
AuthorizationStep stepAfterPrompt(PHAuthorizationStatus status);

// The side of the grid's square items: (width - spacing x (columns - 1) - 10) / columns, the
// numerator truncated to an integer and divided in integers. Never below 1, so a tiny width or
// no columns still give a layout that can place its items (0 would put endless items in a
// row).
std::int32_t gridItemSide(double width, std::int64_t columns, double spacing);

// Frames of the grid screen (W, H the screen; T, B the safe insets; 44 the bar height).
struct GridFrames {
  CGRect gridWithoutPreview;
  CGRect gridWithPreview;
  CGRect actionBar;
  CGRect actionButton;  // in the bar
  CGRect videoPreview;
  CGRect slider;
  CGRect imagePreview;
};
GridFrames gridFrames(CGFloat width, CGFloat height, CGFloat topInset, CGFloat bottomInset);

// The line an empty grid shows: the folder the library is read from and the setting that
// chooses another.
std::string emptyLibraryHint(const std::string& picturesFolder);

// The frame rate a preview is judged by: the first video track's average rate rounded to whole
// frames (a file without pictures counts as 30).
float previewFrameRate(float nominalFrameRate, bool hasVideoTrack);
// The rate a preview plays at: a clip filmed above 50 frames a second is slowed to 30 (30 /
// rate: a 240 fps clip lasts eight times longer); anything else plays as filmed (1).
float previewPlaybackRate(float roundedFrameRate);

// "%02ld:%02ld" of whole minutes (hours dropped) and seconds.
std::string durationText(double seconds);

}  // namespace picker_rules
