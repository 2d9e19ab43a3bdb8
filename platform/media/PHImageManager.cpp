#include "platform/media/PHImageManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <optional>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/detail/FastDraw.h"
#include "platform/graphics/detail/ImageCodecs.h"
#include "platform/graphics/detail/Orientation.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "platform/media/detail/KeyFramePicture.h"

namespace photo_library_detail {
namespace {

// Beyond these a file is not worth reading for a picker: it shows the placeholder.
constexpr std::int64_t kMaxFileBytes = static_cast<std::int64_t>(kUIImageMaxFileBytes);
// What the decodes running at once may hold, their files' bytes included. A progressive JPEG
// keeps all its coefficients whatever the thumbnail's size (a 12000 x 12000 one over 400 MiB),
// so without a shared budget the eight workers decoding such files together need gigabytes.
// A decode waits until its share is free; one needing more than the whole is refused.
constexpr std::int64_t kDecodeMemoryBudget = std::int64_t{512} << 20;
// Enough of a file to read a JPEG's header in nearly every case (EXIF with its thumbnail, an
// ICC profile).
constexpr std::int64_t kHeadBytes = std::int64_t{256} << 10;
// Formats without a scaled decoder are decoded whole; past this many pixels they are not.
constexpr std::int64_t kMaxFullDecodePixels = std::int64_t{48} << 20;
constexpr std::size_t kCacheBytes = std::size_t{96} << 20;
// Bigger pictures (a full photo for the face search) are handed out but not kept.
constexpr std::size_t kLargestCachedBytes = std::size_t{8} << 20;

// A least-recently-used cache of decoded pictures by file, stamp and request.
class ThumbnailCache {
 public:
  static ThumbnailCache& shared() {
    static ThumbnailCache* cache = new ThumbnailCache;
    return *cache;
  }
  struct Entry {
    UIImagePtr image;
    std::string error;
  };
  bool find(const std::string& key, Entry& out) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    order_.splice(order_.begin(), order_, found->second);
    out = found->second->second;
    return true;
  }
  void insert(const std::string& key, Entry entry) {
    const std::size_t cost = bytesOf(entry.image);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto found = index_.find(key); found != index_.end()) {
      bytes_ -= bytesOf(found->second->second.image);
      order_.erase(found->second);
      index_.erase(found);
    }
    order_.emplace_front(key, std::move(entry));
    index_[key] = order_.begin();
    bytes_ += cost;
    while (bytes_ > kCacheBytes && order_.size() > 1) {
      bytes_ -= bytesOf(order_.back().second.image);
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    order_.clear();
    index_.clear();
    bytes_ = 0;
  }

 private:
  static std::size_t bytesOf(const UIImagePtr& image) {
    if (!image || !image->CGImage()) return 0;
    return image->CGImage()->bytesPerRow() * image->CGImage()->height();
  }
  std::mutex lock_;  // guards order_, index_, bytes_
  std::list<std::pair<std::string, Entry>> order_;
  std::unordered_map<std::string, std::list<std::pair<std::string, Entry>>::iterator> index_;
  std::size_t bytes_ = 0;
};

// The decode memory shared by every request, handed out first come, first served.
class DecodeMemory {
 public:
  static DecodeMemory& shared() {
    static DecodeMemory* memory = new DecodeMemory;
    return *memory;
  }
  // Waits until `bytes` fit beside the decodes in flight; false (at once) when they never
  // can, and false when the request is cancelled while it waits.
  bool reserve(std::int64_t bytes, const std::atomic<bool>* cancelled) {
    if (bytes > kDecodeMemoryBudget) return false;
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [&] {
      return inUse_ + bytes <= kDecodeMemoryBudget || (cancelled && cancelled->load());
    });
    if (inUse_ + bytes > kDecodeMemoryBudget) return false;
    inUse_ += bytes;
    return true;
  }
  // Lets waiting requests see that they were cancelled.
  void wakeWaiting() {
    { std::lock_guard<std::mutex> guard(lock_); }
    freed_.notify_all();
  }
  void release(std::int64_t bytes) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      inUse_ -= bytes;
    }
    freed_.notify_all();
  }

 private:
  std::mutex lock_;  // guards inUse_
  std::condition_variable freed_;
  std::int64_t inUse_ = 0;
};

// A share of the decode memory, given back when the decode is done.
class DecodeMemoryShare {
 public:
  DecodeMemoryShare(std::int64_t bytes, const std::atomic<bool>* cancelled)
      : bytes_(bytes), held_(DecodeMemory::shared().reserve(bytes, cancelled)) {}
  ~DecodeMemoryShare() {
    if (held_) DecodeMemory::shared().release(bytes_);
  }
  DecodeMemoryShare(const DecodeMemoryShare&) = delete;
  DecodeMemoryShare& operator=(const DecodeMemoryShare&) = delete;
  bool held() const { return held_; }

 private:
  std::int64_t bytes_;
  bool held_;
};

std::string megabytes(std::int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

std::string cacheKey(const PHAsset& asset, CGSize size, PHImageContentMode mode) {
  return asset.filePath() + '\n' + std::to_string(asset.fileStamp()) + ':' +
         std::to_string(asset.fileSize()) + ':' + std::to_string(std::lround(size.width)) + 'x' +
         std::to_string(std::lround(size.height)) + ':' + std::to_string(mode);
}

CGImageRef scaledDown(const CGImageRef& image, double scale) {
  const double w = static_cast<double>(image->width()), h = static_cast<double>(image->height());
  const auto outW = static_cast<std::size_t>(std::max(1.0, std::round(w * scale)));
  const auto outH = static_cast<std::size_t>(std::max(1.0, std::round(h * scale)));
  if (outW >= image->width() || outH >= image->height()) return image;
  std::uint8_t* pixels = nullptr;
  CGImageRef out = CGImageCreateBlank(outW, outH, image->alphaInfo(), &pixels);
  if (!out) return image;
  const platform_detail::DeviceTarget target{pixels, outW * 4, {}};
  const platform_detail::Affine map{static_cast<double>(outW) / w, 0, 0,
                                    static_cast<double>(outH) / h, 0, 0};
  if (!platform_detail::scaleByArea(*image, map, target,
                                    {0, 0, static_cast<int>(outW), static_cast<int>(outH)}))
    return image;
  return out;
}

}  // namespace

UIImagePtr placeholderPicture() {
  static const UIImagePtr picture = [] {
    // A grey tile with the outline of a landscape picture: frame, sun and hill.
    constexpr int kSide = 120;
    std::uint8_t* pixels = nullptr;
    CGImageRef image = CGImageCreateBlank(kSide, kSide, kCGImageAlphaNoneSkipLast, &pixels);
    if (!image) return UIImagePtr();
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        std::uint8_t grey = 72;
        const bool frame = (x >= 30 && x < 90 && (y == 38 || y == 39 || y == 81 || y == 82)) ||
                           (y >= 38 && y < 83 && (x == 30 || x == 31 || x == 88 || x == 89));
        const bool inside = x > 31 && x < 88 && y > 39 && y < 81;
        const double sun = std::hypot(x - 46.0, y - 52.0);
        const bool hill = inside && y > 80 - (30 - std::abs(x - 66) * 0.9);
        if (frame || hill || (inside && sun < 5)) grey = 140;
        std::uint8_t* p = pixels + (y * kSide + x) * 4;
        p[0] = p[1] = p[2] = grey;
        p[3] = 255;
      }
    }
    return UIImage::imageWithCGImage(image, 1);
  }();
  return picture;
}

UIImagePtr soundOnlyPicture() {
  static const UIImagePtr picture = [] {
    // The palette's dark ground with a row of level bars in its red: sound, no picture.
    constexpr int kSide = 120;
    std::uint8_t* pixels = nullptr;
    CGImageRef image = CGImageCreateBlank(kSide, kSide, kCGImageAlphaNoneSkipLast, &pixels);
    if (!image) return UIImagePtr();
    constexpr int kBars[] = {14, 26, 40, 22, 34, 48, 30, 18, 38, 24, 12};
    constexpr int kBarWidth = 6, kGap = 3;
    constexpr int kLeft = (kSide - 11 * (kBarWidth + kGap) + kGap) / 2;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        std::uint8_t* p = pixels + (y * kSide + x) * 4;
        p[0] = 37;
        p[1] = 41;
        p[2] = 52;
        p[3] = 255;
        const int bar = (x - kLeft) / (kBarWidth + kGap);
        const bool inBar = x >= kLeft && bar < 11 && (x - kLeft) % (kBarWidth + kGap) < kBarWidth;
        if (inBar && std::abs(y - kSide / 2) * 2 <= kBars[bar]) {
          p[0] = 236;
          p[1] = 88;
          p[2] = 78;
        }
      }
    }
    return UIImage::imageWithCGImage(image, 1);
  }();
  return picture;
}

namespace {

// The first frame of a movie, turned upright and scaled down for the request; the sound-only
// picture for a movie without pictures.
UIImagePtr renderVideoPoster(const PHAsset& asset, CGSize targetSize,
                             PHImageContentMode contentMode, std::string& error,
                             const std::atomic<bool>* cancelled) {
  auto movie = std::make_shared<AVURLAsset>(asset.filePath());
  if (!movie->isReadable()) {
    error = movie->loadError();
    return nullptr;
  }
  const auto video = movie->tracksWithMediaType(AVMediaTypeVideo);
  if (video.empty()) {
    if (!movie->tracksWithMediaType(AVMediaTypeAudio).empty()) return soundOnlyPicture();
    error = "the movie holds neither pictures nor sound";
    return nullptr;
  }
  const CGRect upright = CGRectApplyAffineTransform(
      CGRectMake(0, 0, video.front()->naturalSize().width, video.front()->naturalSize().height),
      video.front()->preferredTransform());
  const double w = std::max(1.0, std::fabs(upright.size.width));
  const double h = std::max(1.0, std::fabs(upright.size.height));
  // A frame in the decoder's references, the composed frame and its picture, and the decoder.
  constexpr std::int64_t kVideoDecoderOverhead = std::int64_t{16} << 20;
  const std::int64_t need = static_cast<std::int64_t>(w * h) * 16 + kVideoDecoderOverhead;
  DecodeMemoryShare share(need, cancelled);
  if (!share.held()) {
    error = "the video's frames are too large to show";
    return nullptr;
  }
  CGSize maximumSize = CGSizeZero;
  if (targetSize.width > 0 && targetSize.height > 0) {
    const double scale = contentMode == PHImageContentModeAspectFill
                             ? std::max(targetSize.width / w, targetSize.height / h)
                             : std::min(targetSize.width / w, targetSize.height / h);
    if (scale < 1) maximumSize = CGSizeMake(std::ceil(w * scale), std::ceil(h * scale));
  }
  // An upright clip whose track is its file's from the start: its first key frame alone.
  const auto segments = video.front()->segments();
  if (segments.size() == 1 && !segments.front().empty &&
      CMTimeCompare(segments.front().timeMapping.source.start, kCMTimeZero) == 0 &&
      CGAffineTransformIsIdentity(video.front()->preferredTransform())) {
    std::string why;
    if (CGImageRef frame = media::detail::copyFirstKeyFramePicture(
            segments.front().sourceURL, segments.front().sourceTrackID, maximumSize, why))
      return UIImage::imageWithCGImage(frame, 1);
  }
  AVAssetImageGenerator generator(movie);
  generator.appliesPreferredTrackTransform = true;
  generator.setDecodesOnOneThread(true);
  generator.maximumSize = maximumSize;
  CGImageRef frame = generator.copyCGImageAtTime(kCMTimeZero, nullptr, &error);
  return frame ? UIImage::imageWithCGImage(frame, 1) : nullptr;
}

}  // namespace

UIImagePtr renderAssetImage(const PHAsset& asset, CGSize targetSize, PHImageContentMode contentMode,
                            std::string& error, const std::atomic<bool>* cancelled) {
  if (asset.mediaType() == PHAssetMediaTypeVideo)
    return renderVideoPoster(asset, targetSize, contentMode, error, cancelled);
  // The file's head first: its kind and, for a JPEG, what decoding costs, so that the file's
  // bytes and the decode take one share of the budget before the whole file is read. The file
  // may have changed since the scan: what is opened now has the last word.
  std::string readError;
  FileHandle file = openRegularFile(asset.filePath(), readError);
  struct stat status {};
  if (!file || ::fstat(::fileno(file.get()), &status) != 0) {
    error = "the file cannot be read";
    return nullptr;
  }
  const std::int64_t fileBytes = status.st_size;
  if (fileBytes > kMaxFileBytes) {
    error = "the file is too large to show";
    return nullptr;
  }
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::int64_t>(fileBytes, kHeadBytes)));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  file.reset();
  if (bytes.empty()) {
    error = "the file cannot be read";
    return nullptr;
  }
  const bool fullSize = !(targetSize.width > 0 && targetSize.height > 0);
  const double targetW = fullSize ? 0 : std::max(1.0, std::floor(targetSize.width));
  const double targetH = fullSize ? 0 : std::max(1.0, std::floor(targetSize.height));
  const bool jpeg = bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
  // JPEG: the smallest DCT scale whose output covers the request.
  int minW = 0, minH = 0;
  if (jpeg && !fullSize) {
    const bool transposed = asset.exifOrientation() >= 5;
    const double storedW = transposed ? targetH : targetW, storedH = transposed ? targetW : targetH;
    // Aspect fit needs only one side covered; asking for the side that limits keeps the DCT
    // scale as small as it can be.
    minW = static_cast<int>(storedW);
    minH = static_cast<int>(storedH);
    if (contentMode == PHImageContentModeAspectFit && asset.pixelWidth() > 0 &&
        asset.pixelHeight() > 0) {
      const double w = static_cast<double>(transposed ? asset.pixelHeight() : asset.pixelWidth());
      const double h = static_cast<double>(transposed ? asset.pixelWidth() : asset.pixelHeight());
      if (storedW / w < storedH / h)
        minH = 0;
      else
        minW = 0;
      if (minW == 0 && minH == 0) minW = 1;
    }
  }
  // What a JPEG decode holds: the coefficients (all of them for a progressive file, at any
  // scale), the output pixels and a margin for libjpeg's own tables and rows.
  constexpr std::int64_t kDecoderOverhead = std::int64_t{4} << 20;
  auto jpegNeed = [](const platform_detail::JPEGDecodeCost& cost) {
    return cost.bufferedBytes + cost.width * cost.height * 4 + kDecoderOverhead;
  };
  std::optional<platform_detail::JPEGDecodeCost> cost;
  std::int64_t need = 0;
  if (jpeg) {
    // A header longer than the head (much metadata) is measured once the file is read.
    cost = platform_detail::jpegDecodeCost(bytes.data(), bytes.size(), minW, minH);
    need = cost ? jpegNeed(*cost) : kDecoderOverhead;
  } else {
    if (asset.pixelWidth() * asset.pixelHeight() > kMaxFullDecodePixels) {
      error = "the picture is too large to show";
      return nullptr;
    }
    // Decoded whole: the pixels and as much again for the decoder's rows and the scaled copy.
    need = asset.pixelWidth() * asset.pixelHeight() * 8;
  }
  auto tooLarge = [&error](std::int64_t total) {
    error = "the picture needs " + megabytes(total) + " MiB to show, more than the " +
            megabytes(kDecodeMemoryBudget) + " MiB a picture may use";
    return nullptr;
  };
  // Held until the picture is scaled down, the last step that needs the full decode.
  auto share = std::make_unique<DecodeMemoryShare>(fileBytes + need, cancelled);
  if (!share->held()) return tooLarge(fileBytes + need);
  if (!readFileContents(asset.filePath(), bytes, static_cast<std::size_t>(kMaxFileBytes),
                        readError) ||
      bytes.empty()) {
    error = "the file cannot be read";
    return nullptr;
  }
  platform_detail::DecodedImage decoded;
  if (jpeg) {
    if (!cost) {
      cost = platform_detail::jpegDecodeCost(bytes.data(), bytes.size(), minW, minH);
      if (!cost) {
        error = "the file is not a picture";
        return nullptr;
      }
      need = jpegNeed(*cost);
      share.reset();
      share = std::make_unique<DecodeMemoryShare>(fileBytes + need, cancelled);
      if (!share->held()) return tooLarge(fileBytes + need);
    }
    decoded = platform_detail::decodeJPEGScaled(bytes.data(), bytes.size(), minW, minH, error,
                                                cost->bufferedBytes + kDecoderOverhead);
  } else {
    UIImagePtr full = UIImage::imageWithData(bytes);
    if (!full) {
      error = UIImageLastError().empty() ? "the file is not a picture" : UIImageLastError();
      return nullptr;
    }
    decoded.image = full->CGImage();
    decoded.exifOrientation = 1;
  }
  if (!decoded.image) return nullptr;
  const UIImageOrientation orientation =
      platform_detail::orientationFromExif(decoded.exifOrientation);
  const bool transposed = platform_detail::orientationIsTransposed(orientation);
  const double uprightW =
      static_cast<double>(transposed ? decoded.image->height() : decoded.image->width());
  const double uprightH =
      static_cast<double>(transposed ? decoded.image->width() : decoded.image->height());
  const double scale = contentMode == PHImageContentModeAspectFill
                           ? std::max(targetW / uprightW, targetH / uprightH)
                           : std::min(targetW / uprightW, targetH / uprightH);
  CGImageRef image = !fullSize && scale < 1 ? scaledDown(decoded.image, scale) : decoded.image;
  return UIImage::imageWithCGImage(image, 1, orientation);
}

void clearThumbnailCache() { ThumbnailCache::shared().clear(); }

}  // namespace photo_library_detail

using photo_library_detail::ThumbnailCache;

namespace {
std::atomic<PHImageRequestID> nextRequestId{1};
}

struct PHImageManager::State {
  std::mutex lock;  // guards pending
  std::unordered_map<PHImageRequestID, std::shared_ptr<std::atomic<bool>>> pending;
};

PHImageManager::PHImageManager() : state_(std::make_shared<State>()) {}
PHImageManager::~PHImageManager() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (auto& [id, cancelled] : state_->pending) cancelled->store(true);
  }
  // Requests waiting for decode memory (a closed picker's) leave their workers at once.
  photo_library_detail::DecodeMemory::shared().wakeWaiting();
}

PHImageManager& PHImageManager::defaultManager() {
  static PHImageManager* manager = new PHImageManager;
  return *manager;
}

namespace {

void answer(const ThumbnailCache::Entry& entry, const PHImageResultHandler& handler) {
  PHImageInfo info;
  UIImagePtr image = entry.image;
  if (!image) {
    info.placeholder = true;
    info.error = entry.error.empty() ? "the file cannot be shown" : entry.error;
    image = photo_library_detail::placeholderPicture();
  }
  handler(image, info);
}

ThumbnailCache::Entry render(const PHAssetPtr& asset, CGSize size, PHImageContentMode mode,
                             const std::string& key, const std::atomic<bool>* cancelled = nullptr) {
  ThumbnailCache::Entry entry;
  entry.image = photo_library_detail::renderAssetImage(*asset, size, mode, entry.error, cancelled);
  // A request cancelled while it waited to decode has no answer worth keeping.
  if (cancelled && cancelled->load()) return entry;
  const CGImageRef& pixels = entry.image ? entry.image->CGImage() : nullptr;
  if (!pixels ||
      pixels->bytesPerRow() * pixels->height() <= photo_library_detail::kLargestCachedBytes)
    ThumbnailCache::shared().insert(key, entry);
  return entry;
}

}  // namespace

PHImageRequestID PHImageManager::requestImageForAsset(const PHAssetPtr& asset, CGSize targetSize,
                                                      PHImageContentMode contentMode,
                                                      const PHImageRequestOptions* options,
                                                      PHImageResultHandler handler) {
  if (!asset || !handler) return PHInvalidImageRequestID;
  const PHImageRequestID id = nextRequestId.fetch_add(1);
  const std::string key = photo_library_detail::cacheKey(*asset, targetSize, contentMode);
  ThumbnailCache::Entry entry;
  if (ThumbnailCache::shared().find(key, entry)) {
    answer(entry, handler);
    return id;
  }
  if (options && options->synchronous) {
    answer(render(asset, targetSize, contentMode, key), handler);
    return id;
  }
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->pending[id] = cancelled;
  }
  std::weak_ptr<State> weakState = state_;
  DispatchQueue::global().async([=, handler = std::move(handler)]() mutable {
    if (cancelled->load()) return;
    auto rendered = render(asset, targetSize, contentMode, key, cancelled.get());
    DispatchQueue::main().async([=, handler = std::move(handler)] {
      if (auto state = weakState.lock()) {
        std::lock_guard<std::mutex> guard(state->lock);
        state->pending.erase(id);
      }
      if (!cancelled->load()) answer(rendered, handler);
    });
  });
  return id;
}

PHImageRequestID PHImageManager::requestImageDataForAsset(const PHAssetPtr& asset,
                                                          const PHImageRequestOptions* options,
                                                          PHImageDataResultHandler handler) {
  if (!asset || !handler) return PHInvalidImageRequestID;
  const PHImageRequestID id = nextRequestId.fetch_add(1);
  auto read = [asset] {
    std::pair<PHImageDataPtr, PHImageInfo> result;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    std::string error;
    if (readFileContents(asset->filePath(), *bytes,
                         static_cast<std::size_t>(photo_library_detail::kMaxFileBytes), error)) {
      result.first = std::move(bytes);
    } else {
      result.second.error = error;
      // Told apart from damage, so that the user hears the file is too large, not unreadable.
      struct stat status {};
      result.second.tooLarge = ::stat(asset->filePath().c_str(), &status) == 0 &&
                               S_ISREG(status.st_mode) &&
                               status.st_size > photo_library_detail::kMaxFileBytes;
    }
    return result;
  };
  if (options && options->synchronous) {
    auto [data, info] = read();
    handler(std::move(data), info);
    return id;
  }
  DispatchQueue::global().async([read, handler = std::move(handler)]() mutable {
    auto result = read();
    DispatchQueue::main().async(
        [result, handler = std::move(handler)] { handler(result.first, result.second); });
  });
  return id;
}

PHImageRequestID PHImageManager::requestAVAssetForVideo(const PHAssetPtr& asset,
                                                        const PHVideoRequestOptions*,
                                                        PHAVAssetResultHandler handler) {
  if (!asset || !handler) return PHInvalidImageRequestID;
  const PHImageRequestID id = nextRequestId.fetch_add(1);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->pending[id] = cancelled;
  }
  std::weak_ptr<State> weakState = state_;
  DispatchQueue::global().async([=, handler = std::move(handler)] {
    PHImageInfo info;
    AVAssetPtr movie;
    if (asset->mediaType() != PHAssetMediaTypeVideo) {
      info.error = asset->localIdentifier() + " is not a video";
    } else {
      auto loaded = AVURLAsset::URLAssetWithURL(asset->filePath());
      // Loaded here, so that the caller reads its facts on the main queue without waiting.
      if (loaded->isReadable())
        movie = loaded;
      else
        info.error = loaded->loadError();
    }
    if (auto state = weakState.lock()) {
      std::lock_guard<std::mutex> guard(state->lock);
      state->pending.erase(id);
    }
    info.cancelled = cancelled->load();
    if (!info.cancelled) handler(movie, nullptr, info);
  });
  return id;
}

void PHImageManager::cancelImageRequest(PHImageRequestID request) {
  std::lock_guard<std::mutex> guard(state_->lock);
  auto found = state_->pending.find(request);
  if (found == state_->pending.end()) return;
  found->second->store(true);
  state_->pending.erase(found);
  photo_library_detail::DecodeMemory::shared().wakeWaiting();
}
