// The microphone through libpulse's threaded main loop: a record stream whose read callback
// copies every fragment into a buffer that the recorder drains when it pulls.
#include <pulse/pulseaudio.h>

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
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) {
      why = "out of memory for sound";
      return ConnectResult::Absent;
    }
    pa_threaded_mainloop_lock(loop_.get());
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "FaceSwap"));
    bool ok = context_ != nullptr;
    if (ok) {
      pa_context_set_state_callback(context_.get(), &PulseAudioMicrophone::signalContext, this);
      ok = pa_context_connect(context_.get(), server_.empty() ? nullptr : server_.c_str(),
                              PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
           pa_threaded_mainloop_start(loop_.get()) >= 0;
    }
    while (ok) {
      const pa_context_state_t state = pa_context_get_state(context_.get());
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state))
        ok = false;
      else
        pa_threaded_mainloop_wait(loop_.get());
    }
    ConnectResult result = ConnectResult::Ready;
    if (!ok) {
      const int error = context_ ? pa_context_errno(context_.get()) : PA_ERR_INTERNAL;
      why = std::string("no sound server to record from: ") + pa_strerror(error);
      result = error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY ? ConnectResult::Refused
                                                                 : ConnectResult::Absent;
    }
    pa_threaded_mainloop_unlock(loop_.get());
    return result;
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
  std::unique_ptr<pa_threaded_mainloop, MicrophoneLoopFree> loop_;
  std::unique_ptr<pa_context, MicrophoneContextFree> context_;
  std::unique_ptr<pa_stream, MicrophoneStreamFree> stream_;
  std::mutex bufferLock_;  // guards buffer_
  std::vector<std::int16_t> buffer_;
};

class PulseAudioMicrophoneProvider final : public MicrophoneProvider {
 public:
  PulseAudioMicrophoneProvider(std::string server, std::string source)
      : server_(std::move(server)), source_(std::move(source)) {}
  bool hasDevice() override { return probe() == ConnectResult::Ready; }
  bool accessDenied() override { return probe() == ConnectResult::Refused; }
  std::unique_ptr<MicrophoneDevice> open(std::string& why) override {
    auto microphone = std::make_unique<PulseAudioMicrophone>(server_, source_);
    if (microphone->connect(why) != ConnectResult::Ready) return nullptr;
    return microphone;
  }

 private:
  ConnectResult probe() {
    std::string why;
    PulseAudioMicrophone microphone(server_, source_);
    return microphone.connect(why);
  }
  std::string server_;
  std::string source_;
};

}  // namespace

std::shared_ptr<MicrophoneProvider> makePulseAudioMicrophoneProvider(std::string server,
                                                                     std::string source) {
  return std::make_shared<PulseAudioMicrophoneProvider>(std::move(server), std::move(source));
}
