#include "app/ScriptRecorderSteps.h"

#include <map>

#include "app/QelSelectController.h"
#include "app/camera/DeviceOrientation.h"
#include "platform/ui/UINavigationController.h"

namespace {

bool openRecorder(AppHarness& app, std::string& why) {
  auto navigation = app.delegate() ? app.delegate()->navigation() : nullptr;
  auto screens =
      navigation ? navigation->viewControllers() : std::vector<std::shared_ptr<UIViewController>>{};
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

}  // namespace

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
  return false;
}
