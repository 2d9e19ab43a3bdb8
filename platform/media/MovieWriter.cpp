/*
 * Carries a movie from the caller to the file through a chain of threads. The caller's thread
 * places pictures and sound into a queue per stream, one encoder thread per stream turns them into
 * packets, and a single mux thread writes the packets of all streams. Settings are checked and the
 * header written before a thread starts; finish lets the queues run empty from front to back,
 * while cancel aborts them. A failure anywhere aborts every queue, so that no stage waits for one
 * that has ended.
 */
#include "platform/media/MovieWriter.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/detail/AudioEncodeStage.h"
#include "platform/media/detail/BoundedQueue.h"
#include "platform/media/detail/FFmpegHandles.h"
#include "platform/media/detail/MuxStage.h"
#include "platform/media/detail/VideoEncodeStage.h"

using media::detail::AudioEncodeStage;
using media::detail::BoundedQueue;
using media::detail::FramePtr;
using media::detail::MuxStage;
using media::detail::PacketPtr;
using media::detail::VideoEncodeSettings;
using media::detail::VideoEncodeStage;

namespace {

// Frames waiting for the encoder: enough to ride out a slow frame, few enough that 1080p
// frames queued stay in tens of megabytes.
constexpr std::size_t kVideoQueueFrames = 4;
// For each sound track, since each lane has its own queue; the packet queue below is shared by all
// streams.
constexpr std::size_t kAudioQueueFrames = 64;
constexpr std::size_t kPacketQueue = 256;

// A lower CRF means better pictures and a larger file. The return after the switch covers a value
// outside the enum.
int crfFor(MovieVideoQuality quality) {
  switch (quality) {
    case MovieVideoQuality::Highest:
      return 18;
    case MovieVideoQuality::Medium:
      return 23;
    case MovieVideoQuality::Low:
      return 28;
  }
  return 18;
}

struct MuxItem {
  PacketPtr packet;
  int streamIndex = 0;
};

}  // namespace

// The driver: owns the stages, the queues between them and the threads, and the order in
// which they are started, drained and stopped. The first failure of any stage is kept; the
// other stages are stopped and the failure reported once they have ended.
struct MovieWriter::Pipeline {
  std::unique_ptr<MuxStage> mux;
  std::unique_ptr<VideoEncodeStage> video;
  int videoStream = -1;
  CMTime endTime = kCMTimeInvalid;
  // Lanes live behind pointers because their threads keep the address of the queue and stage;
  // growing the vector must not move them.
  struct AudioLane {
    std::unique_ptr<AudioEncodeStage> stage;
    int stream = -1;
    BoundedQueue<FramePtr> queue{kAudioQueueFrames};
    std::thread thread;
  };
  std::vector<std::unique_ptr<AudioLane>> audio;

  BoundedQueue<FramePtr> videoQueue{kVideoQueueFrames};
  BoundedQueue<MuxItem> muxQueue{kPacketQueue};
  std::thread videoThread, muxThread;

  mutable std::mutex errorLock;  // guards firstError
  std::string firstError;
  // Lets the caller and the encoder threads notice a failure without taking errorLock.
  std::atomic<bool> failed{false};
  std::atomic<std::int64_t> videoFrames{0};
  // Touched by the caller's thread alone, so it needs no lock.
  bool ended = false;

  // Called from the caller's and the stage threads alike. The reason is stored before the flag is
  // raised, so whoever sees failed also finds a text. An empty reason gets a stock sentence,
  // because an empty firstError means that nothing went wrong.
  void fail(const std::string& why) {
    {
      std::lock_guard<std::mutex> hold(errorLock);
      if (firstError.empty()) firstError = why.empty() ? "the movie could not be written" : why;
    }
    failed = true;
    abortQueues();
  }

  void abortQueues() {
    videoQueue.abort();
    for (auto& lane : audio) lane->queue.abort();
    muxQueue.abort();
  }

  std::string error() const {
    std::lock_guard<std::mutex> hold(errorLock);
    return firstError;
  }

  bool toMux(PacketPtr packet, int streamIndex) {
    return muxQueue.push(MuxItem{std::move(packet), streamIndex});
  }

  // Body of each encoder thread. A false from encode with an empty reason means the sink was
  // refused, so there is nothing new to report.
  template <typename Stage>
  void encodeLoop(Stage& stage, BoundedQueue<FramePtr>& queue, int streamIndex, bool isVideo) {
    std::string why;
    auto sink = [&](PacketPtr packet) { return toMux(std::move(packet), streamIndex); };
    FramePtr frame;
    while (queue.pop(frame)) {
      if (!stage.encode(frame.get(), sink, why)) {
        // A refused push means another stage failed first and holds the reason.
        if (!why.empty()) fail(why);
        return;
      }
      if (isVideo) ++videoFrames;
    }
    // The loop also ends when a failure aborted the queue; flushing the encoder would then be
    // pointless.
    if (failed) return;
    // A null frame makes the encoder give up the packets it still holds; without it the end of the
    // stream would be missing.
    if (!stage.encode(nullptr, sink, why) && !why.empty()) fail(why);
  }

  // Once the threads run, this is the only one that writes to mux, so packets of different streams
  // need no lock around the file. Finishing or discarding the file waits until this thread is
  // joined.
  void muxLoop() {
    std::string why;
    MuxItem item;
    while (muxQueue.pop(item)) {
      if (!mux->write(std::move(item.packet), item.streamIndex, why)) {
        fail(why);
        return;
      }
    }
  }

  // Needs the stream numbers set and the header written, since packets may reach the file at once.
  void start() {
    muxThread = std::thread([this] { muxLoop(); });
    if (video) {
      videoThread = std::thread([this] { encodeLoop(*video, videoQueue, videoStream, true); });
    }
    for (auto& lane : audio) {
      // The thread outlives this loop, so it captures the lane's own address by value.
      AudioLane* l = lane.get();
      l->thread = std::thread([this, l] { encodeLoop(*l->stage, l->queue, l->stream, false); });
    }
  }

  // The video and sound queues must be closed or aborted before this, or the joins wait for ever.
  // The mux queue is closed only after the encoders have ended, because they push their last
  // packets while flushing.
  void joinAll() {
    if (videoThread.joinable()) videoThread.join();
    for (auto& lane : audio) {
      if (lane->thread.joinable()) lane->thread.join();
    }
    muxQueue.close();
    if (muxThread.joinable()) muxThread.join();
  }

  void stop() {
    // Also true after finish, which keeps the destructor from discarding a completed movie.
    if (ended) return;
    ended = true;
    abortQueues();
    joinAll();
    // Only after the joins, as the mux thread may be in the middle of a write until then.
    if (mux) mux->discard();
  }
};

MovieWriter::MovieWriter(std::unique_ptr<Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}

// Joins the threads too: destroying a std::thread that is still joinable ends the program.
MovieWriter::~MovieWriter() { cancel(); }

// Every failure returns before start, so a half-built pipeline can simply be dropped with no
// threads to join.
std::unique_ptr<MovieWriter> MovieWriter::create(const std::string& path,
                                                 const MovieWriterSettings& settings,
                                                 std::string& why) {
  media::detail::quietFFmpegLogs();
  const bool quickTime = settings.fileType == AVFileTypeQuickTimeMovie;
  if (!quickTime && settings.fileType != AVFileTypeMPEG4) {
    why = "file type \"" + settings.fileType + "\" not supported (MPEG-4 or QuickTime movie)";
    return nullptr;
  }
  if (!settings.hasVideo && !settings.hasAudio) {
    why = "a movie needs video or sound";
    return nullptr;
  }
  auto pipeline = std::make_unique<Pipeline>();
  // Encoders first: bad settings or a missing encoder should not leave a file behind.
  if (settings.hasVideo) {
    VideoEncodeSettings video;
    video.width = settings.width;
    video.height = settings.height;
    // Each side falls back by itself. A source width of 1920 with a width of 1280 scales down; a
    // source width of 0 means frames arrive 1280 wide.
    video.inputWidth = settings.sourceWidth > 0 ? settings.sourceWidth : settings.width;
    video.inputHeight = settings.sourceHeight > 0 ? settings.sourceHeight : settings.height;
    video.frameDuration = settings.frameDuration;
    video.crf = crfFor(settings.quality);
    video.variableFrameRate = settings.variableFrameRate;
    pipeline->video = VideoEncodeStage::create(video, why);
    if (!pipeline->video) return nullptr;
  }
  if (settings.hasAudio) {
    if (settings.audioTracks < 1 || settings.audioTracks > 8) {
      why = "1 to 8 sound tracks, not " + std::to_string(settings.audioTracks);
      return nullptr;
    }
    for (int track = 0; track < settings.audioTracks; ++track) {
      auto lane = std::make_unique<Pipeline::AudioLane>();
      lane->stage = AudioEncodeStage::create(settings.sampleRate, settings.channels, true, why);
      if (!lane->stage) return nullptr;
      pipeline->audio.push_back(std::move(lane));
    }
  }
  pipeline->mux = MuxStage::create(path, quickTime, settings.shouldOptimizeForNetworkUse, why);
  if (!pipeline->mux) return nullptr;
  // Both containers keep the codecs' parameter sets in the header, as the encoders were
  // opened for.
  if (!pipeline->mux->needsGlobalHeader()) {
    why = "the container does not take global headers";
    return nullptr;
  }
  // All streams must be known before the header is written, because it describes them.
  if (pipeline->video) {
    pipeline->videoStream =
        pipeline->mux->addStream(pipeline->video->codecContext(), settings.preferredTransform, why);
    if (pipeline->videoStream < 0) return nullptr;
  }
  for (auto& lane : pipeline->audio) {
    lane->stream =
        pipeline->mux->addStream(lane->stage->codecContext(), CGAffineTransformIdentity, why);
    if (lane->stream < 0) return nullptr;
  }
  if (!pipeline->mux->writeHeader(why)) return nullptr;
  pipeline->start();
  return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(pipeline)));
}

bool MovieWriter::appendVideoFrame(const CVPixelBufferRef& frame, CMTime presentationTime) {
  Pipeline& p = *pipeline_;
  if (p.ended || p.failed) return false;
  if (!p.video) {
    p.fail("video given to a movie without video");
    return false;
  }
  if (!frame) {
    p.fail("no frame given");
    return false;
  }
  std::string why;
  auto emit = [&p](FramePtr picture) { return p.videoQueue.push(std::move(picture)); };
  // One call may emit several pictures when slots were skipped, and it waits here while the queue
  // is full. No reason given means the queue refused the picture, and the failure is already held.
  if (!p.video->place(*frame, presentationTime, emit, why)) {
    if (!why.empty()) p.fail(why);
    return false;
  }
  return true;
}

bool MovieWriter::appendAudioSamples(const std::int16_t* samples, std::size_t frameCount,
                                     CMTime presentationTime, int track) {
  Pipeline& p = *pipeline_;
  if (p.ended || p.failed) return false;
  // A wrong track fails the whole movie, not just this call. With two tracks 0 and 1 are valid;
  // without sound no track is.
  if (track < 0 || static_cast<std::size_t>(track) >= p.audio.size()) {
    p.fail("sound given for track " + std::to_string(track) + " of a movie with " +
           std::to_string(p.audio.size()) + " sound tracks");
    return false;
  }
  std::string why;
  Pipeline::AudioLane& lane = *p.audio[static_cast<std::size_t>(track)];
  auto emit = [&lane](FramePtr frame) { return lane.queue.push(std::move(frame)); };
  if (!lane.stage->place(samples, frameCount, presentationTime, emit, why)) {
    if (!why.empty()) p.fail(why);
    return false;
  }
  return true;
}

// Only remembered here; finish acts on it, so the last call before finish counts.
void MovieWriter::endSessionAtSourceTime(CMTime endTime) { pipeline_->endTime = endTime; }

// Works from front to back: complete the input, close the queues, wait for the threads, then
// complete the file. Each early step is skipped once something has failed, but the threads are
// joined regardless.
bool MovieWriter::finish(std::string& why) {
  Pipeline& p = *pipeline_;
  if (p.ended) {
    why = p.error().empty() ? "the movie was finished already" : p.error();
    return false;
  }
  std::string stageWhy;
  auto emitVideo = [&p](FramePtr picture) { return p.videoQueue.push(std::move(picture)); };
  // Must come before the queue is closed, since holding the last frame pushes further pictures.
  if (!p.failed && p.video && !p.video->holdUntil(p.endTime, emitVideo, stageWhy) &&
      !stageWhy.empty()) {
    p.fail(stageWhy);
  }
  for (auto& lane : p.audio) {
    auto emitAudio = [&lane](FramePtr frame) { return lane->queue.push(std::move(frame)); };
    if (!p.failed && !lane->stage->drain(emitAudio, stageWhy) && !stageWhy.empty()) {
      p.fail(stageWhy);
    }
  }
  // slotsPlaced is asked because videoFrames is advanced by the encoder thread and may still lag
  // behind.
  if (!p.failed && p.video && p.video->slotsPlaced() == 0) {
    p.fail("no video frames were given");
  }
  // Closed, not aborted: the encoders still have to work through what is queued and then flush.
  p.videoQueue.close();
  for (auto& lane : p.audio) lane->queue.close();
  p.joinAll();
  p.ended = true;
  // Read again after the joins, because a stage may have failed on its last frames or packets.
  if (p.failed) {
    p.mux->discard();
    why = p.error();
    return false;
  }
  if (!p.mux->finish(stageWhy)) {
    p.fail(stageWhy);
    why = p.error();
    return false;
  }
  return true;
}

void MovieWriter::cancel() {
  if (pipeline_) pipeline_->stop();
}

std::string MovieWriter::error() const { return pipeline_->error(); }

// Counts what the encoder has taken, so it trails the appended frames while some are queued.
std::int64_t MovieWriter::videoFramesWritten() const { return pipeline_->videoFrames; }
