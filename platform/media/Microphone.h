#pragma once
// Sound in: the machine's microphone as a PulseAudio record stream (the server's default
// source, or the one PULSE_SOURCE names), or what FACESWAP_MICROPHONE names instead:
// "test-tone" (a steady sine), "silence", "none" (no microphone) or "denied" (a sound server
// that refuses us). Like the cameras, a missing microphone is no failure: the provider has no
// device and a recording goes without sound.
//
// A microphone is read by pulling: each read hands over the samples that arrived since the last
// one. The fakes make exactly as many samples as the caller's clock says have passed since the
// stream started, so a recording on a virtual clock gets sound as long as its picture.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MicrophoneFormat {
  int sampleRate = 44100;
  int channels = 1;
};

// An opened microphone. One owner drives it from one thread.
class MicrophoneDevice {
 public:
  virtual ~MicrophoneDevice() = default;
  virtual std::string name() const = 0;
  virtual MicrophoneFormat format() const = 0;
  // False, with the reason in `why`, when the stream does not start.
  virtual bool start(double clockSeconds, std::string& why) = 0;
  // Appends the interleaved samples that arrived since the last read (the fakes: those that
  // `clockSeconds` on the caller's clock covers since start).
  virtual void read(double clockSeconds, std::vector<std::int16_t>& samples) = 0;
  virtual void stop() = 0;
};

// A watch on the microphones that are there; it ends when destroyed.
class MicrophoneWatch {
 public:
  virtual ~MicrophoneWatch() = default;
};

class MicrophoneProvider {
 public:
  virtual ~MicrophoneProvider() = default;
  virtual bool hasDevice() = 0;
  // Watches for microphones appearing and going: `changed` runs, on a thread of the watch's
  // own, whenever they may have (hasDevice then tells what is there). Null when nothing can
  // change or nothing can be watched (the fakes, no sound server).
  virtual std::unique_ptr<MicrophoneWatch> watchDevices(const std::function<void()>& changed);
  // A sound server that refuses us: the user has not allowed recording.
  virtual bool accessDenied() = 0;
  // Null, with the reason in `why`, when there is no microphone to open.
  virtual std::unique_ptr<MicrophoneDevice> open(std::string& why) = 0;
};

// What FACESWAP_MICROPHONE chooses, unless a provider was installed. Main thread only.
MicrophoneProvider& microphoneProvider();
// Null puts the machine's back (read again from FACESWAP_MICROPHONE).
void setMicrophoneProvider(std::shared_ptr<MicrophoneProvider> provider);

// The PulseAudio microphone of `server` ("" for the default one, as "unix:/path/native"
// otherwise) recording `source` ("" for the server's default source). There is a device while
// the server is reachable and has that source; the watch follows the server's sources.
std::shared_ptr<MicrophoneProvider> makePulseAudioMicrophoneProvider(std::string server,
                                                                     std::string source);

enum class FakeMicrophoneKind { Tone, Silence, Absent, Denied };
// A sine of `frequency` Hz at half scale, silence, no microphone, or a refused one.
std::shared_ptr<MicrophoneProvider> makeFakeMicrophoneProvider(FakeMicrophoneKind kind,
                                                               double frequency = 440,
                                                               MicrophoneFormat format = {});
