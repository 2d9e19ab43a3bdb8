#pragma once
// The background job behind every thumbnail strip of the crop and trim screens: it reads the
// frames at a list of times on the global queue (a few readers side by side, each through its
// share of the times in order), scales each to fit a square of `pixelSize` pixels off the main
// thread and hands it to the main queue.
//
// Each job has its own stop flag, and the strip that started it a generation number: a strip
// that is set up again bumps its generation, so a thumbnail that an older job had already
// queued for the main thread is dropped there instead of landing in the new strip. A stopped
// job ends before its next frame and never runs its completion.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/media/AVAsset.h"
#include "platform/media/CMTime.h"

// One thumbnail on its way to a strip: the picture (null when the frame could not be read) and
// its place, the time divided by the strip's step.
struct Obimg {
  UIImagePtr im;
  float f = 0;
};

struct ThumbnailJobRequest {
  AVAssetPtr asset;
  std::vector<CMTime> times;
  // Seconds a slot; each thumbnail's place is its time over it.
  float step = 1;
  // The square, in pixels, each picture is scaled to fit (twice the slot's points).
  int pixelSize = 0;
  // Main queue: one call a time, in order. Not called once the job is stopped or out of date.
  std::function<void(const Obimg&)> deliver;
  // Main queue, after the last thumbnail; never for a stopped job.
  std::function<void()> finished;
  // Written to standard output when the job notices its stop flag.
  std::string stopMessage;
};

// The readers a job of `times` thumbnails runs side by side: half the cores this process may
// run on (`taskset -c 0,1` gives one whatever the machine has), from 1 to 4, and no more than
// there are thumbnails.
int thumbnailReaderCount(std::size_t times);

class ThumbnailJob {
 public:
  // Starts the job on the global queue. `stillCurrent` is asked on the main queue before each
  // hand-over (the strip's generation check); false drops the thumbnail and the completion.
  static std::shared_ptr<ThumbnailJob> start(ThumbnailJobRequest request,
                                             std::function<bool()> stillCurrent);

  // Ends the job before its next frame; safe from any thread, any number of times.
  void stop() { stop_.store(true); }
  bool stopped() const { return stop_.load(); }
  // True once the background part has ended (through every time; a stopped job may still be
  // winding down).
  bool done() const { return done_.load(); }

  ThumbnailJob() = default;

 private:
  static void run(const std::shared_ptr<ThumbnailJob>& job, const ThumbnailJobRequest& request,
                  const std::function<bool()>& stillCurrent, int lane, int lanes);

  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> lanesLeft_{0};
};

using ThumbnailJobPtr = std::shared_ptr<ThumbnailJob>;
