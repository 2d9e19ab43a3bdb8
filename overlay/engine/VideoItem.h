#pragma once
// Edited videos as playable and exportable items: a composition of source tracks, a video
// composition whose every frame goes through the engine's compositor and one effect, and an
// (empty) audio mix. Builders run on the caller's thread; an item is not changed once built
// (new keys, trims or sources make a new item), so players, exporters and the frame grabber
// may share it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlay/engine/CropItem.h"
#include "overlay/engine/RVLExtInstruction.h"
#include "overlay/engine/RVLExtObj.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetExportSession.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/AVComposition.h"
#include "platform/media/AVVideoComposition.h"

// Frames per second of a cropped item's output.
inline constexpr int kCropItemFrameRate = 30;
// Render sizes are whole 4-pixel blocks for the encoder.
inline constexpr int kRenderSizeBlock = 4;

class VideoItem {
 public:
  AVMutableCompositionPtr ass;
  AVMutableVideoCompositionPtr videoComposition;
  std::shared_ptr<AVMutableAudioMix> audioMix;
  CGSize renderSize = CGSizeZero;
  CGSize orgSize = CGSizeZero;   // kept for callers; not used by the engine
  CGSize playSize = CGSizeZero;  // kept for callers; not used by the engine

  // The first instruction of the video composition when it is the engine's; null otherwise.
  std::shared_ptr<const RVLExtInstruction> instruction() const;
  // That instruction's effect; null without one.
  RVLExtObjPtr effect() const;

  // The frame grabber's open source, kept between grabs of this item: scrubbing grabs frame
  // after frame, and reopening the file for each would cost more than the frame.
  struct GrabberCache;
  std::shared_ptr<GrabberCache> grabberCache = makeGrabberCache();

 private:
  static std::shared_ptr<GrabberCache> makeGrabberCache();
};

using VideoItemPtr = std::shared_ptr<VideoItem>;

// Each side of `size` (its integer part) brought down to a multiple of 4: 641.7 x 359.9 gives
// 640 x 356.
CGSize renderSizeOfKeySize(CGSize size);

// A composition of the asset's first video track (on the composition's first track, ID 1)
// and first audio track, each from time 0, in the stored orientation (the effects turn frames
// upright). The sound ends with the video where it would outlast it. A null asset or one
// without video gives an empty video track; without sound, no audio track.
AVMutableCompositionPtr compositionFromAsset(const AVAssetPtr& asset);

// The crop item of an asset: render size from the first key (renderSizeOfKeySize), 30 frames a
// second, an RVLCropObj with a copy of the keys, the asset's upright size and orientation. A
// null asset (an edited video of zero length) gives an item of zero length. Null, with the
// reason in `why`, for keys isUsableKeyList refuses or a first key under 4 pixels a side once
// rounded.
VideoItemPtr makeCropVideoItem(const AVAssetPtr& asset, const std::vector<CropItem>& keys,
                               std::string* why = nullptr);

// Target of the export's progress timer.
class VideoProgress {
 public:
  std::function<void(float)> perfunc;
  // Calls perfunc with the session's progress.
  void updateProgress(const AVAssetExportSession& session) const;
};

// Export callback: type 0 started (progress 0), 1 running (progress 0..1, every 0.1 s), 2 done
// (progress 1), 3 failed or cancelled (the reason, progress 1). The error is empty except for
// type 3.
using VideoExportCallback = std::function<void(int type, const std::string& error, float progress)>;

// Exports the item as MPEG-4 (H.264, AAC when it has sound, index first) to `path`. Call on the
// main thread: the callback gets (0, "", 0) before this returns, then progress on the main run
// loop every 0.1 s, then exactly one 2 or 3 on the main queue. The file is written beside the
// path and moved into place when whole, so an existing file is replaced by a finished export
// and kept by a failed one. An item of zero length, or without video, ends as 3 with the
// reason. The returned session may be cancelled (the callback then gets 3); null when the
// export could not start (3 is still reported).
AVAssetExportSessionPtr exportVideoItem(const VideoItemPtr& item, const std::string& path,
                                        const VideoExportCallback& callback);

// Where the frame grabber takes its source picture: the frame of `asset` (a composition in
// stored orientation) near `seconds`, or null. The default decodes with the platform's image
// generator, one second of tolerance either side.
using VideoFrameSource = std::function<CGImageRef(const AVAssetPtr& asset, double seconds)>;

// One frame of a crop item as its effect renders it: upright, cropped, at the render size.
// The source frame at `t`, else at t - 0.1 (t above 0.2) or 0, else null. Takes the GL lock
// for the upload, the render and the read-back; the texture it uploads is deleted once the
// frame is read. Null without GL. Not with the GL lock held.
UIImagePtr renderedFrameOfItem(const VideoItem& item, float t, const VideoFrameSource& source = {});
// The time the grabber asks for after `t` gave nothing.
float renderedFrameRetryTime(float t);

// An upright frame of the asset at `t` (one second of tolerance either side), or null.
UIImagePtr thumbnailOfAsset(const AVAssetPtr& asset, float t);

// Five numbers a key, in list order: tm, x, y, width, height.
std::vector<float> cropItemsToNumbers(const std::vector<CropItem>& keys);
// Whether cropItemsFromNumbers checks the keys it makes: a loader that reports unusable keys
// with more context of its own checks them later.
enum class KeyListCheck { Usable, Later };
// The keys of such a list; nullopt, with the reason in `why`, when its length is not a
// multiple of five or (unless the check comes later) the keys are not usable (isUsableKeyList).
std::optional<std::vector<CropItem>> cropItemsFromNumbers(
    const std::vector<float>& numbers, std::string* why = nullptr,
    KeyListCheck check = KeyListCheck::Usable);
