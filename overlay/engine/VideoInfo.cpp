/*
 * Reads the sizes of an asset's first video track, with a fixed square standing in when there is
 * none, so callers always get a size.
 */
#include "overlay/engine/VideoInfo.h"

#include <cmath>

bool VideoInfo::hasVideo(const AVAsset& asset) {
  return !asset.tracksWithMediaType(AVMediaTypeVideo).empty();
}

CGSize VideoInfo::orgSize(const AVAsset& asset) {
  const auto tracks = asset.tracksWithMediaType(AVMediaTypeVideo);
  if (tracks.empty()) return CGSizeMake(kNoVideoSide, kNoVideoSide);
  const CGSize size = tracks.front()->naturalSize();
  return CGSizeMake(std::abs(size.width), std::abs(size.height));
}

CGSize VideoInfo::assSize(const AVAsset& asset) {
  const auto tracks = asset.tracksWithMediaType(AVMediaTypeVideo);
  if (tracks.empty()) return CGSizeMake(kNoVideoSide, kNoVideoSide);
  const CGSize size = tracks.front()->naturalSize();
  const CGAffineTransform t = tracks.front()->preferredTransform();
  // Absolute values drop the sign a rotation brings in. For 1920 x 1080 with a quarter turn (a 0,
  // b 1, c -1, d 0) the width is |0 - 1080| = 1080 and the height |1920 + 0| = 1920.
  return CGSizeMake(std::abs(size.width * t.a + size.height * t.c),
                    std::abs(size.width * t.b + size.height * t.d));
}
