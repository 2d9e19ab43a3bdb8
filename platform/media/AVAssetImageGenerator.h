#pragma once
// Single frames of an asset as pictures, for thumbnails and still previews, through the same
// frame driver as export and playback. With tolerances, a key frame within them is taken as it
// is (no decoding past it), which is what makes strips of thumbnails cheap.
//
// Synchronous: copyCGImageAtTime decodes on the calling thread's behalf (callers run it on a
// background queue). Thread-compatible: one generator per thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/CGImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVVideoComposition.h"
#include "platform/media/CMTime.h"
#include "platform/media/VideoFrameDriver.h"

class AVAssetImageGenerator {
 public:
  static std::shared_ptr<AVAssetImageGenerator> assetImageGeneratorWithAsset(AVAssetPtr asset);
  explicit AVAssetImageGenerator(AVAssetPtr asset);

  // Turn the frames upright with the first video track's preferred transform.
  bool appliesPreferredTrackTransform = false;
  // Zero: full size. Otherwise the picture is scaled down (never up) to fit, keeping its shape.
  CGSize maximumSize = CGSizeZero;
  // How far from the requested time the frame may be; the platform's default is any distance.
  CMTime requestedTimeToleranceBefore = kCMTimePositiveInfinity;
  CMTime requestedTimeToleranceAfter = kCMTimePositiveInfinity;
  // Frames composed by this composition instead of the first video track alone.
  AVVideoCompositionPtr videoComposition;

  // The picture at `requestedTime`; null with the reason in `error` when the asset has no
  // video, the time is not inside it (at or past the end gives null), or the frame cannot be
  // read. `actualTime` gets the time of the frame shown.
  // For callers that make many single pictures side by side on the background queue (the
  // library's posters): each decodes on its own thread rather than on threads of its own.
  void setDecodesOnOneThread(bool oneThread) { cache_ = VideoFrameDriverMakeCache(oneThread); }

  CGImageRef copyCGImageAtTime(CMTime requestedTime, CMTime* actualTime, std::string* error);

  const AVAssetPtr& asset() const { return asset_; }

 private:
  AVAssetPtr asset_;
  // The open file and decoder, kept from one picture to the next.
  VideoFrameDriverCachePtr cache_ = VideoFrameDriverMakeCache();
};

// The time the generator shows for a request: the key frame nearest to `requested` among the
// `keyFrameTimes` (sorted) when one lies within the tolerances, else `requested` itself.
CMTime AVAssetImageGeneratorChooseTime(CMTime requested, CMTime toleranceBefore,
                                       CMTime toleranceAfter,
                                       const std::vector<CMTime>& keyFrameTimes);
