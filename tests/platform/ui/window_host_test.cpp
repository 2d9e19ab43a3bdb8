// The real window: a GTK window on an X server (a private Xvfb when no display is at hand),
// clicked with an event that travels through the server, and read back as a screenshot.
#include <gtest/gtest.h>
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
#include "platform/ui/UIControl.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"

namespace {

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
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x800x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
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

// Runs the real main loop until `done` holds or the time runs out; returns `done()`.
bool runUntil(const std::function<bool()>& done, double seconds) {
  double deadline = RunLoop::main().now() + seconds;
  auto poll = NSTimer::scheduledTimerWithTimeInterval(0.02, true, [&](NSTimer& timer) {
    if (done() || RunLoop::main().now() > deadline) {
      timer.invalidate();
      stopMainLoop();
    }
  });
  runMainLoop();
  poll->invalidate();
  return done();
}

}  // namespace

TEST(WindowHost, ShowsTheTreeAndARealClickFiresTheControl) {
  std::unique_ptr<PrivateXServer> server;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    server = std::make_unique<PrivateXServer>();
    if (!server->running()) GTEST_SKIP() << "no X server could be started";
  }
  if (!WindowHost::initialize()) GTEST_SKIP() << "no display";

  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 300));
  window->setBackgroundColor(UIColor::whiteColor());
  auto button = std::make_shared<UIControl>(CGRectMake(50, 100, 100, 60));
  button->setBackgroundColor(UIColor::colorWithRed(1, 0, 0, 1));
  window->addSubview(button);
  int fired = 0;
  button->addTarget([&](UIControl&) { ++fired; }, UIControlEventTouchUpInside);
  window->makeKeyAndVisible();

  WindowHost host(window, "window host test");
  ASSERT_TRUE(host.show());
  ASSERT_TRUE(runUntil([&] { return host.isShown() && !window->hasDirtyRegion(); }, 10));

  ASSERT_TRUE(host.sendNativeClick(CGPointMake(100, 130)));
  EXPECT_TRUE(runUntil([&] { return fired > 0; }, 10));
  EXPECT_EQ(fired, 1);

  // Let the frame settle, then read back what the server shows.
  runUntil([] { return false; }, 0.2);
  UIImagePtr shot = host.captureScreen();
  ASSERT_TRUE(shot);
  CGFloat zoom = host.zoom();
  auto pixel = [&](double x, double y) {
    return shot->CGImage()->row(static_cast<std::size_t>(y * zoom)) +
           static_cast<std::size_t>(x * zoom) * 4;
  };
  const std::uint8_t* red = pixel(100, 130);
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[1], 50);
  const std::uint8_t* white = pixel(10, 10);
  EXPECT_GT(white[0], 200);
  EXPECT_GT(white[1], 200);
}
