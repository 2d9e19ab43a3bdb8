/*
 * Registers the sound at most once and plays it by the id kept here.
 */
#include "app/ShakeSound.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/AudioServices.h"

namespace {
SystemSoundID shakeSound = 0;  // main thread only
DispatchOnce shakeSoundOnce;
}  // namespace

void loadShakeSound() {
  dispatchOnce(shakeSoundOnce, [] {
    AudioServicesCreateSystemSoundID(stringByAppendingPathComponent(resourcePath(), "yao.wav"),
                                     &shakeSound);
  });
}

// The id is still 0 until loadShakeSound has run, so loading comes first.
void playShakeSound() { AudioServicesPlaySystemSound(shakeSound); }
