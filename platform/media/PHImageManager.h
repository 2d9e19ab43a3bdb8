#pragma once
// Pictures of assets at a requested size, and the movies of video assets. Requests decode on the
// global background queue (JPEG at the smallest DCT scale that covers the size; a video's
// poster frame, its first, through the frame grabber) and answer on the main queue; a
// thumbnail already in the process-wide cache answers at once, on the calling thread. A
// file that cannot be read, is damaged or is too large answers with a placeholder picture
// and the reason in the info, never with nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAudioMix.h"
#include "platform/media/PHAsset.h"
#include "platform/media/PHTypes.h"

// Asks for the picture at the file's own size.
inline constexpr CGSize PHImageManagerMaximumSize{-1, -1};

struct PHImageRequestOptions {
  // Decode on the calling thread and answer before returning (background tasks that need the
  // picture at once use this).
  bool synchronous = false;
};

struct PHImageInfo {
  bool cancelled = false;
  bool degraded = false;
  bool placeholder = false;  // the file could not give a picture; `error` says why
  bool tooLarge = false;     // no data because the file is larger than a picture may be
  std::string error;
};

struct PHVideoRequestOptions {
  PHVideoRequestOptionsVersion version = PHVideoRequestOptionsVersionCurrent;
};

using PHAVAssetResultHandler =
    std::function<void(AVAssetPtr asset, AVAudioMixPtr audioMix, const PHImageInfo& info)>;
using PHImageResultHandler = std::function<void(UIImagePtr image, const PHImageInfo& info)>;
// The file's bytes as stored (EXIF orientation and all); null when none came.
using PHImageDataPtr = std::shared_ptr<const std::vector<std::uint8_t>>;
using PHImageDataResultHandler = std::function<void(PHImageDataPtr data, const PHImageInfo& info)>;

class PHImageManager {
 public:
  PHImageManager();
  virtual ~PHImageManager();
  PHImageManager(const PHImageManager&) = delete;
  PHImageManager& operator=(const PHImageManager&) = delete;

  static PHImageManager& defaultManager();

  // `targetSize` in pixels; the picture keeps its aspect ratio and is at most that size
  // (aspect fit) or just covers it (aspect fill), never larger than the file's own pixels.
  // PHImageManagerMaximumSize (or any size that is not positive) gives the full picture.
  // Only pictures up to thumbnail and preview sizes are kept in the cache.
  PHImageRequestID requestImageForAsset(const PHAssetPtr& asset, CGSize targetSize,
                                        PHImageContentMode contentMode,
                                        const PHImageRequestOptions* options,
                                        PHImageResultHandler handler);
  // The picture file's own bytes, for a caller that decodes them itself. Synchronous requests
  // answer on the calling thread before returning, others on the main queue. Files that are
  // not regular or are larger than kUIImageMaxFileBytes answer null data with the reason in
  // the info.
  PHImageRequestID requestImageDataForAsset(const PHAssetPtr& asset,
                                            const PHImageRequestOptions* options,
                                            PHImageDataResultHandler handler);
  // The movie of a video asset, its facts loaded, answered on the global background queue (as
  // the platform answers: callers hand it to the main queue). A file that is gone, is not a
  // movie the library reads or is not a video asset answers a null asset with the reason in the
  // info. The folder keeps only the original, so every version is the file itself.
  PHImageRequestID requestAVAssetForVideo(const PHAssetPtr& asset,
                                          const PHVideoRequestOptions* options,
                                          PHAVAssetResultHandler handler);
  // A cancelled request never answers; unknown or finished ids are ignored.
  void cancelImageRequest(PHImageRequestID request);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Keeps thumbnails around for assets about to be shown. Preheating is not needed by the
// folder library (decoding is fast and cached), so caching requests only drop the cache.
class PHCachingImageManager : public PHImageManager {
 public:
  void startCachingImagesForAssets(const std::vector<PHAssetPtr>&, CGSize, PHImageContentMode) {}
  void stopCachingImagesForAssets(const std::vector<PHAssetPtr>&, CGSize, PHImageContentMode) {}
  void stopCachingImagesForAllAssets() {}
};

namespace photo_library_detail {
// The picture shown for a file that gives none: drawn in code, one per process.
UIImagePtr placeholderPicture();
// The poster of a movie with sound and no pictures: drawn in code, one per process.
UIImagePtr soundOnlyPicture();
// Decodes the asset's file for the request (what the background task runs). Decodes share a
// process-wide memory budget, the file's bytes included: one waits for its share, and gives up
// when `cancelled` is set meanwhile; a picture needing more than the whole budget is refused
// as too large.
UIImagePtr renderAssetImage(const PHAsset& asset, CGSize targetSize, PHImageContentMode contentMode,
                            std::string& error, const std::atomic<bool>* cancelled = nullptr);
// Empties the process-wide thumbnail cache (tests, memory warnings).
void clearThumbnailCache();
}  // namespace photo_library_detail
