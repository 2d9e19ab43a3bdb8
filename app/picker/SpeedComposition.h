#pragma once
// A clip played at another speed, as a composition: the grid slows high-speed clips to their
// 30-frames-per-second speed before previewing them, and the edited video applies the user's
// speed setting with it.

#include "platform/media/AVAsset.h"
#include "platform/media/AVComposition.h"

// A new composition playing the asset's first video track and first audio track (when it has
// one) at `rate` times their speed: 2 plays twice as fast (half as long), 0.5 half as fast.
// Durations are quantised to 1/600 s. The video keeps the source's preferred transform. Null
// when the asset has no video track, or for a rate that is not a positive number (callers
// pass only positive ones; a negative rate would make no playable time line). Insertion
// errors leave the composition as far as it was built.
AVMutableCompositionPtr makeSpeedComposition(const AVAssetPtr& asset, float rate);
