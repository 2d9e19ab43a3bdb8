// The application: the phone screen in a desktop window, or headless playing a step list.
//
//   faceswap [--screen 375x812@3] [--overlay]
//   faceswap --headless --script FILE --snapshots DIR [--screen ...] [--home DIR]
//   faceswap --script FILE --snapshots DIR [...]   (the same steps in the window)
// --overlay starts on the video overlay editor's cover instead of the face-swap start screen.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/AppEnvironment.h"
#include "app/ScriptRunner.h"
#include "overlay/CropScriptSteps.h"
#include "overlay/OverlayApp.h"
#include "overlay/photoedit/PhotoEditorSteps.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FrameMemory.h"
#include "platform/media/AudioServices.h"
#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/WindowHost.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: faceswap [--screen WxH@S] [--overlay]\n"
               "       faceswap [--headless] [--overlay] --script FILE --snapshots DIR "
               "[--screen WxH@S] [--home DIR]\n");
}

// A headless run keeps the user's own faces, settings, pictures and camera out of reach:
// everything goes under one fresh folder unless --home names one, and the camera streams the
// test pattern and the microphone a test tone unless FACESWAP_CAMERA and FACESWAP_MICROPHONE
// name others.
bool useHome(const std::string& home) {
  std::error_code error;
  for (const char* part : {"data", "config", "Pictures"}) {
    std::filesystem::create_directories(home + "/" + part, error);
    if (error) {
      std::fprintf(stderr, "faceswap: cannot make %s/%s\n", home.c_str(), part);
      return false;
    }
  }
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("FACESWAP_PICTURES_DIR", (home + "/Pictures").c_str(), 1);
  setenv("FACESWAP_CAMERA", "test-pattern", 0);
  setenv("FACESWAP_MICROPHONE", "test-tone", 0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  keepFrameSizedMemory();
  bool headless = false, overlay = false;
  std::string script, snapshots, screen, home;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--script") {
      ok = value(script);
    } else if (arg == "--snapshots") {
      ok = value(snapshots);
    } else if (arg == "--screen") {
      ok = value(screen);
    } else if (arg == "--overlay") {
      overlay = true;
    } else if (arg == "--home") {
      ok = value(home);
    } else {
      ok = false;
    }
    if (!ok) {
      usage();
      return 2;
    }
  }
  if (screen.empty() && std::getenv("FACESWAP_SCREEN")) screen = std::getenv("FACESWAP_SCREEN");
  if (!screen.empty() && !UIScreen::mainScreen().applySetting(screen)) {
    std::fprintf(stderr, "faceswap: the screen should look like 375x667@2, not %s\n",
                 screen.c_str());
    return 2;
  }

  if (overlay) useOverlayCover();

  const bool scripted = !script.empty() || !snapshots.empty();
  if (scripted && !headless && !WindowHost::initialize()) {
    std::fprintf(stderr,
                 "faceswap: no display for the window; run it under `xvfb-run -a`, or add "
                 "--headless\n");
    return 1;
  }
  if (headless || scripted) {
    if (script.empty() || snapshots.empty()) {
      usage();
      return 2;
    }
    if (home.empty()) home = temporaryDirectory() + "home";
    if (!useHome(home)) return 1;
    // Sounds are recorded, links are not followed, Shake draws the same templates every run.
    // No mail application takes anything either, whatever this machine has, so every run
    // sees the same sheets and the same alerts.
    AudioServicesSetSink([](const std::string& path) { std::printf("sound: %s\n", path.c_str()); });
    setDesktopHandoffRecorder(
        [](const DesktopHandoffRequest& request) {
          std::printf("not handed over: %s\n",
                      request.uri.empty() ? (request.paths.empty() ? "" : request.paths[0].c_str())
                                          : request.uri.c_str());
          return false;
        },
        false);
    AppEnvironment::shared().seedRandom = [](std::uint32_t) { std::srand(1); };
    registerPhotoEditorSteps();
    registerCropSteps();
    return runScript(script, snapshots,
                     headless ? AppHarness::Display::Headless : AppHarness::Display::Window);
  }

  if (!WindowHost::initialize()) {
    std::fprintf(stderr,
                 "faceswap: no display; run it as `xvfb-run -a %s`, or headless with "
                 "`%s --headless --script FILE --snapshots DIR`\n",
                 argv[0], argv[0]);
    return 1;
  }
  return UIApplicationMain(std::make_shared<AppDelegate>());
}
