#pragma once
// A video side of the overlay editor over one of the engine's items: its length is the item's
// composition's, its frames are rendered as the item's own effect renders them (the side's crop
// keys applied), at the item's render size.

#include <memory>

#include "overlay/OverlayVideo.h"
#include "overlay/engine/VideoItem.h"

class OverlayItemVideo : public OverlayVideo {
 public:
  explicit OverlayItemVideo(VideoItemPtr item) : item_(std::move(item)) {}
  const VideoItemPtr& item() const { return item_; }

  double duration() const override;
  CGSize renderSize() const override;
  // Null without GL, for an item without frames, or when no frame is found near the time.
  UIImagePtr frameAt(double seconds) const override;

 private:
  VideoItemPtr item_;
};
