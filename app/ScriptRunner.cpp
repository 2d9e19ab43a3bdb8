#include "app/ScriptRunner.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "app/AppHarness.h"
#include "app/ScriptPlaybackSteps.h"
#include "app/ScriptRecorderSteps.h"
#include "app/ScriptRunnerVideo.h"
#include "app/ScriptStepExtensions.h"
#include "faceswap/PointFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/graphics/PicturesFolder.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UISlider.h"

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

// A path under the run's home: "documents/...", "settings/..." (beside the user defaults) or
// "pictures/...". Empty for any other, or one that climbs out with "..".
std::string homePath(const std::string& path) {
  if (path.find("..") != std::string::npos) return {};
  const std::size_t slash = path.find('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return {};
  const std::string root = path.substr(0, slash), rest = path.substr(slash + 1);
  std::string base;
  if (root == "documents") {
    base = documentsDirectory();
  } else if (root == "settings") {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (!config || !*config) return {};
    base = std::string(config) + "/faceswap";
  } else if (root == "pictures") {
    base = picturesDirectory();
  }
  return base.empty() ? std::string() : stringByAppendingPathComponent(base, rest);
}

// What a `file` step put at a path, to be found there unchanged: a FIFO, or a regular file
// of these bytes (or of `zeros` zero bytes, for files too large to keep in memory).
struct PlacedFile {
  bool fifo = false;
  std::vector<std::uint8_t> bytes;
  std::uint64_t zeros = 0;
};

// Whether the file at `path` is still what was placed there, byte for byte; why not in `why`.
bool stillPlaced(const std::string& path, const PlacedFile& placed, std::string& why) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    why = path + " is gone";
    return false;
  }
  if (placed.fifo) return S_ISFIFO(status.st_mode) || (why = path + " is no longer a FIFO", false);
  const std::uint64_t size = placed.zeros ? placed.zeros : placed.bytes.size();
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != size) {
    why = path + " is no longer the regular file of " + std::to_string(size) + " bytes";
    return false;
  }
  std::string error;
  FileHandle file = openRegularFile(path, error);
  if (!file) return (why = error, false);
  std::vector<std::uint8_t> chunk(1 << 20);
  std::uint64_t at = 0;
  while (at < size) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t expected = placed.zeros ? 0 : placed.bytes[at + i];
      if (chunk[i] != expected) {
        why = path + " differs at byte " + std::to_string(at + i);
        return false;
      }
    }
    at += n;
  }
  return at == size || (why = path + " is shorter than it was", false);
}

// A progressive JPEG of width x height flat grey pixels, written byte by byte: its one scan
// holds the DC coefficients only, one bit a block, so a 12000 x 12000 picture is a 420 KB
// file. A decoder still keeps every coefficient of a progressive file in memory (over 400 MB
// here), whatever the size it decodes at: the file a picker's memory must survive.
std::vector<std::uint8_t> progressiveJPEG(int width, int height) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  auto segment = [&](std::uint8_t marker, std::initializer_list<std::uint8_t> body) {
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length & 0xFF)});
    out.insert(out.end(), body);
  };
  std::vector<std::uint8_t> table(65, 1);
  table[0] = 0;  // 8-bit table 0, every step 1
  out.insert(out.end(), {0xFF, 0xDB, 0, 67});
  out.insert(out.end(), table.begin(), table.end());
  const auto w = static_cast<std::uint8_t>(width >> 8), wl = static_cast<std::uint8_t>(width);
  const auto h = static_cast<std::uint8_t>(height >> 8), hl = static_cast<std::uint8_t>(height);
  // Progressive frame, three components, luma sampled 2 x 2.
  segment(0xC2, {8, h, hl, w, wl, 3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
  // DC table 0 with one code, "0", for "no difference".
  segment(0xC4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  // The first DC scan over all three components.
  segment(0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00});
  const std::uint64_t units = static_cast<std::uint64_t>((width + 15) / 16) * ((height + 15) / 16);
  const std::uint64_t bits = units * 6;  // four luma blocks and two chroma blocks a unit
  out.resize(out.size() + bits / 8, 0);
  if (bits % 8) out.push_back(static_cast<std::uint8_t>(0xFF >> (bits % 8)));  // 1-bit padding
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The bytes of a point file of `count` points, point i at (x + i * step, y + i * step); the
// slots past the count hold NaN when `nanRest`, else zero.
std::vector<std::uint8_t> pointFileOf(int count, float x, float y, float step, bool nanRest) {
  mm points{};
  for (int i = 0; i < kPointCapacity; ++i) {
    const bool used = i < count;
    points.x[i] = used ? x + static_cast<float>(i) * step : (nanRest ? std::nanf("") : 0.0f);
    points.y[i] = used ? y + static_cast<float>(i) * step : (nanRest ? std::nanf("") : 0.0f);
  }
  points.np = count;
  const auto bytes = pointFileBytes(points);
  return {bytes.begin(), bytes.end()};
}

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
    if (verb == "file" && w.size() >= 3) return placeFile(w, why);
    if (verb == "expect" && w.size() >= 3 && (w[1] == "file" || w[1] == "points"))
      return expectFile(w, why);
    if (ScriptVideoSteps::handles(w) && (launched_ || verb == "video"))
      return video_.step(app_, w, why);
    if (!launched_) {
      why = "only file steps come before launch";
      return false;
    }
    if (auto extended = runScriptStepExtensions(app_, w, snapshots_, why)) return *extended;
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
    if (verb == "slide" && w.size() >= 3) return slide(w, why);
    if (verb == "shake") {
      app_.shake();
      return true;
    }
    if (verb == "advance" && w.size() >= 2) {
      app_.advance(std::atof(w[1].c_str()));
      return true;
    }
    if (verb == "idle") {
      if (app_.idle()) return true;
      const std::string busy = app_.busyWith();
      why = "background work did not finish" + (busy.empty() ? "" : " (still: " + busy + ")");
      return false;
    }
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
    if (bool ok = false; runRecorderStep(app_, w, ok, why)) return ok;
    why = "unknown step";
    return false;
  }

  bool expect(const std::vector<std::string>& w, std::string& why) {
    if (ScriptVideoSteps::handles(w)) return video_.step(app_, w, why);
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
    if (isPlaybackExpectation(what)) return expectPlayback(app_, what, why);
    why = "unknown expectation";
    return false;
  }

  // slide TARGET VALUE: presses the slider's thumb, moves it to where VALUE sits and lets go
  // there, so the slider sends every event a finger would. TARGET is the slider (tag N, or a
  // point on it).
  bool slide(const std::vector<std::string>& w, std::string& why) {
    char* end = nullptr;
    const std::string& text = w.back();
    const double value = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || text.empty() || !std::isfinite(value)) {
      why = "\"" + text + "\" is not a value";
      return false;
    }
    const std::vector<std::string> aim(w.begin(), w.end() - 1);
    UIViewPtr view;
    if (aim.size() > 2 && aim[1] == "tag") {
      view = app_.findTag(std::atoll(aim[2].c_str()));
    } else {
      CGPoint point;
      if (!target(aim, 1, point, why)) return false;
      view = app_.window().hitTest(point, nullptr);
    }
    std::shared_ptr<UISlider> slider;
    for (UIView* v = view.get(); v && !slider; v = v->superview()) {
      slider = std::dynamic_pointer_cast<UISlider>(v->sharedView());
    }
    if (!slider) {
      why = "no slider there";
      return false;
    }
    const CGRect from = slider->convertRectToView(slider->thumbRect(), nullptr);
    const CGRect to =
        slider->convertRectToView(slider->thumbRectForValue(static_cast<float>(value)), nullptr);
    app_.drag({CGRectGetMidX(from), CGRectGetMidY(from)}, {CGRectGetMidX(to), CGRectGetMidY(to)});
    return true;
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
      if (!readFileContents(source, bytes, kUIImageMaxFileBytes, why)) return false;
    }
    if (bytes.empty() || !writeFileAtomically(target, bytes)) {
      why = "cannot write " + target;
      return false;
    }
    // Not the user's doing: the next `expect new-picture` looks past it.
    pictures_ = countPictures();
    return true;
  }

  // file fifo PATH | file size PATH BYTES | file copy SOURCE PATH | file progressive PATH W H |
  // file points PATH COUNT X Y STEP [nan]: puts a hostile file where the application reads.
  bool placeFile(const std::vector<std::string>& w, std::string& why) {
    const std::string& kind = w[1];
    const std::string path = homePath(kind == "copy" && w.size() >= 4 ? w[3] : w[2]);
    if (path.empty()) {
      why = "a file goes under documents/, settings/ or pictures/";
      return false;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::filesystem::remove(path, error);
    PlacedFile placed;
    if (kind == "fifo") {
      if (::mkfifo(path.c_str(), 0600) != 0) return (why = "cannot make the FIFO " + path, false);
      placed.fifo = true;
    } else if (kind == "size" && w.size() >= 4) {
      // Sparse: a file of a gigabyte costs no disk, and reading it would still cost memory.
      placed.zeros = std::strtoull(w[3].c_str(), nullptr, 10);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(placed.zeros)) == 0;
      if (fd >= 0) ::close(fd);
      if (!made || placed.zeros == 0) return (why = "cannot make " + path, false);
    } else if (kind == "copy" && w.size() >= 4) {
      const std::string source =
          w[2].front() == '/' ? w[2] : stringByAppendingPathComponent(resourcePath(), w[2]);
      if (!readFileContents(source, placed.bytes, kUIImageMaxFileBytes, why)) return false;
    } else if (kind == "progressive" && w.size() >= 5) {
      const int width = std::atoi(w[3].c_str()), height = std::atoi(w[4].c_str());
      if (width < 1 || height < 1 || width > 65535 || height > 65535)
        return (why = "a JPEG is 1 to 65535 pixels a side", false);
      placed.bytes = progressiveJPEG(width, height);
    } else if (kind == "points" && w.size() >= 7) {
      placed.bytes = pointFileOf(std::atoi(w[3].c_str()), std::strtof(w[4].c_str(), nullptr),
                                 std::strtof(w[5].c_str(), nullptr),
                                 std::strtof(w[6].c_str(), nullptr), w.size() > 7 && w[7] == "nan");
    } else {
      why = "unknown file step";
      return false;
    }
    if (!placed.bytes.empty() && !writeFileAtomically(path, placed.bytes))
      return (why = "cannot write " + path, false);
    placed_[path] = std::move(placed);
    pictures_ = countPictures();
    return true;
  }

  // expect file PATH unchanged: still what its `file` step put there, byte for byte.
  // expect points PATH N: a sound point file of N points.
  bool expectFile(const std::vector<std::string>& w, std::string& why) {
    const std::string path = homePath(w[2]);
    if (w[1] == "file" && w.size() >= 4 && w[3] == "unchanged") {
      const auto placed = placed_.find(path);
      if (placed == placed_.end()) return (why = "no file step put " + w[2], false);
      return stillPlaced(path, placed->second, why);
    }
    if (w[1] == "points" && w.size() >= 4) {
      const auto points = readPointFile(path);
      if (!points) return (why = path + " is no sound point file", false);
      if (points->np == std::atoi(w[3].c_str())) return true;
      why = path + " holds " + std::to_string(points->np) + " points";
      return false;
    }
    why = "unknown file expectation";
    return false;
  }

  int pictures_ = countPictures();
  bool launched_ = false;
  const std::string initialPictures_ = picturesDirectory();

 private:
  std::map<std::string, PlacedFile> placed_;
  ScriptVideoSteps video_;
  AppHarness& app_;
  std::string snapshots_;
};

// Runs the lines in order, snapshotting after each step once the application runs. A
// "launch" step starts it through `launch` when it has not started yet.
int runLines(Runner& runner, AppHarness& app, const std::vector<std::string>& lines,
             const std::string& scriptName, const std::string& snapshotsDir,
             const std::function<bool()>& launch) {
  int number = 0, lineNumber = 0;
  for (const std::string& line : lines) {
    ++lineNumber;
    std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    ++number;
    std::string why;
    const bool launching = w[0] == "launch" && !runner.launched_;
    if (launching ? !launch() : !runner.step(w, why)) {
      std::fprintf(stderr, "%s:%d: %s: %s\n", scriptName.c_str(), lineNumber, line.c_str(),
                   why.c_str());
      return 1;
    }
    if (runner.launched_) {
      char name[64];
      std::snprintf(name, sizeof name, "%02d-%s.png", number, w[0].c_str());
      app.snapshot(stringByAppendingPathComponent(snapshotsDir, name));
    }
    std::printf("ok %d: %s\n", number, line.c_str());
    std::fflush(stdout);
  }
  std::fflush(stdout);
  return 0;
}

std::vector<std::string> readLines(std::istream& script) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(script, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int runScriptSteps(AppHarness& app, std::istream& script, const std::string& scriptName,
                   const std::string& snapshotsDir) {
  Runner runner(app, snapshotsDir);
  runner.launched_ = true;
  runner.pictures_ = countPictures();
  return runLines(runner, app, readLines(script), scriptName, snapshotsDir, [] { return true; });
}

int runScript(const std::string& scriptPath, const std::string& snapshotsDir,
              AppHarness::Display display) {
  std::ifstream script(scriptPath);
  if (!script) {
    std::fprintf(stderr, "faceswap: cannot read the script %s\n", scriptPath.c_str());
    return 1;
  }
  std::error_code error;
  std::filesystem::create_directories(snapshotsDir, error);
  const std::vector<std::string> lines = readLines(script);
  const bool launchStep = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    const std::vector<std::string> w = words(line);
    return !w.empty() && w[0] == "launch";
  });
  AppHarness app(display);
  Runner runner(app, snapshotsDir);
  auto launch = [&] {
    if (!app.launch()) {
      std::fprintf(stderr, "faceswap: the application did not start\n");
      return false;
    }
    runner.launched_ = true;
    runner.pictures_ = countPictures();
    app.snapshot(stringByAppendingPathComponent(snapshotsDir, "00-start.png"));
    return true;
  };
  // Without a launch step the application starts before the first step.
  if (!launchStep && !launch()) return 1;
  return runLines(runner, app, lines, scriptPath, snapshotsDir, launch);
}
