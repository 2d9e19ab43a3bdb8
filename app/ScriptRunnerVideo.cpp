/*
 * Carries out the script steps that make video clips, open the picker and check what came of it. A
 * step is first matched by its words, then sent to one handler, which returns true or fills `why`
 * and returns false. The handlers share three things: the set of video paths already accounted
 * for, the recorder collecting picked IDs, and a weak link to the last opened picker. Construct
 * the object before anything that should count as new, since the folder is first read then.
 */
#include "app/ScriptRunnerVideo.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/PhotoImport.h"
#include "platform/foundation/FileSystem.h"

extern char** environ;

#ifndef FACESWAP_MAKE_MEDIA_PATH
#define FACESWAP_MAKE_MEDIA_PATH "make_media"
#endif

// Keeps what the video picker handed over, and closes it as the start screen would.
class VideoPickRecorder : public PQImagePickerControllerDelegate {
 public:
  // IDs pile up for the recorder's whole life and are not cleared between pickers, so a later
  // check also accepts an asset from an earlier pick.
  void assetsPickerControllerDidFinishPickingAssets(PQImagePickerController& picker,
                                                    std::vector<PHAssetPtr> assets) override {
    for (const auto& asset : assets) {
      std::printf("picked %s\n", asset->localIdentifier().c_str());
      picked.insert(asset->localIdentifier());
    }
    std::fflush(stdout);
    picker.dismissViewController(false);
  }
  void assetsPickerControllerDidCancel(PQImagePickerController&) override {}
  std::set<std::string> picked;
};

namespace {

// Compares only the text after the last dot, in lower case: "Clip.MOV" passes, "a.mp4.txt" does
// not. A name whose only dot comes first, such as ".mp4", has no extension here.
bool isVideoName(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "mkv" || ext == "webm";
}

// Every video file below the folder, by its path relative to it (symlinks not followed).
std::set<std::string> videosIn(const std::string& folder) {
  std::set<std::string> found;
  if (folder.empty()) return found;
  // With an error code the walk does not throw: a folder that can't be opened gives an empty set,
  // and a failed increment ends the walk with what was found so far.
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && isVideoName(it->path().filename().string()))
      found.insert(std::filesystem::relative(it->path(), folder, error).string());
  }
  return found;
}

// An empty environment variable counts as unset, so the path built in is used.
std::string makeMediaTool() {
  const char* set = std::getenv("FACESWAP_MAKE_MEDIA");
  return set && *set ? set : FACESWAP_MAKE_MEDIA_PATH;
}

// Runs the tool with these arguments (no shell between) and waits for it; false with the
// reason.
bool runTool(const std::vector<std::string>& arguments, std::string& why) {
  // These pointers borrow the strings in `arguments`, which must stay unchanged until the spawn.
  // The list must end in a null pointer.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn does not search PATH, so a bare tool name is looked up in the working directory.
  // It returns the error number itself, hence strerror on the result rather than on errno.
  const int spawned = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    why = "cannot run " + arguments[0] + ": " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait while the tool still runs, so it is tried again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = arguments[0] + " failed";
  return false;
}

}  // namespace

ScriptVideoSteps::ScriptVideoSteps()
    : known_(videosIn(picturesDirectory())), picks_(std::make_shared<VideoPickRecorder>()) {}

ScriptVideoSteps::~ScriptVideoSteps() = default;

// A true result for "open" or "expect" guarantees a second word, which step() reads unchecked.
// Further words may still be absent; the handlers look for those.
bool ScriptVideoSteps::handles(const std::vector<std::string>& w) {
  if (w.empty()) return false;
  if (w[0] == "video") return true;
  if (w[0] == "open" && w.size() >= 2 && w[1] == "video-picker") return true;
  return w[0] == "expect" && w.size() >= 2 &&
         (w[1] == "new-video" || w[1] == "picked" || w[1] == "video-time");
}

// Call only with words that handles() accepted; whatever matches no earlier test is taken as
// `expect picked`.
bool ScriptVideoSteps::step(AppHarness&, const std::vector<std::string>& w, std::string& why) {
  if (w[0] == "video") return writeClip(w, why);
  if (w[0] == "open") return openPicker(why);
  if (w[1] == "new-video") return expectNewVideo(why);
  if (w[1] == "video-time") return expectVideoTime(w, why);
  if (w.size() >= 3 && picks_->picked.count(w[2])) return true;
  why = w.size() >= 3 ? "\"" + w[2] + "\" was not handed over" : "expect picked needs an ID";
  return false;
}

bool ScriptVideoSteps::writeClip(const std::vector<std::string>& w, std::string& why) {
  if (w.size() < 3) {
    why = "video NAME SECONDS [WxH] [FPS] [silent|audio-only] [turn N]";
    return false;
  }
  const std::string& name = w[1];
  if (name.find('/') != std::string::npos || name.empty() || name[0] == '.' || !isVideoName(name)) {
    why = "a video needs a plain file name ending in .mp4, .mov or .m4v";
    return false;
  }
  const double seconds = std::atof(w[2].c_str());
  // Written as a negation so that NaN is refused too; text that is no number parses as 0 and fails
  // as well.
  if (!(seconds > 0 && seconds <= 600)) {
    why = "a video lasts more than 0 and at most 600 seconds";
    return false;
  }
  const std::string folder = picturesDirectory();
  std::vector<std::string> arguments = {
      makeMediaTool(), stringByAppendingPathComponent(folder, name), "--duration", w[2]};
  // Options may come in any order: "320x240 25 silent turn 90" becomes --size 320x240 --fps 25
  // --no-audio --transform rotate90. The size test must precede the number test, as atof reads
  // "320x240" as 320 and would make it a frame rate.
  for (std::size_t i = 3; i < w.size(); ++i) {
    if (w[i].find('x') != std::string::npos) {
      arguments.insert(arguments.end(), {"--size", w[i]});
    } else if (w[i] == "silent") {
      arguments.push_back("--no-audio");
    } else if (w[i] == "audio-only") {
      arguments.push_back("--audio-only");
    } else if (w[i] == "turn" && i + 1 < w.size()) {
      // Takes the angle along with its keyword; left in place, "90" would be read next as a frame
      // rate.
      const std::string& turn = w[++i];
      if (turn != "90" && turn != "180" && turn != "270") {
        why = "a clip turns 90, 180 or 270 degrees";
        return false;
      }
      arguments.insert(arguments.end(), {"--transform", "rotate" + turn});
    } else if (std::atof(w[i].c_str()) > 0) {
      arguments.insert(arguments.end(), {"--fps", w[i]});
    } else {
      why = "unknown video option \"" + w[i] + "\"";
      return false;
    }
  }
  if (folder.empty() || !runTool(arguments, why)) return false;
  // Not the user's doing: `expect new-video` looks past it.
  known_.insert(name);
  return true;
}

bool ScriptVideoSteps::openPicker(std::string& why) {
  auto top = UIViewController::topMostViewController();
  if (!top) {
    why = "no screen to open the picker over";
    return false;
  }
  auto picker = makePhotoPicker(picks_);
  picker->setType(0);
  // Held weakly so that this object does not keep a closed picker alive; expectVideoTime() finds
  // out by locking it.
  picker_ = picker;
  if (!modalHost(*top).presentViewController(picker, true)) {
    why = "the picker did not open";
    return false;
  }
  return true;
}

// Accounts for one file per call, the first in path order: after a.mp4 and b.mp4 appear, two calls
// pass and a third fails. A known path that is overwritten does not count as new.
bool ScriptVideoSteps::expectNewVideo(std::string& why) {
  const std::set<std::string> now = videosIn(picturesDirectory());
  for (const auto& path : now) {
    if (known_.count(path)) continue;
    std::printf("new video: %s\n", path.c_str());
    std::fflush(stdout);
    known_.insert(path);
    return true;
  }
  why = "no new video in the Pictures folder";
  return false;
}

bool ScriptVideoSteps::expectVideoTime(const std::vector<std::string>& w, std::string& why) {
  auto picker = picker_.lock();
  if (!picker) {
    why = "no video picker is open";
    return false;
  }
  // With 2 the preview may stand from 1.7 to 2.3; with 2 and 5, from 1.7 to 5.3. Without a number
  // the start of the clip is expected.
  const double wanted = w.size() >= 3 ? std::atof(w[2].c_str()) : 0;
  constexpr double kTolerance = 0.3;
  // In the window the clip plays on while the steps run: a range says where it may stand.
  const double last = w.size() >= 4 ? std::atof(w[3].c_str()) : wanted;
  if (picker->curVideoTime >= wanted - kTolerance && picker->curVideoTime <= last + kTolerance)
    return true;
  why = "the preview stands at " + std::to_string(picker->curVideoTime) + " s";
  return false;
}
