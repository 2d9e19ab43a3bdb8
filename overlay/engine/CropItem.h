#pragma once
// Key frames of a video under edit. A crop key's rectangle is in pixels of the upright video
// picture (origin top-left); a placement key's is in pixels of the background picture. Between
// keys the rectangle's origin moves linearly while its size stays the first key's: the crop
// and placement effects all look keys up through cropItemAtTime, so a moving rectangle never
// changes size on screen.

#include <string>
#include <vector>

#include "platform/graphics/CGGeometry.h"

struct CropItem {
  float tm = 0;  // key time in seconds on the composition's timeline
  CGRect rc{};   // the key's rectangle in pixels
};

// Keys closer in time than this are the same key: a lookup this near a key takes it as is.
inline constexpr float kCropKeyTimeTolerance = 0.01f;
// Neither side of a key rectangle may be smaller: the effects draw into frame buffers of the
// first key's size, and the encoder needs whole 4-pixel blocks.
inline constexpr double kMinimumCropKeySide = 4;

// The key for time `t` of a list sorted by time. A time within kCropKeyTimeTolerance of a key
// gives a copy of that key; before the first key the origin moves from the first key's
// (counted from time 0); between keys the origin is interpolated and truncated toward zero, the
// size the first key's; after the last key a copy of the last with time `t`.
// An empty list gives a key of the whole `picture` at time `t`.
CropItem cropItemAtTime(const std::vector<CropItem>& keys, float t, CGSize picture);

// Whether a key list may be used by an effect: not empty, every time and rectangle finite, no
// side below kMinimumCropKeySide. `why` says what is wrong when not.
bool isUsableKeyList(const std::vector<CropItem>& keys, std::string* why = nullptr);

// The pixel transform that makes a video track's frames upright, from its preferred transform
// (whose a, b, c, d are rounded to the nearest integers first) and its upright size: one of the
// four turns and four mirrors, or the identity for any other transform. Its six numbers are
// rounded to integers, as the pixels they move are whole.
CGAffineTransform orientationPixelTransform(CGAffineTransform preferred, CGSize upright);

// The same transform between clip spaces, as the transform program draws with it: clip space
// of a `natural`-sized frame to clip space of the `upright`-sized picture. `turned` (when given)
// says whether the pixel transform is other than the identity.
CGAffineTransform orientationClipTransform(CGAffineTransform preferred, CGSize natural,
                                           CGSize upright, bool* turned = nullptr);
