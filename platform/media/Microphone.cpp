/*
 * Chooses the process's microphone provider and makes the artificial ones. The first call of
 * microphoneProvider fills one static slot from the environment, and later calls reuse it until
 * setMicrophoneProvider replaces or empties it. A provider opens a device, which its owner then
 * starts, reads repeatedly and stops. The fake device derives its samples from the clock values it
 * is given, so equal clocks give equal sound.
 */
#include "platform/media/Microphone.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Samples made to the caller's clock: the stream's first sample is at start, and a read at
// time t hands over every sample up to t that has not been handed over yet.
class FakeMicrophone final : public MicrophoneDevice {
 public:
  FakeMicrophone(bool tone, double frequency, MicrophoneFormat format)
      : tone_(tone), frequency_(frequency), format_(format) {}
  std::string name() const override { return tone_ ? "test tone" : "silence"; }
  MicrophoneFormat format() const override { return format_; }
  bool start(double clockSeconds, std::string&) override {
    startSeconds_ = clockSeconds;
    made_ = 0;
    running_ = true;
    return true;
  }
  void read(double clockSeconds, std::vector<std::int16_t>& samples) override {
    // A clock that is not finite must stop here: converting such a value to an integer is
    // undefined.
    if (!running_ || !std::isfinite(clockSeconds)) return;
    // The small addition keeps a product that rounding left just under a whole number from losing
    // a sample. At 44100 Hz, 0.1 s after start gives 4410, so samples 0 to 4409 are due.
    const auto due = static_cast<std::int64_t>(
        std::floor((clockSeconds - startSeconds_) * format_.sampleRate + 1e-6));
    // made_ counts moments in time, not values per channel. The phase comes from it, so the sine
    // runs on unbroken between reads, and a clock that steps back adds nothing.
    for (; made_ < due; ++made_) {
      const double value = tone_
                               ? 16384.0 * std::sin(kTwoPi * frequency_ *
                                                    static_cast<double>(made_) / format_.sampleRate)
                               : 0.0;
      // Channels carry the same value side by side: 10 due samples in stereo append 20 numbers.
      for (int c = 0; c < format_.channels; ++c)
        samples.push_back(static_cast<std::int16_t>(std::lround(value)));
    }
  }
  void stop() override { running_ = false; }

 private:
  bool tone_;
  double frequency_;
  MicrophoneFormat format_;
  double startSeconds_ = 0;
  std::int64_t made_ = 0;
  bool running_ = false;
};

class FakeMicrophoneProvider final : public MicrophoneProvider {
 public:
  FakeMicrophoneProvider(FakeMicrophoneKind kind, double frequency, MicrophoneFormat format)
      : kind_(kind), frequency_(frequency), format_(format) {}
  bool hasDevice() override {
    return kind_ == FakeMicrophoneKind::Tone || kind_ == FakeMicrophoneKind::Silence;
  }
  bool accessDenied() override { return kind_ == FakeMicrophoneKind::Denied; }
  std::unique_ptr<MicrophoneDevice> open(std::string& why) override {
    // Absent and Denied both end here; only the reason differs.
    if (!hasDevice()) {
      why = accessDenied() ? "the sound server refuses to record" : "no microphone";
      return nullptr;
    }
    return std::make_unique<FakeMicrophone>(kind_ == FakeMicrophoneKind::Tone, frequency_, format_);
  }

 private:
  FakeMicrophoneKind kind_;
  double frequency_;
  MicrophoneFormat format_;
};

// Handed out by reference, so the getter and the setter work on the same slot.
std::shared_ptr<MicrophoneProvider>& installedMicrophoneProvider() {
  static std::shared_ptr<MicrophoneProvider> provider;
  return provider;
}

std::shared_ptr<MicrophoneProvider> machineMicrophoneProvider() {
  const char* setting = std::getenv("FACESWAP_MICROPHONE");
  const std::string choice = setting ? setting : "";
  if (choice == "test-tone") return makeFakeMicrophoneProvider(FakeMicrophoneKind::Tone);
  if (choice == "silence") return makeFakeMicrophoneProvider(FakeMicrophoneKind::Silence);
  if (choice == "none") return makeFakeMicrophoneProvider(FakeMicrophoneKind::Absent);
  if (choice == "denied") return makeFakeMicrophoneProvider(FakeMicrophoneKind::Denied);
  // Unset, empty and "pulseaudio" reach the sound server silently; another word gets there too,
  // after a message.
  if (!choice.empty() && choice != "pulseaudio")
    std::fprintf(stderr, "FACESWAP_MICROPHONE=%s: unknown, using the sound server\n",
                 choice.c_str());
  return makePulseAudioMicrophoneProvider("", "");
}

}  // namespace

std::unique_ptr<MicrophoneWatch> MicrophoneProvider::watchDevices(const std::function<void()>&) {
  return nullptr;
}

std::shared_ptr<MicrophoneProvider> makeFakeMicrophoneProvider(FakeMicrophoneKind kind,
                                                               double frequency,
                                                               MicrophoneFormat format) {
  return std::make_shared<FakeMicrophoneProvider>(kind, frequency, format);
}

// The reference lasts only while the slot keeps its provider. The test and the assignment are not
// locked, hence the single thread.
MicrophoneProvider& microphoneProvider() {
  auto& provider = installedMicrophoneProvider();
  if (!provider) provider = machineMicrophoneProvider();
  return *provider;
}

// The old provider goes at once unless somebody else shares it, so references taken earlier must
// not be used afterwards.
void setMicrophoneProvider(std::shared_ptr<MicrophoneProvider> provider) {
  installedMicrophoneProvider() = std::move(provider);
}
