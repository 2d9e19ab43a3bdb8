#pragma once
// Sound out: interleaved 16-bit samples stamped with media time, played through PulseAudio
// (which PipeWire desktops serve too). The output knows how long a sample takes from write to
// speaker, so currentTime() is the media time being heard: the clock a player keeps its
// pictures on. Headless runs and tests get the recording output instead, which plays nothing
// and keeps what it was given (samples, their times, the gain in force).
//
// An output is used from one thread at a time (a player's audio thread); currentTime and
// latency may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/CMTime.h"

struct AudioOutputFormat {
  int sampleRate = 44100;  // 8000..192000
  int channels = 2;        // 1..8
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // False with the reason when the format is refused or no sound server answers.
  virtual bool open(const AudioOutputFormat& format, std::string& why) = 0;
  // Plays the frames after those written before; blocks while the device's buffer is full.
  // `presentationTime` is the media time of the first frame: the clock follows it.
  virtual bool write(const std::int16_t* samples, std::size_t frameCount,
                     CMTime presentationTime) = 0;
  // 0 (silent) .. 1 (as written), for the samples written from now on.
  virtual void setGain(float gain) = 0;
  virtual void setPaused(bool paused) = 0;
  // Drops what is written but not yet heard (a seek).
  virtual void flush() = 0;
  // Returns once everything written has been heard.
  virtual void drain() = 0;
  // From write to speaker.
  virtual CMTime latency() const = 0;
  // The media time being heard now; invalid before the first write.
  virtual CMTime currentTime() const = 0;
};

using AudioOutputPtr = std::unique_ptr<AudioOutput>;

// Sound through the desktop's PulseAudio server (`server` names another one, as
// "unix:/path/native"); null with the reason when none answers.
AudioOutputPtr makePulseAudioOutput(const std::string& server, std::string& why);

// Plays nothing; keeps every write. Its clock is the end of what was written (no device
// delays it).
class RecordingAudioOutput : public AudioOutput {
 public:
  struct Write {
    CMTime presentationTime;
    std::size_t frameCount = 0;
    float gain = 1;
  };
  bool open(const AudioOutputFormat& format, std::string& why) override;
  bool write(const std::int16_t* samples, std::size_t frameCount, CMTime presentationTime) override;
  void setGain(float gain) override;
  void setPaused(bool paused) override;
  void flush() override {}
  void drain() override {}
  CMTime latency() const override { return kCMTimeZero; }
  CMTime currentTime() const override;

  AudioOutputFormat format() const;
  std::vector<std::int16_t> samples() const;  // as written, gain not applied
  std::vector<Write> writes() const;
  bool paused() const;

 private:
  mutable std::mutex lock_;  // guards everything below
  AudioOutputFormat format_;
  std::vector<std::int16_t> samples_;
  std::vector<Write> writes_;
  float gain_ = 1;
  bool paused_ = false;
  CMTime end_ = kCMTimeInvalid;
};

// The application's sound output: the one a test's factory makes when one is set; the
// recording one headless (no $DISPLAY or $WAYLAND_DISPLAY) or when $FACESWAP_SOUND is "off";
// PulseAudio otherwise, and the recording one again when no sound server answers: no sound,
// but nothing fails.
AudioOutputPtr makeAudioOutput();
using AudioOutputFactory = std::function<AudioOutputPtr()>;
void setAudioOutputFactory(AudioOutputFactory factory);
