#include "platform/media/AVCaptureMovieFileOutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MovieWriter.h"

namespace {

// Frames waiting for the encoder: about a quarter of a second, a few megabytes at 720p.
constexpr std::size_t kQueuedItems = 8;
// Media time in microseconds: finer than any frame or sample the writer rounds to.
constexpr std::int32_t kRecordingTimescale = 1000000;

std::string pathOfURL(const std::string& url) {
  const std::string scheme = "file://";
  return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

CMTime mediaTime(double seconds) { return CMTimeMakeWithSeconds(seconds, kRecordingTimescale); }

// Packed RGB into a BGRA buffer of the same size.
CVPixelBufferRef bgraOfFrame(const CameraFrame& frame) {
  CVPixelBufferRef buffer =
      CVPixelBuffer::create(frame.width, frame.height, kCVPixelFormatType_32BGRA);
  if (!buffer) return nullptr;
  const std::size_t rowIn = static_cast<std::size_t>(frame.width) * 3;
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = frame.rgb.data() + rowIn * static_cast<std::size_t>(y);
    std::uint8_t* out =
        buffer->baseAddressOfPlane(0) + buffer->bytesPerRowOfPlane(0) * static_cast<std::size_t>(y);
    for (int x = 0; x < frame.width; ++x, in += 3, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
  }
  return buffer;
}

}  // namespace

struct AVCaptureMovieFileOutput::Job : std::enable_shared_from_this<Job> {
  struct Item {
    enum class Kind { Video, Audio, Finish } kind = Kind::Video;
    std::shared_ptr<const CameraFrame> frame;
    std::vector<std::int16_t> samples;
    double seconds = 0;  // from the start of the recording
  };

  // Set at start, read-only afterwards.
  std::string url;
  std::string path;
  std::weak_ptr<AVCaptureFileOutputRecordingDelegate> delegate;
  std::weak_ptr<AVCaptureMovieFileOutput> output;
  double startClock = 0;
  // Main thread: once stop is pressed, the picture ends there; a frame the last pull brings
  // that would fall in the slot after the end is not the movie's.
  double stopSeconds = -1;
  bool hasVideo = false;
  bool hasAudio = false;
  int sampleRate = 44100;
  int channels = 1;
  AVCaptureVideoOrientation orientation = AVCaptureVideoOrientationPortrait;

  std::mutex lock;  // guards items and draining
  std::condition_variable space;
  std::deque<Item> items;
  bool draining = false;

  std::atomic<std::int64_t> framesCaptured{0};
  std::atomic<std::int64_t> framesWritten{0};
  std::atomic<double> finishedAt{0};

  // Touched only by the drain chain, one task at a time.
  std::unique_ptr<MovieWriter> writer;
  std::string error;
  std::vector<Item> earlySound;  // sound before the first frame made the writer
  Item heldFrame;
  double soundEnd = 0;

  // Main thread: waits while the encoder is a full queue behind.
  void enqueue(Item item) {
    bool startChain = false;
    {
      std::unique_lock<std::mutex> hold(lock);
      space.wait(hold, [&] { return items.size() < kQueuedItems; });
      items.push_back(std::move(item));
      if (!draining) draining = startChain = true;
    }
    if (startChain) {
      auto self = shared_from_this();
      DispatchQueue::global().async([self] { self->drain(); });
    }
  }

  void drain() {
    for (;;) {
      Item item;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (items.empty()) {
          draining = false;
          return;
        }
        item = std::move(items.front());
        items.pop_front();
      }
      space.notify_all();
      switch (item.kind) {
        case Item::Kind::Video:
          holdFrame(std::move(item));
          break;
        case Item::Kind::Audio:
          writeSound(item);
          break;
        case Item::Kind::Finish:
          finish(item.seconds);
          break;
      }
    }
  }

  bool makeWriter(int width, int height) {
    MovieWriterSettings settings;
    settings.fileType = AVFileTypeQuickTimeMovie;
    settings.hasVideo = hasVideo;
    if (hasVideo) {
      // The encoder wants even sides; an odd camera is scaled by a pixel.
      settings.width = width & ~1;
      settings.height = height & ~1;
      settings.sourceWidth = width;
      settings.sourceHeight = height;
      settings.frameDuration = CMTimeMake(1, AVCaptureSession::kFramesPerSecond);
      settings.preferredTransform =
          AVCaptureVideoOrientationTransform(orientation, settings.width, settings.height);
      settings.quality = MovieVideoQuality::Medium;
    }
    settings.hasAudio = hasAudio;
    settings.sampleRate = sampleRate;
    settings.channels = channels;
    writer = MovieWriter::create(path, settings, error);
    if (!writer) return false;
    for (auto& early : earlySound) writeSound(early);
    earlySound.clear();
    return true;
  }

  // Each frame waits for the next one: only at the finish is it known whether the newest
  // frame still falls before the end (a frame in the end's own slot would add one too many).
  void holdFrame(Item item) {
    if (heldFrame.frame) writeFrame(heldFrame);
    heldFrame = std::move(item);
  }

  void writeFrame(const Item& item) {
    if (!error.empty() || !item.frame) return;
    if (!writer && !makeWriter(item.frame->width, item.frame->height)) return;
    CVPixelBufferRef buffer = bgraOfFrame(*item.frame);
    if (!buffer) return;
    if (writer->appendVideoFrame(buffer, mediaTime(std::max(0.0, item.seconds)))) {
      ++framesWritten;
    } else if (!writer->error().empty()) {
      error = writer->error();
    }
  }

  void writeSound(const Item& item) {
    if (!error.empty() || !hasAudio) return;
    if (!writer) {
      if (hasVideo) {
        earlySound.push_back(item);
        return;
      }
      if (!makeWriter(0, 0)) return;
    }
    const auto perFrame = static_cast<std::size_t>(channels);
    std::size_t frames = item.samples.size() / perFrame;
    std::size_t skip = 0;
    double seconds = item.seconds;
    if (seconds < 0) {  // sound from before the start: only its part after it
      skip = std::min(frames, static_cast<std::size_t>(std::llround(-seconds * sampleRate)));
      seconds += static_cast<double>(skip) / sampleRate;
      seconds = std::max(0.0, seconds);
    }
    frames -= skip;
    if (frames == 0) return;
    if (!writer->appendAudioSamples(item.samples.data() + skip * perFrame, frames,
                                    mediaTime(seconds)) &&
        !writer->error().empty())
      error = writer->error();
    soundEnd = std::max(soundEnd, seconds + static_cast<double>(frames) / sampleRate);
  }

  void finish(double endSeconds) {
    if (heldFrame.frame &&
        heldFrame.seconds < endSeconds - 0.5 / AVCaptureSession::kFramesPerSecond)
      writeFrame(heldFrame);
    heldFrame = Item();
    if (error.empty() && !writer && !hasVideo && hasAudio) makeWriter(0, 0);
    if (error.empty() && !writer)
      error = hasVideo ? "nothing was recorded: the camera gave no picture"
                       : "nothing was recorded: no camera and no microphone";
    if (writer && error.empty()) {
      // Sound as long as the picture: silence where the microphone fell short.
      if (hasAudio && soundEnd < endSeconds) {
        const auto missing =
            static_cast<std::size_t>(std::llround((endSeconds - soundEnd) * sampleRate));
        if (missing > 0) {
          Item silence;
          silence.samples.assign(missing * static_cast<std::size_t>(channels), 0);
          silence.seconds = soundEnd;
          writeSound(silence);
        }
      }
      if (hasVideo) writer->endSessionAtSourceTime(mediaTime(endSeconds));
      std::string why;
      if (!writer->finish(why)) error = why.empty() ? "the movie could not be completed" : why;
    }
    if (writer && !error.empty()) writer->cancel();
    writer.reset();
    finishedAt = RunLoop::main().now();
    auto self = shared_from_this();
    RunLoop::main().post([self] {
      auto out = self->output.lock();
      if (auto listener = self->delegate.lock(); listener && out)
        listener->captureOutputDidFinishRecording(*out, self->url, self->error);
    });
  }
};

AVCaptureMovieFileOutput::AVCaptureMovieFileOutput() = default;

AVCaptureMovieFileOutput::~AVCaptureMovieFileOutput() {
  // An unfinished recording still ends its file; nobody hears of it.
  if (!recording_) return;
  try {
    Job::Item finish;
    finish.kind = Job::Item::Kind::Finish;
    finish.seconds = std::max(0.0, RunLoop::main().now() - recording_->startClock);
    recording_->enqueue(std::move(finish));
  } catch (...) {
    // Out of memory while going away: the temporary file is left for the writer to remove.
  }
}

void AVCaptureMovieFileOutput::startRecordingToOutputFileURL(
    const std::string& fileURL,
    const std::weak_ptr<AVCaptureFileOutputRecordingDelegate>& delegate) {
  if (recording_) {
    std::weak_ptr<AVCaptureMovieFileOutput> weakSelf = weak_from_this();
    RunLoop::main().post([weakSelf, delegate, fileURL] {
      auto self = weakSelf.lock();
      if (auto listener = delegate.lock(); listener && self)
        listener->captureOutputDidFinishRecording(*self, fileURL, "already recording");
    });
    return;
  }
  auto job = std::make_shared<Job>();
  job->url = fileURL;
  job->path = pathOfURL(fileURL);
  job->delegate = delegate;
  job->output = weak_from_this();
  job->startClock = RunLoop::main().now();
  auto session = session_.lock();
  auto video = connectionWithMediaType(AVMediaTypeVideo);
  auto audio = connectionWithMediaType(AVMediaTypeAudio);
  job->hasVideo = session && session->hasLiveCamera() && video && video->isActive();
  job->hasAudio = session && session->hasLiveMicrophone() && audio && audio->isActive();
  if (job->hasAudio) {
    job->sampleRate = session->microphoneSampleRate();
    job->channels = session->microphoneChannels();
  }
  if (video) job->orientation = video->videoOrientation();
  recording_ = job;
  last_ = job;
  std::weak_ptr<AVCaptureMovieFileOutput> weakSelf = weak_from_this();
  RunLoop::main().post([weakSelf, job] {
    auto self = weakSelf.lock();
    if (auto listener = job->delegate.lock(); listener && self)
      listener->captureOutputDidStartRecording(*self, job->url);
  });
}

void AVCaptureMovieFileOutput::stopRecording() {
  if (!recording_) return;
  recording_->stopSeconds = std::max(0.0, RunLoop::main().now() - recording_->startClock);
  // Everything up to this moment belongs to the movie.
  if (auto session = session_.lock()) session->pullNow();
  auto job = std::move(recording_);
  recording_.reset();
  Job::Item finish;
  finish.kind = Job::Item::Kind::Finish;
  finish.seconds = job->stopSeconds;
  job->enqueue(std::move(finish));
}

double AVCaptureMovieFileOutput::recordedSeconds() const {
  return recording_ ? RunLoop::main().now() - recording_->startClock : 0;
}

AVCaptureRecordingCounts AVCaptureMovieFileOutput::lastRecordingCounts() const {
  AVCaptureRecordingCounts counts;
  if (last_) {
    counts.framesCaptured = last_->framesCaptured;
    counts.framesWritten = last_->framesWritten;
    counts.finishedAtClock = last_->finishedAt;
  }
  return counts;
}

void AVCaptureMovieFileOutput::sessionDidStartRunning(AVCaptureSession& session) {
  session_ = session.weak_from_this();
}

void AVCaptureMovieFileOutput::sessionWillStopRunning(AVCaptureSession&) { stopRecording(); }

void AVCaptureMovieFileOutput::captureVideo(const AVCaptureVideoSample& sample) {
  if (!recording_ || !recording_->hasVideo) return;
  const double seconds = sample.clockSeconds - recording_->startClock;
  // The capture thread may hand on a frame it read just before recording began: not the
  // movie's (it would crowd the first frame at zero).
  if (seconds < 0) return;
  const double lastSlotEnd = recording_->stopSeconds - 0.5 / AVCaptureSession::kFramesPerSecond;
  if (recording_->stopSeconds >= 0 && seconds >= lastSlotEnd) return;
  ++recording_->framesCaptured;
  Job::Item item;
  item.kind = Job::Item::Kind::Video;
  item.frame = sample.frame;
  item.seconds = seconds;
  recording_->enqueue(std::move(item));
}

void AVCaptureMovieFileOutput::captureAudio(const AVCaptureAudioSample& sample) {
  if (!recording_ || !recording_->hasAudio || sample.channels != recording_->channels) return;
  Job::Item item;
  item.kind = Job::Item::Kind::Audio;
  item.samples = sample.samples;
  item.seconds = sample.clockSeconds - recording_->startClock;
  recording_->enqueue(std::move(item));
}
