/*
 * Opens movie files to learn their length, upright size and frame rate, and remembers the answers
 * by path. A remembered answer counts only while the file's stamp and size are unchanged. Probing
 * itself never looks in the cache, it only fills it, so callers wanting to save the work ask
 * cachedVideoFacts first. For many assets, helper threads probe in parallel while the calling
 * thread hands over the results in batches and returns when all are done.
 */
#include "platform/media/detail/VideoProbe.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/media/AVAsset.h"

namespace photo_library_detail {
namespace {

struct CachedFacts {
  std::int64_t stamp = 0;
  std::int64_t size = 0;
  VideoFacts facts;
};

// One entry a file; a changed file replaces its entry, so the cache holds at most one entry per
// path the library has seen.
class VideoFactsCache {
 public:
  static VideoFactsCache& shared() {
    // Never deleted, so threads still running at process exit find it intact.
    static VideoFactsCache* cache = new VideoFactsCache;
    return *cache;
  }
  std::optional<VideoFacts> find(const std::string& path, std::int64_t stamp, std::int64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = entries_.find(path);
    // An outdated entry counts as missing but stays until the next probe of that path overwrites
    // it.
    if (found == entries_.end() || found->second.stamp != stamp || found->second.size != size)
      return std::nullopt;
    return found->second.facts;
  }
  void insert(const std::string& path, CachedFacts entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_[path] = std::move(entry);
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
  }

 private:
  std::mutex lock_;  // guards entries_
  std::unordered_map<std::string, CachedFacts> entries_;
};

}  // namespace

bool hasVideoExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension: ".mp4" is refused while "clip.MOV"
  // passes.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  // Passing a negative char to std::tolower is undefined, hence the cast for bytes beyond ASCII.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "mkv" || ext == "webm";
}

std::optional<VideoFacts> cachedVideoFacts(const std::string& path, std::int64_t stamp,
                                           std::int64_t size) {
  return VideoFactsCache::shared().find(path, stamp, size);
}

VideoFacts probeVideoFile(const std::string& path, std::int64_t stamp, std::int64_t size) {
  VideoFacts facts;
  AVURLAsset asset(path);
  if (!asset.isReadable()) {
    facts.error = asset.loadError();
  } else {
    const CMTime duration = asset.duration();
    facts.duration = duration.isNumeric() ? std::max(0.0, CMTimeGetSeconds(duration)) : 0;
    const auto video = asset.tracksWithMediaType(AVMediaTypeVideo);
    const auto audio = asset.tracksWithMediaType(AVMediaTypeAudio);
    // Sound alone is enough; such a file is readable though it has no picture size to report.
    facts.readable = !video.empty() || !audio.empty();
    if (!facts.readable) facts.error = path + " holds neither pictures nor sound";
    if (!video.empty()) {
      const AVAssetTrackPtr& track = video.front();
      const float rate = track->nominalFrameRate();
      facts.frameRate = std::isfinite(rate) && rate > 0 ? rate : 0;
      // The track's transform turns the picture upright: 1920x1080 with a quarter turn is reported
      // as 1080x1920.
      const CGRect upright = CGRectApplyAffineTransform(
          CGRectMake(0, 0, track->naturalSize().width, track->naturalSize().height),
          track->preferredTransform());
      facts.pixelWidth = std::llround(std::fabs(upright.size.width));
      facts.pixelHeight = std::llround(std::fabs(upright.size.height));
    }
  }
  // Failures are remembered too, so a broken file can be answered from the cache until it changes
  // or the cache is cleared.
  VideoFactsCache::shared().insert(path, {stamp, size, facts});
  return facts;
}

void applyVideoFacts(PHAsset::Fields& fields, const VideoFacts& facts) {
  fields.mediaType = PHAssetMediaTypeVideo;
  // Set for a failed probe as well; `readable` tells the two apart.
  fields.probed = true;
  fields.readable = facts.readable;
  fields.duration = facts.duration;
  fields.frameRate = facts.frameRate;
  fields.pixelWidth = facts.pixelWidth;
  fields.pixelHeight = facts.pixelHeight;
  fields.mediaSubtypes = facts.frameRate > kSlowMotionFrameRate
                             ? PHAssetMediaSubtypeVideoHighFrameRate
                             : PHAssetMediaSubtypeNone;
}

// Blocks until every asset is probed. `deliver` runs on the calling thread without the lock held,
// and assets arrive in the order they finish, not the order given.
void probeVideoAssets(const std::vector<PHAssetPtr>& assets, double batchSeconds,
                      const std::function<void(std::vector<PHAssetPtr>)>& deliver) {
  if (assets.empty()) return;
  std::mutex lock;  // guards done, finished
  std::condition_variable changed;
  std::vector<PHAssetPtr> done;
  std::size_t finished = 0;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic counter gives each index to one thread only; a thread stops when its number is
    // past the end.
    for (std::size_t k; (k = next.fetch_add(1)) < assets.size();) {
      PHAsset::Fields fields = assets[k]->fields();
      applyVideoFacts(fields, probeVideoFile(fields.filePath, fields.fileStamp, fields.fileSize));
      auto probed = std::make_shared<const PHAsset>(std::move(fields));
      {
        std::lock_guard<std::mutex> guard(lock);
        // Both change under one lock, so whoever sees the final count also finds the last asset in
        // `done`.
        done.push_back(std::move(probed));
        ++finished;
      }
      changed.notify_one();
    }
  };
  // Opening a movie is mostly waiting on the file and parsing its index: a few threads keep
  // the cores busy without crowding the decoders of thumbnails shown meanwhile.
  const std::size_t threads =
      std::min<std::size_t>({assets.size(), 6, std::max(1u, std::thread::hardware_concurrency())});
  std::vector<std::thread> helpers;
  for (std::size_t t = 0; t < threads; ++t) helpers.emplace_back(work);
  const auto wait = std::chrono::duration<double>(batchSeconds);
  for (bool all = false; !all;) {
    std::vector<PHAssetPtr> batch;
    {
      std::unique_lock<std::mutex> guard(lock);
      // The condition holds only at the very end, so earlier notifications do not cut a batch
      // short: it lasts `batchSeconds` or until all are finished.
      changed.wait_for(guard, wait, [&] { return finished == assets.size(); });
      all = finished == assets.size();
      batch.swap(done);
    }
    if (!batch.empty()) deliver(std::move(batch));
  }
  // The helpers use this function's locals by reference, so they must end before it returns.
  for (auto& helper : helpers) helper.join();
}

void clearVideoFactsCache() { VideoFactsCache::shared().clear(); }

}  // namespace photo_library_detail
