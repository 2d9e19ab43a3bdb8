/*
 * Opens the camera and microphone that the inputs ask for and hands their samples to the outputs
 * on the main thread. running_ records what callers want and can be set from any thread, while
 * live_ says what the main thread has done; startOnMain and stopOnMain bring the second in line
 * with the first. applyConfiguration opens the devices between stopFeed and startFeed, because the
 * feed holds raw pointers to them. Samples come either from the feed through deliverFed or from
 * timer ticks through pullNow, and both paths end in deliver.
 */
#include "platform/media/AVCaptureSession.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/media/Microphone.h"
#include "platform/media/detail/CaptureFeed.h"

// The translation moves the turned picture back into positive coordinates, so width and height are
// those before the turn. For 640x480, landscape right maps (0,0) to (480,0) and (0,480) to (0,0),
// filling a 480x640 area.
CGAffineTransform AVCaptureVideoOrientationTransform(AVCaptureVideoOrientation orientation,
                                                     int width, int height) {
  const auto w = static_cast<CGFloat>(width), h = static_cast<CGFloat>(height);
  switch (orientation) {
    case AVCaptureVideoOrientationPortraitUpsideDown:
      return CGAffineTransform{-1, 0, 0, -1, w, h};
    case AVCaptureVideoOrientationLandscapeRight:
      return CGAffineTransform{0, 1, -1, 0, h, 0};  // a quarter turn clockwise
    case AVCaptureVideoOrientationLandscapeLeft:
      return CGAffineTransform{0, -1, 1, 0, 0, w};  // a quarter turn anticlockwise
    case AVCaptureVideoOrientationPortrait:
    default:
      return CGAffineTransformIdentity;
  }
}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    const AVCaptureDevicePtr& device, std::string* error) {
  if (!device) {
    if (error) *error = "no device";
    return nullptr;
  }
  return std::make_shared<AVCaptureDeviceInput>(device);
}

void AVCaptureConnection::setVideoOrientation(AVCaptureVideoOrientation orientation) {
  // A value outside the four orientations is ignored and the earlier one stays.
  if (orientation >= AVCaptureVideoOrientationPortrait &&
      orientation <= AVCaptureVideoOrientationLandscapeLeft)
    orientation_ = orientation;
}

AVCaptureOutput::AVCaptureOutput() {
  connections_.push_back(std::make_shared<AVCaptureConnection>(AVMediaTypeVideo));
  connections_.push_back(std::make_shared<AVCaptureConnection>(AVMediaTypeAudio));
}

AVCaptureConnectionPtr AVCaptureOutput::connectionWithMediaType(
    const std::string& mediaType) const {
  for (const auto& connection : connections_) {
    for (const auto& port : connection->inputPorts()) {
      if (port.mediaType == mediaType) return connection;
    }
  }
  return nullptr;
}

namespace {

std::string inputMediaType(const AVCaptureInputPtr& input) {
  const auto ports = input ? input->ports() : std::vector<AVCaptureInputPort>{};
  return ports.empty() ? std::string() : ports.front().mediaType;
}

}  // namespace

std::shared_ptr<AVCaptureSession> AVCaptureSession::make() {
  // The constructor is private, so make_shared cannot reach it; shared ownership is needed because
  // the posted callbacks use weak_from_this.
  return std::shared_ptr<AVCaptureSession>(new AVCaptureSession());
}

AVCaptureSession::AVCaptureSession()
    : soundTimeline_(std::make_unique<media::detail::SoundTimeline>()) {}

AVCaptureSession::~AVCaptureSession() {
  if (tickTimer_) RunLoop::main().cancelTimer(tickTimer_);
  feed_.reset();  // the thread lets go of the devices before they close
  if (camera_) camera_->stopStreaming();
  if (microphone_) microphone_->stop();
}

bool AVCaptureSession::canAddInput(const AVCaptureInputPtr& input) const {
  const std::string type = inputMediaType(input);
  if (type != AVMediaTypeVideo && type != AVMediaTypeAudio) return false;
  // A second camera is refused while the first is present, so a switch must remove the old input
  // before adding the new one.
  return std::none_of(inputs_.begin(), inputs_.end(), [&](const AVCaptureInputPtr& present) {
    return present == input || inputMediaType(present) == type;
  });
}

void AVCaptureSession::addInput(const AVCaptureInputPtr& input) {
  if (!canAddInput(input)) return;
  inputs_.push_back(input);
  applyConfiguration();
}

void AVCaptureSession::removeInput(const AVCaptureInputPtr& input) {
  const auto before = inputs_.size();
  inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
  if (inputs_.size() != before) applyConfiguration();
}

bool AVCaptureSession::canAddOutput(const AVCaptureOutputPtr& output) const {
  return output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void AVCaptureSession::addOutput(const AVCaptureOutputPtr& output) {
  if (!canAddOutput(output)) return;
  outputs_.push_back(output);
  updateConnections();
  // The other outputs heard of the start in startOnMain, so one that joins a live session is told
  // here.
  if (live_) output->sessionDidStartRunning(*this);
}

void AVCaptureSession::removeOutput(const AVCaptureOutputPtr& output) {
  auto found = std::find(outputs_.begin(), outputs_.end(), output);
  if (found == outputs_.end()) return;
  if (live_) output->sessionWillStopRunning(*this);
  // Once erased, the output is out of updateConnections' reach, so its connections are switched
  // off here.
  for (const auto& connection : output->connections()) connection->setActive(false);
  outputs_.erase(found);
}

void AVCaptureSession::beginConfiguration() { ++configurationDepth_; }

void AVCaptureSession::commitConfiguration() {
  // Pairs may nest: at a depth of 2 the first commit changes nothing and the second applies. A
  // commit without a begin is ignored.
  if (configurationDepth_ > 0 && --configurationDepth_ == 0) applyConfiguration();
}

void AVCaptureSession::updateConnections() {
  bool video = false, audio = false;
  for (const auto& input : inputs_) {
    video = video || inputMediaType(input) == AVMediaTypeVideo;
    audio = audio || inputMediaType(input) == AVMediaTypeAudio;
  }
  for (const auto& output : outputs_) {
    if (auto connection = output->connectionWithMediaType(AVMediaTypeVideo))
      connection->setActive(video);
    if (auto connection = output->connectionWithMediaType(AVMediaTypeAudio))
      connection->setActive(audio);
  }
}

void AVCaptureSession::applyConfiguration() {
  if (configurationDepth_ > 0) return;
  updateConnections();
  // Before the session is live only the connections change; startOnMain calls this again to open
  // the devices.
  if (!live_) return;
  // The capture thread owns the devices while it runs: it stops for the change.
  stopFeed();
  AVCaptureDevicePtr wantedCamera, wantedMicrophone;
  for (const auto& input : inputs_) {
    auto deviceInput = std::dynamic_pointer_cast<AVCaptureDeviceInput>(input);
    if (!deviceInput) continue;
    if (deviceInput->device()->hasMediaType(AVMediaTypeVideo)) wantedCamera = deviceInput->device();
    if (deviceInput->device()->hasMediaType(AVMediaTypeAudio))
      wantedMicrophone = deviceInput->device();
  }
  // A device that stays the same is left running, so changing the camera does not interrupt the
  // microphone. cameraDevice_ is set even when opening fails, so the same camera is not tried
  // again until the input changes or the session restarts.
  if (wantedCamera != cameraDevice_) {
    if (camera_) camera_->stopStreaming();
    camera_.reset();
    cameraDevice_ = wantedCamera;
    if (cameraDevice_) {
      std::string why;
      camera_ = cameraDevice_->openCamera(why);
      if (camera_ && !camera_->startStreaming(why)) camera_.reset();
      if (!camera_) {
        lastError_ = why;
        std::fprintf(stderr, "capture: %s\n", why.c_str());
      }
    }
  }
  if (wantedMicrophone != microphoneDevice_) {
    if (microphone_) microphone_->stop();
    microphone_.reset();
    soundTimeline_->reset();
    microphoneDevice_ = wantedMicrophone;
    if (microphoneDevice_) {
      std::string why;
      microphone_ = microphoneDevice_->openMicrophone(why);
      if (microphone_ && !microphone_->start(RunLoop::main().now(), why)) microphone_.reset();
      if (!microphone_) {
        lastError_ = why;
        std::fprintf(stderr, "capture: %s\n", why.c_str());
      }
    }
  }
  startFeed();
}

void AVCaptureSession::startFeed() {
  if (!live_ || feed_ || RunLoop::main().usesVirtualClock() || (!camera_ && !microphone_)) return;
  std::weak_ptr<AVCaptureSession> weakSelf = weak_from_this();
  // The feed takes raw pointers, so the devices and the timeline must outlive it.
  feed_ = std::make_unique<media::detail::CaptureFeed>(
      camera_.get(), microphone_.get(), soundTimeline_.get(), kFramesPerSecond, [weakSelf] {
        // Delivery moves to the main loop. The weak pointer keeps a queued call from touching a
        // destroyed session, and deliverFed returns if the feed has gone by then.
        RunLoop::main().post([weakSelf] {
          if (auto self = weakSelf.lock()) self->deliverFed();
        });
      });
}

void AVCaptureSession::stopFeed() {
  if (!feed_) return;
  // What it read before the stop still belongs to the outputs.
  deliverFed();
  // Saved before the feed goes, so framesDroppedByCapture keeps its total across restarts.
  feedDropped_ += feed_->framesDropped();
  feed_.reset();
}

void AVCaptureSession::deliverFed() {
  if (!feed_ || !live_) return;
  const auto items = feed_->take();
  // With picture, sound, picture taken together, newest is 2: an output that does not want every
  // frame hears of the last picture alone, the others of both, and the sound keeps its place
  // between them.
  std::size_t newest = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].isVideo) newest = i;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].isVideo)
      deliver(&items[i].picture, nullptr, i == newest);
    else
      deliver(nullptr, &items[i].sound);
  }
}

void AVCaptureSession::deliver(const AVCaptureVideoSample* picture,
                               const AVCaptureAudioSample* sound, bool newestPicture) {
  // A copy: an output may add or remove outputs while it hears of a sample.
  for (const auto& output : std::vector<AVCaptureOutputPtr>(outputs_)) {
    if (picture && (newestPicture || output->wantsEveryFrame())) output->captureVideo(*picture);
    if (sound) output->captureAudio(*sound);
  }
}

void AVCaptureSession::startRunning() {
  // isRunning is true from here on, though the devices open later on the main loop; a stopRunning
  // before then makes startOnMain return at once.
  running_ = true;
  std::weak_ptr<AVCaptureSession> weakSelf = weak_from_this();
  RunLoop::main().post([weakSelf] {
    if (auto self = weakSelf.lock()) self->startOnMain();
  });
}

void AVCaptureSession::stopRunning() {
  running_ = false;
  std::weak_ptr<AVCaptureSession> weakSelf = weak_from_this();
  if (RunLoop::main().isMainThread()) {
    stopOnMain();
    return;
  }
  RunLoop::main().post([weakSelf] {
    if (auto self = weakSelf.lock()) self->stopOnMain();
  });
}

void AVCaptureSession::startOnMain() {
  if (live_ || !running_) return;
  // Set first, because applyConfiguration opens nothing while live_ is false.
  live_ = true;
  applyConfiguration();
  for (const auto& output : std::vector<AVCaptureOutputPtr>(outputs_))
    output->sessionDidStartRunning(*this);
  ++generation_;
  if (feed_) return;
  pullNow();
  scheduleTick();
}

void AVCaptureSession::stopOnMain() {
  // If startRunning was called again before a queued stop ran, running_ is true and the session
  // stays live.
  if (!live_ || running_) return;
  // Outputs hear first, while the devices are open and live_ is still true, so they can call
  // pullNow for the last samples. stopFeed also comes before live_ is cleared, or deliverFed would
  // return without handing on what was read.
  for (const auto& output : std::vector<AVCaptureOutputPtr>(outputs_))
    output->sessionWillStopRunning(*this);
  stopFeed();
  live_ = false;
  ++generation_;
  if (tickTimer_) RunLoop::main().cancelTimer(tickTimer_);
  tickTimer_ = 0;
  if (camera_) camera_->stopStreaming();
  camera_.reset();
  // Forgotten so that the next start sees a different device wanted and opens it again.
  cameraDevice_.reset();
  if (microphone_) microphone_->stop();
  microphone_.reset();
  soundTimeline_->reset();
  microphoneDevice_.reset();
}

// One tick a frame interval on the grid of the first one: a late tick does not push the later
// ones back, and a loop behind by more than a tick pulls once and goes on from now.
void AVCaptureSession::scheduleTick() { scheduleTickAt(RunLoop::main().now()); }

void AVCaptureSession::scheduleTickAt(double previousDue) {
  const double interval = 1.0 / kFramesPerSecond;
  const double now = RunLoop::main().now();
  // With a tick due at 1.000 s, the next is due at 1.033. Scheduled at 1.010, it waits 23 ms; at
  // 1.050 it fires at once but keeps 1.033 as its due time, so the grid holds; at 1.100 it is over
  // an interval late and the grid restarts from 1.100.
  double due = previousDue + interval;
  if (due < now - interval) due = now;
  std::weak_ptr<AVCaptureSession> weakSelf = weak_from_this();
  const std::uint64_t generation = generation_;
  tickTimer_ = RunLoop::main().addTimer(std::max(0.0, due - now), [weakSelf, generation, due] {
    auto self = weakSelf.lock();
    // A timer left from an earlier run carries an old generation and ends here without scheduling
    // another.
    if (!self || self->generation_ != generation || !self->live_) return;
    self->pullNow();
    self->scheduleTickAt(due);
  });
}

void AVCaptureSession::pullNow() {
  if (!live_) return;
  if (feed_) {
    deliverFed();
    return;
  }
  const double now = RunLoop::main().now();
  if (camera_) {
    CameraFrame frame;
    if (camera_->readFrame(frame)) {
      AVCaptureVideoSample sample;
      sample.frame = std::make_shared<const CameraFrame>(std::move(frame));
      sample.clockSeconds = now;
      deliver(&sample, nullptr);
    }
  }
  if (microphone_) {
    AVCaptureAudioSample sound;
    const MicrophoneFormat format = microphone_->format();
    sound.sampleRate = format.sampleRate;
    sound.channels = format.channels;
    microphone_->read(now, sound.samples);
    if (!sound.samples.empty() && format.channels > 0) {
      // Samples are interleaved, so 2940 stereo samples are 1470 frames, 1/30 s at 44100 Hz. The
      // check above keeps a zero channel count out of the division.
      const std::size_t frames = sound.samples.size() / static_cast<std::size_t>(format.channels);
      sound.clockSeconds = soundTimeline_->place(now, frames, format.sampleRate);
      deliver(nullptr, &sound);
    }
  }
}

std::int64_t AVCaptureSession::framesDroppedByCapture() const {
  return feedDropped_ + (feed_ ? feed_->framesDropped() : 0);
}

int AVCaptureSession::microphoneSampleRate() const {
  return microphone_ ? microphone_->format().sampleRate : 0;
}

int AVCaptureSession::microphoneChannels() const {
  return microphone_ ? microphone_->format().channels : 0;
}
