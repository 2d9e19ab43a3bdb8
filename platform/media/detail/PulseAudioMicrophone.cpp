// The microphone through libpulse's threaded main loop: a record stream whose read callback
// copies every fragment into a buffer that the recorder drains when it pulls; and a watch on
// the server's sources, so a microphone plugged in or pulled out is noticed.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/media/Microphone.h"

namespace {

struct MicrophoneLoopFree {
  void operator()(pa_threaded_mainloop* loop) const {
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};
struct MicrophoneContextFree {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};
struct MicrophoneStreamFree {
  void operator()(pa_stream* stream) const {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

// Fragments of 20 ms: the recorder pulls every frame (33 ms), so sound never waits long.
constexpr pa_usec_t kFragment = 20 * 1000;

enum class ConnectResult { Ready, Refused, Absent };

using MicrophoneLoopPtr = std::unique_ptr<pa_threaded_mainloop, MicrophoneLoopFree>;
using MicrophoneContextPtr = std::unique_ptr<pa_context, MicrophoneContextFree>;

// Connects `context` on a new threaded `loop` (started) to `server`; `signal` wakes the waiting
// caller on state changes and must signal the loop.
ConnectResult connectToServer(const std::string& server, MicrophoneLoopPtr& loop,
                              MicrophoneContextPtr& context, pa_context_notify_cb_t signal,
                              void* signalData, std::string& why) {
  loop.reset(pa_threaded_mainloop_new());
  if (!loop) {
    why = "out of memory for sound";
    return ConnectResult::Absent;
  }
  pa_threaded_mainloop_lock(loop.get());
  context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "FaceSwap"));
  bool ok = context != nullptr;
  if (ok) {
    pa_context_set_state_callback(context.get(), signal, signalData);
    ok = pa_context_connect(context.get(), server.empty() ? nullptr : server.c_str(),
                            PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
         pa_threaded_mainloop_start(loop.get()) >= 0;
  }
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
    why = std::string("no sound server to record from: ") + pa_strerror(error);
    result = error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY ? ConnectResult::Refused
                                                               : ConnectResult::Absent;
  }
  pa_threaded_mainloop_unlock(loop.get());
  return result;
}

// Closes the context under the loop's lock, then stops the loop's thread.
void disconnectFromServer(MicrophoneLoopPtr& loop, MicrophoneContextPtr& context) {
  if (loop) {
    pa_threaded_mainloop_lock(loop.get());
    context.reset();
    pa_threaded_mainloop_unlock(loop.get());
  }
  loop.reset();
}

class PulseAudioMicrophone final : public MicrophoneDevice {
 public:
  PulseAudioMicrophone(std::string server, std::string source)
      : server_(std::move(server)), source_(std::move(source)) {}
  ~PulseAudioMicrophone() override {
    if (loop_) {
      pa_threaded_mainloop_lock(loop_.get());
      stream_.reset();
      context_.reset();
      pa_threaded_mainloop_unlock(loop_.get());
    }
    loop_.reset();
  }
  PulseAudioMicrophone(const PulseAudioMicrophone&) = delete;
  PulseAudioMicrophone& operator=(const PulseAudioMicrophone&) = delete;

  ConnectResult connect(std::string& why) {
    return connectToServer(server_, loop_, context_, &PulseAudioMicrophone::signalContext, this,
                           why);
  }

  // Whether the source to record from is there (the server's default one unless named).
  bool hasSource() {
    struct Query {
      pa_threaded_mainloop* loop;
      bool found;
    } query{loop_.get(), false};
    pa_threaded_mainloop_lock(loop_.get());
    pa_operation* operation = pa_context_get_source_info_by_name(
        context_.get(), source_.empty() ? "@DEFAULT_SOURCE@" : source_.c_str(),
        [](pa_context*, const pa_source_info* info, int last, void* data) {
          auto* asked = static_cast<Query*>(data);
          if (last == 0 && info) asked->found = true;
          if (last != 0) pa_threaded_mainloop_signal(asked->loop, 0);
        },
        &query);
    if (operation) {
      while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_.get());
      pa_operation_unref(operation);
    }
    pa_threaded_mainloop_unlock(loop_.get());
    return query.found;
  }

  std::string name() const override { return source_.empty() ? "microphone" : source_; }
  MicrophoneFormat format() const override { return format_; }

  bool start(double, std::string& why) override {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channels)};
    pa_threaded_mainloop_lock(loop_.get());
    stream_.reset(pa_stream_new(context_.get(), "recording", &spec, nullptr));
    bool ok = stream_ != nullptr;
    if (ok) {
      pa_stream_set_state_callback(stream_.get(), &PulseAudioMicrophone::signalStream, this);
      pa_stream_set_read_callback(stream_.get(), &PulseAudioMicrophone::readable, this);
      pa_buffer_attr attributes;
      attributes.maxlength = static_cast<std::uint32_t>(-1);
      attributes.tlength = static_cast<std::uint32_t>(-1);
      attributes.prebuf = static_cast<std::uint32_t>(-1);
      attributes.minreq = static_cast<std::uint32_t>(-1);
      attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
      ok = pa_stream_connect_record(stream_.get(), source_.empty() ? nullptr : source_.c_str(),
                                    &attributes, PA_STREAM_ADJUST_LATENCY) >= 0;
    }
    while (ok) {
      const pa_stream_state_t state = pa_stream_get_state(stream_.get());
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state))
        ok = false;
      else
        pa_threaded_mainloop_wait(loop_.get());
    }
    if (!ok)
      why = std::string("cannot record sound: ") + pa_strerror(pa_context_errno(context_.get()));
    pa_threaded_mainloop_unlock(loop_.get());
    return ok;
  }

  void read(double, std::vector<std::int16_t>& samples) override {
    std::lock_guard<std::mutex> hold(bufferLock_);
    samples.insert(samples.end(), buffer_.begin(), buffer_.end());
    buffer_.clear();
  }

  void stop() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_.get());
    stream_.reset();
    pa_threaded_mainloop_unlock(loop_.get());
  }

 private:
  static void signalContext(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioMicrophone*>(self)->loop_.get(), 0);
  }
  static void signalStream(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioMicrophone*>(self)->loop_.get(), 0);
  }
  // On the loop's thread, with its lock held.
  static void readable(pa_stream* stream, std::size_t, void* opaque) {
    auto* self = static_cast<PulseAudioMicrophone*>(opaque);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0) return;
      if (bytes == 0) break;
      {
        std::lock_guard<std::mutex> hold(self->bufferLock_);
        const std::size_t count = bytes / sizeof(std::int16_t);
        if (data) {
          const auto* samples = static_cast<const std::int16_t*>(data);
          self->buffer_.insert(self->buffer_.end(), samples, samples + count);
        } else {
          self->buffer_.insert(self->buffer_.end(), count, 0);  // a hole: silence
        }
      }
      pa_stream_drop(stream);
    }
  }

  std::string server_;
  std::string source_;
  MicrophoneFormat format_;
  MicrophoneLoopPtr loop_;
  MicrophoneContextPtr context_;
  std::unique_ptr<pa_stream, MicrophoneStreamFree> stream_;
  std::mutex bufferLock_;  // guards buffer_
  std::vector<std::int16_t> buffer_;
};

// Follows the server's sources: one added or removed, the default changed, or the server
// gone. Volume and similar changes of a source are not news.
class PulseAudioSourceWatch final : public MicrophoneWatch {
 public:
  explicit PulseAudioSourceWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
  ~PulseAudioSourceWatch() override {
    if (loop_ && context_) {
      // Quiet first: the disconnect below is no news to anyone.
      pa_threaded_mainloop_lock(loop_.get());
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
      pa_threaded_mainloop_unlock(loop_.get());
    }
    disconnectFromServer(loop_, context_);
  }
  PulseAudioSourceWatch(const PulseAudioSourceWatch&) = delete;
  PulseAudioSourceWatch& operator=(const PulseAudioSourceWatch&) = delete;

  bool start(const std::string& server) {
    std::string why;
    if (connectToServer(server, loop_, context_, &PulseAudioSourceWatch::signalContext, this,
                        why) != ConnectResult::Ready)
      return false;
    pa_threaded_mainloop_lock(loop_.get());
    pa_context_set_state_callback(context_.get(), &PulseAudioSourceWatch::stateChanged, this);
    pa_context_set_subscribe_callback(context_.get(), &PulseAudioSourceWatch::event, this);
    pa_operation* operation =
        pa_context_subscribe(context_.get(),
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                             nullptr, nullptr);
    if (operation) pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(loop_.get());
    return operation != nullptr;
  }

 private:
  static void signalContext(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioSourceWatch*>(self)->loop_.get(), 0);
  }
  static void stateChanged(pa_context* context, void* self) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
      static_cast<PulseAudioSourceWatch*>(self)->changed_();
  }
  static void event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_CHANGE) return;
    static_cast<PulseAudioSourceWatch*>(self)->changed_();
  }

  std::function<void()> changed_;
  MicrophoneLoopPtr loop_;
  MicrophoneContextPtr context_;
};

class PulseAudioMicrophoneProvider final : public MicrophoneProvider {
 public:
  PulseAudioMicrophoneProvider(std::string server, std::string source)
      : server_(std::move(server)), source_(std::move(source)) {}
  bool hasDevice() override {
    std::string why;
    PulseAudioMicrophone microphone(server_, source_);
    return microphone.connect(why) == ConnectResult::Ready && microphone.hasSource();
  }
  bool accessDenied() override {
    std::string why;
    PulseAudioMicrophone microphone(server_, source_);
    return microphone.connect(why) == ConnectResult::Refused;
  }
  std::unique_ptr<MicrophoneDevice> open(std::string& why) override {
    auto microphone = std::make_unique<PulseAudioMicrophone>(server_, source_);
    if (microphone->connect(why) != ConnectResult::Ready) return nullptr;
    return microphone;
  }
  std::unique_ptr<MicrophoneWatch> watchDevices(const std::function<void()>& changed) override {
    auto watch = std::make_unique<PulseAudioSourceWatch>(changed);
    if (!watch->start(server_)) return nullptr;
    return watch;
  }

 private:
  std::string server_;
  std::string source_;
};

}  // namespace

std::shared_ptr<MicrophoneProvider> makePulseAudioMicrophoneProvider(std::string server,
                                                                     std::string source) {
  return std::make_shared<PulseAudioMicrophoneProvider>(std::move(server), std::move(source));
}
