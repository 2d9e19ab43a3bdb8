#include "app/ScriptRunner.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "app/AppHarness.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIAlertController.h"

namespace {

// Splits a step into words; "quoted text" is one word.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    if (line[i] == '"') {
      std::size_t end = line.find('"', i + 1);
      if (end == std::string::npos) end = line.size();
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      std::size_t end = line.find_first_of(" \t", i);
      if (end == std::string::npos) end = line.size();
      out.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// Entries of the folder, or only those with the extension.
int countFiles(const std::string& folder, const std::string& extension = "") {
  if (folder.empty()) return 0;
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (extension.empty() || it->path().extension() == extension) ++count;
  }
  return count;
}

int countPictures() { return countFiles(picturesDirectory()); }

std::string typeName(const UIViewController& screen) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(screen).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(screen).name();
  std::free(name);
  return result;
}

class Runner {
 public:
  Runner(AppHarness& app, std::string snapshots) : app_(app), snapshots_(std::move(snapshots)) {}

  // Resolves the target starting at word `at`; false when it names nothing.
  bool target(const std::vector<std::string>& w, std::size_t at, CGPoint& point, std::string& why) {
    if (w.size() > at + 1 && w[at] == "tag") {
      UIViewPtr view = app_.findTag(std::atoll(w[at + 1].c_str()));
      if (!view) {
        why = "no view with tag " + w[at + 1];
        return false;
      }
      point = AppHarness::centreOf(*view);
      return true;
    }
    if (w.size() > at + 1) {
      char* end = nullptr;
      double x = std::strtod(w[at].c_str(), &end);
      if (end && *end == '\0') {
        point = {x, std::strtod(w[at + 1].c_str(), nullptr)};
        return true;
      }
    }
    if (w.size() > at) {
      UIViewPtr view = app_.findText(w[at]);
      if (!view) {
        why = "no visible \"" + w[at] + "\"";
        return false;
      }
      point = AppHarness::centreOf(*view);
      return true;
    }
    why = "no target";
    return false;
  }

  bool step(const std::vector<std::string>& w, std::string& why) {
    const std::string& verb = w[0];
    CGPoint point;
    if (verb == "tap" || verb == "press" || verb == "longpress" || verb == "click") {
      if (!target(w, 1, point, why)) return false;
      if (verb == "click") return app_.click(point) || (why = "the click did not arrive", false);
      if (verb == "tap") app_.tap(point);
      if (verb == "press") app_.press(point);
      if (verb == "longpress") app_.longPress(point);
      return true;
    }
    if (verb == "release") return app_.release() || (why = "nothing pressed", false);
    if (verb == "drag" && w.size() >= 5) {
      app_.drag({std::atof(w[1].c_str()), std::atof(w[2].c_str())},
                {std::atof(w[3].c_str()), std::atof(w[4].c_str())});
      return true;
    }
    if (verb == "shake") {
      app_.shake();
      return true;
    }
    if (verb == "advance" && w.size() >= 2) {
      app_.advance(std::atof(w[1].c_str()));
      return true;
    }
    if (verb == "idle") return app_.idle() || (why = "background work did not finish", false);
    if (verb == "snapshot" && w.size() >= 2) {
      return app_.snapshot(stringByAppendingPathComponent(snapshots_, w[1] + ".png"));
    }
    if (verb == "picture" && w.size() >= 3) return addPicture(w, why);
    if (verb == "dump") {
      std::fputs(app_.dumpTree().c_str(), stdout);
      return true;
    }
    if (verb == "expect" && w.size() >= 2) return expect(w, why);
    if (verb == "wait" && w.size() >= 2) return wait(w, why);
    if (verb == "pictures-folder" && w.size() >= 2) return picturesFolder(w[1], why);
    why = "unknown step";
    return false;
  }

  bool expect(const std::vector<std::string>& w, std::string& why) {
    const std::string& what = w[1];
    if (what == "screen" && w.size() >= 3) {
      auto screen = app_.topScreen();
      std::string name = screen ? typeName(*screen) : "none";
      if (name == w[2]) return true;
      why = "the screen on top is " + name;
      return false;
    }
    if (what == "text" && w.size() >= 3) {
      return app_.findText(w[2]) != nullptr || (why = "no visible \"" + w[2] + "\"", false);
    }
    if (what == "text-part" && w.size() >= 3) {
      return app_.findTextContaining(w[2]) != nullptr ||
             (why = "no visible text holding \"" + w[2] + "\"", false);
    }
    auto alert =
        std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
    if (what == "alert" && w.size() >= 3) {
      // A title-less alert is known by its message.
      if (alert && (alert->title() == w[2] || alert->message() == w[2])) return true;
      why = alert ? "the alert is \"" + alert->title() + "\": " + alert->message()
                  : "no alert \"" + w[2] + "\"";
      return false;
    }
    if (what == "no-alert") {
      if (!alert || alert->preferredStyle() != UIAlertControllerStyleAlert) return true;
      why = "alert \"" + alert->title() + "\": " + alert->message();
      return false;
    }
    if (what == "new-picture") {
      int count = countPictures();
      bool grew = count > pictures_;
      pictures_ = count;
      return grew || (why = "no new file in the Pictures folder", false);
    }
    if (what == "stored" && w.size() >= 4) {
      const int count =
          countFiles(stringByAppendingPathComponent(documentsDirectory(), w[2]), ".jpg");
      if (count == std::atoi(w[3].c_str())) return true;
      why = std::to_string(count) + " stored faces in " + w[2];
      return false;
    }
    why = "unknown expectation";
    return false;
  }

  // wait WHAT...: runs the application until `expect WHAT...` holds (a state, not a moment: a
  // screen that comes and goes faster than a step is never waited for). Gives up after a
  // minute of real time with the expectation's reason.
  bool wait(const std::vector<std::string>& w, std::string& why) {
    std::vector<std::string> expectation = w;
    expectation[0] = "expect";
    if (expectation[1] == "new-picture") {
      why = "wait for a state, not for a new picture";
      return false;
    }
    std::string last;
    if (app_.waitUntil([&] { return expect(expectation, last); }, 60)) return true;
    why = "still after a minute: " + last;
    return false;
  }

  // pictures-folder PATH: where pictures are saved from now on (an absolute path); "restore"
  // goes back to the folder the run began with.
  bool picturesFolder(const std::string& path, std::string& why) {
    if (path == "restore") {
      setenv("FACESWAP_PICTURES_DIR", initialPictures_.c_str(), 1);
    } else if (!path.empty() && path.front() == '/') {
      setenv("FACESWAP_PICTURES_DIR", path.c_str(), 1);
    } else {
      why = "the Pictures folder needs an absolute path";
      return false;
    }
    pictures_ = countPictures();
    return true;
  }

  // picture FILE NAME: copies FILE (absolute, or relative to the resource folder) into the
  // Pictures folder as NAME. picture blank NAME W H: a flat grey photo without a face.
  bool addPicture(const std::vector<std::string>& w, std::string& why) {
    const std::string folder = picturesDirectory();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string target = stringByAppendingPathComponent(folder, w[2]);
    if (w[1].empty() || w[2].find('/') != std::string::npos || w[2].empty() || w[2][0] == '.') {
      why = "a picture needs a source and a plain file name";
      return false;
    }
    std::vector<std::uint8_t> bytes;
    if (w[1] == "blank") {
      const int width = w.size() > 3 ? std::atoi(w[3].c_str()) : 600;
      const int height = w.size() > 4 ? std::atoi(w[4].c_str()) : 800;
      if (width < 1 || height < 1 || width > 8000 || height > 8000) {
        why = "a blank picture is 1 to 8000 pixels a side";
        return false;
      }
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 255);
      for (std::size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = pixels[i + 1] = pixels[i + 2] = 128;
      bytes = UIImageJPEGRepresentation(UIImage::imageWithRGBA(pixels.data(), width, height), 0.9);
    } else {
      const std::string source =
          w[1].front() == '/' ? w[1] : stringByAppendingPathComponent(resourcePath(), w[1]);
      if (!readFileContents(source, bytes)) {
        why = "cannot read " + source;
        return false;
      }
    }
    if (bytes.empty() || !writeFileAtomically(target, bytes)) {
      why = "cannot write " + target;
      return false;
    }
    // Not the user's doing: the next `expect new-picture` looks past it.
    pictures_ = countPictures();
    return true;
  }

  int pictures_ = countPictures();
  const std::string initialPictures_ = picturesDirectory();

 private:
  AppHarness& app_;
  std::string snapshots_;
};

}  // namespace

int runScript(const std::string& scriptPath, const std::string& snapshotsDir,
              AppHarness::Display display) {
  std::ifstream script(scriptPath);
  if (!script) {
    std::fprintf(stderr, "faceswap: cannot read the script %s\n", scriptPath.c_str());
    return 1;
  }
  std::error_code error;
  std::filesystem::create_directories(snapshotsDir, error);
  AppHarness app(display);
  if (!app.launch()) {
    std::fprintf(stderr, "faceswap: the application did not start\n");
    return 1;
  }
  Runner runner(app, snapshotsDir);
  app.snapshot(stringByAppendingPathComponent(snapshotsDir, "00-start.png"));
  std::string line;
  int number = 0, lineNumber = 0;
  while (std::getline(script, line)) {
    ++lineNumber;
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    ++number;
    std::string why;
    if (!runner.step(w, why)) {
      std::fprintf(stderr, "%s:%d: %s: %s\n", scriptPath.c_str(), lineNumber, line.c_str(),
                   why.c_str());
      return 1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%02d-%s.png", number, w[0].c_str());
    app.snapshot(stringByAppendingPathComponent(snapshotsDir, name));
    std::printf("ok %d: %s\n", number, line.c_str());
  }
  std::fflush(stdout);
  return 0;
}
