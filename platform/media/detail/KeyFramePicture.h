#pragma once
// A movie's first key frame as a small picture, for poster frames: that one frame is decoded on
// the calling thread and scaled in one pass, where the general frame reader would start its
// threads, decode ahead and copy each full-size frame twice. Only platform/media includes this.

#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/media/AVAsset.h"

namespace media::detail {

// The first key frame of track `trackID` in the movie at `path`, as stored (not turned), scaled
// down to fit `maximum` (a side of 0 leaves that side free; never scaled up). Null with the
// reason in `why`; the caller may then fall back to the general reader.
CGImageRef copyFirstKeyFramePicture(const std::string& path, CMPersistentTrackID trackID,
                                    CGSize maximum, std::string& why);

}  // namespace media::detail
