// Sound through libpulse's threaded main loop: the stream asks for as much as its target
// buffer (about 50 ms) can take, timing updates keep the latency current, and writers wait on
// the loop's signal while the buffer is full.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/media/AudioOutput.h"
#include "platform/media/detail/PulseAudioConnection.h"

namespace {

// The target buffer: short enough for a player's pictures to follow the sound closely, long
// enough not to run dry under load.
constexpr pa_usec_t kTargetLatency = 50 * 1000;

// The threaded main loop's lock guards the stream: callers take it around their libpulse calls,
// while the callbacks run on the loop's own thread and only signal waiters. connect has to succeed
// before open, and open before anything is heard. Until there is a stream, write fails, latency is
// zero and the stream operations do nothing.
class PulseAudioOutput final : public AudioOutput {
 public:
  explicit PulseAudioOutput(std::string server) : server_(std::move(server)) {}

  ~PulseAudioOutput() override { pulse_detail::disconnect(loop_, context_, &stream_); }

  bool connect(std::string& why) {
    std::string reason;
    if (pulse_detail::connectToServer(server_, loop_, context_, reason) ==
        pulse_detail::ConnectResult::Ready)
      return true;
    why = "no sound server answers: " + reason;
    return false;
  }

  bool open(const AudioOutputFormat& format, std::string& why) override {
    // The bounds come before the casts below, so a negative rate cannot turn into a huge unsigned
    // one and a channel count cannot be cut to eight bits.
    if (format.sampleRate < 8000 || format.sampleRate > 192000 || format.channels < 1 ||
        format.channels > 8) {
      why = "sound of " + std::to_string(format.channels) + " channels at " +
            std::to_string(format.sampleRate) + " Hz cannot be played";
      return false;
    }
    format_ = format;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(format.sampleRate),
                              static_cast<std::uint8_t>(format.channels)};
    pa_threaded_mainloop_lock(loop_.get());
    stream_.reset(pa_stream_new(context_.get(), "playback", &spec, nullptr));
    bool ok = stream_ != nullptr;
    if (ok) {
      // The callbacks are set before the stream connects, so the first state change already wakes
      // waitUntilReady.
      pa_stream_set_state_callback(stream_.get(), &pulse_detail::signalLoop, loop_.get());
      pa_stream_set_write_callback(stream_.get(), &PulseAudioOutput::signalWritable, this);
      pa_stream_set_latency_update_callback(stream_.get(), &pulse_detail::signalLoop, loop_.get());
      pa_buffer_attr attributes;
      // A value of -1 leaves the choice to the server; only the target length is asked for. At
      // 48000 Hz stereo a frame is 4 bytes, so 50 ms come to 9600 bytes.
      attributes.maxlength = static_cast<std::uint32_t>(-1);
      attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
      attributes.prebuf = static_cast<std::uint32_t>(-1);
      attributes.minreq = static_cast<std::uint32_t>(-1);
      attributes.fragsize = static_cast<std::uint32_t>(-1);
      // Latency adjustment makes the target length count for the whole path to the device, not
      // just the stream's buffer. The two timing flags let latency() answer from interpolated
      // values instead of asking the server each time.
      const auto flags = static_cast<pa_stream_flags_t>(
          PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
      ok = pa_stream_connect_playback(stream_.get(), nullptr, &attributes, flags, nullptr,
                                      nullptr) >= 0;
    }
    ok = ok && pulse_detail::waitUntilReady(loop_.get(), stream_.get());
    if (!ok)
      why = std::string("cannot play sound: ") + pa_strerror(pa_context_errno(context_.get()));
    pa_threaded_mainloop_unlock(loop_.get());
    return ok;
  }

  // Blocks until the server's buffer has taken all samples or the stream fails. The time must be
  // numeric because end_ is computed from it.
  bool write(const std::int16_t* samples, std::size_t frameCount,
             CMTime presentationTime) override {
    if (!stream_ || (!samples && frameCount > 0) || !presentationTime.isNumeric()) return false;
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    std::vector<std::int16_t> scaled(samples, samples + frameCount * channels);
    // Read once, so a gain change during the call cannot split the block between two volumes.
    const float gain = gain_;
    if (gain < 1) {
      // The gain lies in 0..1, so the product stays within 16 bits; 1001 at gain 0.5 gives 500.5
      // and rounds to 501.
      for (auto& sample : scaled) sample = static_cast<std::int16_t>(std::lround(sample * gain));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(scaled.data());
    std::size_t left = scaled.size() * sizeof(std::int16_t);
    pa_threaded_mainloop_lock(loop_.get());
    bool ok = true;
    while (left > 0 && ok) {
      // Checked on every round, since waiting gives up the lock and the stream can fail meanwhile.
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) {
        ok = false;
        break;
      }
      std::size_t room = pa_stream_writable_size(stream_.get());
      if (room == static_cast<std::size_t>(-1)) {
        ok = false;
        break;
      }
      if (room == 0) {
        // A corked stream takes nothing until resumed; the writer waits like a full buffer.
        pa_threaded_mainloop_wait(loop_.get());
        continue;
      }
      // Cut down to whole frames, so that channels never get out of step: with 4-byte stereo
      // frames, room for 10 bytes becomes 8.
      room = std::min(room, left) / (channels * sizeof(std::int16_t)) *
             (channels * sizeof(std::int16_t));
      // Room for less than a frame rounds to zero, and writing nothing would spin here without
      // progress; one whole frame goes out instead.
      if (room == 0) room = std::min(left, channels * sizeof(std::int16_t));
      // Without a free callback libpulse copies the bytes, so `scaled` may go away when this
      // method returns.
      ok = pa_stream_write(stream_.get(), bytes, room, nullptr, 0, PA_SEEK_RELATIVE) >= 0;
      bytes += room;
      left -= room;
    }
    pa_threaded_mainloop_unlock(loop_.get());
    {
      std::lock_guard<std::mutex> hold(timeLock_);
      // The time at which the block's last sample ends: 1024 frames at 48000 Hz given for 2 s end
      // at about 2.0213 s.
      end_ = CMTimeAdd(presentationTime,
                       CMTimeMake(static_cast<std::int64_t>(frameCount), format_.sampleRate));
    }
    return ok;
  }

  void setGain(float gain) override {
    // Infinity and NaN mean full volume. The new gain reaches later writes only, not sound already
    // buffered.
    gain_ = std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 1.0f;
  }

  void setPaused(bool paused) override {
    runOperation([&] {
      return pa_stream_cork(stream_.get(), paused ? 1 : 0, &PulseAudioOutput::operationDone, this);
    });
  }

  void flush() override {
    runOperation(
        [&] { return pa_stream_flush(stream_.get(), &PulseAudioOutput::operationDone, this); });
  }

  void drain() override {
    runOperation(
        [&] { return pa_stream_drain(stream_.get(), &PulseAudioOutput::operationDone, this); });
  }

  CMTime latency() const override {
    if (!stream_) return kCMTimeZero;
    pa_threaded_mainloop_lock(loop_.get());
    pa_usec_t usec = 0;
    int negative = 0;
    const bool known = pa_stream_get_latency(stream_.get(), &usec, &negative) >= 0;
    pa_threaded_mainloop_unlock(loop_.get());
    // No timing data has arrived yet, or the value is negative: zero makes currentTime() fall back
    // to the end of what was written.
    if (!known || negative) return kCMTimeZero;
    return CMTimeMake(static_cast<std::int64_t>(usec), 1000000);
  }

  CMTime currentTime() const override {
    CMTime end;
    {
      // The copy is taken and timeLock_ released before latency() locks the loop, so the two locks
      // are never held together here.
      std::lock_guard<std::mutex> hold(timeLock_);
      end = end_;
    }
    if (!end.isValid()) return end;
    return CMTimeSubtract(end, latency());
  }

 private:
  // Starts an operation under the loop's lock and waits until it ends or the stream fails. It must
  // not run on the loop's own thread, which would then wait for itself.
  template <typename Start>
  void runOperation(Start start) {
    if (!stream_) return;
    pa_threaded_mainloop_lock(loop_.get());
    if (pa_operation* operation = start()) {
      // Space and timing updates use the same signal, so a wake-up does not prove that this
      // operation is done.
      while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
             PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) {
        pa_threaded_mainloop_wait(loop_.get());
      }
      pa_operation_unref(operation);
    }
    pa_threaded_mainloop_unlock(loop_.get());
  }

  static void signalWritable(pa_stream*, std::size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioOutput*>(self)->loop_.get(), 0);
  }
  static void operationDone(pa_stream*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioOutput*>(self)->loop_.get(), 0);
  }

  std::string server_;
  AudioOutputFormat format_;
  // Members are destroyed in reverse order, so any handles still held go stream first, then
  // context, then loop.
  pulse_detail::LoopPtr loop_;
  pulse_detail::ContextPtr context_;
  pulse_detail::StreamPtr stream_;
  // Atomic, so setGain needs no lock while another thread is in write.
  std::atomic<float> gain_{1};
  mutable std::mutex timeLock_;  // guards end_
  CMTime end_ = kCMTimeInvalid;
};

}  // namespace

// Null with the reason in `why` when no server answers. The output returned is only connected;
// open still has to give it a stream.
AudioOutputPtr makePulseAudioOutput(const std::string& server, std::string& why) {
  auto output = std::make_unique<PulseAudioOutput>(server);
  if (!output->connect(why)) return nullptr;
  return output;
}
