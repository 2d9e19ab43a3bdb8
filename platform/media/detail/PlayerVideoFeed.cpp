/*
 * Produces display-ready frames ahead of the player's clock. run() pulls a composed frame from the
 * driver, scales it to the current box and queues it, pausing while the queue is full. The
 * consumer looks with peek() and releases a slot with pop(), which wakes run() again. One mutex
 * and one condition variable serve both directions, and ended_ tells a waiting consumer that no
 * more frames will come.
 */
#include "platform/media/detail/PlayerVideoFeed.h"

#include <algorithm>
#include <cmath>

#include "platform/media/CVPixelBufferPool.h"
#include "platform/media/detail/FFmpegHandles.h"

namespace media::detail {

namespace {

// Takes the tighter of the two ratios, capped at 1: 1920x1080 in a 960x960 box has ratios 0.5 and
// 0.89, so it becomes 960x540. Each side stays at least 1 pixel, however thin the frame.
CGSize fittedPictureSize(int width, int height, CGSize box) {
  if (box.width <= 0 || box.height <= 0) return CGSizeMake(width, height);
  const double scale = std::min({1.0, box.width / width, box.height / height});
  return CGSizeMake(std::max(1.0, std::round(width * scale)),
                    std::max(1.0, std::round(height * scale)));
}

}  // namespace

CGImageRef PlayerPictureScaler::picture(const CVPixelBuffer& frame, CGSize box) {
  // The scaler below is set up for NV12 input, so any other pixel format gets no picture.
  if (frame.pixelFormat() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return nullptr;
  const CGSize size = fittedPictureSize(frame.width(), frame.height(), box);
  const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  // With no scaling to do, the frame is converted directly and the cached scaler stays untouched.
  if (width == frame.width() && height == frame.height())
    return VTCreateCGImageFromCVPixelBuffer(frame);
  // Every frame of a run has the same size: the scaler is set up once, not per frame.
  if (!scaler_ || sourceWidth_ != frame.width() || sourceHeight_ != frame.height() ||
      width_ != width || height_ != height) {
    scaler_.reset(sws_getContext(frame.width(), frame.height(), AV_PIX_FMT_NV12, width, height,
                                 AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return nullptr;
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // Reads the source as video range (0) and writes full range (1), with BT.601 coefficients on
    // both sides. Brightness 0 and 1 << 16, which is 1.0 in fixed point, leave contrast and
    // saturation unchanged.
    sws_setColorspaceDetails(scaler_.get(), coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    sourceWidth_ = frame.width();
    sourceHeight_ = frame.height();
    width_ = width;
    height_ = height;
  }
  std::uint8_t* out = nullptr;
  CGImageRef image =
      CGImageCreateBlank(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                         kCGImageAlphaNoneSkipLast, &out);
  if (!image) return nullptr;
  // NV12 has two planes, luma and interleaved chroma; the remaining entries stay empty.
  const std::uint8_t* planes[4] = {frame.baseAddressOfPlane(0), frame.baseAddressOfPlane(1),
                                   nullptr, nullptr};
  const int strides[4] = {static_cast<int>(frame.bytesPerRowOfPlane(0)),
                          static_cast<int>(frame.bytesPerRowOfPlane(1)), 0, 0};
  std::uint8_t* destination[4] = {out, nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {static_cast<int>(image->bytesPerRow()), 0, 0, 0};
  sws_scale(scaler_.get(), planes, strides, 0, frame.height(), destination, destinationStrides);
  return image;
}

namespace {

VideoFrameDriver::Options feedOptions(AVAssetPtr asset, AVVideoCompositionPtr composition,
                                      CMTime start, CMTime end, VideoFrameDriverCachePtr cache) {
  VideoFrameDriver::Options options;
  options.asset = std::move(asset);
  options.videoComposition = std::move(composition);
  options.timeRange = CMTimeRangeFromTimeToTime(start, end);
  options.queueDepth = 2;
  // A player wants pictures, not a verdict on the rest of the file.
  options.readToTheEnd = false;
  options.cache = std::move(cache);
  return options;
}

}  // namespace

PlayerVideoFeed::PlayerVideoFeed(AVAssetPtr asset, AVVideoCompositionPtr composition, CMTime start,
                                 CMTime end, CGSize pictureBox, VideoFrameDriverCachePtr cache)
    : driver_(feedOptions(std::move(asset), std::move(composition), start, end, std::move(cache))),
      box_(pictureBox) {}

PlayerVideoFeed::~PlayerVideoFeed() {
  cancelled_ = true;
  driver_.cancel();
  {
    // cancelled_ is set without the lock, so taking it here matters: run() is then either before
    // its check or already waiting, and the notification below cannot slip in between.
    std::lock_guard<std::mutex> hold(lock_);
    frames_.clear();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PlayerVideoFeed::start(std::string& why) {
  if (!driver_.start(&why)) {
    std::lock_guard<std::mutex> hold(lock_);
    // Marks the run as ended although no thread exists, so that peek(true) returns instead of
    // waiting forever.
    ended_ = true;
    error_ = why;
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void PlayerVideoFeed::run() {
  while (!cancelled_) {
    std::optional<VideoFrameDriverFrame> frame = driver_.copyNextFrame();
    if (!frame) break;
    CGSize box;
    {
      // Only the box is read under the lock. Scaling happens outside it, so the consumer is not
      // held up; a new box applies from the next frame on.
      std::lock_guard<std::mutex> hold(lock_);
      box = box_;
    }
    // A frame whose picture could not be made is queued all the same, with a null picture.
    PlayerFrame made{frame->time, frame->buffer, pictures_.picture(*frame->buffer, box)};
    std::unique_lock<std::mutex> hold(lock_);
    // The wait comes after the scaling, so besides the kDepth queued frames one more finished
    // frame can be held here.
    changed_.wait(hold, [&] { return cancelled_ || frames_.size() < kDepth; });
    if (cancelled_) return;
    frames_.push_back(std::move(made));
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> hold(lock_);
  ended_ = true;
  if (driver_.status() == VideoFrameDriver::Status::Failed) error_ = driver_.error();
  changed_.notify_all();
}

std::optional<PlayerFrame> PlayerVideoFeed::peek(bool wait) {
  std::unique_lock<std::mutex> hold(lock_);
  // ended_ is part of the condition because a run may finish without ever queueing a frame.
  if (wait) changed_.wait(hold, [&] { return !frames_.empty() || ended_; });
  if (frames_.empty()) return std::nullopt;
  // Returns a copy and leaves the frame queued: repeated calls give the same one until pop().
  return frames_.front();
}

void PlayerVideoFeed::pop() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!frames_.empty()) frames_.pop_front();
  changed_.notify_all();
}

bool PlayerVideoFeed::exhausted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ended_ && frames_.empty();
}

std::string PlayerVideoFeed::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

void PlayerVideoFeed::setPictureBox(CGSize box) {
  std::lock_guard<std::mutex> hold(lock_);
  box_ = box;
}

}  // namespace media::detail
