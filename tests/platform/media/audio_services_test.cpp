/*
 * A recording sink stands in for real sound output, so the test can follow a file from
 * registration, through the identifier it gets, to the path handed over when it is played.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/media/AudioServices.h"

TEST(AudioServices, SoundsAreRegisteredOnceAndPlayedThroughTheSink) {
  std::vector<std::string> played;
  AudioServicesSetSink([&](const std::string& path) { played.push_back(path); });
  const std::string path = temporaryDirectory() + "click.wav";
  ASSERT_TRUE(writeFileAtomically(path, "RIFF", 4));
  const int before = AudioServicesRegisteredSoundCount();

  // Starts at 99 to show that a failed registration sets it to 0, the value that plays nothing.
  SystemSoundID id = 99;
  EXPECT_EQ(AudioServicesCreateSystemSoundID(temporaryDirectory() + "missing.wav", &id),
            kAudioServicesBadFileError);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(AudioServicesCreateSystemSoundID(path, &id), kAudioServicesNoError);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(AudioServicesRegisteredSoundCount(), before + 1);

  AudioServicesPlaySystemSound(id);
  AudioServicesPlaySystemSound(0);       // no sound
  AudioServicesPlaySystemSound(id + 1);  // unknown
  EXPECT_EQ(played, std::vector<std::string>{path});
  // The sink refers to the local `played`, so it must be removed before that goes away.
  AudioServicesSetSink(nullptr);
}
