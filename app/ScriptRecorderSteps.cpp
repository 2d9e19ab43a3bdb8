/*
 * Runs script steps that open the recording screen, turn the device and wait on the recording
 * clock. runRecorderStep matches the words and passes them to one helper, which reports success
 * through its result and the reason for a failure in why. The wait reads the label on the screen,
 * not a clock of its own.
 */
#include "app/ScriptRecorderSteps.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/QelSelectController.h"
#include "app/camera/CameraViewController.h"
#include "app/camera/DeviceOrientation.h"
#include "platform/ui/UINavigationController.h"

namespace {

bool openRecorder(AppHarness& app, std::string& why) {
  auto navigation = app.delegate() ? app.delegate()->navigation() : nullptr;
  auto screens =
      navigation ? navigation->viewControllers() : std::vector<std::shared_ptr<UIViewController>>{};
  // The start screen is the bottom of the navigation stack, so it is found even with other screens
  // pushed above it.
  auto start =
      screens.empty() ? nullptr : std::dynamic_pointer_cast<QelSelectController>(screens.front());
  if (!start) {
    why = "the start screen is not there";
    return false;
  }
  start->didClickOnVideoIndex(1);
  return true;
}

bool turnDevice(const std::string& name, std::string& why) {
  static const std::map<std::string, UIDeviceOrientation> kTurns = {
      {"portrait", UIDeviceOrientationPortrait},
      {"upside-down", UIDeviceOrientationPortraitUpsideDown},
      {"landscape-left", UIDeviceOrientationLandscapeLeft},
      {"landscape-right", UIDeviceOrientationLandscapeRight},
      {"face-up", UIDeviceOrientationFaceUp},
      {"face-down", UIDeviceOrientationFaceDown}};
  const auto found = kTurns.find(name);
  if (found == kTurns.end()) {
    why = "no orientation \"" + name + "\"";
    return false;
  }
  DeviceOrientation::set(found->second);
  return true;
}

// The recording screen's elapsed-time label ("MM:SS.T") as tenths of a second; -1 when the
// screen is not on top or its label reads otherwise.
long long shownElapsedTenths(const AppHarness& app, std::string& shown) {
  auto camera = std::dynamic_pointer_cast<CameraViewController>(app.topScreen());
  auto view = camera ? camera->cameraView() : nullptr;
  if (!view || !view->upPanelTime) return -1;
  shown = view->upPanelTime->text();
  int minutes = 0, seconds = 0, tenths = 0;
  char more = 0;
  // The extra %c catches trailing text: a clean label fills exactly three fields, anything after
  // the tenths makes it four and is refused. "01:05.3" gives (1 * 60 + 5) * 10 + 3 = 653.
  if (std::sscanf(shown.c_str(), "%d:%d.%d%c", &minutes, &seconds, &tenths, &more) != 3) return -1;
  return (static_cast<long long>(minutes) * 60 + seconds) * 10 + tenths;
}

bool waitElapsed(AppHarness& app, const std::string& text, std::string& why) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The whole word must be a finite number of at least 0: "2s" stops before its end and is
  // refused, as are "inf" and "-1".
  if (!end || *end != '\0' || text.empty() || !std::isfinite(seconds) || seconds < 0) {
    why = "wait-elapsed takes a number of seconds";
    return false;
  }
  // Whole tenths avoid comparing fractions: "2.5" becomes 25. As wanted is never negative, the -1
  // for an unreadable label cannot satisfy the wait.
  const long long wanted = std::llround(seconds * 10);
  std::string shown;
  if (app.waitUntil([&] { return shownElapsedTenths(app, shown) >= wanted; }, 60)) return true;
  // shown keeps the last label read, so it is empty when no label text was ever seen.
  why = shown.empty() ? "no recording screen" : "still after a minute: the label reads " + shown;
  return false;
}

}  // namespace

// The return value only says whether the step was recognised. A recognised step that fails still
// returns true, with ok false; returning false would make the caller report an unknown step.
bool runRecorderStep(AppHarness& app, const std::vector<std::string>& words, bool& ok,
                     std::string& why) {
  if (words.size() >= 2 && words[0] == "open" && words[1] == "recorder") {
    ok = openRecorder(app, why);
    return true;
  }
  if (words.size() >= 2 && words[0] == "turn") {
    ok = turnDevice(words[1], why);
    return true;
  }
  if (words.size() >= 2 && words[0] == "wait-elapsed") {
    ok = waitElapsed(app, words[1], why);
    return true;
  }
  return false;
}
