/*
 * Runs a pipeline of threads: for each video track one demuxes and one decodes, and a single
 * compose thread pairs their frames with output times and sends the compositor's answers to the
 * output queue. start checks the options, fills in the Run and then launches the threads;
 * copyNextFrame empties the output queue and joins the threads once it ends. Cancelling marks the
 * status, raises a flag that the stages share and aborts the queues. The first outcome recorded,
 * whether failed, cancelled or completed, is the one the threads leave in place.
 */
#include "platform/media/VideoFrameDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "platform/media/PlainVideoCompositor.h"
#include "platform/media/detail/VideoStages.h"

using media::detail::BoundedQueue;
using media::detail::DecodedFrame;
using media::detail::DemuxedItem;
using media::detail::SegmentWork;
using media::detail::VideoDecodeStage;
using media::detail::VideoDemuxStage;

namespace {

// How long a cancelled run waits for a compositor to answer its last request before giving up
// on it; a compositor that never answers must not hang the consumer forever.
constexpr auto kCancelledAnswerWait = std::chrono::seconds(5);

// The number of output times start + k * step before `end`.
std::int64_t countFrames(CMTimeRange range, CMTime step) {
  // A division rounded up, since a last partial step still has a frame at its start. At 1/30 s a
  // range of 600/600 s gives 18000 / 600 = 30 frames, and 601/600 s gives 18030 / 600, rounded up
  // to 31. The products are 128 bits wide because a 64-bit value times a timescale can overflow.
  if (range.isEmpty() || !step.isNumeric() || step.value <= 0) return 0;
  const __int128 numerator = static_cast<__int128>(range.duration.value) * step.timescale;
  const __int128 denominator = static_cast<__int128>(range.duration.timescale) * step.value;
  if (denominator <= 0) return 0;
  return static_cast<std::int64_t>((numerator + denominator - 1) / denominator);
}

// Multiplies from the start instead of adding step to the previous time, so rounding does not
// build up over a long run.
CMTime outputTime(CMTime start, CMTime step, std::int64_t index) {
  return CMTimeAdd(start, CMTimeMake(step.value * index, step.timescale));
}

}  // namespace

// The frames of one video track of the asset, from its two reading stages.
struct TrackFeed {
  CMPersistentTrackID trackID;
  // The work list and both queues stand before the stages built from them: members are initialised
  // in the order declared and destroyed in reverse.
  std::vector<SegmentWork> work;
  BoundedQueue<DemuxedItem> packets;
  BoundedQueue<DecodedFrame> frames;
  std::unique_ptr<VideoDemuxStage> demuxer;
  std::unique_ptr<VideoDecodeStage> decoder;
  // The newest frame at or before the time last asked for; lookahead holds the one after it,
  // already taken from the queue but not yet due.
  std::optional<DecodedFrame> current;
  std::optional<DecodedFrame> lookahead;
  // Set once the frame queue has nothing more to give, after which it is not popped again.
  bool ended = false;

  // Room for eight packets per decoded frame of depth: a depth of 4 gives 32 packets and 4 frames.
  TrackFeed(CMPersistentTrackID id, std::vector<SegmentWork> segments, std::size_t depth,
            const std::atomic<bool>& cancelled, const VideoFrameDriverCachePtr& cache)
      : trackID(id),
        work(std::move(segments)),
        packets(depth * 8),
        frames(depth),
        demuxer(std::make_unique<VideoDemuxStage>(work, packets, cancelled, cache)),
        decoder(std::make_unique<VideoDecodeStage>(work, packets, *demuxer, frames, cancelled,
                                                   cache)) {}

  // Moves to the frame showing at `time`; false with the reason when the reading stages failed.
  bool advanceTo(CMTime time, std::string* error) {
    // With frames at 0, 33 and 66 ms and a time of 50 ms, the first two pass through current in
    // turn and the third stays in lookahead. Frames passed over are gone, so times must not go
    // backwards between calls.
    for (;;) {
      if (!lookahead && !ended) {
        DecodedFrame next;
        if (frames.pop(next)) {
          lookahead = std::move(next);
        } else {
          ended = true;
          // The queue ends the same way after the last frame and after a failure; only the
          // decoder's error tells them apart.
          const std::string failure = decoder->error();
          if (!failure.empty()) {
            *error = failure;
            return false;
          }
        }
      }
      if (lookahead && CMTimeCompare(lookahead->time, time) <= 0) {
        current = std::move(lookahead);
        lookahead.reset();
        continue;
      }
      return true;
    }
  }

  // Call advanceTo with the same time first. A frame shows from its own time up to, but not
  // including, validUntil, so a gap between segments gives null and not a frozen picture.
  CVPixelBufferRef frameAt(CMTime time) const {
    if (!current || CMTimeCompare(current->time, time) > 0 ||
        CMTimeCompare(time, current->validUntil) >= 0) {
      return nullptr;
    }
    return current->buffer;
  }
};

// What the threads share. start fills in the plain fields before any thread runs; after that,
// changes go through the atomic flag, the queues and the locked status. The threads hold plain
// references into this object, so they must be joined before it is destroyed.
struct VideoFrameDriver::Run {
  std::atomic<bool> cancelled{false};
  CMTimeRange range = kCMTimeRangeInvalid;
  CMTime step = kCMTimeInvalid;
  std::int64_t frameCount = 0;
  bool readToTheEnd = true;
  AVVideoCompositionPtr composition;
  AVVideoCompositingPtr compositor;
  AVVideoCompositionRenderContextPtr context;
  std::vector<std::unique_ptr<TrackFeed>> feeds;
  BoundedQueue<VideoFrameDriverFrame> output;
  std::vector<std::thread> threads;
  mutable std::mutex lock;  // guards status, error
  Status status = Status::Idle;
  std::string error;

  explicit Run(std::size_t depth) : output(depth) {}

  // Only the first reason is kept, and an error that follows a cancel does not turn the run into a
  // failed one.
  void fail(const std::string& reason) {
    std::lock_guard<std::mutex> hold(lock);
    if (status == Status::Running) {
      status = Status::Failed;
      error = reason;
    }
  }

  void compose();
  bool composeOne(std::int64_t index);
  void stopStages() {
    for (auto& feed : feeds) {
      feed->packets.abort();
      feed->frames.abort();
    }
  }
};

// The body of the compose thread. The final status is set before the output closes, so a consumer
// that is told there are no more frames finds the outcome already in place.
void VideoFrameDriver::Run::compose() {
  bool whole = true;
  for (std::int64_t index = 0; index < frameCount && whole; ++index) {
    whole = !cancelled && composeOne(index);
  }
  // The readers' last word: a source that turns out truncated after the last frame needed
  // still fails the run, so a short read is never reported as complete.
  std::string failure;
  for (auto& feed : feeds) {
    if (!readToTheEnd) break;
    // Advancing to infinity reads and drops whatever frames are left, which brings out a late
    // decoder error.
    if (whole && !cancelled && !feed->advanceTo(kCMTimePositiveInfinity, &failure)) {
      fail(failure);
      whole = false;
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    if (status == Status::Running) status = cancelled ? Status::Cancelled : Status::Completed;
  }
  // Readers may still have items to deliver when the range or the run stops early, and
  // copyNextFrame joins them once the output ends.
  stopStages();
  output.close();
}

// Composes one output frame and queues it; false ends the loop in compose.
bool VideoFrameDriver::Run::composeOne(std::int64_t index) {
  const CMTime time = outputTime(range.start, step, index);
  std::string failure;
  // Each feed moves on, even one the instruction at this time does not use, so that all keep pace
  // with the output.
  for (auto& feed : feeds) {
    if (!feed->advanceTo(time, &failure)) {
      if (!cancelled) fail(failure);
      return false;
    }
  }
  // A cancel also ends the frame queues, which advanceTo can take for a normal end of the track;
  // without this check a frame would be composed from missing sources.
  if (cancelled) return false;
  AVVideoCompositionInstructionPtr instruction = composition->instructionAtTime(time);
  std::vector<std::pair<CMPersistentTrackID, CVPixelBufferRef>> sources;
  if (instruction) {
    for (CMPersistentTrackID id : instruction->requiredSourceTrackIDs()) {
      CVPixelBufferRef frame;
      for (auto& feed : feeds) {
        if (feed->trackID == id) frame = feed->frameAt(time);
      }
      // A required track without a frame is still listed, with a null buffer.
      sources.emplace_back(id, std::move(frame));
    }
  }
  struct Answer {
    CVPixelBufferRef frame;
    std::string error;
    bool cancelled = false;
  };
  // Shared with the callback because a cancelled run can give up waiting and return while the
  // compositor still holds the request and answers later.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  auto request = std::make_shared<AVAsynchronousVideoCompositionRequest>(
      context, time, instruction, std::move(sources),
      [promise](CVPixelBufferRef frame, std::string error, bool cancelledRequest) {
        promise->set_value(Answer{std::move(frame), std::move(error), cancelledRequest});
      });
  compositor->startVideoCompositionRequest(request);
  request.reset();
  // Waits in slices so that a cancel reaches a compositor that holds the request.
  bool toldToCancel = false;
  auto cancelledSince = std::chrono::steady_clock::time_point{};
  // A compositor that answers inside the start call, as the plain one does, passes here without
  // waiting. There is no time limit unless the run is cancelled.
  while (answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (cancelled && !toldToCancel) {
      compositor->cancelAllPendingVideoCompositionRequests();
      toldToCancel = true;
      cancelledSince = std::chrono::steady_clock::now();
    }
    if (toldToCancel && std::chrono::steady_clock::now() - cancelledSince > kCancelledAnswerWait) {
      return false;
    }
  }
  Answer result = answer.get();
  // A compositor that cancels by its own decision fails the run; after our own cancel it is the
  // expected answer.
  if (result.cancelled) {
    if (!cancelled) fail("the compositor cancelled the frame at " + CMTimeDescription(time));
    return false;
  }
  if (!result.frame) {
    fail(result.error.empty() ? "the compositor gave no frame" : result.error);
    return false;
  }
  // A full queue holds the compose thread here, which in turn slows the readers.
  return output.push(VideoFrameDriverFrame{time, std::move(result.frame)});
}

VideoFrameDriverCachePtr VideoFrameDriverMakeCache(bool singleFrames, int decodeThreads) {
  auto cache = std::make_shared<media::detail::SourceCache>();
  cache->singleFrames = singleFrames;
  // Negative counts become 0, the decoder library's own choice.
  cache->decodeThreads = std::max(0, decodeThreads);
  return cache;
}

VideoFrameDriver::VideoFrameDriver(Options options) : options_(std::move(options)) {}

// The threads work on the Run, so they have to be finished before it is freed. Those that
// copyNextFrame joined are skipped.
VideoFrameDriver::~VideoFrameDriver() {
  if (!run_) return;
  cancel();
  for (auto& thread : run_->threads) {
    if (thread.joinable()) thread.join();
  }
}

bool VideoFrameDriver::start(std::string* error) {
  auto refuse = [&](const std::string& reason) {
    // A start refused early still needs a Run to keep the status and reason in; its queue is not
    // used.
    if (!run_) run_ = std::make_unique<Run>(1);
    run_->status = Status::Failed;
    run_->error = reason;
    if (error) *error = reason;
    return false;
  };
  if (run_) return refuse("a frame driver runs once");
  if (!options_.asset) return refuse("no asset to read");
  if (!options_.asset->isReadable()) return refuse(options_.asset->loadError());
  if (!options_.videoComposition) return refuse("no video composition");
  const std::string invalid = options_.videoComposition->validate();
  if (!invalid.empty()) return refuse(invalid);

  // At least one place, as a queue of none could pass nothing on.
  const std::size_t depth = std::max<std::size_t>(options_.queueDepth, 1);
  run_ = std::make_unique<Run>(depth);
  Run& run = *run_;
  run.composition = options_.videoComposition;
  run.step = run.composition->frameDuration;
  // An empty range is treated like an invalid one: the whole asset from zero.
  run.range = options_.timeRange.isValid() && !options_.timeRange.isEmpty()
                  ? options_.timeRange
                  : CMTimeRangeMake(kCMTimeZero, options_.asset->duration());
  run.frameCount = countFrames(run.range, run.step);
  run.readToTheEnd = options_.readToTheEnd;
  run.compositor = run.composition->customVideoCompositorClass
                       ? run.composition->customVideoCompositorClass()
                       : PlainVideoCompositor::make();
  if (!run.compositor) return refuse("the video composition's compositor could not be made");
  // The output frames of the last run of the same size are drawn into again.
  const CGSize renderSize = run.composition->renderSize;
  run.context = std::make_shared<AVVideoCompositionRenderContext>(
      renderSize, run.step,
      options_.cache ? options_.cache->renderPool(static_cast<int>(renderSize.width),
                                                  static_cast<int>(renderSize.height))
                     : nullptr);
  // One feed for each video track an instruction in the range asks for.
  std::vector<CMPersistentTrackID> wanted;
  for (const auto& instruction : run.composition->instructions) {
    if (!instruction) continue;
    // Tracks used only outside the range are not opened.
    if (CMTimeRangeGetIntersection(instruction->timeRange(), run.range).isEmpty()) continue;
    for (CMPersistentTrackID id : instruction->requiredSourceTrackIDs()) {
      // One feed per track however many instructions name it: instructions asking for 1, 2 and
      // then 2, 3 give feeds 1, 2 and 3.
      if (std::find(wanted.begin(), wanted.end(), id) == wanted.end()) wanted.push_back(id);
    }
  }
  for (CMPersistentTrackID id : wanted) {
    AVAssetTrackPtr track = options_.asset->trackWithTrackID(id);
    // A missing or non-video track gets no feed, so composeOne passes the compositor a null frame
    // for it.
    if (!track || track->mediaType() != AVMediaTypeVideo) continue;
    auto work = media::detail::segmentWorkForRange(track->segments(), run.range);
    run.feeds.push_back(
        std::make_unique<TrackFeed>(id, std::move(work), depth, run.cancelled, options_.cache));
  }
  // Set before the threads start, because fail and the end of compose change the status only while
  // it is Running. The compositor likewise gets its context before the first request.
  run.status = Status::Running;
  run.compositor->renderContextChanged(run.context);
  for (auto& feed : run.feeds) {
    run.threads.emplace_back([stage = feed->demuxer.get()] { stage->run(); });
    run.threads.emplace_back([stage = feed->decoder.get()] { stage->run(); });
  }
  run.threads.emplace_back([&run] { run.compose(); });
  return true;
}

std::optional<VideoFrameDriverFrame> VideoFrameDriver::copyNextFrame() {
  if (!run_) return std::nullopt;
  VideoFrameDriverFrame frame;
  if (run_->output.pop(frame)) return frame;
  // Joined before reporting the end, so no stage is still at work when the caller sees nullopt.
  for (auto& thread : run_->threads) {
    if (thread.joinable()) thread.join();
  }
  return std::nullopt;
}

void VideoFrameDriver::cancel() {
  if (!run_) return;
  {
    std::lock_guard<std::mutex> hold(run_->lock);
    // A run that has already ended keeps its outcome.
    if (run_->status != Status::Running) return;
    run_->status = Status::Cancelled;
  }
  // The status is already Cancelled, so errors caused by stopping are not recorded; the flag goes
  // up before the queues are aborted, so a thread woken by that finds it set.
  run_->cancelled = true;
  run_->stopStages();
  run_->output.abort();
  // Reaches requests pending now; composeOne repeats the call for one handed over just after.
  if (run_->compositor) run_->compositor->cancelAllPendingVideoCompositionRequests();
}

VideoFrameDriver::Status VideoFrameDriver::status() const {
  if (!run_) return Status::Idle;
  std::lock_guard<std::mutex> hold(run_->lock);
  return run_->status;
}

std::string VideoFrameDriver::error() const {
  if (!run_) return {};
  std::lock_guard<std::mutex> hold(run_->lock);
  return run_->error;
}

// Read without the lock: start writes the count before any thread runs, and it does not change
// afterwards.
std::int64_t VideoFrameDriver::expectedFrameCount() const { return run_ ? run_->frameCount : 0; }
