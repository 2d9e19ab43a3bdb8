/*
 * Mirrors a folder tree as one inotify watch a folder and turns raw events into a single callback
 * for each wake-up. The constructor fills the descriptor-to-folder map before the thread starts,
 * so the map needs no lock; from then on the thread uses it to name the folder behind an event and
 * extends it when folders appear. Destruction signals the eventfd and joins before closing either
 * descriptor.
 */
#include "platform/media/detail/FileMonitor.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace photo_library_detail {
namespace {

// IN_ONLYDIR is a flag, not an event: it makes adding a watch fail on anything but a folder.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR;
constexpr int kMaxWatchDepth = 32;

}  // namespace

FileMonitor::FileMonitor(std::string root, std::function<void()> onChange)
    : root_(std::move(root)), onChange_(std::move(onChange)) {
  inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotifyFd_ < 0 || stopFd_ < 0) {
    std::fprintf(stderr, "Photo library: cannot watch %s for changes\n", root_.c_str());
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
    // With both at -1, running() is false and the destructor has nothing to join or close.
    inotifyFd_ = stopFd_ = -1;
    return;
  }
  watchTree(root_, 0);
  thread_ = std::thread([this] { run(); });
}

FileMonitor::~FileMonitor() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) < 0) {
      // The thread also wakes on its poll timeout, so a failed write only delays the stop.
    }
    thread_.join();
  }
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void FileMonitor::watchTree(const std::string& folder, int depth) {
  // The watch comes before the listing: a folder made in between is then listed, reported as an
  // event or both. Watching one twice is harmless, as inotify returns the same descriptor.
  const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), kEvents | IN_DONT_FOLLOW);
  if (wd < 0) return;
  folders_[wd] = folder;
  if (depth + 1 >= kMaxWatchDepth) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string child = folder + "/" + entry->d_name;
    struct stat info;
    if (::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) watchTree(child, depth + 1);
  }
  ::closedir(dir);
}

void FileMonitor::run() {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 1000);
    if (ready < 0) continue;
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & POLLIN)) continue;
    bool changed = false;
    // The descriptor is non-blocking, so this drains the queue until a read fails, and the burst
    // ends in one onChange_ call.
    for (;;) {
      const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
      if (length <= 0) break;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // An overflow event carries no watch descriptor, so it must count as a change before the
        // folder lookup drops it.
        if (event->mask & IN_Q_OVERFLOW) changed = true;
        auto folder = folders_.find(event->wd);
        if (event->mask & IN_IGNORED) {
          // The kernel has already dropped this watch, for instance because its folder was
          // deleted.
          if (folder != folders_.end()) folders_.erase(folder);
          continue;
        }
        if (folder == folders_.end()) continue;
        const std::string name = event->len ? event->name : "";
        if (!name.empty() && name[0] == '.') continue;  // temporary files of atomic writers
        changed = true;
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)))
          watchTree(folder->second + "/" + name, 1);
      }
    }
    if (changed && onChange_) onChange_();
  }
}

}  // namespace photo_library_detail
