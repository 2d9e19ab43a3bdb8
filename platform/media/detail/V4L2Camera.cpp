/*
 * Lists the /dev/video nodes, picks those that can stream video and reads RGB frames from them
 * through memory-mapped driver buffers. The provider keeps no list: each query scans and opens the
 * nodes afresh, and a device index counts only nodes that pass the capture test. An opened
 * descriptor passes to a device object, which closes it. There, startStreaming maps and queues the
 * buffers, readFrame takes filled ones, copies them out and queues them again, and stopStreaming
 * gives them back. Reading polls without waiting, so the caller sets the pace.
 */
#include "platform/media/detail/V4L2Camera.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace media_detail {
namespace {

// ioctl through libv4l2, retried when a signal interrupts it.
int xioctl(int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = v4l2_ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

// Reads errno, so it has to run before any cleanup call can change it; startStreaming therefore
// calls it ahead of releaseBuffers.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// /dev/video0, /dev/video1, ... in number order (video10 after video9).
std::vector<std::string> videoNodes() {
  std::vector<std::pair<long, std::string>> numbered;
  std::error_code ec;
  // With the error code overloads an unreadable /dev ends the loop instead of throwing, and the
  // nodes found so far are kept.
  for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
    const std::string digits = name.substr(5);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // At most six digits, so std::stol cannot overflow and throw.
    if (digits.size() > 6) continue;
    numbered.emplace_back(std::stol(digits), it->path().string());
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> nodes;
  for (auto& entry : numbered) nodes.push_back(std::move(entry.second));
  return nodes;
}

// Whether the open node captures single-planar video with streaming (most webcams; a node
// that only carries metadata, as the second node of many UVC cameras does, is skipped).
bool isStreamingCapture(int fd) {
  v4l2_capability caps{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &caps) == -1) return false;
  // `capabilities` describes the whole physical device, `device_caps` just this node. Without the
  // distinction a metadata node would pass because its sibling captures video.
  const std::uint32_t device =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  return (device & V4L2_CAP_VIDEO_CAPTURE) != 0 && (device & V4L2_CAP_STREAMING) != 0;
}

// Owns the descriptor given to it, hence no copies: two objects would close the same one.
class V4L2CameraDevice : public CameraDevice {
 public:
  V4L2CameraDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~V4L2CameraDevice() override {
    // Streaming has to stop first, because switching it off and freeing the buffers both need the
    // open descriptor.
    stopStreaming();
    v4l2_close(fd_);
  }
  V4L2CameraDevice(const V4L2CameraDevice&) = delete;
  V4L2CameraDevice& operator=(const V4L2CameraDevice&) = delete;

  std::string name() const override { return path_; }

  bool startStreaming(std::string& error) override {
    if (streaming_) return true;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The size is a request only. The driver writes what it will really deliver back into
    // `format`, and the fields below are taken from there.
    format.fmt.pix.width = 1280;
    format.fmt.pix.height = 720;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd_, VIDIOC_S_FMT, &format) == -1) {
      error = errnoText("cannot set the camera format");
      return false;
    }
    // The call can succeed with another pixel format put in place of the one asked for, so the
    // answer is checked too.
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24 || format.fmt.pix.width == 0 ||
        format.fmt.pix.height == 0) {
      error = "the camera gives no RGB frames";
      return false;
    }
    width_ = static_cast<int>(format.fmt.pix.width);
    height_ = static_cast<int>(format.fmt.pix.height);
    // Rows may be padded, so the stride can exceed the pixels' bytes. The lower bound, 3840 for a
    // width of 1280, covers a driver that reports zero or too little.
    stride_ =
        std::max<std::size_t>(format.fmt.pix.bytesperline, static_cast<std::size_t>(width_) * 3);

    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) == -1 || request.count == 0) {
      error = errnoText("cannot get camera buffers");
      return false;
    }
    // The driver may grant another number than the four requested, so its count rules. Buffers are
    // pushed in index order, which lets readFrame use the driver's index to look them up in
    // buffers_.
    for (std::uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) == -1) {
        error = errnoText("cannot query a camera buffer");
        releaseBuffers();
        return false;
      }
      void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                              buffer.m.offset);
      if (start == MAP_FAILED) {
        error = errnoText("cannot map a camera buffer");
        releaseBuffers();
        return false;
      }
      // Recorded before it is queued, so that releaseBuffers also unmaps this one if queueing
      // fails.
      buffers_.push_back({start, buffer.length});
      if (xioctl(fd_, VIDIOC_QBUF, &buffer) == -1) {
        error = errnoText("cannot queue a camera buffer");
        releaseBuffers();
        return false;
      }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Comes after the queueing, so the camera has buffers to fill from its first frame on.
    if (xioctl(fd_, VIDIOC_STREAMON, &type) == -1) {
      error = errnoText("cannot start the camera");
      releaseBuffers();
      return false;
    }
    streaming_ = true;
    enableAutoFocus();
    return true;
  }

  // True when at least one good frame was copied; otherwise `frame` stays as the caller passed it.
  bool readFrame(CameraFrame& frame) override {
    if (!streaming_) return false;
    bool got = false;
    // Drain what has queued up since the last call and keep only the newest frame, so the
    // preview does not lag behind when the screen asks less often than the camera delivers.
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      // The zero timeout makes this a mere check: with nothing waiting, the loop ends at once.
      if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_, VIDIOC_DQBUF, &buffer) == -1) break;
      // A damaged frame is not copied, but its buffer still goes back to the queue below. The
      // trailing `|| got` keeps an earlier success when a later frame is refused.
      if (buffer.index < buffers_.size() && (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0)
        got = copyFrame(buffers_[buffer.index], buffer.bytesused, frame) || got;
      // Only after the copy, since the driver may overwrite a buffer as soon as it is queued. A
      // buffer not returned would be lost to the camera.
      if (xioctl(fd_, VIDIOC_QBUF, &buffer) == -1) break;
    }
    return got;
  }

  void stopStreaming() override {
    if (!streaming_) return;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming ends before the buffers are unmapped, so the driver is no longer filling them.
    xioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
    releaseBuffers();
  }

 private:
  struct Mapped {
    void* start;
    std::size_t length;
  };

  bool copyFrame(const Mapped& mapped, std::size_t used, CameraFrame& frame) const {
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
    // The last row needs no padding behind it. For 1280x720 with a stride of 3904 that is 3904 *
    // 719 + 3840 = 2810816 bytes, 64 fewer than 720 full strides.
    const std::size_t needed = stride_ * static_cast<std::size_t>(height_ - 1) + rowBytes;
    // A short frame is refused whole, and limiting `used` to the mapped length keeps the row
    // copies inside the mapping.
    if (std::min(used, mapped.length) < needed) return false;
    frame.width = width_;
    frame.height = height_;
    frame.rgb.resize(rowBytes * static_cast<std::size_t>(height_));
    const auto* source = static_cast<const std::uint8_t*>(mapped.start);
    for (int y = 0; y < height_; ++y)
      std::memcpy(frame.rgb.data() + rowBytes * static_cast<std::size_t>(y),
                  source + stride_ * static_cast<std::size_t>(y), rowBytes);
    return true;
  }

  // Continuous auto focus where the device has the control; a fixed-focus webcam has none,
  // which is no error.
  void enableAutoFocus() {
    v4l2_control control{};
    control.id = V4L2_CID_FOCUS_AUTO;
    control.value = 1;
    xioctl(fd_, VIDIOC_S_CTRL, &control);
  }

  // Also serves the failure paths of startStreaming, when only some buffers are mapped. Unmapping
  // comes first because a driver may refuse to free buffers still mapped; the request for zero
  // buffers then frees them.
  void releaseBuffers() {
    for (const auto& mapped : buffers_) v4l2_munmap(mapped.start, mapped.length);
    buffers_.clear();
    v4l2_requestbuffers none{};
    none.count = 0;
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    xioctl(fd_, VIDIOC_REQBUFS, &none);
  }

  int fd_;
  std::string path_;
  bool streaming_ = false;
  int width_ = 0;
  int height_ = 0;
  std::size_t stride_ = 0;
  std::vector<Mapped> buffers_;
};

// Opens the node when it is a streaming capture device; -1 otherwise, with the reason in
// `why` when the node could not even be opened (a camera the user may not read).
int openCaptureNode(const std::string& path, std::string* why = nullptr) {
  // Non-blocking, so taking a buffer fails rather than waits when none is filled.
  const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) {
    if (why) *why = errnoText(("cannot open " + path).c_str());
    return -1;
  }
  // `why` stays untouched here, so openDevice does not report a node that merely lacks video
  // capture as a refusal.
  if (!isStreamingCapture(fd)) {
    v4l2_close(fd);
    return -1;
  }
  return fd;
}

class V4L2CameraProvider : public CameraDeviceProvider {
 public:
  bool hasDevice() override { return deviceCount() > 0; }

  std::unique_ptr<CameraDevice> openFirstDevice(std::string& error) override {
    return openDevice(0, error);
  }

  // The streaming capture nodes in number order: the first is the back camera, the second
  // the front one (a phone's order; a desktop usually has one).
  int deviceCount() override {
    int count = 0;
    for (const auto& path : videoNodes()) {
      const int fd = openCaptureNode(path);
      if (fd != -1) {
        v4l2_close(fd);
        ++count;
      }
    }
    return count;
  }

  std::unique_ptr<CameraDevice> openDevice(int index, std::string& error) override {
    std::string firstRefusal;
    int seen = 0;
    for (const auto& path : videoNodes()) {
      std::string why;
      const int fd = openCaptureNode(path, &why);
      if (fd == -1) {
        if (firstRefusal.empty()) firstRefusal = why;
        continue;
      }
      // Only capture nodes advance `seen`. If video0 and video2 capture and video1 carries
      // metadata, index 1 gives video2. The device takes over the descriptor, so it is not closed
      // here.
      if (seen++ == index) return std::make_unique<V4L2CameraDevice>(fd, path);
      v4l2_close(fd);
    }
    error = firstRefusal.empty() ? "no camera: no video capture device under /dev"
                                 : "no camera: " + firstRefusal;
    return nullptr;
  }

  // A node that exists but refuses us for lack of permission, and none that opens.
  bool accessDenied() override {
    bool refused = false;
    for (const auto& path : videoNodes()) {
      const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd != -1) {
        const bool capture = isStreamingCapture(fd);
        v4l2_close(fd);
        // One usable camera settles it, even if another node was refused.
        if (capture) return false;
      } else if (errno == EACCES || errno == EPERM) {
        refused = true;
      }
    }
    return refused;
  }
};

}  // namespace

// The provider holds no state, so cameras plugged in later show up at the next query.
std::shared_ptr<CameraDeviceProvider> makeV4L2CameraProvider() {
  return std::make_shared<V4L2CameraProvider>();
}

}  // namespace media_detail
