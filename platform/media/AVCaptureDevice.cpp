#include "platform/media/AVCaptureDevice.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/media/CameraDevice.h"
#include "platform/media/Microphone.h"
#include "platform/media/detail/FileMonitor.h"

namespace {

struct DeviceNotices {
  std::mutex lock;  // guards everything below
  std::map<std::uint64_t, AVCaptureDevice::ConnectionObserver> observers;
  std::uint64_t nextToken = 1;
  std::unique_ptr<photo_library_detail::FileMonitor> monitor;
  int cameraCount = 0;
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
  const std::uint64_t token = notices.nextToken++;
  notices.observers[token] = std::move(observer);
  return token;
}

void AVCaptureDevice::removeConnectionObserver(std::uint64_t token) {
  std::unique_ptr<photo_library_detail::FileMonitor> stopping;
  {
    auto& notices = deviceNotices();
    std::lock_guard<std::mutex> hold(notices.lock);
    notices.observers.erase(token);
    if (notices.observers.empty()) stopping = std::move(notices.monitor);
  }
  // Joined outside the lock: the monitor's thread may be posting a notice right now.
}

void AVCaptureDevice::postConnectionNotice(const AVCaptureDevicePtr& device, bool connected) {
  std::vector<ConnectionObserver> observers;
  {
    auto& notices = deviceNotices();
    std::lock_guard<std::mutex> hold(notices.lock);
    for (auto& entry : notices.observers) observers.push_back(entry.second);
  }
  for (auto& observer : observers) observer(device, connected);
}

void AVCaptureDevice::startMonitoringDevices() {
  auto& notices = deviceNotices();
  std::lock_guard<std::mutex> hold(notices.lock);
  if (notices.monitor) return;
  notices.cameraCount = cameraDeviceProvider().deviceCount();
  // Any change below /dev counts the cameras again: one that appeared or went is posted as
  // the back or front camera it now is (or was).
  notices.monitor = std::make_unique<photo_library_detail::FileMonitor>("/dev", [] {
    auto& shared = deviceNotices();
    const int now = cameraDeviceProvider().deviceCount();
    int before = 0;
    {
      std::lock_guard<std::mutex> holdCount(shared.lock);
      before = shared.cameraCount;
      shared.cameraCount = now;
    }
    for (int i = before; i < now; ++i)
      postConnectionNotice(std::make_shared<AVCaptureDevice>(
                               AVMediaTypeVideo, i, i == 0 ? "Back Camera" : "Front Camera",
                               i == 0 ? AVCaptureDevicePositionBack : AVCaptureDevicePositionFront),
                           true);
    for (int i = now; i < before; ++i)
      postConnectionNotice(std::make_shared<AVCaptureDevice>(
                               AVMediaTypeVideo, i, i == 0 ? "Back Camera" : "Front Camera",
                               i == 0 ? AVCaptureDevicePositionBack : AVCaptureDevicePositionFront),
                           false);
  });
}

bool AVCaptureDevice::isFocusModeSupported(AVCaptureFocusMode mode) const {
  return mediaType_ == AVMediaTypeVideo && mode == AVCaptureFocusModeContinuousAutoFocus;
}

AVCaptureFocusMode AVCaptureDevice::focusMode() const {
  return mediaType_ == AVMediaTypeVideo ? AVCaptureFocusModeContinuousAutoFocus
                                        : AVCaptureFocusModeLocked;
}

bool AVCaptureDevice::lockForConfiguration(std::string*) { return true; }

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
  return microphoneProvider().open(why);
}
