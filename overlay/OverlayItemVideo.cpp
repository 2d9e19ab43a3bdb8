/*
 * Serves one engine item, fixed at construction, as an editor side; composedItem is not
 * overridden, so it stays null here.
 */
#include "overlay/OverlayItemVideo.h"

#include <algorithm>
#include <cmath>

double OverlayItemVideo::duration() const {
  if (!item_ || !item_->ass) return 0;
  const double seconds = CMTimeGetSeconds(item_->ass->duration());
  // CMTimeGetSeconds gives NaN for an indefinite time, which must count as 0.
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

CGSize OverlayItemVideo::renderSize() const { return item_ ? item_->renderSize : CGSizeZero; }

UIImagePtr OverlayItemVideo::frameAt(double seconds) const {
  if (!item_ || !std::isfinite(seconds)) return nullptr;
  return renderedFrameOfItem(*item_, static_cast<float>(std::max(seconds, 0.0)));
}
