/*
 * Lists cameras and the microphone by asking their providers, and turns hardware changes into
 * connection notices. A watching thread only flags that a recount is due and posts it to the main
 * queue; there the provider is asked again, the answer is compared with the stored one and the
 * difference goes to the observers. One lock guards the observers, the watchers and the stored
 * answers, and it is released before providers or observers are called.
 */
#include "platform/media/AVCaptureDevice.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/foundation/RunLoop.h"
#include "platform/media/CameraDevice.h"
#include "platform/media/Microphone.h"
#include "platform/media/detail/FileMonitor.h"

namespace {

struct DeviceNotices {
  std::mutex lock;  // guards everything below
  std::map<std::uint64_t, AVCaptureDevice::ConnectionObserver> observers;
  std::uint64_t nextToken = 1;
  // Both watchers are set by startMonitoringDevices and given up when the last observer is
  // removed.
  std::unique_ptr<photo_library_detail::FileMonitor> monitor;
  std::unique_ptr<MicrophoneWatch> microphoneWatch;
  bool watching = false;
  // The last known answers of the providers, against which the next recount is compared.
  int cameraCount = 0;
  bool microphonePresent = false;
  // A count already asked of the main queue: a burst of changes makes one.
  bool camerasPending = false;
  bool microphonesPending = false;
};

DeviceNotices& deviceNotices() {
  static DeviceNotices notices;
  return notices;
}

// One object per device while it is listed, so that a session's input and a fresh listing
// name the same device.
std::map<std::string, AVCaptureDevicePtr>& knownDevices() {
  static std::map<std::string, AVCaptureDevicePtr> devices;
  return devices;
}

AVCaptureDevicePtr listedDevice(const std::string& mediaType, int index) {
  const bool video = mediaType == AVMediaTypeVideo;
  // The key must be built the same way as uniqueID_ in the constructor. It holds the position in
  // the listing, not the hardware: camera 0 is "camera:0" and the back camera, and every higher
  // index is a front camera.
  const std::string id = (video ? "camera:" : "microphone:") + std::to_string(index);
  auto& known = knownDevices();
  auto found = known.find(id);
  if (found != known.end()) return found->second;
  const AVCaptureDevicePosition position =
      !video ? AVCaptureDevicePositionUnspecified
             : (index == 0 ? AVCaptureDevicePositionBack : AVCaptureDevicePositionFront);
  std::string name = video ? (index == 0 ? "Back Camera" : "Front Camera") : "Microphone";
  auto device = std::make_shared<AVCaptureDevice>(mediaType, index, std::move(name), position);
  known[id] = device;
  return device;
}

}  // namespace

// The ID is built from the member mediaType_, as the parameter has already been moved from. This
// relies on mediaType_ being declared before uniqueID_, since members are initialised in
// declaration order.
AVCaptureDevice::AVCaptureDevice(std::string mediaType, int index, std::string name,
                                 AVCaptureDevicePosition position)
    : mediaType_(std::move(mediaType)),
      index_(index),
      uniqueID_((mediaType_ == AVMediaTypeVideo ? "camera:" : "microphone:") +
                std::to_string(index)),
      name_(std::move(name)),
      position_(position) {}

std::vector<AVCaptureDevicePtr> AVCaptureDevice::devices() {
  std::vector<AVCaptureDevicePtr> all = devicesWithMediaType(AVMediaTypeVideo);
  for (auto& device : devicesWithMediaType(AVMediaTypeAudio)) all.push_back(device);
  return all;
}

// A media type that is neither video nor audio gives an empty list.
std::vector<AVCaptureDevicePtr> AVCaptureDevice::devicesWithMediaType(
    const std::string& mediaType) {
  std::vector<AVCaptureDevicePtr> listed;
  if (mediaType == AVMediaTypeVideo) {
    const int count = cameraDeviceProvider().deviceCount();
    for (int i = 0; i < count; ++i) listed.push_back(listedDevice(mediaType, i));
  } else if (mediaType == AVMediaTypeAudio && microphoneProvider().hasDevice()) {
    listed.push_back(listedDevice(mediaType, 0));
  }
  return listed;
}

AVCaptureDevicePtr AVCaptureDevice::defaultDeviceWithMediaType(const std::string& mediaType) {
  auto listed = devicesWithMediaType(mediaType);
  return listed.empty() ? nullptr : listed.front();
}

// Only denied or authorized is ever returned, and an unknown media type counts as authorized.
AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(
    const std::string& mediaType) {
  bool denied = false;
  if (mediaType == AVMediaTypeVideo) denied = cameraDeviceProvider().accessDenied();
  if (mediaType == AVMediaTypeAudio) denied = microphoneProvider().accessDenied();
  return denied ? AVAuthorizationStatusDenied : AVAuthorizationStatusAuthorized;
}

std::uint64_t AVCaptureDevice::addConnectionObserver(ConnectionObserver observer) {
  auto& notices = deviceNotices();
  std::lock_guard<std::mutex> hold(notices.lock);
  // Tokens start at 1 and only rise, so a removed observer's token is not handed out again and 0
  // never names one.
  const std::uint64_t token = notices.nextToken++;
  notices.observers[token] = std::move(observer);
  return token;
}

void AVCaptureDevice::removeConnectionObserver(std::uint64_t token) {
  // Declared before the locked block so that they are destroyed after the lock is released. A
  // watching thread blocked on that lock in askForRecount can then finish, where joining it under
  // the lock would deadlock.
  std::unique_ptr<photo_library_detail::FileMonitor> stopping;
  std::unique_ptr<MicrophoneWatch> stoppingWatch;
  {
    auto& notices = deviceNotices();
    std::lock_guard<std::mutex> hold(notices.lock);
    notices.observers.erase(token);
    // Clearing the flag makes recounts still in the queue do nothing and lets
    // startMonitoringDevices begin afresh.
    if (notices.observers.empty() && notices.watching) {
      notices.watching = false;
      stopping = std::move(notices.monitor);
      stoppingWatch = std::move(notices.microphoneWatch);
    }
  }
  // Joined outside the lock: the watching threads may be asking for a count right now.
}

void AVCaptureDevice::postConnectionNotice(const AVCaptureDevicePtr& device, bool connected) {
  std::vector<ConnectionObserver> observers;
  {
    auto& notices = deviceNotices();
    std::lock_guard<std::mutex> hold(notices.lock);
    // The observers are copied and called without the lock, as it is not recursive and an observer
    // may add or remove observers itself.
    for (auto& entry : notices.observers) observers.push_back(entry.second);
  }
  for (auto& observer : observers) observer(device, connected);
}

namespace {

// The count before and after a recount.
template <typename Count>
struct Recount {
  Count before;
  Count now;
};

// On the main thread (the providers are main-thread only): the pending ask in `pending` taken,
// the provider asked again by `ask`, and its answer kept in `stored`. Nothing while no one
// watches.
template <typename Count, typename Ask>
std::optional<Recount<Count>> recount(bool DeviceNotices::*pending, Count DeviceNotices::*stored,
                                      Ask ask) {
  auto& notices = deviceNotices();
  Recount<Count> counts{};
  {
    std::lock_guard<std::mutex> hold(notices.lock);
    // Cleared before the provider is asked, so a change arriving during the count queues another
    // one. It is cleared even when nobody watches, or a flag left set would block every ask after
    // the next start.
    notices.*pending = false;
    if (!notices.watching) return std::nullopt;
    counts.before = notices.*stored;
  }
  counts.now = ask();
  std::lock_guard<std::mutex> hold(notices.lock);
  notices.*stored = counts.now;
  return counts;
}

// A camera that appeared or went posted as the back or front camera it now is (or was).
void recountCameras() {
  const auto counts = recount(&DeviceNotices::camerasPending, &DeviceNotices::cameraCount,
                              [] { return cameraDeviceProvider().deviceCount(); });
  if (!counts) return;
  // At most one of the two loops runs. From 1 to 2 cameras, index 1 is posted as connected; from 2
  // to 0, indexes 0 and 1 are posted as gone.
  for (int i = counts->before; i < counts->now; ++i)
    AVCaptureDevice::postConnectionNotice(listedDevice(AVMediaTypeVideo, i), true);
  for (int i = counts->now; i < counts->before; ++i)
    AVCaptureDevice::postConnectionNotice(listedDevice(AVMediaTypeVideo, i), false);
}

void recountMicrophones() {
  const auto counts = recount(&DeviceNotices::microphonesPending, &DeviceNotices::microphonePresent,
                              [] { return microphoneProvider().hasDevice(); });
  // The new answer doubles as the connected flag: true when the microphone appeared, false when it
  // went.
  if (counts && counts->now != counts->before)
    AVCaptureDevice::postConnectionNotice(listedDevice(AVMediaTypeAudio, 0), counts->now);
}

// From the watching threads: the count is the main queue's work.
void askForRecount(bool cameras) {
  auto& notices = deviceNotices();
  {
    std::lock_guard<std::mutex> hold(notices.lock);
    bool& pending = cameras ? notices.camerasPending : notices.microphonesPending;
    // While an ask is pending the coming recount will see this change too, so nothing more is
    // posted.
    if (pending || !notices.watching) return;
    pending = true;
  }
  RunLoop::main().post(cameras ? &recountCameras : &recountMicrophones);
}

}  // namespace

void AVCaptureDevice::startMonitoringDevices(const std::string& deviceFolder) {
  auto& notices = deviceNotices();
  {
    std::lock_guard<std::mutex> hold(notices.lock);
    if (notices.watching) return;
    // Set before the watchers exist, because askForRecount drops signals while it is false. It
    // also makes a repeated call return early.
    notices.watching = true;
  }
  const int cameras = cameraDeviceProvider().deviceCount();
  const bool microphone = microphoneProvider().hasDevice();
  auto monitor = std::make_unique<photo_library_detail::FileMonitor>(deviceFolder,
                                                                     [] { askForRecount(true); });
  auto watch = microphoneProvider().watchDevices([] { askForRecount(false); });
  std::lock_guard<std::mutex> hold(notices.lock);
  // The starting answers are stored without a notice, so devices already present are not announced
  // as newly connected.
  notices.cameraCount = cameras;
  notices.microphonePresent = microphone;
  notices.monitor = std::move(monitor);
  notices.microphoneWatch = std::move(watch);
}

bool AVCaptureDevice::isFocusModeSupported(AVCaptureFocusMode mode) const {
  return mediaType_ == AVMediaTypeVideo && mode == AVCaptureFocusModeContinuousAutoFocus;
}

// A microphone reports locked, having no focus to change.
AVCaptureFocusMode AVCaptureDevice::focusMode() const {
  return mediaType_ == AVMediaTypeVideo ? AVCaptureFocusModeContinuousAutoFocus
                                        : AVCaptureFocusModeLocked;
}

// Always succeeds and leaves the error string untouched, as there is no exclusive configuration to
// take.
bool AVCaptureDevice::lockForConfiguration(std::string*) { return true; }

// The caller owns the opened device. On the wrong media type the reason is set here and the
// provider is not asked.
std::unique_ptr<CameraDevice> AVCaptureDevice::openCamera(std::string& why) const {
  if (mediaType_ != AVMediaTypeVideo) {
    why = "not a camera";
    return nullptr;
  }
  return cameraDeviceProvider().openDevice(index_, why);
}

std::unique_ptr<MicrophoneDevice> AVCaptureDevice::openMicrophone(std::string& why) const {
  if (mediaType_ != AVMediaTypeAudio) {
    why = "not a microphone";
    return nullptr;
  }
  // No index is passed, as at most one microphone is listed.
  return microphoneProvider().open(why);
}
