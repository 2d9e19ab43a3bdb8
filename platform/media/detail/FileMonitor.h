#pragma once
// Private to the photo library: watches a folder tree with inotify on a thread of its own and
// calls `onChange` (on that thread) after each batch of events. Folders made later are
// watched as they appear.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace photo_library_detail {

class FileMonitor {
 public:
  FileMonitor(std::string root, std::function<void()> onChange);
  ~FileMonitor();
  FileMonitor(const FileMonitor&) = delete;
  FileMonitor& operator=(const FileMonitor&) = delete;

  // False when inotify is not available; the library then only sees its own changes.
  bool running() const { return inotifyFd_ >= 0; }

 private:
  void watchTree(const std::string& folder, int depth);
  void run();

  std::string root_;
  std::function<void()> onChange_;
  int inotifyFd_ = -1;
  int stopFd_ = -1;                     // an eventfd that wakes the thread to stop
  std::map<int, std::string> folders_;  // watch descriptor -> folder; touched by the thread only
  std::thread thread_;
};

}  // namespace photo_library_detail
