#pragma once
// System sounds: short sound files registered once and played on demand without waiting,
// through the desktop's event-sound library. Tests and headless runs install a sink that
// records each play instead of making a sound.

#include <cstdint>
#include <functional>
#include <string>

using SystemSoundID = std::uint32_t;
using OSStatus = std::int32_t;
inline constexpr OSStatus kAudioServicesNoError = 0;
inline constexpr OSStatus kAudioServicesBadFileError = -50;

// Registers the sound file; 0 and a new id (never 0) when the file exists, an error and id 0
// otherwise.
OSStatus AudioServicesCreateSystemSoundID(const std::string& path, SystemSoundID* outSoundID);
// Starts the sound and returns at once; an unknown id plays nothing.
void AudioServicesPlaySystemSound(SystemSoundID soundID);
// How many sounds have been registered in this process.
int AudioServicesRegisteredSoundCount();

// While a sink is set, plays go to it (with the sound's file path) and nothing is heard.
using SystemSoundSink = std::function<void(const std::string& path)>;
void AudioServicesSetSink(SystemSoundSink sink);
