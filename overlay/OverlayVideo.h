#pragma once
// One video side of the overlay editor (foreground or background) as the editor uses it: its
// length, its size and the still of a time with its own crop keys applied. The edited video of
// the engine stands behind it in the application; tests put in fakes with known frames.

#include <memory>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"

class VideoItem;

class OverlayVideo {
 public:
  virtual ~OverlayVideo() = default;
  // Seconds; 0 when the video gives no duration.
  virtual double duration() const = 0;
  // The size its frames render at (the crop's first key); zero when unknown.
  virtual CGSize renderSize() const = 0;
  // The rendered frame at `seconds`; null when there is none (no picture, a failed decode).
  virtual UIImagePtr frameAt(double seconds) const = 0;
  // The side's own playable item (its crop applied), which the layered item is built over;
  // null when there is none.
  virtual std::shared_ptr<VideoItem> composedItem() const { return nullptr; }
};

using OverlayVideoPtr = std::shared_ptr<OverlayVideo>;
