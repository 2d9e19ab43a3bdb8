#pragma once
// The recording screen's capture layer: the session with the back camera and the microphone,
// one recording file ("camera.mov" in the application's private temporary folder), camera
// switching, light and focus, device notices, and the merge of the recorded pieces into one
// movie framed square, as a 16:9 band or full ("merge.mov", exported with the highest-quality
// preset). Everything runs on the main thread: recorder notices and device notices are handed
// to the main queue before they touch the session, the pieces or the screen.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/camera/AVCamRecorder.h"
#include "app/camera/CaptureRules.h"
#include "platform/foundation/NSTimer.h"
#include "platform/media/AVAsset.h"
#include "platform/media/AVAssetExportSession.h"
#include "platform/media/AVCaptureDevice.h"
#include "platform/media/AVCaptureSession.h"

class CaptureManager;

// An error as the delegate hears it.
struct CaptureError {
  std::string domain;
  int code = 0;
  std::string localizedDescription;
  std::string localizedFailureReason;
};

// Every message is optional: the defaults do nothing.
class CaptureManagerDelegate {
 public:
  virtual ~CaptureManagerDelegate() = default;
  virtual void removeTimeFromDuration(float seconds) {}
  virtual void updateProgress() {}
  virtual void removeProgress() {}
  virtual void captureManagerDidFailWithError(CaptureManager& manager, const CaptureError& error) {}
  virtual void captureManagerRecordingBegan(CaptureManager& manager) {}
  virtual void captureManagerRecordingFinished(CaptureManager& manager) {}
  virtual void captureManagerStillImageCaptured(CaptureManager& manager) {}
  virtual void captureManagerDeviceConfigurationChanged(CaptureManager& manager) {}
};

class CaptureManager : public AVCamRecorderDelegate,
                       public std::enable_shared_from_this<CaptureManager> {
 public:
  using Completion = std::function<void(bool success, const std::string& fileURL)>;

  // Registers for device notices and orientation notices; orientation portrait, hasflash 1.
  static std::shared_ptr<CaptureManager> make();
  ~CaptureManager() override;
  CaptureManager(const CaptureManager&) = delete;
  CaptureManager& operator=(const CaptureManager&) = delete;

  AVCaptureSessionPtr session;
  AVCaptureVideoOrientation orientation = AVCaptureVideoOrientationPortrait;
  AVCaptureDeviceInputPtr videoInput;
  AVCaptureDeviceInputPtr audioInput;
  std::shared_ptr<AVCamRecorder> recorder;
  std::weak_ptr<CaptureManagerDelegate> delegate;
  // The recorded pieces, oldest first.
  std::vector<AVAssetPtr> assets;
  std::shared_ptr<NSTimer> exportProgressBarTimer;
  AVAssetExportSessionPtr exportSession;
  int hasflash = 1;

  // The session with the back camera and the microphone (either may be missing) and the
  // recorder; always true. The caller starts the session.
  bool setupSession();
  void startRecording();
  void stopRecording();
  void switchFlash(int on);
  void switchCamera();
  void autoFocusAtPoint(CGPoint point);
  void continuousFocusAtPoint(CGPoint point);

  // The recording file as it is, at once: success and tempFileURL. The mode is not used.
  void saveVideoWithCompletionBlock2(int mode, const Completion& completion);
  // Merges the pieces into "merge.mov" framed by `mode` (kFramingSquare, kFramingBand,
  // kFramingFull). The completion runs once on the main queue: with success and the file when
  // the export completed (the pieces are deleted then), with failure when a piece has no
  // picture; a failed or cancelled export keeps the pieces and calls nothing. No pieces:
  // nothing happens.
  void saveVideoWithCompletionBlock(int mode, const Completion& completion);
  void exportDidFinish(const AVAssetExportSessionPtr& session, const Completion& completion);
  void deleteLastAsset();

  std::size_t cameraCount() const;
  std::size_t micCount() const;
  static AVCaptureDevicePtr cameraWithPosition(AVCaptureDevicePosition position);
  static AVCaptureDevicePtr frontFacingCamera();
  static AVCaptureDevicePtr backFacingCamera();
  static AVCaptureDevicePtr audioDevice();
  // "camera.mov" in the application's private temporary folder (mode 0700).
  static std::string tempFileURL();
  static std::string mergeFileURL();
  void removeFile(const std::string& fileURL);
  // Copies into the documents folder as "output_<local time>.mov"; the copy joins the pieces
  // only when it was made.
  void copyFileToDocuments(const std::string& fileURL);

  void recorderRecordingDidBegin(AVCamRecorder& recorder) override;
  void recorderRecordingDidFinish(AVCamRecorder& recorder, const std::string& fileURL,
                                  const std::string& error) override;

  // Device notices, on the main thread (the observers hop there first).
  void deviceConnected(const AVCaptureDevicePtr& device);
  void deviceDisconnected(const AVCaptureDevicePtr& device);

 private:
  CaptureManager() = default;
  void registerNotices();
  void fail(const CaptureError& error);
  std::uint64_t deviceObserver_ = 0;
};

using CaptureManagerPtr = std::shared_ptr<CaptureManager>;
