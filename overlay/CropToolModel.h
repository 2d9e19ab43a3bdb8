#pragma once
// The numbers behind the crop screen's Aspect and Slow panels, without a view: the key a
// fixed aspect restarts the track with, the ratio each aspect tag stands for, the speed the
// Slow slider stands for, and the reduction of the key track after a trim or speed change.

#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "platform/graphics/CGGeometry.h"

// The aspect a tag of the aspect bar selects, width : height; tag 0 is free (0 x 0), tag 1 the
// source's own size, tags 2 to 10 fixed ratios and anything above 10 1 : 1.
CGSize cropAspectRatio(int tag, CGSize sourceSize);

// The one key a fixed aspect restarts the track with: the largest a : b rectangle inside the
// source, its sides truncated and then rounded down to multiples of 4, centred (the origin
// truncated), at time 0. A source or ratio side that is not a positive finite number gives the
// whole source rounded down the same way, never a NaN key.
CropItem cropAspectKey(CGSize sourceSize, float a, float b);

// The Slow slider works on the base-2 logarithm of the speed, from -2 to 2.
inline constexpr float kSlowSliderMinimum = -2;
inline constexpr float kSlowSliderMaximum = 2;
// Speed of a slider value (0.25 to 4); a value that is not finite counts as 0 (speed 1).
float slowSpeedForSliderValue(float value);
// The slider value showing a stored speed; a speed never set (0) or not positive shows 1.
float slowSliderValueForRate(float rate);
// The speed shown for a stored one: 0 (never set) reads as 1.
float slowShownRate(float rate);
// "Speed: 1.0".
std::string slowSpeedText(float rate);

// After a trim or a speed change only the first key stays (its time and rectangle as they
// were); an empty track stays empty.
std::vector<CropItem> keysReducedToFirst(const std::vector<CropItem>& keys);
