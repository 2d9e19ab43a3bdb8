#pragma once
// The items of the three layering modes: a video over a video, a video over a picture, a
// picture over a video. Each video side is the crop item its edited video already has
// (makeCropVideoItem); its crop keys, upright size and orientation are read from that item's
// crop effect. The placement keys are the editor's shared list itself (not a copy), so the
// item renders with the keys as they are when each frame is drawn.
//
// Layered items render at 24 frames a second. Built on the caller's thread (the main one).

#include <memory>
#include <string>

#include "overlay/engine/LayerPaste.h"
#include "overlay/engine/VideoItem.h"
#include "platform/graphics/UIImage.h"

inline constexpr int kLayeredItemFrameRate = 24;

// Render size: the background's first crop key, whole 4-pixel blocks. The background's video
// and sound over the shorter of the two lengths; the background's track is listed first. The
// foreground shows until its own length.
// Null, with the reason in `why`, for a side that is no crop item, no placement keys, or an
// output picture below 16 pixels a side.
VideoItemPtr makeVideoOverVideoItem(const VideoItemPtr& foreground, const VideoItemPtr& background,
                                    const PlacementKeysPtr& placement, std::string* why = nullptr);

// Render size: the picture's size, whole 4-pixel blocks. The foreground's video and sound.
// Null as above, and for no picture.
VideoItemPtr makeVideoOverImageItem(const VideoItemPtr& foreground, const UIImagePtr& background,
                                    const PlacementKeysPtr& placement, std::string* why = nullptr);

// Render size: the background's first crop key, whole 4-pixel blocks. The background's video
// and sound. Null as above, and for no picture.
VideoItemPtr makeImageOverVideoItem(const UIImagePtr& foreground, const VideoItemPtr& background,
                                    const PlacementKeysPtr& placement, std::string* why = nullptr);
