#pragma once
// What the trim screen's two scrubbers share: the accent colour, the start and end handles
// with the three regions that show what a trim keeps (the kept part outlined in the accent
// colour, the dropped part darkened), and the waveform shown in place of thumbnails for a clip
// that has sound and no picture.

#include <memory>

#include "platform/graphics/UIColor.h"
#include "platform/media/AVAsset.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIView.h"

// The pink of the trim screen (hue 0.9, saturation 0.49, brightness 0.96).
UIColorPtr scrubberAccentColor();

// Sound and no picture.
bool isAudioOnlyAsset(const AVAssetPtr& asset);

struct TrimRegionViews {
  std::shared_ptr<UIImageView> lv, rv;  // start and end handles
  std::shared_ptr<UIView> lb, cb, rb;   // before the start, between, after the end
};

// Makes the handles ("scl.png", "scr.png") and the regions, adds them to `strip` in that order.
TrimRegionViews makeTrimRegionViews(UIView& strip, const UIColorPtr& accent);

// Places the handles and regions for a range given in strip x positions: `zero` and `end` for
// the clip, `start` and `stop` for the range; `cut` outlines the outer parts instead of the
// middle. Widths never go below 0. Nothing happens while the views are not made.
struct TrimStripPositions {
  double zero = 0, start = 0, stop = 0, end = 0;
};
void layTrimRegions(TrimRegionViews& views, const TrimStripPositions& at, int height, bool cut,
                    const UIColorPtr& accent);

// Brings the regions and handles in front of the thumbnails (rb, lb, cb, rv, lv).
void bringTrimRegionsToFront(UIView& strip, const TrimRegionViews& views);

// The waveform of a sound-only asset rendered at `pixelWidth` x `pixelHeight`, shown aspect fit
// in `frame` with a thin black border; null when there is no waveform to show.
std::shared_ptr<UIImageView> makeWaveformView(const AVAssetPtr& asset, CGRect frame,
                                              double pixelWidth, double pixelHeight);
