#pragma once
// One client connection to the sound server, as the microphone, its source watch and the sound
// output each hold one: a threaded main loop of its own, a context connected on it, and the
// teardown order libpulse needs (streams and context closed under the loop's lock, then the
// loop's thread stopped).
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace pulse_detail {

struct LoopFree {
  void operator()(pa_threaded_mainloop* loop) const {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};
struct ContextFree {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct StreamFree {
  void operator()(pa_stream* stream) const {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

using LoopPtr = std::unique_ptr<pa_threaded_mainloop, LoopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextFree>;
using StreamPtr = std::unique_ptr<pa_stream, StreamFree>;

// Refused: the server is there but turned us away (access or authentication key).
enum class ConnectResult { Ready, Refused, Absent };

// Connects `context` on a new threaded `loop` (started) to `server` (the default one when
// empty; never spawns one). The context's state callback signals the loop; a caller may set its
// own once connected. On failure `reason` says why in libpulse's words.
ConnectResult connectToServer(const std::string& server, LoopPtr& loop, ContextPtr& context,
                              std::string& reason);

// With the loop's lock held: waits until `stream`, connected with signalLoop as its state
// callback, is ready (true) or has failed (false).
bool waitUntilReady(pa_threaded_mainloop* loop, pa_stream* stream);

// A stream callback that wakes whoever waits on the loop passed as its data.
void signalLoop(pa_stream* stream, void* loop);

// Closes `stream` (when given) and the context under the loop's lock, then stops the loop's
// thread; safe on a connection that never connected.
void disconnect(LoopPtr& loop, ContextPtr& context, StreamPtr* stream = nullptr);

}  // namespace pulse_detail
