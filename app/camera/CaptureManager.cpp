/*
 * Runs the capture session and turns recordings into a merged movie. setupSession comes first, as
 * it builds the session, its inputs and the recorder that recording and camera switching rely on.
 * A recording goes to one temporary file and comes back through recorderRecordingDidFinish as the
 * single entry of `assets`; saveVideoWithCompletionBlock exports that list to a second temporary
 * file and deletes the pieces once the export has completed. Outcomes reach a weakly held
 * delegate, and device notices and the export's end are brought to the main queue before they
 * touch this state.
 */
#include "app/camera/CaptureManager.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/camera/DeviceOrientation.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AVComposition.h"
#include "platform/media/AVVideoComposition.h"

namespace {

// A recording is minutes of video; a copy larger than this is no recording of ours.
constexpr std::uint64_t kMaxCopyBytes = 16ULL << 30;

std::string pathOfFileURL(const std::string& url) {
  const std::string scheme = "file://";
  return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

// Nineteen characters for a four-digit year, well within the buffer. The fields run from year to
// second, so names built from it sort by time.
std::string localTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return text;
}

// The first piece's framing applied to the composition's video track; logs the sides that are
// not a multiple of 4.
bool frameFirstPiece(const AVAssetTrack& firstVideo, AVMutableCompositionTrack& track, int mode,
                     CGSize& renderSize) {
  const CGAffineTransform preferred = firstVideo.preferredTransform();
  const auto size = mergeRenderSize(firstVideo.naturalSize(), preferred, mode);
  // No usable size ends the merge; renderSize and the track are left untouched.
  if (!size) return false;
  renderSize = size->renderSize;
  // The piece's own transform is applied first and the shift after it, so the shift is measured in
  // the already rotated picture.
  track.setPreferredTransform(CGAffineTransformConcat(
      preferred, CGAffineTransformMakeTranslation(size->shift.x, size->shift.y)));
  if (size->widthNotMultipleOf4)
    std::printf(
        "NOTE: The video output width %0.1f is not a multiple of 4, which may cause a green line "
        "to appear at the edge of the video\n",
        static_cast<double>(renderSize.width));
  if (size->heightNotMultipleOf4)
    std::printf(
        "NOTE: The video output height %0.1f is not a multiple of 4, which may cause a green "
        "line to appear at the edge of the video\n",
        static_cast<double>(renderSize.height));
  return true;
}

}  // namespace

std::shared_ptr<CaptureManager> CaptureManager::make() {
  std::shared_ptr<CaptureManager> manager(new CaptureManager());
  // Done after construction because weak_from_this is empty until the shared_ptr owns the manager.
  manager->registerNotices();
  return manager;
}

void CaptureManager::registerNotices() {
  // Notices come on the posting thread (the /dev monitor's); the manager only acts on the main
  // queue, and only while it is alive.
  std::weak_ptr<CaptureManager> weakSelf = weak_from_this();
  deviceObserver_ = AVCaptureDevice::addConnectionObserver(
      [weakSelf](const AVCaptureDevicePtr& device, bool connected) {
        // The weak pointer is locked only inside the queued block, so a manager destroyed while
        // the notice waits is skipped. The device is captured by value and outlives the posting
        // call.
        DispatchQueue::main().async([weakSelf, device, connected] {
          auto self = weakSelf.lock();
          if (!self) return;
          if (connected)
            self->deviceConnected(device);
          else
            self->deviceDisconnected(device);
        });
      });
  AVCaptureDevice::startMonitoringDevices();
  DeviceOrientation::beginGeneratingNotifications();
  orientation = AVCaptureVideoOrientationPortrait;
}

CaptureManager::~CaptureManager() {
  // Undoes registerNotices: the observer goes, and the orientation request made there is balanced
  // by one end call.
  AVCaptureDevice::removeConnectionObserver(deviceObserver_);
  DeviceOrientation::endGeneratingNotifications();
  if (exportProgressBarTimer) exportProgressBarTimer->invalidate();
  if (session) session->stopRunning();
}

bool CaptureManager::setupSession() {
  auto camera = backFacingCamera();
  auto microphone = audioDevice();
  // A missing camera or microphone leaves its input null and the set-up goes on with the other.
  videoInput = camera ? AVCaptureDeviceInput::deviceInputWithDevice(camera, nullptr) : nullptr;
  audioInput =
      microphone ? AVCaptureDeviceInput::deviceInputWithDevice(microphone, nullptr) : nullptr;
  session = AVCaptureSession::make();
  if (videoInput && session->canAddInput(videoInput)) session->addInput(videoInput);
  if (audioInput && session->canAddInput(audioInput)) session->addInput(audioInput);
  // The inputs are already in the session when the recorder adds its output, so the check on its
  // connections below can see them.
  recorder = AVCamRecorder::initWithSession(session, tempFileURL());
  recorder->delegate = weak_from_this();
  // Sound without picture is reported to the delegate but does not stop the set-up, which still
  // returns true.
  if (recorder->recordsAudio() && !recorder->recordsVideo()) {
    fail({"AVCam", 0, "Video recording unavailable",
          "Movies recorded on this device will only contain audio. They will be accessible "
          "through iTunes file sharing."});
  }
  return true;
}

void CaptureManager::startRecording() {
  if (!recorder) return;
  // Every take is written to the same path, so the previous file is cleared away first.
  removeFile(recorder->outputFileURL());
  // The last orientation is passed in along with the device's current one, and the result is kept
  // for the next start.
  orientation = recordingOrientation(DeviceOrientation::current(), orientation);
  recorder->startRecordingWithOrientation(orientation);
}

void CaptureManager::stopRecording() {
  if (recorder) recorder->stopRecording();
}

void CaptureManager::switchFlash(int on) {
  // The back camera is asked for whichever camera the session is using.
  auto camera = backFacingCamera();
  if (!camera) return;
  std::string error;
  // Flash and torch are separate features, each with its own lock and unlock. A mode the camera
  // does not support leaves the setting as it was, and a failed lock skips that feature without a
  // report.
  if (camera->hasFlash() && camera->lockForConfiguration(&error)) {
    const auto mode = on ? AVCaptureFlashModeOn : AVCaptureFlashModeOff;
    if (camera->isFlashModeSupported(mode)) camera->setFlashMode(mode);
    camera->unlockForConfiguration();
  }
  if (camera->hasTorch() && camera->lockForConfiguration(&error)) {
    const auto mode = on ? AVCaptureTorchModeOn : AVCaptureTorchModeOff;
    if (camera->isTorchModeSupported(mode)) camera->setTorchMode(mode);
    camera->unlockForConfiguration();
  }
}

void CaptureManager::switchCamera() {
  if (!session) return;
  AVCaptureDeviceInputPtr current;
  for (const auto& input : session->inputs()) {
    auto deviceInput = std::dynamic_pointer_cast<AVCaptureDeviceInput>(input);
    // The camera is looked up among the session's own inputs; if several carry video, the last one
    // is taken.
    if (deviceInput && deviceInput->device()->hasMediaType(AVMediaTypeVideo)) current = deviceInput;
  }
  if (!current) return;
  const bool atBack = current->device()->position() == AVCaptureDevicePositionBack;
  // A camera at the front or with no stated position switches to the back.
  auto next =
      cameraWithPosition(atBack ? AVCaptureDevicePositionFront : AVCaptureDevicePositionBack);
  hasflash = next && (next->hasFlash() || next->hasTorch()) ? 1 : 0;
  auto nextInput = next ? AVCaptureDeviceInput::deviceInputWithDevice(next, nullptr) : nullptr;
  if (!nextInput) return;  // no camera on the other side: keep this one
  // Removal and addition are grouped so that the session takes them as one change and does not run
  // in between without a camera.
  session->beginConfiguration();
  // The old camera goes before canAddInput is asked, since the session might refuse a second video
  // input beside it.
  session->removeInput(current);
  if (session->canAddInput(nextInput)) {
    session->addInput(nextInput);
    videoInput = nextInput;
  } else {
    // The new camera was refused, so the old one returns and videoInput, still pointing to it,
    // stays right.
    session->addInput(current);
  }
  session->commitConfiguration();
}

void CaptureManager::autoFocusAtPoint(CGPoint point) {
  auto device = videoInput ? videoInput->device() : nullptr;
  // A camera that cannot focus at a point is no error: the tap is ignored. Only a failed lock is
  // reported, with the device's own text.
  if (!device || !device->isFocusPointOfInterestSupported() ||
      !device->isFocusModeSupported(AVCaptureFocusModeAutoFocus))
    return;
  std::string error;
  if (!device->lockForConfiguration(&error)) {
    fail({"AVCam", 1, error, ""});
    return;
  }
  // The point comes before the mode, because setting the mode is what starts focusing; the other
  // order would focus at the previous point.
  device->setFocusPointOfInterest(point);
  device->setFocusMode(AVCaptureFocusModeAutoFocus);
  device->unlockForConfiguration();
}

// Works as autoFocusAtPoint does, but the camera goes on adjusting around the point instead of
// focusing once and holding.
void CaptureManager::continuousFocusAtPoint(CGPoint point) {
  auto device = videoInput ? videoInput->device() : nullptr;
  if (!device || !device->isFocusPointOfInterestSupported() ||
      !device->isFocusModeSupported(AVCaptureFocusModeContinuousAutoFocus))
    return;
  std::string error;
  if (!device->lockForConfiguration(&error)) {
    fail({"AVCam", 1, error, ""});
    return;
  }
  device->setFocusPointOfInterest(point);
  device->setFocusMode(AVCaptureFocusModeContinuousAutoFocus);
  device->unlockForConfiguration();
}

void CaptureManager::saveVideoWithCompletionBlock2(int, const Completion& completion) {
  // No merge here: the completion gets the recording's own path at once, before this call returns,
  // and the file is not checked to exist.
  if (completion) completion(true, tempFileURL());
}

namespace {

// The pieces one after the other in a composition, framed by the first; nothing when a piece
// has no picture (or the first shows none), which ends the merge.
struct MergePlan {
  AVMutableCompositionPtr composition;
  AVMutableVideoCompositionPtr videoComposition;
};

// The list must not be empty, as its front is read straight away; saveVideoWithCompletionBlock
// checks that.
std::optional<MergePlan> planMerge(const std::vector<AVAssetPtr>& assets, int mode) {
  MergePlan plan;
  plan.composition = AVMutableComposition::composition();
  auto videoTrack = plan.composition->addMutableTrackWithMediaType(AVMediaTypeVideo,
                                                                   kCMPersistentTrackID_Invalid);
  AVMutableCompositionTrackPtr audioTrack;
  // The first piece decides whether the movie has sound at all.
  if (!assets.front()->tracksWithMediaType(AVMediaTypeAudio).empty())
    audioTrack = plan.composition->addMutableTrackWithMediaType(AVMediaTypeAudio,
                                                                kCMPersistentTrackID_Invalid);
  // Where the next piece starts. With pieces of 3 and 2 seconds, the second goes in at 3 and the
  // sum ends at 5, which is also the length of the instruction below.
  CMTime at = kCMTimeZero;
  CGSize renderSize = CGSizeZero;
  for (const auto& asset : assets) {
    const auto videos = asset->tracksWithMediaType(AVMediaTypeVideo);
    if (videos.empty()) return std::nullopt;
    const CMTimeRange whole = CMTimeRangeMake(kCMTimeZero, asset->duration());
    std::string why;
    videoTrack->insertTimeRange(whole, *videos.front(), at, &why);
    const auto sounds = asset->tracksWithMediaType(AVMediaTypeAudio);
    // Sound of a later piece only goes where the first piece made a sound track.
    if (!sounds.empty() && audioTrack)
      audioTrack->insertTimeRange(whole, *sounds.front(), at, &why);
    // Only the first piece sets the track's transform and the render size; later pieces are shown
    // with the same framing, whatever their own.
    if (asset == assets.front() && !frameFirstPiece(*videos.front(), *videoTrack, mode, renderSize))
      return std::nullopt;
    at = CMTimeAdd(at, asset->duration());
  }
  videoTrack->refreshFactsFromSegments();
  auto instruction = AVMutableVideoCompositionInstruction::videoCompositionInstruction();
  // One instruction spans the whole movie, from zero to the end of the last piece.
  instruction->setTimeRange(CMTimeRangeMake(kCMTimeZero, at));
  std::printf("\nInstruction vtemp's time range is %f %f\n", 0.0, CMTimeGetSeconds(at));
  auto layer = std::make_shared<AVMutableVideoCompositionLayerInstruction>(videoTrack->trackID());
  // Reads back the transform that frameFirstPiece stored on the track, so this must follow the
  // loop.
  layer->setTransform(videoTrack->preferredTransform(), kCMTimeZero);
  instruction->setLayerInstructions({layer});
  plan.videoComposition = AVMutableVideoComposition::videoComposition();
  plan.videoComposition->renderSize = renderSize;
  // One thirtieth of a second per frame, so 30 frames a second whatever rate the pieces were
  // recorded at.
  plan.videoComposition->frameDuration = CMTimeMake(1, 30);
  plan.videoComposition->instructions = {instruction};
  return plan;
}

}  // namespace

// Plans the merge first, then exports in the background. With no pieces it returns without calling
// the completion; a plan that fails calls it before returning.
void CaptureManager::saveVideoWithCompletionBlock(int mode, const Completion& completion) {
  if (assets.empty()) return;
  const auto plan = planMerge(assets, mode);
  if (!plan) {
    // A piece without picture ends the merge: the completion hears it once.
    if (exportProgressBarTimer) exportProgressBarTimer->invalidate();
    exportProgressBarTimer.reset();
    if (completion) completion(false, "");
    return;
  }
  const auto& composition = plan->composition;
  const auto& videoComposition = plan->videoComposition;

  const std::string output = mergeFileURL();
  // The merged movie has a fixed name too, so the result of an earlier merge is removed before the
  // export writes there.
  removeFile(output);
  exportSession =
      AVAssetExportSession::exportSessionWithAsset(composition, AVAssetExportPresetHighestQuality);
  exportSession->outputURL = output;
  exportSession->outputFileType = AVFileTypeQuickTimeMovie;
  exportSession->shouldOptimizeForNetworkUse = true;
  exportSession->videoComposition = videoComposition;
  std::weak_ptr<CaptureManager> weakSelf = weak_from_this();
  // Ticks ten times a second to let the delegate redraw its progress. The timer holds the manager
  // weakly and is stopped when the export ends or the manager is destroyed.
  exportProgressBarTimer = NSTimer::scheduledTimerWithTimeInterval(0.1, true, [weakSelf](NSTimer&) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (auto listener = self->delegate.lock()) listener->updateProgress();
  });
  // The handler keeps this very session, so it reads the status and error of its own export
  // whatever the member holds by then.
  auto running = exportSession;
  running->exportAsynchronouslyWithCompletionHandler([weakSelf, running, completion] {
    // The handler's thread is not relied on: timer, pieces and delegate are touched on the main
    // queue only after this hop. If the manager is gone by then, nothing is called.
    DispatchQueue::main().async([weakSelf, running, completion] {
      auto self = weakSelf.lock();
      if (!self) return;
      if (self->exportProgressBarTimer) self->exportProgressBarTimer->invalidate();
      self->exportProgressBarTimer.reset();
      self->exportDidFinish(running, completion);
    });
  });
}

void CaptureManager::exportDidFinish(const AVAssetExportSessionPtr& finished,
                                     const Completion& completion) {
  // The member is cleared first; `finished` still holds the session for the status, error and path
  // read below.
  exportSession.reset();
  const bool completed = finished && finished->status() == AVAssetExportSessionStatusCompleted;
  // The pieces go only once the merged movie exists; a failed merge can be tried again.
  if (completed) {
    for (const auto& asset : assets) {
      // Only pieces backed by a file have something to delete.
      if (auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(asset)) removeFile(urlAsset->URL());
    }
    assets.clear();
  } else if (finished) {
    std::fprintf(stderr, "merge: %s\n", finished->error().c_str());
  }
  // Progress is taken down on success and failure alike, and before the completion runs.
  if (auto listener = delegate.lock()) listener->removeProgress();
  // By now the pieces are deleted and the list is empty, so the completion has only the merged
  // file to work with.
  if (completed && completion) completion(true, finished->outputURL);
}

void CaptureManager::deleteLastAsset() {
  AVAssetPtr last = assets.empty() ? nullptr : assets.back();
  // The length is read while the piece's file is still there; with no pieces the delegate is told
  // 0 seconds.
  const float seconds = last ? static_cast<float>(CMTimeGetSeconds(last->duration())) : 0.0f;
  if (auto listener = delegate.lock()) listener->removeTimeFromDuration(seconds);
  if (auto urlAsset = std::dynamic_pointer_cast<AVURLAsset>(last);
      urlAsset && !urlAsset->URL().empty())
    removeFile(urlAsset->URL());
  // The entry goes even when its file could not be deleted; that failure is reported by
  // removeFile.
  if (!assets.empty()) assets.pop_back();
}

std::size_t CaptureManager::cameraCount() const {
  std::printf("COUNT\n");
  return AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo).size();
}

std::size_t CaptureManager::micCount() const {
  return AVCaptureDevice::devicesWithMediaType(AVMediaTypeAudio).size();
}

AVCaptureDevicePtr CaptureManager::cameraWithPosition(AVCaptureDevicePosition position) {
  // The first match in the platform's order wins; null when no camera faces that way.
  for (const auto& device : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo)) {
    if (device->position() == position) return device;
  }
  return nullptr;
}

AVCaptureDevicePtr CaptureManager::frontFacingCamera() {
  return cameraWithPosition(AVCaptureDevicePositionFront);
}

AVCaptureDevicePtr CaptureManager::backFacingCamera() {
  return cameraWithPosition(AVCaptureDevicePositionBack);
}

AVCaptureDevicePtr CaptureManager::audioDevice() {
  auto microphones = AVCaptureDevice::devicesWithMediaType(AVMediaTypeAudio);
  return microphones.empty() ? nullptr : microphones.front();
}

std::string CaptureManager::tempFileURL() {
  const std::string folder = temporaryDirectory();
  // No separator is added, so the folder is expected to end in a slash. Without a folder the path
  // is empty, which removeFile takes as nothing to do.
  return folder.empty() ? std::string() : folder + "camera.mov";
}

std::string CaptureManager::mergeFileURL() {
  const std::string folder = temporaryDirectory();
  return folder.empty() ? std::string() : folder + "merge.mov";
}

void CaptureManager::removeFile(const std::string& fileURL) {
  const std::string path = pathOfFileURL(fileURL);
  if (path.empty()) return;
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is removed. A missing file is no error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return;
  // remove also returns false when the file vanished after the check; only a set error code is a
  // failure.
  if (!std::filesystem::remove(path, error) && error)
    fail({"NSCocoaErrorDomain", error.value(), "The file could not be deleted.", error.message()});
}

void CaptureManager::copyFileToDocuments(const std::string& fileURL) {
  const std::string destination = documentsDirectory() + "/output_" + localTimeStamp() + ".mov";
  std::string why;
  int errorNumber = 0;
  // Written beside its place and moved in whole; never over a copy made the same second.
  if (!copyFileAtomically(pathOfFileURL(fileURL), destination, kMaxCopyBytes, why, nullptr,
                          &errorNumber)) {
    // A failed copy is reported and leaves the list of pieces as it was.
    fail({"NSCocoaErrorDomain", errorNumber, "The file could not be copied.", why});
    return;
  }
  // The copy joins the list, not the source, so a later merge or deletion acts on the file in the
  // documents folder.
  assets.push_back(AVURLAsset::URLAssetWithURL(destination));
}

void CaptureManager::recorderRecordingDidBegin(AVCamRecorder&) {
  if (auto listener = delegate.lock()) listener->captureManagerRecordingBegan(*this);
}

void CaptureManager::recorderRecordingDidFinish(AVCamRecorder&, const std::string& fileURL,
                                                const std::string& error) {
  // The latest recording is the one piece, whether or not it ended well.
  if (!error.empty()) std::fprintf(stderr, "recording: %s\n", error.c_str());
  // The list is replaced before the delegate is told, so the delegate can start a save from within
  // the notice.
  assets.clear();
  assets.push_back(AVURLAsset::URLAssetWithURL(fileURL));
  if (auto listener = delegate.lock()) listener->captureManagerRecordingFinished(*this);
}

void CaptureManager::deviceConnected(const AVCaptureDevicePtr& device) {
  if (device && session) {
    // Sound is tested first, so a device with both microphone and camera counts as a microphone
    // here. A device with neither gives an empty type and is not added.
    const std::string type = device->hasMediaType(AVMediaTypeAudio)   ? AVMediaTypeAudio
                             : device->hasMediaType(AVMediaTypeVideo) ? AVMediaTypeVideo
                                                                      : std::string();
    bool present = false;
    for (const auto& input : session->inputs()) {
      auto deviceInput = std::dynamic_pointer_cast<AVCaptureDeviceInput>(input);
      // One input per type is enough: if the session already has a microphone, a second one
      // plugged in is not added.
      present = present || (deviceInput && deviceInput->device()->hasMediaType(type));
    }
    if (!type.empty() && !present) {
      auto input = AVCaptureDeviceInput::deviceInputWithDevice(device, nullptr);
      if (input && session->canAddInput(input)) {
        session->addInput(input);
        (type == AVMediaTypeAudio ? audioInput : videoInput) = input;
      }
    }
  }
  // The delegate hears of the change even when no input was added.
  if (auto listener = delegate.lock()) listener->captureManagerDeviceConfigurationChanged(*this);
}

void CaptureManager::deviceDisconnected(const AVCaptureDevicePtr& device) {
  // Dropping the input also leaves its type free, so deviceConnected can take up the next device
  // of that type.
  if (device && session) {
    if (device->hasMediaType(AVMediaTypeAudio) && audioInput) {
      session->removeInput(audioInput);
      audioInput.reset();
    } else if (device->hasMediaType(AVMediaTypeVideo) && videoInput) {
      session->removeInput(videoInput);
      videoInput.reset();
    }
  }
  if (auto listener = delegate.lock()) listener->captureManagerDeviceConfigurationChanged(*this);
}

void CaptureManager::fail(const CaptureError& error) {
  // With no delegate alive the error is dropped; nothing is thrown or stored.
  if (auto listener = delegate.lock()) listener->captureManagerDidFailWithError(*this, error);
}
