#pragma once
// Sizes of an asset's first video track, asked before frames, rectangles and render sizes are
// sized. Stateless: class operations only.

#include "platform/graphics/CGGeometry.h"
#include "platform/media/AVAsset.h"

class VideoInfo {
 public:
  // The size reported when an asset has no video track.
  static constexpr CGFloat kNoVideoSide = 128;

  // True when the asset has at least one video track.
  static bool hasVideo(const AVAsset& asset);
  // The first video track's natural size, both sides made non-negative; 128 x 128 without
  // video.
  static CGSize orgSize(const AVAsset& asset);
  // The first video track's upright size: for natural size (w, h) and preferred transform
  // (a, b, c, d), (|w a + h c|, |w b + h d|); 128 x 128 without video.
  static CGSize assSize(const AVAsset& asset);
};
