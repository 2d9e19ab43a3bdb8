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
#include "platform/media/detail/PulseAudioConnection.h"

namespace {

using pulse_detail::ConnectResult;

// Fragments of 20 ms: the recorder pulls every frame (33 ms), so sound never waits long.
constexpr pa_usec_t kFragment = 20 * 1000;

// One connection with at most one record stream on it. connect() must succeed before hasSource()
// or start(), as both use the loop and context it creates. Sound arrives on the loop's thread in
// readable() and leaves through read() on the caller's; buffer_ is where they meet.
class PulseAudioMicrophone final : public MicrophoneDevice {
 public:
  PulseAudioMicrophone(std::string server, std::string source)
      : server_(std::move(server)), source_(std::move(source)) {}
  // Done in the body, while bufferLock_ and buffer_ still exist: members would otherwise be
  // destroyed from the last one up, and readable() could run after the buffer was gone.
  ~PulseAudioMicrophone() override { pulse_detail::disconnect(loop_, context_, &stream_); }
  PulseAudioMicrophone(const PulseAudioMicrophone&) = delete;
  PulseAudioMicrophone& operator=(const PulseAudioMicrophone&) = delete;

  ConnectResult connect(std::string& why) {
    std::string reason;
    const ConnectResult result = pulse_detail::connectToServer(server_, loop_, context_, reason);
    // Written only on failure; a successful connection leaves the caller's text alone.
    if (result != ConnectResult::Ready) why = "no sound server to record from: " + reason;
    return result;
  }

  // Whether the source to record from is there (the server's default one unless named).
  bool hasSource() {
    // Lives on this stack frame and is filled in from the loop's thread, so the function must not
    // return before the operation is over.
    struct Query {
      pa_threaded_mainloop* loop;
      bool found;
    } query{loop_.get(), false};
    pa_threaded_mainloop_lock(loop_.get());
    pa_operation* operation = pa_context_get_source_info_by_name(
        context_.get(), source_.empty() ? "@DEFAULT_SOURCE@" : source_.c_str(),
        [](pa_context*, const pa_source_info* info, int last, void* data) {
          auto* asked = static_cast<Query*>(data);
          // The callback comes once per source found with last at 0, then once more with a nonzero
          // value for the end of the list or an error. An unknown name therefore leaves found
          // false.
          if (last == 0 && info) asked->found = true;
          if (last != 0) pa_threaded_mainloop_signal(asked->loop, 0);
        },
        &query);
    if (operation) {
      // Checks the operation instead of trusting the wakeup, since other events signal the same
      // loop. The wait releases the lock, which lets the callback run.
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
      // waitUntilReady() below sleeps until this callback signals the loop.
      pa_stream_set_state_callback(stream_.get(), &pulse_detail::signalLoop, loop_.get());
      pa_stream_set_read_callback(stream_.get(), &PulseAudioMicrophone::readable, this);
      pa_buffer_attr attributes;
      // The largest value leaves a field to the server's default. Only fragsize is chosen here;
      // tlength, prebuf and minreq concern playback.
      attributes.maxlength = static_cast<std::uint32_t>(-1);
      attributes.tlength = static_cast<std::uint32_t>(-1);
      attributes.prebuf = static_cast<std::uint32_t>(-1);
      attributes.minreq = static_cast<std::uint32_t>(-1);
      // For 48000 Hz mono, for example, 20 ms are 960 samples of 2 bytes, so 1920 bytes.
      attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
      // The latency flag has the server tune the source itself towards the fragment size, rather
      // than only cutting its own larger blocks into pieces.
      ok = pa_stream_connect_record(stream_.get(), source_.empty() ? nullptr : source_.c_str(),
                                    &attributes, PA_STREAM_ADJUST_LATENCY) >= 0;
    }
    ok = ok && pulse_detail::waitUntilReady(loop_.get(), stream_.get());
    // The error is read while the lock is still held, as the context must not be used without it.
    if (!ok)
      why = std::string("cannot record sound: ") + pa_strerror(pa_context_errno(context_.get()));
    pa_threaded_mainloop_unlock(loop_.get());
    return ok;
  }

  // Appends to what the caller already has and empties the buffer, so each sample is delivered
  // once. It does not wait: with nothing recorded, samples stays unchanged.
  void read(double, std::vector<std::int16_t>& samples) override {
    std::lock_guard<std::mutex> hold(bufferLock_);
    samples.insert(samples.end(), buffer_.begin(), buffer_.end());
    buffer_.clear();
  }

  void stop() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_.get());
    // With the lock held, readable() cannot be running while the stream goes. Loop and context
    // stay connected, and sound already in buffer_ can still be read.
    stream_.reset();
    pa_threaded_mainloop_unlock(loop_.get());
  }

 private:
  // On the loop's thread, with its lock held.
  static void readable(pa_stream* stream, std::size_t, void* opaque) {
    auto* self = static_cast<PulseAudioMicrophone*>(opaque);
    const void* data = nullptr;
    std::size_t bytes = 0;
    // One callback may announce several fragments, so it reads until none is left.
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0) return;
      // Zero bytes means there is no fragment, and then nothing may be dropped.
      if (bytes == 0) break;
      {
        std::lock_guard<std::mutex> hold(self->bufferLock_);
        // Bytes to samples, counting every channel: 1920 bytes are 960 values.
        const std::size_t count = bytes / sizeof(std::int16_t);
        if (data) {
          const auto* samples = static_cast<const std::int16_t*>(data);
          self->buffer_.insert(self->buffer_.end(), samples, samples + count);
        } else {
          // The gap is filled at its full length, so that later sound keeps its place in time.
          self->buffer_.insert(self->buffer_.end(), count, 0);  // a hole: silence
        }
      }
      // Peeking does not advance the stream. Without the drop, the same fragment would come back
      // on the next round; a hole must be dropped as well.
      pa_stream_drop(stream);
    }
  }

  std::string server_;
  std::string source_;
  MicrophoneFormat format_;
  pulse_detail::LoopPtr loop_;
  pulse_detail::ContextPtr context_;
  pulse_detail::StreamPtr stream_;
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
      // Under the lock no callback is in progress, and none starts after it, so changed_ is not
      // called during the teardown.
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
      pa_threaded_mainloop_unlock(loop_.get());
    }
    pulse_detail::disconnect(loop_, context_);
  }
  PulseAudioSourceWatch(const PulseAudioSourceWatch&) = delete;
  PulseAudioSourceWatch& operator=(const PulseAudioSourceWatch&) = delete;

  bool start(const std::string& server) {
    std::string reason;
    if (pulse_detail::connectToServer(server, loop_, context_, reason) != ConnectResult::Ready)
      return false;
    pa_threaded_mainloop_lock(loop_.get());
    // Replaces the callback connectToServer() used for its own waiting. From here on, nobody waits
    // on this loop and a state change is passed on as news.
    pa_context_set_state_callback(context_.get(), &PulseAudioSourceWatch::stateChanged, this);
    pa_context_set_subscribe_callback(context_.get(), &PulseAudioSourceWatch::event, this);
    pa_operation* operation =
        pa_context_subscribe(context_.get(),
                             static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                 PA_SUBSCRIPTION_MASK_SERVER),
                             nullptr, nullptr);
    // Gives up only our reference; the request still goes out. The result below tells whether it
    // could be issued, not whether the server accepted it.
    if (operation) pa_operation_unref(operation);
    pa_threaded_mainloop_unlock(loop_.get());
    return operation != nullptr;
  }

 private:
  static void stateChanged(pa_context* context, void* self) {
    // A context that failed or was terminated is no longer good, which is how a vanished server is
    // noticed.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
      static_cast<PulseAudioSourceWatch*>(self)->changed_();
  }
  static void event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
    // The event type packs two values into one number: what it concerns and what happened to it.
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Only changes of a source are dropped. A new default source arrives as a change of the server
    // and so passes through.
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_CHANGE) return;
    static_cast<PulseAudioSourceWatch*>(self)->changed_();
  }

  // Called on the loop's thread with its lock held, so it should be brief and must not destroy
  // this watch: that would stop the loop from its own thread.
  std::function<void()> changed_;
  pulse_detail::LoopPtr loop_;
  pulse_detail::ContextPtr context_;
};

// Each question and each opened device gets a connection of its own. The two queries close theirs
// on return, so they reflect the server's state at that moment and cost a connection attempt per
// call.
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
    // A server that is absent is not a denial, so that case answers false.
    return microphone.connect(why) == ConnectResult::Refused;
  }
  std::unique_ptr<MicrophoneDevice> open(std::string& why) override {
    auto microphone = std::make_unique<PulseAudioMicrophone>(server_, source_);
    // Hands out a connected device that is not recording yet. Whether the source exists is not
    // asked here; a bad name shows up in start().
    if (microphone->connect(why) != ConnectResult::Ready) return nullptr;
    return microphone;
  }
  std::unique_ptr<MicrophoneWatch> watchDevices(const std::function<void()>& changed) override {
    auto watch = std::make_unique<PulseAudioSourceWatch>(changed);
    // Null when the server cannot be reached or the subscription cannot be issued; no reason is
    // passed on.
    if (!watch->start(server_)) return nullptr;
    return watch;
  }

 private:
  std::string server_;
  std::string source_;
};

}  // namespace

// Connects to nothing yet, so it succeeds without a server. An empty server or source selects the
// default one.
std::shared_ptr<MicrophoneProvider> makePulseAudioMicrophoneProvider(std::string server,
                                                                     std::string source) {
  return std::make_shared<PulseAudioMicrophoneProvider>(std::move(server), std::move(source));
}
