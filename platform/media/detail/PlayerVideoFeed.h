#pragma once
// The picture half of a player's run from one time on: a thread takes composed frames from the
// frame driver, turns each into a picture of the size the layers asked for (libswscale, off
// the main thread) and puts it into a small bounded queue; the main thread looks at the head
// and takes frames as the clock reaches them. Cancelled and joined on destruction.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVVideoComposition.h"
#include "platform/media/CMTime.h"
#include "platform/media/CVPixelBuffer.h"
#include "platform/media/VideoFrameDriver.h"
#include "platform/media/detail/FFmpegHandles.h"

namespace media::detail {

struct PlayerFrame {
  CMTime time;
  CVPixelBufferRef buffer;
  CGImageRef picture;
};

// Turns frame after frame of a run into pictures, keeping its scaler between them. One
// thread's.
class PlayerPictureScaler {
 public:
  // The frame as an RGBA picture scaled (never up) to fit `box` pixels, keeping its shape; the
  // frame's own size for a zero box. Null when no picture can be made.
  CGImageRef picture(const CVPixelBuffer& frame, CGSize box);

 private:
  SwsPtr scaler_;
  int sourceWidth_ = 0, sourceHeight_ = 0, width_ = 0, height_ = 0;
};

class PlayerVideoFeed {
 public:
  // Frames at start, start + frameDuration, ... before `end`, composed by `composition`.
  PlayerVideoFeed(AVAssetPtr asset, AVVideoCompositionPtr composition, CMTime start, CMTime end,
                  CGSize pictureBox, VideoFrameDriverCachePtr cache);
  ~PlayerVideoFeed();
  PlayerVideoFeed(const PlayerVideoFeed&) = delete;
  PlayerVideoFeed& operator=(const PlayerVideoFeed&) = delete;

  // False with the reason when the driver cannot start.
  bool start(std::string& why);
  // The frame at the head of the queue; with `wait`, waits for one until the run ends.
  std::optional<PlayerFrame> peek(bool wait);
  void pop();
  // The run ended and every frame was taken.
  bool exhausted() const;
  // Why the run failed; empty when it did not.
  std::string error() const;
  void setPictureBox(CGSize box);

 private:
  void run();

  static constexpr std::size_t kDepth = 3;
  VideoFrameDriver driver_;
  std::thread thread_;
  std::atomic<bool> cancelled_{false};
  PlayerPictureScaler pictures_;  // the run thread's
  mutable std::mutex lock_;       // guards everything below
  std::condition_variable changed_;
  std::deque<PlayerFrame> frames_;
  bool ended_ = false;
  std::string error_;
  CGSize box_;
};

}  // namespace media::detail
