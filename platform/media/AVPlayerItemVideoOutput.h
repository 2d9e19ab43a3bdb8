#pragma once
// Frames pulled from a playing item: the player offers each frame it shows, the reader asks
// on its own clock (a display link) whether a new one is there for an item time and copies it.
// The pull delegate hears, on the queue it chose, that frames are about to flow again, so a
// display link that waits paused can start. Any thread may read; the player offers on the
// main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"

class AVPlayerItem;
class AVPlayerItemVideoOutput;

// The key of the only pixel-buffer attribute: the format frames come in.
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";

class AVPlayerItemOutputPullDelegate {
 public:
  virtual ~AVPlayerItemOutputPullDelegate() = default;
  virtual void outputMediaDataWillChange(AVPlayerItemVideoOutput& sender) = 0;
};

class AVPlayerItemVideoOutput : public std::enable_shared_from_this<AVPlayerItemVideoOutput> {
 public:
  // Frames come as '420v' (the only format the video code makes); another asked for is
  // refused with null.
  static std::shared_ptr<AVPlayerItemVideoOutput> videoOutputWithPixelFormat(OSType format);
  AVPlayerItemVideoOutput() = default;

  // Held weakly; told on `queue`.
  void setDelegate(std::weak_ptr<AVPlayerItemOutputPullDelegate> delegate, DispatchQueue* queue);
  // The delegate hears of the next frame offered (once a request; `interval` is advisory: the
  // player tells it as the frame is shown).
  void requestNotificationOfMediaDataChangeWithAdvanceInterval(double interval);

  // The item time shown at `hostTime` (seconds on the main run loop's clock); invalid when the
  // output is on no item or the item is on no player.
  CMTime itemTimeForHostTime(double hostTime) const;
  // A frame not yet copied whose time is at or before `itemTime`.
  bool hasNewPixelBufferForItemTime(CMTime itemTime) const;
  // That frame (marked copied), with its time in `displayTime` when given; null when none.
  CVPixelBufferRef copyPixelBufferForItemTime(CMTime itemTime, CMTime* displayTime);

  // The player's side.
  void offerFrame(CMTime time, const CVPixelBufferRef& buffer);
  void setItem(const std::shared_ptr<AVPlayerItem>& item);

 private:
  mutable std::mutex lock_;  // guards everything below
  std::weak_ptr<AVPlayerItem> item_;
  std::weak_ptr<AVPlayerItemOutputPullDelegate> delegate_;
  DispatchQueue* queue_ = nullptr;
  bool notifyRequested_ = false;
  CVPixelBufferRef latest_;
  CMTime latestTime_ = kCMTimeInvalid;
  bool copied_ = true;
};

using AVPlayerItemVideoOutputPtr = std::shared_ptr<AVPlayerItemVideoOutput>;
