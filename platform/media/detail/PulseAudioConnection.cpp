/*
 * Opens and closes a libpulse connection whose events arrive on a thread of its own. Callers block
 * by waiting on the loop, and the state callbacks signal it whenever there is something to check
 * again. Context and stream may be touched only under the loop's lock, which the wait gives up
 * while it sleeps.
 */
#include "platform/media/detail/PulseAudioConnection.h"

namespace pulse_detail {

namespace {

void signalContextLoop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

ConnectResult connectToServer(const std::string& server, LoopPtr& loop, ContextPtr& context,
                              std::string& reason) {
  loop.reset(pa_threaded_mainloop_new());
  if (!loop) {
    reason = "out of memory";
    return ConnectResult::Absent;
  }
  pa_threaded_mainloop_lock(loop.get());
  context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "FaceSwap"));
  bool ok = context != nullptr;
  if (ok) {
    // Installed before connecting, so that no state change goes by without a signal.
    pa_context_set_state_callback(context.get(), &signalContextLoop, loop.get());
    ok = pa_context_connect(context.get(), server.empty() ? nullptr : server.c_str(),
                            PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
         pa_threaded_mainloop_start(loop.get()) >= 0;
  }
  // A signal only means "look again", so the state is read anew after each wakeup.
  while (ok) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state))
      ok = false;
    else
      pa_threaded_mainloop_wait(loop.get());
  }
  ConnectResult result = ConnectResult::Ready;
  if (!ok) {
    const int error = context ? pa_context_errno(context.get()) : PA_ERR_INTERNAL;
    reason = context ? pa_strerror(error) : "out of memory";
    // Only an access or key error counts as refused; a failed start, a missing server or a lost
    // connection is Absent.
    result = error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY ? ConnectResult::Refused
                                                               : ConnectResult::Absent;
  }
  pa_threaded_mainloop_unlock(loop.get());
  return result;
}

bool waitUntilReady(pa_threaded_mainloop* loop, pa_stream* stream) {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(loop);
  }
}

void signalLoop(pa_stream*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

void disconnect(LoopPtr& loop, ContextPtr& context, StreamPtr* stream) {
  if (loop) {
    pa_threaded_mainloop_lock(loop.get());
    // The stream goes first because it lives on the context.
    if (stream) stream->reset();
    context.reset();
    pa_threaded_mainloop_unlock(loop.get());
  }
  loop.reset();
}

}  // namespace pulse_detail
