// Opens the point editor in the real window on a photo and its point file, and on Done
// rewrites only that point file (atomically); Cancel or closing the window leaves it alone.
// Without a point file the default face shape is placed on the photo and Done writes
// PHOTO's base name with ".pt".
//
//   point_editor PHOTO [POINTS.pt|POINTS.pts] [-o OUT.pt]
//   point_editor PHOTO POINTS --screenshot OUT.png [--hold N] [--delay SECONDS]
//     shows the editor, holds point N (default 8) dragged a little so the magnifier shows,
//     and after SECONDS (default 1) writes what the display server shows in the window.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/pointeditor/PointEditorOpening.h"
#include "faceswap/PointFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSTimer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"
#include "tools/PhotoFile.h"
#include "tools/ToolMain.h"

namespace {

struct Saver : PointDelegate {
  std::filesystem::path out;
  double scaleX = 1, scaleY = 1;  // editor pixels per stored photo pixel
  int status = -1;                // -1: cancelled or closed, nothing written
  void doneEdit(const PointArray& points, const UIImagePtr&) override {
    auto set = pointSetFromPointArray(points);
    // Back into the pixels of the photo as stored.
    for (int i = 0; set && i < set->np; ++i) {
      set->x[i] = static_cast<float>(set->x[i] / scaleX);
      set->y[i] = static_cast<float>(set->y[i] / scaleY);
    }
    if (!set || !writePointFile(out, *set)) {
      std::fprintf(stderr, "point_editor: cannot write %s\n", out.c_str());
      status = 1;
    } else {
      std::printf("wrote %s\n", out.c_str());
      status = 0;
    }
    stopMainLoop();
  }
};

std::optional<mm> readPoints(const std::filesystem::path& file) {
  if (file.extension() == ".pts") return readPtsFile(file);
  return readPointFile(file);
}

int usage() {
  std::fprintf(stderr,
               "usage: point_editor PHOTO [POINTS] [-o OUT.pt]\n"
               "       point_editor PHOTO POINTS --screenshot OUT.png [--hold N] [--delay S]\n");
  return 2;
}

}  // namespace

int editorMain(int argc, char** argv) {
  std::string photoPath, pointsPath, outPath, screenshot;
  int hold = 8;
  double delay = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "-o" || arg == "--screenshot" || arg == "--hold" || arg == "--delay") &&
        i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "-o") outPath = value;
      if (arg == "--screenshot") screenshot = value;
      if (arg == "--delay") {
        char* end = nullptr;
        delay = std::strtod(value.c_str(), &end);
        if (!end || *end || !(delay >= 0.3) || delay > 60) return usage();
      }
      if (arg == "--hold") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (!end || *end || n < 0 || n > 255) return usage();
        hold = static_cast<int>(n);
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else if (photoPath.empty()) {
      photoPath = arg;
    } else if (pointsPath.empty()) {
      pointsPath = arg;
    } else {
      return usage();
    }
  }
  if (photoPath.empty()) return usage();
  const PhotoFile photoFile = readPhotoFile(photoPath);
  if (!photoFile.image) {
    std::fprintf(stderr, "point_editor: %s: %s\n", photoPath.c_str(), photoFile.error.c_str());
    return 1;
  }
  const UIImagePtr photo = photoFile.image;
  std::optional<mm> points;
  double scaleX = 1, scaleY = 1;
  if (!pointsPath.empty()) {
    points = readPoints(pointsPath);
    if (!points) {
      std::fprintf(stderr, "point_editor: %s is not a sound point file\n", pointsPath.c_str());
      return 1;
    }
    const std::string why = fitPointsToPhoto(*points, photoFile);
    if (!why.empty()) {
      std::fprintf(stderr, "point_editor: %s: %s\n", pointsPath.c_str(), why.c_str());
      return 1;
    }
    scaleX = photoFile.scaleX;
    scaleY = photoFile.scaleY;
  } else {
    const std::string shapePath =
        stringByAppendingPathComponent(NSBundle::mainBundle().resourcePath(), "pvo.bundle/fdef.pt");
    auto shape = readPointFile(shapePath);
    if (!shape) {
      std::fprintf(stderr, "point_editor: no default face shape at %s\n", shapePath.c_str());
      return 1;
    }
    const CGSize size = photo->size();
    points = fitDefaultShape(*shape, static_cast<int>(size.width), static_cast<int>(size.height));
  }
  if (outPath.empty()) {
    outPath = !pointsPath.empty() && std::filesystem::path(pointsPath).extension() == ".pt"
                  ? pointsPath
                  : std::filesystem::path(photoPath).replace_extension(".pt").string();
  }

  if (!WindowHost::initialize() || !WindowHost::applyScreenSetting()) {
    std::fprintf(stderr, "point_editor: no display (run it under xvfb-run for a virtual one)\n");
    return 1;
  }
  createGLContexts();
  auto window = std::make_shared<UIWindow>();
  window->makeKeyAndVisible();
  auto saver = std::make_shared<Saver>();
  saver->out = outPath;
  saver->scaleX = scaleX;
  saver->scaleY = scaleY;
  auto screen = makePointEditor(photo, &*points, saver);
  screen->setDismissHandler([] { stopMainLoop(); });
  window->addSubview(screen->view());
  WindowHost host(window, "Feature Editor");
  if (!host.show()) {
    std::fprintf(stderr, "point_editor: cannot show the window\n");
    return 1;
  }
  if (screenshot.empty()) {
    runMainLoop();
    if (saver->status < 0) std::printf("nothing written\n");
    return saver->status > 0 ? 1 : 0;
  }

  // Screenshot mode: hold a point dragged a little, let the window paint, read it back.
  int ticks = 0;
  int status = 1;
  auto timer = NSTimer::scheduledTimerWithTimeInterval(0.1, true, [&](NSTimer& t) {
    ++ticks;
    auto sub = screen->pv()->sub();
    if (ticks == 3 && static_cast<std::size_t>(hold) < screen->arrpoint()->size()) {
      const CGPoint at =
          sub->convertPointToView(sub->realtoscreen((*screen->arrpoint())[hold]), nullptr);
      window->sendTouch(UITouchPhaseBegan, at);
      window->sendTouch(UITouchPhaseMoved, CGPointMake(at.x + 4, at.y + 6));
      window->sendTouch(UITouchPhaseMoved, CGPointMake(at.x + 8, at.y + 12));
    }
    if (ticks >= static_cast<int>(delay * 10)) {
      UIImagePtr shot = host.captureScreen();
      auto png = shot ? UIImagePNGRepresentation(shot) : std::vector<std::uint8_t>();
      status = !png.empty() && writeFileAtomically(screenshot, png) ? 0 : 1;
      if (status) std::fprintf(stderr, "point_editor: no screenshot written\n");
      t.invalidate();
      stopMainLoop();
    }
  });
  runMainLoop();
  return status;
}

int main(int argc, char** argv) {
  return runTool("point_editor", [&] { return editorMain(argc, argv); });
}
