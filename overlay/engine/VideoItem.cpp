/*
 * Builds crop items, exports them, grabs single frames from them and converts their keys to and
 * from plain numbers. A crop item joins a composition of the source tracks to a video composition
 * with one instruction, and that instruction carries the effect that crops and turns each frame.
 * Export hands both compositions to an export session, while the frame grabber decodes a source
 * frame itself and runs the same effect on it under the GL lock. The effect is found again through
 * the item's first instruction, so that instruction must stay in front. Export outcomes reach the
 * callback through the main queue, whichever thread the session finishes on.
 */
#include "overlay/engine/VideoItem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "overlay/engine/RVLCropObj.h"
#include "overlay/engine/RVLExtCompositor.h"
#include "overlay/engine/VideoInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSTimer.h"
#include "platform/gl/GLContext.h"
#include "platform/media/AVAssetImageGenerator.h"

namespace {

// Grabbed frames and thumbnails are asked for in milliseconds.
constexpr std::int32_t kFrameTimeScale = 1000;
// How far from the asked time a grabbed frame or thumbnail may be: one second either side
// lets the generator take a nearby key frame instead of decoding up to the exact time.
const CMTime kGrabTolerance = CMTimeMake(10, 10);
// Seconds between two progress reports of a running export.
constexpr double kProgressInterval = 0.1;

// Rounds to the nearest millisecond instead of cutting off, so 0.29 seconds becomes 290/1000 even
// if the product lands just below 290.
CMTime grabTime(double seconds) {
  return CMTimeMake(static_cast<std::int64_t>(std::llround(seconds * kFrameTimeScale)),
                    kFrameTimeScale);
}

void tolerateASecond(AVAssetImageGenerator& generator) {
  generator.requestedTimeToleranceBefore = kGrabTolerance;
  generator.requestedTimeToleranceAfter = kGrabTolerance;
}

CGImageRef generatorFrame(const AVAssetPtr& asset, double seconds, bool upright) {
  // The finite check also protects the rounding in grabTime, since llround has no defined result
  // for NaN or infinity.
  if (!asset || !std::isfinite(seconds) || seconds < 0) return nullptr;
  AVAssetImageGenerator generator(asset);
  generator.appliesPreferredTrackTransform = upright;
  tolerateASecond(generator);
  return generator.copyCGImageAtTime(grabTime(seconds), nullptr, nullptr);
}

// Looks at durations because the presence of a track proves nothing here: compositionFromAsset
// adds a video track even when there is no picture to put in it.
bool hasPicture(const AVAsset& asset) {
  for (const auto& track : asset.tracksWithMediaType(AVMediaTypeVideo)) {
    if (CMTimeCompare(track->timeRange().duration, kCMTimeZero) > 0) return true;
  }
  return false;
}

// The report is queued, not made at once, so a caller on the main thread gets the return value of
// exportVideoItem before it hears of the failure.
void reportOnMain(const VideoExportCallback& callback, int type, std::string error) {
  DispatchQueue::main().async([callback, type, error = std::move(error)] {
    if (type == 2) {
      std::printf("save done\n");
    } else {
      std::printf("save error or cancel?\n");
    }
    if (callback) callback(type, error, 1.0f);
  });
}

}  // namespace

// One generator per item, used by one grab at a time.
struct VideoItem::GrabberCache {
  std::mutex lock;  // guards generator
  std::shared_ptr<AVAssetImageGenerator> generator;

  CGImageRef frame(const AVAssetPtr& asset, double seconds) {
    if (!asset || !std::isfinite(seconds) || seconds < 0) return nullptr;
    // Held through the decoding as well, so a second grab of the same item waits for the first one
    // to finish.
    std::lock_guard<std::mutex> hold(lock);
    // Assets are compared by pointer: another asset object gets a new generator, even if it stands
    // for the same media.
    if (!generator || generator->asset() != asset) {
      generator = AVAssetImageGenerator::assetImageGeneratorWithAsset(asset);
      tolerateASecond(*generator);
    }
    // The track transform is not requested from this generator; turning the frame upright is left
    // to the effect.
    return generator->copyCGImageAtTime(grabTime(seconds), nullptr, nullptr);
  }
};

std::shared_ptr<VideoItem::GrabberCache> VideoItem::makeGrabberCache() {
  return std::make_shared<GrabberCache>();
}

std::shared_ptr<const RVLExtInstruction> VideoItem::instruction() const {
  if (!videoComposition || videoComposition->instructions.empty()) return nullptr;
  // The cast gives null when the front instruction is of some other kind, and effect() passes that
  // null on.
  return std::dynamic_pointer_cast<const RVLExtInstruction>(videoComposition->instructions.front());
}

RVLExtObjPtr VideoItem::effect() const {
  auto first = instruction();
  return first ? first->obj() : nullptr;
}

CGSize renderSizeOfKeySize(CGSize size) {
  // Works on one side: 1083.9 becomes 1083, which holds 270 whole blocks, so 1080. NaN, infinity
  // and anything under one block give 0.
  auto side = [](CGFloat v) -> CGFloat {
    if (!std::isfinite(v) || v < kRenderSizeBlock) return 0;
    // Far beyond any frame (refused by the builders), but a whole number the cast can hold.
    const auto whole = static_cast<long long>(std::min(v, 1e12));
    const long long blocks = whole / kRenderSizeBlock;
    return static_cast<CGFloat>(blocks * kRenderSizeBlock);
  };
  return CGSizeMake(side(size.width), side(size.height));
}

AVMutableCompositionPtr compositionFromAsset(const AVAssetPtr& asset) {
  AVMutableCompositionPtr composition = AVMutableComposition::composition();
  // Added first so that it has the first track ID, which the instruction names.
  AVMutableCompositionTrackPtr video =
      composition->addMutableTrackWithMediaType(AVMediaTypeVideo, kCMPersistentTrackID_Invalid);
  // The early return comes after the video track was added, so even a null asset yields a
  // composition with a track to name.
  if (!asset) return composition;
  const auto sounds = asset->tracksWithMediaType(AVMediaTypeAudio);
  const auto pictures = asset->tracksWithMediaType(AVMediaTypeVideo);
  if (!sounds.empty()) {
    AVMutableCompositionTrackPtr audio =
        composition->addMutableTrackWithMediaType(AVMediaTypeAudio, kCMPersistentTrackID_Invalid);
    CMTimeRange heard = sounds.front()->timeRange();
    // Sound that goes on after the last picture would stretch the item with frames the
    // compositor has no source for: black, even under a foreground laid over it.
    if (!pictures.empty()) {
      // With 10.2 seconds of sound and 10 seconds of picture, the last 0.2 seconds of sound are
      // dropped. Shorter sound is left as it is.
      heard.duration = CMTimeMinimum(heard.duration, pictures.front()->timeRange().duration);
    }
    audio->insertTimeRange(heard, *sounds.front(), kCMTimeZero, nullptr);
  }
  if (!pictures.empty()) {
    video->insertTimeRange(pictures.front()->timeRange(), *pictures.front(), kCMTimeZero, nullptr);
  }
  return composition;
}

VideoItemPtr makeCropVideoItem(const AVAssetPtr& asset, const std::vector<CropItem>& keys,
                               std::string* why) {
  std::string reason;
  // This has to come before keys.front() below, which needs a list with at least one key.
  if (!isUsableKeyList(keys, &reason)) {
    if (why != nullptr) *why = "the crop keys cannot be used: " + reason;
    return nullptr;
  }
  const CGSize render = renderSizeOfKeySize(keys.front().rc.size);
  if (render.width > kCVPixelBufferMaximumSide || render.height > kCVPixelBufferMaximumSide) {
    if (why != nullptr) {
      *why = "the first crop key is larger than " + std::to_string(kCVPixelBufferMaximumSide) +
             " pixels a side";
    }
    return nullptr;
  }
  auto item = std::make_shared<VideoItem>();
  item->audioMix = AVMutableAudioMix::audioMix();
  item->renderSize = render;
  item->videoComposition = AVMutableVideoComposition::videoComposition();
  item->videoComposition->renderSize = render;
  item->videoComposition->frameDuration = CMTimeMake(1, kCropItemFrameRate);
  item->videoComposition->customVideoCompositorClass = &RVLExtCompositor::make;
  item->ass = compositionFromAsset(asset);

  TID track;
  // front() is valid here because compositionFromAsset adds a video track in every case.
  track.trackid[0] = item->ass->tracksWithMediaType(AVMediaTypeVideo).front()->trackID();
  track.tracknum = 1;
  auto instruction = std::make_shared<RVLExtInstruction>();
  instruction->setTrack(track);
  // The one instruction spans the whole composition, so it can only be created once the tracks are
  // filled and the duration is known.
  instruction->create(CMTimeRangeMake(kCMTimeZero, item->ass->duration()));

  auto effect = RVLExtObj::make<RVLCropObj>();
  effect->car = keys;
  // An edited video of zero length has no source; its empty composition answers the sizes.
  const AVAsset& source = asset ? *asset : *item->ass;
  // Size and orientation are read from the original asset because compositionFromAsset does not
  // carry the preferred transform over; the composition would report the stored, unturned size.
  effect->isc = VideoInfo::assSize(source);
  orientationTransformForAsset(source, &effect->trans);
  instruction->setObj(effect);
  item->videoComposition->instructions = {instruction};
  return item;
}

void VideoProgress::updateProgress(const AVAssetExportSession& session) const {
  if (perfunc) perfunc(session.progress());
}

AVAssetExportSessionPtr exportVideoItem(const VideoItemPtr& item, const std::string& path,
                                        const VideoExportCallback& callback) {
  // Called directly, before any check, so even an export that cannot start is announced with type
  // 0 first.
  if (callback) callback(0, std::string(), 0.0f);
  if (!item || !item->ass || !item->videoComposition) {
    reportOnMain(callback, 3, "there is no video to export");
    return nullptr;
  }
  // A cut of the whole clip leaves nothing to show; a frameless file is no export.
  if (CMTimeCompare(item->ass->duration(), kCMTimeZero) <= 0 || !hasPicture(*item->ass)) {
    reportOnMain(callback, 3, "the edited video is empty: there is nothing to export");
    return nullptr;
  }
  AVAssetExportSessionPtr session =
      AVAssetExportSession::exportSessionWithAsset(item->ass, AVAssetExportPresetHighestQuality);
  if (!session) {
    reportOnMain(callback, 3, "the video cannot be exported");
    return nullptr;
  }
  session->outputURL = path;
  session->outputFileType = AVFileTypeMPEG4;
  session->shouldOptimizeForNetworkUse = true;
  session->videoComposition = item->videoComposition;
  session->audioMix = item->audioMix;

  auto progress = std::make_shared<VideoProgress>();
  progress->perfunc = [callback](float value) {
    if (callback) callback(1, std::string(), value);
  };
  // The timer holds the session weakly, so a repeating timer does not by itself keep the session
  // alive.
  std::weak_ptr<AVAssetExportSession> weakSession = session;
  std::shared_ptr<NSTimer> timer = NSTimer::scheduledTimerWithTimeInterval(
      kProgressInterval, true, [progress, weakSession](NSTimer&) {
        if (auto running = weakSession.lock()) progress->updateProgress(*running);
      });
  // The handler keeps the session alive until the main queue has heard the outcome; the
  // session lets go of the handler once it has run.
  session->exportAsynchronouslyWithCompletionHandler([session, timer, callback, path] {
    // Status and error are taken in the completion handler and carried by value to the main queue,
    // so the report reflects the moment of completion.
    const AVAssetExportSessionStatus status = session->status();
    const std::string error = session->error();
    std::printf("Export Status %d %s\n", static_cast<int>(status), error.c_str());
    DispatchQueue::main().async([session, timer, callback, status, error, path] {
      // Stopped before the outcome is reported, so no progress call can follow the final 2 or 3.
      timer->invalidate();
      if (status == AVAssetExportSessionStatusCompleted) {
        std::printf("save done\n");
        std::error_code failed;
        const auto size = std::filesystem::file_size(path, failed);
        if (!failed) std::printf("filesize=%d\n", static_cast<int>(size));
        if (callback) callback(2, std::string(), 1.0f);
      } else {
        std::printf("save error or cancel?\n");
        if (callback) {
          callback(3, error.empty() ? std::string("the export did not complete") : error, 1.0f);
        }
      }
    });
  });
  return session;
}

// A time of 0.5 retries at 0.4, while 0.15 and 0.2 itself retry at 0. The result is never negative
// for a finite time.
float renderedFrameRetryTime(float t) { return t > 0.2f ? t - 0.1f : 0.0f; }

UIImagePtr renderedFrameOfItem(const VideoItem& item, float t, const VideoFrameSource& source) {
  RVLExtObjPtr effect = item.effect();
  if (!effect || !item.ass || !std::isfinite(t)) return nullptr;
  std::shared_ptr<VideoItem::GrabberCache> cache = item.grabberCache;
  // A source given by the caller replaces decoding altogether. The default captures its own shared
  // pointer to the cache, so it does not depend on the item for it.
  const VideoFrameSource frameOf =
      source ? source : [cache](const AVAssetPtr& asset, double seconds) {
        return cache ? cache->frame(asset, seconds) : generatorFrame(asset, seconds, false);
      };
  CGImageRef frame = frameOf(item.ass, t);
  if (!frame) frame = frameOf(item.ass, renderedFrameRetryTime(t));
  if (!frame) return nullptr;

  // Taken only after the frame is decoded, so other GL users do not wait for the decoder. It is
  // held until the function returns, which covers the upload, the render and the read-back.
  RVLGLLock lock;
  if (lock.context() == nullptr) return nullptr;
  const std::uint32_t texture = textureFromImage(UIImage::imageWithCGImage(frame), 0);
  if (texture == 0) return nullptr;
  // The effect is told the output size before it renders, so the grab has the same dimensions as
  // the exported video.
  effect->start(static_cast<int>(item.renderSize.width), static_cast<int>(item.renderSize.height));
  const std::uint32_t picture = effect->render(&texture, 1, t);
  UIImagePtr image;
  // The picture is read back from the effect's own frame buffer; the texture number from render
  // only tells whether there was a result.
  if (picture != 0 && effect->getframe() != nullptr) {
    image = imageFromFrameBuffer(effect->getframe(), 0);
  }
  // Scrubbing grabs frame after frame: the upload must not outlive its read-back.
  deleteTexture(texture);
  return image;
}

UIImagePtr thumbnailOfAsset(const AVAssetPtr& asset, float t) {
  // Unlike the item grabber, this has the generator apply the track transform, as no effect
  // follows to turn the frame. The generator is made for this call alone and not kept.
  CGImageRef frame = generatorFrame(asset, t, true);
  return frame ? UIImage::imageWithCGImage(frame) : nullptr;
}

std::vector<float> cropItemsToNumbers(const std::vector<CropItem>& keys) {
  std::vector<float> numbers;
  // Five per key, so two keys make a list of ten.
  numbers.reserve(keys.size() * 5);
  for (const CropItem& key : keys) {
    numbers.push_back(key.tm);
    numbers.push_back(static_cast<float>(key.rc.origin.x));
    numbers.push_back(static_cast<float>(key.rc.origin.y));
    numbers.push_back(static_cast<float>(key.rc.size.width));
    numbers.push_back(static_cast<float>(key.rc.size.height));
  }
  return numbers;
}

std::optional<std::vector<CropItem>> cropItemsFromNumbers(const std::vector<float>& numbers,
                                                          std::string* why, KeyListCheck check) {
  // A length of 7 leaves a remainder of 2 and is refused. An empty list passes here and gives no
  // keys, leaving the decision to the check below. The test also keeps the i + 4 access in the
  // loop within the list.
  if (numbers.size() % 5 != 0) {
    if (why != nullptr) *why = "a key list holds five numbers a key";
    return std::nullopt;
  }
  std::vector<CropItem> keys;
  for (std::size_t i = 0; i < numbers.size(); i += 5) {
    CropItem key;
    key.tm = numbers[i];
    key.rc = CGRectMake(numbers[i + 1], numbers[i + 2], numbers[i + 3], numbers[i + 4]);
    keys.push_back(key);
  }
  // With KeyListCheck::Later the keys are returned unchecked and why is left alone, so the caller
  // has to run isUsableKeyList before building an item from them.
  if (check == KeyListCheck::Usable && !isUsableKeyList(keys, why)) return std::nullopt;
  return keys;
}
