/*
 * Keeps a sound output's record in memory and chooses which output the application gets. An
 * accepted open() sets the format by which write() counts samples and moves the clock; a refused
 * one leaves the earlier format in place. One mutex per object guards the record, and the getters
 * return copies, so callers can read them without it. makeAudioOutput() goes by the installed
 * factory first, then the environment, then PulseAudio.
 */
#include "platform/media/AudioOutput.h"

#include <cstdlib>
#include <cstring>

namespace {

std::mutex factoryLock;  // guards factory
AudioOutputFactory factory;

}  // namespace

bool RecordingAudioOutput::open(const AudioOutputFormat& format, std::string& why) {
  if (format.sampleRate < 8000 || format.sampleRate > 192000 || format.channels < 1 ||
      format.channels > 8) {
    why = "sound of " + std::to_string(format.channels) + " channels at " +
          std::to_string(format.sampleRate) + " Hz cannot be played";
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  format_ = format;
  return true;
}

bool RecordingAudioOutput::write(const std::int16_t* samples, std::size_t frameCount,
                                 CMTime presentationTime) {
  // A null pointer passes only with zero frames, which still logs a write and moves the clock to
  // its time.
  if ((!samples && frameCount > 0) || !presentationTime.isNumeric()) return false;
  std::lock_guard<std::mutex> hold(lock_);
  samples_.insert(samples_.end(), samples,
                  samples + frameCount * static_cast<std::size_t>(format_.channels));
  writes_.push_back(Write{presentationTime, frameCount, gain_});
  // The clock jumps to the end of this write, wherever the last one ended: 4410 frames at 44100 Hz
  // stamped 1 s leave it at 1.1 s.
  end_ = CMTimeAdd(presentationTime,
                   CMTimeMake(static_cast<std::int64_t>(frameCount), format_.sampleRate));
  return true;
}

void RecordingAudioOutput::setGain(float gain) {
  std::lock_guard<std::mutex> hold(lock_);
  // NaN fails both comparisons and ends as 0, silent.
  gain_ = gain >= 0 && gain <= 1 ? gain : (gain > 1 ? 1.0f : 0.0f);
}

void RecordingAudioOutput::setPaused(bool paused) {
  std::lock_guard<std::mutex> hold(lock_);
  paused_ = paused;
}

CMTime RecordingAudioOutput::currentTime() const {
  std::lock_guard<std::mutex> hold(lock_);
  return end_;
}

AudioOutputFormat RecordingAudioOutput::format() const {
  std::lock_guard<std::mutex> hold(lock_);
  return format_;
}

std::vector<std::int16_t> RecordingAudioOutput::samples() const {
  std::lock_guard<std::mutex> hold(lock_);
  return samples_;
}

std::vector<RecordingAudioOutput::Write> RecordingAudioOutput::writes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return writes_;
}

bool RecordingAudioOutput::paused() const {
  std::lock_guard<std::mutex> hold(lock_);
  return paused_;
}

void setAudioOutputFactory(AudioOutputFactory made) {
  std::lock_guard<std::mutex> hold(factoryLock);
  factory = std::move(made);
}

AudioOutputPtr makeAudioOutput() {
  {
    std::lock_guard<std::mutex> hold(factoryLock);
    // The factory runs with factoryLock held, so it must not call this function or
    // setAudioOutputFactory.
    if (factory) return factory();
  }
  const char* setting = std::getenv("FACESWAP_SOUND");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable set to an empty string counts as unset.
  const bool headless = !(x11 && *x11) && !(wayland && *wayland);
  if (headless || (setting && std::strcmp(setting, "off") == 0)) {
    return std::make_unique<RecordingAudioOutput>();
  }
  std::string why;
  AudioOutputPtr pulse = makePulseAudioOutput("", why);
  if (pulse) return pulse;
  return std::make_unique<RecordingAudioOutput>();
}
