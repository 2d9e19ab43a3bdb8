#pragma once
// For tests that show the real window: a private X server when no display is at hand, and a
// way to run the real main loop until something has happened.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/foundation/NSTimer.h"
#include "platform/foundation/RunLoop.h"

namespace test_support {

// Starts `Xvfb -displayfd` and points DISPLAY at it; stops it on destruction.
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x800x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      return;
    }
    pid_ = pid;
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::poll(&wait, 1, 100) <= 0) continue;
      char c;
      if (::read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
      ::setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A display for the whole test program: the one in DISPLAY, else one private server started
// on first use and stopped at exit. GTK stays connected to the first display it opened, so a
// server stopped after one test would take the next test's window (and the program) with it.
inline bool ensureDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return true;
  static PrivateXServer server;
  return server.running();
}

// Runs the real main loop until `done` holds or the time runs out; returns `done()`.
inline bool runUntil(const std::function<bool()>& done, double seconds) {
  return runMainLoopUntil(done, seconds);
}

}  // namespace test_support
