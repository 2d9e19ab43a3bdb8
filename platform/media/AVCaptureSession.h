#pragma once
// A capture session: device inputs (a camera, the microphone) feeding outputs (the movie file
// output, preview layers). The session reads the camera's newest frame and the microphone's
// new sound once a frame interval and stamps both with the main run loop's clock. On a
// virtual clock (headless runs, tests) the loop's own timer reads them, so a moved clock gives
// exact, repeatable recordings; on the wall clock a capture thread reads them on time and the
// main thread only hands on what it read, so a busy main thread costs no frames. Outputs hear
// of every frame and sound on the main thread; heavy work (colour conversion, encoding)
// happens off it in the outputs.
//
// Configuration (inputs, outputs) is main-thread work. startRunning and stopRunning may be
// called from any thread (the recording screen starts the session from the background
// queue); they take effect on the main queue.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/AVCaptureDevice.h"
#include "platform/media/CMTime.h"
#include "platform/media/CameraDevice.h"

class AVCaptureSession;
class MicrophoneDevice;
namespace media::detail {
class CaptureFeed;
class SoundTimeline;
}  // namespace media::detail

enum AVCaptureVideoOrientation : int {
  AVCaptureVideoOrientationPortrait = 1,
  AVCaptureVideoOrientationPortraitUpsideDown = 2,
  AVCaptureVideoOrientationLandscapeRight = 3,
  AVCaptureVideoOrientationLandscapeLeft = 4,
};

// How a recording made in an orientation is turned for showing: the frames of our cameras are
// upright as they come (a desktop camera is never turned), so portrait is no turn and the
// others a half or a quarter turn.
CGAffineTransform AVCaptureVideoOrientationTransform(AVCaptureVideoOrientation orientation,
                                                     int width, int height);

// A device input's one port: the device's media type.
struct AVCaptureInputPort {
  std::string mediaType;
};

class AVCaptureInput {
 public:
  virtual ~AVCaptureInput() = default;
  virtual std::vector<AVCaptureInputPort> ports() const = 0;
};
using AVCaptureInputPtr = std::shared_ptr<AVCaptureInput>;

class AVCaptureDeviceInput : public AVCaptureInput {
 public:
  // Null, with the reason, for no device.
  static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(
      const AVCaptureDevicePtr& device, std::string* error);
  explicit AVCaptureDeviceInput(AVCaptureDevicePtr device) : device_(std::move(device)) {}
  const AVCaptureDevicePtr& device() const { return device_; }
  std::vector<AVCaptureInputPort> ports() const override { return {{device_->mediaType()}}; }

 private:
  AVCaptureDevicePtr device_;
};
using AVCaptureDeviceInputPtr = std::shared_ptr<AVCaptureDeviceInput>;

// A path from the session's inputs of one media type to an output. Active while the session
// has an input of that type.
class AVCaptureConnection {
 public:
  explicit AVCaptureConnection(std::string mediaType) : mediaType_(std::move(mediaType)) {}
  std::vector<AVCaptureInputPort> inputPorts() const { return {{mediaType_}}; }
  bool isActive() const { return active_; }
  bool isEnabled() const { return true; }
  bool isVideoOrientationSupported() const { return mediaType_ == AVMediaTypeVideo; }
  AVCaptureVideoOrientation videoOrientation() const { return orientation_; }
  void setVideoOrientation(AVCaptureVideoOrientation orientation);
  bool isVideoMirrored() const { return false; }

  void setActive(bool active) { active_ = active; }

 private:
  std::string mediaType_;
  std::atomic<bool> active_{false};
  std::atomic<AVCaptureVideoOrientation> orientation_{AVCaptureVideoOrientationPortrait};
};
using AVCaptureConnectionPtr = std::shared_ptr<AVCaptureConnection>;

// One camera frame as the session hands it on: its pixels and its time on the clock.
struct AVCaptureVideoSample {
  std::shared_ptr<const CameraFrame> frame;
  double clockSeconds = 0;
};

// One stretch of microphone sound, interleaved, its first sample at `clockSeconds`.
struct AVCaptureAudioSample {
  std::vector<std::int16_t> samples;
  int sampleRate = 44100;
  int channels = 1;
  double clockSeconds = 0;
};

class AVCaptureOutput {
 public:
  virtual ~AVCaptureOutput() = default;
  const std::vector<AVCaptureConnectionPtr>& connections() const { return connections_; }
  AVCaptureConnectionPtr connectionWithMediaType(const std::string& mediaType) const;

  // The session's side, on the main thread.
  virtual void sessionDidStartRunning(AVCaptureSession&) {}
  virtual void sessionWillStopRunning(AVCaptureSession&) {}
  virtual void captureVideo(const AVCaptureVideoSample&) {}
  virtual void captureAudio(const AVCaptureAudioSample&) {}
  // False for an output that only shows the newest picture: when the main thread takes
  // several frames at once, it hears of the last one only.
  virtual bool wantsEveryFrame() const { return true; }

 protected:
  AVCaptureOutput();

 private:
  std::vector<AVCaptureConnectionPtr> connections_;
};
using AVCaptureOutputPtr = std::shared_ptr<AVCaptureOutput>;

inline const std::string AVCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";

class AVCaptureSession : public std::enable_shared_from_this<AVCaptureSession> {
 public:
  // Frames pulled per second of the clock: the cameras' rate and the movies'.
  static constexpr int kFramesPerSecond = 30;

  static std::shared_ptr<AVCaptureSession> make();
  ~AVCaptureSession();
  AVCaptureSession(const AVCaptureSession&) = delete;
  AVCaptureSession& operator=(const AVCaptureSession&) = delete;

  std::string sessionPreset = AVCaptureSessionPresetHigh;

  // One input of each media type.
  bool canAddInput(const AVCaptureInputPtr& input) const;
  void addInput(const AVCaptureInputPtr& input);
  void removeInput(const AVCaptureInputPtr& input);
  std::vector<AVCaptureInputPtr> inputs() const { return inputs_; }
  bool canAddOutput(const AVCaptureOutputPtr& output) const;
  void addOutput(const AVCaptureOutputPtr& output);
  void removeOutput(const AVCaptureOutputPtr& output);
  std::vector<AVCaptureOutputPtr> outputs() const { return outputs_; }

  // Changes between the two apply together (a camera switch swaps inputs without a pause).
  void beginConfiguration();
  void commitConfiguration();

  // Any thread.
  void startRunning();
  void stopRunning();
  bool isRunning() const { return running_; }
  // Why the camera or microphone did not start (empty when all is well). Main thread.
  const std::string& lastError() const { return lastError_; }

  // Pulls what the devices have now and hands it to the outputs (the timer's tick; an output
  // that needs everything up to this moment, as a recording that stops, calls it too). With
  // the capture thread, hands on what it has read so far.
  void pullNow();
  // Frames the capture thread read but had to drop, the main thread being too far behind.
  std::int64_t framesDroppedByCapture() const;
  // The devices in use (main thread): whether a camera streams and a microphone records.
  bool hasLiveCamera() const { return camera_ != nullptr; }
  bool hasLiveMicrophone() const { return microphone_ != nullptr; }
  int microphoneSampleRate() const;
  int microphoneChannels() const;

 private:
  AVCaptureSession();
  void applyConfiguration();  // main thread: opens and closes devices to match the inputs
  void startOnMain();
  void stopOnMain();
  void scheduleTick();
  void scheduleTickAt(double previousDue);
  void updateConnections();
  void startFeed();
  void stopFeed();
  void deliverFed();
  void deliver(const AVCaptureVideoSample* picture, const AVCaptureAudioSample* sound,
               bool newestPicture = true);

  std::vector<AVCaptureInputPtr> inputs_;
  std::vector<AVCaptureOutputPtr> outputs_;
  int configurationDepth_ = 0;
  std::atomic<bool> running_{false};
  bool live_ = false;  // main thread: devices open and the timer ticking
  std::uint64_t tickTimer_ = 0;
  std::uint64_t generation_ = 0;
  std::unique_ptr<CameraDevice> camera_;
  AVCaptureDevicePtr cameraDevice_;
  std::unique_ptr<MicrophoneDevice> microphone_;
  AVCaptureDevicePtr microphoneDevice_;
  std::string lastError_;
  std::unique_ptr<media::detail::SoundTimeline> soundTimeline_;
  // The capture thread, on the wall clock while devices are open.
  std::unique_ptr<media::detail::CaptureFeed> feed_;
  std::int64_t feedDropped_ = 0;
};
using AVCaptureSessionPtr = std::shared_ptr<AVCaptureSession>;
