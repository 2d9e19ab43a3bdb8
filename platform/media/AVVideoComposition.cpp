/*
 * Describes how track frames are combined over time and carries each frame's request to a
 * compositor and its answer back. A composition finds the instruction for a time, and its layer
 * instructions give each track's transform and opacity from time-sorted lists. A render context
 * supplies output buffers of a fixed even size. A request holds the source frames and one answer
 * callback, which is used up by the first finish or, failing that, by the destructor.
 */
#include "platform/media/AVVideoComposition.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<AVMutableVideoCompositionLayerInstruction>
AVMutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(
    const AVAssetTrack& track) {
  return std::make_shared<AVMutableVideoCompositionLayerInstruction>(track.trackID());
}

AVMutableVideoCompositionLayerInstruction::AVMutableVideoCompositionLayerInstruction(
    CMPersistentTrackID trackID)
    : trackID_(trackID) {}

namespace {

// Keeps the list sorted by time, which valueAt relies on. With entries at 0 s and 2 s, setting 1 s
// inserts between them, while setting 2 s again replaces the value there.
template <typename Value>
void setAt(std::vector<std::pair<CMTime, Value>>& ramp, Value value, CMTime time) {
  auto at = std::find_if(ramp.begin(), ramp.end(),
                         [&](const auto& entry) { return CMTimeCompare(entry.first, time) >= 0; });
  if (at != ramp.end() && at->first == time) {
    at->second = value;
  } else {
    ramp.insert(at, {time, value});
  }
}

// Values hold until the next entry and are not blended: with opacity 1 at 0 s and 0 at 2 s, 1.9 s
// still gives 1 and 2 s gives 0. The fallback is used only when the list is empty.
template <typename Value>
Value valueAt(const std::vector<std::pair<CMTime, Value>>& ramp, CMTime time, Value fallback) {
  Value value = fallback;
  for (const auto& entry : ramp) {
    if (CMTimeCompare(entry.first, time) > 0) break;
    value = entry.second;
  }
  // Before the first set time the first value holds, as the platform does.
  if (!ramp.empty() && CMTimeCompare(time, ramp.front().first) < 0) value = ramp.front().second;
  return value;
}

}  // namespace

void AVMutableVideoCompositionLayerInstruction::setTransform(CGAffineTransform transform,
                                                             CMTime atTime) {
  setAt(transforms_, transform, atTime);
}

void AVMutableVideoCompositionLayerInstruction::setOpacity(float opacity, CMTime atTime) {
  setAt(opacities_, std::clamp(opacity, 0.0f, 1.0f), atTime);
}

CGAffineTransform AVMutableVideoCompositionLayerInstruction::transformAtTime(CMTime time) const {
  return valueAt(transforms_, time, CGAffineTransformIdentity);
}

float AVMutableVideoCompositionLayerInstruction::opacityAtTime(CMTime time) const {
  return valueAt(opacities_, time, 1.0f);
}

std::shared_ptr<AVMutableVideoCompositionInstruction>
AVMutableVideoCompositionInstruction::videoCompositionInstruction() {
  return std::make_shared<AVMutableVideoCompositionInstruction>();
}

std::vector<CMPersistentTrackID> AVMutableVideoCompositionInstruction::requiredSourceTrackIDs()
    const {
  std::vector<CMPersistentTrackID> ids;
  for (const auto& layer : layerInstructions_) {
    // Null layers are skipped, but a track used by two layers is listed twice.
    if (layer) ids.push_back(layer->trackID());
  }
  return ids;
}

AVVideoCompositionRenderContext::AVVideoCompositionRenderContext(CGSize renderSize,
                                                                 CMTime frameDuration)
    : AVVideoCompositionRenderContext(renderSize, frameDuration, nullptr) {}

AVVideoCompositionRenderContext::AVVideoCompositionRenderContext(
    CGSize renderSize, CMTime frameDuration, std::shared_ptr<CVPixelBufferPool> pool)
    : size_(renderSize), frameDuration_(frameDuration), pool_(std::move(pool)) {
  // Sides are rounded down to even numbers, since 4:2:0 video shares one chroma sample between 2x2
  // pixels: 1081 becomes 540 * 2 = 1080. A negative side becomes 0. The stored render size stays
  // unrounded.
  const int width = std::max(0, static_cast<int>(renderSize.width)) / 2 * 2;
  const int height = std::max(0, static_cast<int>(renderSize.height)) / 2 * 2;
  // A pool passed in is reused only if it makes buffers of exactly this size; otherwise the
  // context gets its own.
  if (!pool_ || pool_->width() != width || pool_->height() != height) {
    pool_ = std::make_shared<CVPixelBufferPool>(width, height);
  }
}

CVPixelBufferRef AVVideoCompositionRenderContext::newPixelBuffer() {
  return pool_->createPixelBuffer();
}

AVAsynchronousVideoCompositionRequest::AVAsynchronousVideoCompositionRequest(
    AVVideoCompositionRenderContextPtr context, CMTime time,
    AVVideoCompositionInstructionPtr instruction,
    std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>> sources, Answer answer)
    : context_(std::move(context)),
      time_(time),
      instruction_(std::move(instruction)),
      sources_(std::move(sources)),
      answer_(std::move(answer)) {}

AVAsynchronousVideoCompositionRequest::~AVAsynchronousVideoCompositionRequest() {
  // A compositor that drops a request without answering must not leave the driver waiting.
  if (answer_) answer_(nullptr, {}, true);
}

std::vector<CMPersistentTrackID> AVAsynchronousVideoCompositionRequest::sourceTrackIDs() const {
  std::vector<CMPersistentTrackID> ids;
  for (const auto& [id, frame] : sources_) ids.push_back(id);
  return ids;
}

CVPixelBufferRef AVAsynchronousVideoCompositionRequest::sourceFrameByTrackID(
    CMPersistentTrackID trackID) const {
  for (const auto& [id, frame] : sources_) {
    if (id == trackID) return frame;
  }
  return nullptr;
}

// Takes the callback out under the lock, so when several finishes race, only the first reaches the
// driver and the rest do nothing. The call itself is made after the lock is released, so the
// callback does not run with the mutex held.
void AVAsynchronousVideoCompositionRequest::answer(CVPixelBufferRef frame, std::string error,
                                                   bool cancelled) {
  Answer once;
  {
    std::lock_guard<std::mutex> hold(lock_);
    once = std::move(answer_);
    // A moved-from std::function may still hold something; the explicit null is what makes later
    // tests of the callback reliable.
    answer_ = nullptr;
  }
  if (once) once(std::move(frame), std::move(error), cancelled);
}

void AVAsynchronousVideoCompositionRequest::finishWithComposedVideoFrame(CVPixelBufferRef frame) {
  // A null frame is reported as an error, so an answer with neither error nor cancellation carries
  // a picture.
  if (!frame) {
    answer(nullptr, "the compositor finished without a frame", false);
    return;
  }
  answer(std::move(frame), {}, false);
}

void AVAsynchronousVideoCompositionRequest::finishWithError(const std::string& error) {
  answer(nullptr, error.empty() ? std::string("the compositor could not render the frame") : error,
         false);
}

void AVAsynchronousVideoCompositionRequest::finishCancelledRequest() { answer(nullptr, {}, true); }

std::shared_ptr<AVMutableVideoComposition> AVMutableVideoComposition::videoComposition() {
  return std::make_shared<AVMutableVideoComposition>();
}

std::shared_ptr<AVMutableVideoComposition>
AVMutableVideoComposition::videoCompositionWithPropertiesOfAsset(const AVAsset& asset) {
  auto composition = videoComposition();
  const auto videoTracks = asset.tracksWithMediaType(AVMediaTypeVideo);
  // Without video the composition keeps its default size and timing and has no instructions.
  if (videoTracks.empty()) return composition;
  const auto& first = videoTracks.front();
  AVUprightTransform(first->naturalSize(), first->preferredTransform(), &composition->renderSize);
  const float rate = first->nominalFrameRate();
  // A timescale of 60000 suits fractional rates: 29.97 gives 1 / 29.97 * 60000, about 2002 units,
  // which equals 1001/30000 s. An unknown rate falls back to 30 frames a second.
  composition->frameDuration = rate > 0 && std::isfinite(rate)
                                   ? CMTimeMakeWithSeconds(1.0 / rate, 600 * 100)
                                   : CMTimeMake(1, 30);
  // Rates within 0.01 of a whole number get an exact duration: 30.002 becomes 1/30 s, while 29.97
  // is 0.03 away and keeps the value above.
  if (rate > 0 && std::abs(rate - std::round(rate)) < 0.01f) {
    composition->frameDuration = CMTimeMake(1, static_cast<std::int32_t>(std::round(rate)));
  }
  auto instruction = AVMutableVideoCompositionInstruction::videoCompositionInstruction();
  // One instruction spans the whole asset, so every track is a layer throughout, though the first
  // track alone sets the size and frame rate.
  instruction->setTimeRange(CMTimeRangeMake(kCMTimeZero, asset.duration()));
  std::vector<AVVideoCompositionLayerInstructionPtr> layers;
  for (const auto& track : videoTracks) {
    auto layer =
        AVMutableVideoCompositionLayerInstruction::videoCompositionLayerInstructionWithAssetTrack(
            *track);
    // A single entry at time zero holds for the whole length, as valueAt repeats the last value
    // set.
    layer->setTransform(
        AVUprightTransform(track->naturalSize(), track->preferredTransform(), nullptr),
        kCMTimeZero);
    layers.push_back(layer);
  }
  instruction->setLayerInstructions(std::move(layers));
  composition->instructions.push_back(instruction);
  return composition;
}

AVVideoCompositionInstructionPtr AVMutableVideoComposition::instructionAtTime(CMTime time) const {
  // Where instructions overlap, the earliest in the list wins; a time that none covers gives null.
  for (const auto& instruction : instructions) {
    if (instruction && CMTimeRangeContainsTime(instruction->timeRange(), time)) return instruction;
  }
  return nullptr;
}

// Returns an empty string when size and frame duration are usable, else the first problem found.
// The instructions are not examined.
std::string AVMutableVideoComposition::validate() const {
  const double width = renderSize.width, height = renderSize.height;
  if (!(width >= 2 && height >= 2) || width > kCVPixelBufferMaximumSide ||
      height > kCVPixelBufferMaximumSide) {
    return "the render size " + std::to_string(static_cast<long long>(width)) + "x" +
           std::to_string(static_cast<long long>(height)) + " is not within 2.." +
           std::to_string(kCVPixelBufferMaximumSide) + " a side";
  }
  if (!frameDuration.isNumeric() || CMTimeCompare(frameDuration, kCMTimeZero) <= 0) {
    return "the frame duration is not positive";
  }
  return {};
}

// Maps the four corners of the frame, takes their bounding box and shifts the transform so that
// the box starts at the origin. For 1920x1080 turned by (x, y) -> (-y, x), x runs from -1080 to 0
// and y from 0 to 1920, so the upright size is 1080x1920 and tx grows by 1080.
CGAffineTransform AVUprightTransform(CGSize naturalSize, CGAffineTransform preferredTransform,
                                     CGSize* uprightSize) {
  const CGPoint corners[4] = {{0, 0},
                              {naturalSize.width, 0},
                              {0, naturalSize.height},
                              {naturalSize.width, naturalSize.height}};
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const CGPoint& corner : corners) {
    const CGPoint p = CGPointApplyAffineTransform(corner, preferredTransform);
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x);
    maxY = std::max(maxY, p.y);
  }
  // A transform that yields no finite box is replaced by the identity with the natural size. NaN
  // loses every comparison in min and max, so a coordinate that is NaN at all corners leaves the
  // starting infinities in place and is caught here too.
  if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) ||
      !std::isfinite(maxY)) {
    if (uprightSize) *uprightSize = naturalSize;
    return CGAffineTransformIdentity;
  }
  if (uprightSize) *uprightSize = CGSizeMake(std::round(maxX - minX), std::round(maxY - minY));
  CGAffineTransform moved = preferredTransform;
  // The translation is added last when a point is mapped, so changing it moves the picture without
  // altering its turn or scale.
  moved.tx -= minX;
  moved.ty -= minY;
  return moved;
}
