// The media picker on its own, in the real window: opens on the Camera Roll of a folder of
// photos as the start screen's Library button does (with --videos, on the Videos album as its
// video branch does), and prints the local identifiers handed over by "Import ->", then ends
// (Cancel ends it too). A small script can drive it for screenshots:
//   photo_picker [--photos DIR] [--videos] [--multiple] [--albums]
//                [--script "wait 1; shot a.png; click X Y; camera; quit"]
// --albums opens on the album list instead of the Camera Roll. "camera" presses the picker's
// camera item (FACESWAP_CAMERA=test-pattern gives a camera where the machine has none).
// Script points are in the simulated screen's points; shots are real screenshots of the
// window through the display server.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/picker/PQImagePickerController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"
#include "ui/ColorConfig.h"

namespace {

struct PrintPicked : PQImagePickerControllerDelegate {
  void assetsPickerControllerDidFinishPickingAssets(PQImagePickerController& picker,
                                                    std::vector<PHAssetPtr> assets) override {
    for (const auto& asset : assets) std::printf("picked %s\n", asset->localIdentifier().c_str());
    std::fflush(stdout);
    picker.dismissViewController(false);
    // The tool has done its one job; a blank window left open would look like a hang.
    stopMainLoop();
  }
  void assetsPickerControllerDidCancel(PQImagePickerController&) override {
    std::printf("cancelled\n");
    std::fflush(stdout);
    stopMainLoop();
  }
};

// Runs the script's steps one after another on the main loop.
void runScript(std::shared_ptr<std::vector<std::string>> steps, std::size_t next, WindowHost* host,
               std::shared_ptr<PQImagePickerController> picker) {
  if (next >= steps->size()) return;
  std::istringstream step((*steps)[next]);
  std::string verb;
  step >> verb;
  double delay = 0;
  if (verb == "wait") {
    step >> delay;
  } else if (verb == "shot") {
    std::string path;
    step >> path;
    UIImagePtr shot = host->captureScreen();
    const auto png = UIImagePNGRepresentation(shot);
    if (png.empty() || !writeFileAtomically(path, png))
      std::fprintf(stderr, "photo_picker: no screenshot for %s\n", path.c_str());
  } else if (verb == "click") {
    CGPoint point{0, 0};
    step >> point.x >> point.y;
    host->sendNativeClick(point);
  } else if (verb == "camera") {
    picker->cameraButtonPressed();
  } else if (verb == "quit") {
    stopMainLoop();
    return;
  }
  RunLoop::main().addTimer(
      delay, [steps, next, host, picker] { runScript(steps, next + 1, host, picker); });
}

}  // namespace

int main(int argc, char** argv) {
  std::string photos, script;
  bool multiple = false, albums = false, videos = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--photos" && i + 1 < argc)
      photos = argv[++i];
    else if (arg == "--script" && i + 1 < argc)
      script = argv[++i];
    else if (arg == "--multiple")
      multiple = true;
    else if (arg == "--albums")
      albums = true;
    else if (arg == "--videos")
      videos = true;
    else {
      std::fprintf(stderr,
                   "usage: photo_picker [--photos DIR] [--videos] [--multiple] [--albums] "
                   "[--script STEPS]\n");
      return 2;
    }
  }
  if (!WindowHost::initialize()) {
    std::fprintf(stderr, "photo_picker: no display\n");
    return 1;
  }
  WindowHost::applyScreenSetting();
  if (!photos.empty()) PHPhotoLibrary::setDefaultRoot(photos);

  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  auto root = std::make_shared<UIViewController>();
  root->view()->setBackgroundColor(ColorConfig::mainColor());
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  WindowHost host(window, "Photo picker");
  if (!host.show()) return 1;

  auto delegate = std::make_shared<PrintPicked>();
  auto picker = std::make_shared<PQImagePickerController>();
  picker->setType(videos ? 0 : 1);
  picker->allowsMultipleSelection = multiple;
  picker->allowsCancel = true;
  picker->palign = 2;
  picker->showVideoAlbum = albums ? 0 : 1;
  picker->colsInPortrait = 4;
  picker->colsInLandscape = 5;
  picker->minimumInteritemSpacing = 4;
  picker->actionTitle = "Import ->";
  picker->pickerBackgroundColor = ColorConfig::mainColor();
  picker->pickerTextColor = UIColor::whiteColor();
  picker->navigationBarBackgroundColor = ColorConfig::topBarColor2();
  picker->navigationBarTextColor = UIColor::whiteColor();
  picker->navigationBarTintColor = ColorConfig::topBarTintColor();
  picker->actionTintColor = ColorConfig::topBarTintColor();
  picker->disableColor = ColorConfig::topBarColor();
  picker->buttonColor = UIColor::whiteColor();
  picker->sliderColor = ColorConfig::topBarTintColor();
  picker->delegate = delegate;
  root->presentViewController(picker, false);

  if (!script.empty()) {
    auto steps = std::make_shared<std::vector<std::string>>();
    std::istringstream in(script);
    for (std::string step; std::getline(in, step, ';');)
      if (step.find_first_not_of(' ') != std::string::npos) steps->push_back(step);
    runScript(steps, 0, &host, picker);
  }
  runMainLoop();
  return 0;
}
