// The main run loop inside GLib's main loop: a custom source whose timeout follows the
// earliest timer and which other threads wake through the main context.
#include <glib.h>

#include <chrono>
#include <cmath>

#include "platform/foundation/NSTimer.h"
#include "platform/foundation/RunLoop.h"

namespace {

GMainLoop* g_runningLoop = nullptr;  // main thread only

gboolean prepareSource(GSource*, gint* timeout) {
  RunLoop& loop = RunLoop::main();
  if (loop.hasQueuedTasks()) {
    *timeout = 0;
    return TRUE;
  }
  double wait = loop.secondsUntilNextTimer();
  if (wait == RunLoop::kNever) {
    *timeout = -1;
    return FALSE;
  }
  *timeout = static_cast<gint>(std::ceil(wait * 1000.0));
  return wait <= 0;
}

gboolean checkSource(GSource*) {
  RunLoop& loop = RunLoop::main();
  return loop.hasQueuedTasks() || loop.secondsUntilNextTimer() <= 0;
}

gboolean dispatchSource(GSource*, GSourceFunc, gpointer) {
  RunLoop::main().runReady();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_sourceFuncs = {prepareSource, checkSource, dispatchSource,
                              nullptr,       nullptr,     nullptr};

// Attaches the run loop's source to the default main context once per process.
void attachSource() {
  static bool attached = false;
  if (attached) return;
  attached = true;
  GSource* source = g_source_new(&g_sourceFuncs, sizeof(GSource));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  RunLoop::main().setWakeup([] { g_main_context_wakeup(nullptr); });
}

}  // namespace

void attachMainLoopToGLib() { attachSource(); }

void runMainLoop() {
  RunLoop::main().claimCurrentThread();
  RunLoop::main().useWallClock();
  attachSource();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GMainLoop* outer = g_runningLoop;
  g_runningLoop = loop;
  g_main_loop_run(loop);
  g_runningLoop = outer;
  g_main_loop_unref(loop);
}

void stopMainLoop() {
  // Quitting from another thread must happen on the main thread, where the loop lives.
  RunLoop::main().post([] {
    if (g_runningLoop) g_main_loop_quit(g_runningLoop);
  });
}

bool runMainLoopUntil(const std::function<bool()>& done, double seconds) {
  // The steady clock, not the loop's: until runMainLoop switches it, the loop may still be on
  // a test's virtual clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
  if (done()) return true;
  // The loop stops a pass after the poll saw `done` hold, and that pass may bring new work (a
  // background task's hand-back, a timer due at the same time), or a stop may come from
  // elsewhere: the wait ends only when `done` still holds once the loop has stopped.
  for (;;) {
    auto poll = NSTimer::scheduledTimerWithTimeInterval(0.02, true, [&](NSTimer& timer) {
      if (done() || !timeLeft()) {
        timer.invalidate();
        stopMainLoop();
      }
    });
    runMainLoop();
    poll->invalidate();
    if (done()) return true;
    if (!timeLeft()) return false;
  }
}
