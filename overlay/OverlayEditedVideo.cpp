/*
 * Serves an edited DVObj as an editor side, looking up its item afresh on each call, so a missing
 * item reads as length 0, zero size and no frame.
 */
#include "overlay/OverlayEditedVideo.h"

#include <algorithm>
#include <cmath>

#include "overlay/engine/VideoItem.h"

std::shared_ptr<VideoItem> OverlayEditedVideo::composedItem() const {
  return video_ ? video_->item : nullptr;
}

double OverlayEditedVideo::duration() const {
  const auto item = composedItem();
  if (!item || !item->ass) return 0;
  const double seconds = CMTimeGetSeconds(item->ass->duration());
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

CGSize OverlayEditedVideo::renderSize() const {
  const auto item = composedItem();
  return item ? item->renderSize : CGSizeZero;
}

UIImagePtr OverlayEditedVideo::frameAt(double seconds) const {
  const auto item = composedItem();
  // The finite test comes before std::max, which would pass a NaN through; times below 0 become 0.
  if (!item || !std::isfinite(seconds)) return nullptr;
  return renderedFrameOfItem(*item, static_cast<float>(std::max(seconds, 0.0)));
}
