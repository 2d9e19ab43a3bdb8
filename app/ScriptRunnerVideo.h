#pragma once
// The step runner's video steps (ScriptRunner.h lists the rest):
//   video NAME SECONDS [WxH] [FPS] [silent|audio-only] [turn N]
//       a make_media clip (frames showing their index, a 440 Hz tone) written into the
//       Pictures folder as NAME (.mp4, .mov or .m4v): 320x240 at 30 fps by default, without
//       sound, sound only, or recorded turned N degrees clockwise (90, 180, 270)
//   open video-picker   the media picker on videos, as the start screen's video branch opens it
//   expect new-video    a video file appeared in the Pictures folder (at any depth) since the
//                       script began, other than those `video` steps wrote; names it
//   expect picked ID    the video picker handed over the asset ID on "Import ->"
//   expect video-time SECONDS [LAST]  the video picker's preview stands within 0.3 s of
//                       SECONDS, or of the range SECONDS to LAST (its curVideoTime)

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/AppHarness.h"

class PQImagePickerController;
class VideoPickRecorder;

class ScriptVideoSteps {
 public:
  ScriptVideoSteps();
  ~ScriptVideoSteps();
  ScriptVideoSteps(const ScriptVideoSteps&) = delete;
  ScriptVideoSteps& operator=(const ScriptVideoSteps&) = delete;

  // Whether the step (or `expect WHAT`) is one of these.
  static bool handles(const std::vector<std::string>& words);
  // Runs it; false with the reason in `why`.
  bool step(AppHarness& app, const std::vector<std::string>& words, std::string& why);

 private:
  bool writeClip(const std::vector<std::string>& words, std::string& why);
  bool openPicker(std::string& why);
  bool expectNewVideo(std::string& why);
  bool expectVideoTime(const std::vector<std::string>& words, std::string& why);

  std::set<std::string> known_;  // videos there at the start, and those the script wrote
  std::shared_ptr<VideoPickRecorder> picks_;
  std::weak_ptr<PQImagePickerController> picker_;
};
