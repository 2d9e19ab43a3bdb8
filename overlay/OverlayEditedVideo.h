#pragma once
// A video side of the overlay editor over an edited video (DVObj): its length is the crop
// item's, its frames are rendered as the item's own effect renders them (the side's trim,
// speed and crop keys applied), at the item's render size. The crop screen edits a copy of
// the DVObj and hands a new one back.

#include <memory>

#include "overlay/DVObj.h"
#include "overlay/OverlayVideo.h"

class OverlayEditedVideo : public OverlayVideo {
 public:
  explicit OverlayEditedVideo(DVObjPtr video) : video_(std::move(video)) {}
  const DVObjPtr& dobj() const { return video_; }

  double duration() const override;
  CGSize renderSize() const override;
  // Null without GL, without a built item, or when no frame is found near the time.
  UIImagePtr frameAt(double seconds) const override;
  std::shared_ptr<VideoItem> composedItem() const override;

 private:
  DVObjPtr video_;
};
