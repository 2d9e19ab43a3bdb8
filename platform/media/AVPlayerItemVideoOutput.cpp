/*
 * Keeps the newest frame the player offered and lets readers fetch it on their own clock.
 * offerFrame replaces the frame and clears its copied mark, the has-new query tests that mark, and
 * copying sets it. One mutex guards this state, and it is released before the player or the
 * delegate is called.
 */
#include "platform/media/AVPlayerItemVideoOutput.h"

#include "platform/media/AVPlayer.h"
#include "platform/media/AVPlayerItem.h"

std::shared_ptr<AVPlayerItemVideoOutput> AVPlayerItemVideoOutput::videoOutputWithPixelFormat(
    OSType format) {
  if (format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return nullptr;
  return std::make_shared<AVPlayerItemVideoOutput>();
}

void AVPlayerItemVideoOutput::setDelegate(std::weak_ptr<AVPlayerItemOutputPullDelegate> delegate,
                                          DispatchQueue* queue) {
  std::lock_guard<std::mutex> hold(lock_);
  delegate_ = std::move(delegate);
  // Kept as a bare pointer, so the queue must outlive its use here.
  queue_ = queue;
}

void AVPlayerItemVideoOutput::requestNotificationOfMediaDataChangeWithAdvanceInterval(
    double /*interval*/) {
  std::lock_guard<std::mutex> hold(lock_);
  notifyRequested_ = true;
}

CMTime AVPlayerItemVideoOutput::itemTimeForHostTime(double hostTime) const {
  std::shared_ptr<AVPlayerItem> item;
  {
    std::lock_guard<std::mutex> hold(lock_);
    item = item_.lock();
  }
  if (!item) return kCMTimeInvalid;
  const auto player = item->player_.lock();
  if (!player || player->currentItem() != item) return kCMTimeInvalid;
  return player->itemTimeForHostTime(hostTime);
}

bool AVPlayerItemVideoOutput::hasNewPixelBufferForItemTime(CMTime itemTime) const {
  std::lock_guard<std::mutex> hold(lock_);
  // A frame at 1.0 s counts as new for item time 1.0 or 1.5 but not for 0.9, and no longer once it
  // is copied.
  return latest_ && !copied_ && itemTime.isNumeric() && CMTimeCompare(latestTime_, itemTime) <= 0;
}

CVPixelBufferRef AVPlayerItemVideoOutput::copyPixelBufferForItemTime(CMTime itemTime,
                                                                     CMTime* displayTime) {
  std::lock_guard<std::mutex> hold(lock_);
  // The copied mark is not tested, so the same frame can be fetched again until another replaces
  // it.
  if (!latest_ || !itemTime.isNumeric() || CMTimeCompare(latestTime_, itemTime) > 0) return nullptr;
  copied_ = true;
  if (displayTime) *displayTime = latestTime_;
  return latest_;
}

void AVPlayerItemVideoOutput::offerFrame(CMTime time, const CVPixelBufferRef& buffer) {
  std::shared_ptr<AVPlayerItemOutputPullDelegate> delegate;
  DispatchQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // There is no queue of frames: one that nobody copied in time is lost here.
    latest_ = buffer;
    latestTime_ = time;
    copied_ = false;
    if (notifyRequested_) {
      // The request is used up by this frame even if the delegate is gone; several requests before
      // one frame bring one call.
      notifyRequested_ = false;
      delegate = delegate_.lock();
      queue = queue_;
    }
  }
  if (!delegate) return;
  // The delegate is told outside the lock, because it may call straight back into this output, and
  // the mutex is not recursive. Weak references keep a queued call from prolonging either object's
  // life.
  std::weak_ptr<AVPlayerItemOutputPullDelegate> weak = delegate;
  std::weak_ptr<AVPlayerItemVideoOutput> self = weak_from_this();
  auto tell = [weak, self] {
    const auto told = weak.lock();
    const auto output = self.lock();
    if (told && output) told->outputMediaDataWillChange(*output);
  };
  if (queue)
    queue->async(std::move(tell));
  else
    tell();
}

void AVPlayerItemVideoOutput::setItem(const std::shared_ptr<AVPlayerItem>& item) {
  std::lock_guard<std::mutex> hold(lock_);
  item_ = item;
}
