#pragma once
// Time lines built from whole assets: a foreground over a background for the layered items,
// and a trimmed video (a range kept, or a range cut out) for the edited video. Only tracks are
// arranged here; the effects that draw the frames are attached by the item builders.
//
// Both run on the caller's thread (the main one) and return a new composition each time, so
// an item built from one never changes when the user edits again.

#include "platform/media/AVAsset.h"
#include "platform/media/AVComposition.h"

// Trims cut and keep ranges on a grid of 1/600 s, as the trim screen's times are.
inline constexpr std::int32_t kTrimTimescale = 600;

// The background's first video track (track 1), then, when the background has sound, an audio
// track with its first audio track, then the foreground's first video track as the second video
// track; every piece over [0, L) with L the shorter of the two durations. The foreground's
// sound is not used. Frames keep their natural orientation (the effects turn them upright).
// Null when either asset is null.
AVMutableCompositionPtr compositionFromTwoAssets(const AVAssetPtr& foreground,
                                                 const AVAssetPtr& background);

// The edited time line of `video` (and the sound of `audio`, normally the same asset), with
// `start` and `end` in seconds on the source's time line. Mode 0 keeps [start, end) (clipped
// to the source), any other mode cuts [start, end) out. The video track keeps the source's
// preferred transform.
// Null when `video` is null or has no video track, and in keep mode when `start` is not before
// the video's end or the times are not finite. A cut of the whole clip gives a composition
// whose video track is empty (zero length), which exporters refuse.
AVMutableCompositionPtr makeTrimmedComposition(const AVAssetPtr& video, const AVAssetPtr& audio,
                                               int mode, float start, float end);
