#include "overlay/CropScriptSteps.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppHarness.h"
#include "app/ScriptStepExtensions.h"
#include "overlay/QelCropController.h"
#include "overlay/ScrubberMath.h"
#include "overlay/TrimScriptSteps.h"
#include "overlay/engine/VideoItem.h"
#include "platform/foundation/FileSystem.h"
#include "platform/media/AVAssetImageGenerator.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UINavigationController.h"
#include "ui/ColorConfig.h"

namespace {

// The crop screen a script opened and what its Done handed back, as the overlay editor would keep
// them.
class ScriptedCrop : public QelCropDelegate {
 public:
  std::weak_ptr<QelCropController> screen;
  DVObjPtr opened;
  DVObjPtr result;
  int results = 0;

  void cropfinish(const DVObjPtr& dobj) override {
    ++results;
    result = dobj;
    if (!dobj) {
      std::puts("crop done: nothing");
      return;
    }
    std::printf("crop done: rate %.3f trim %.3f-%.3f mode %d\n", static_cast<double>(dobj->rate),
                static_cast<double>(dobj->st), static_cast<double>(dobj->et),
                static_cast<int>(dobj->mode));
    for (const CropItem& key : dobj->car) {
      std::printf("crop key %.3f %.0f %.0f %.0f %.0f\n", static_cast<double>(key.tm),
                  key.rc.origin.x, key.rc.origin.y, key.rc.size.width, key.rc.size.height);
    }
    std::fflush(stdout);
  }
};

// One per run, never destroyed: a screen closing during exit may still report to it.
const std::shared_ptr<ScriptedCrop>& scriptedCropShared() {
  static const auto* state = new std::shared_ptr<ScriptedCrop>(std::make_shared<ScriptedCrop>());
  return *state;
}

std::string videoPath(const std::string& file) {
  if (!file.empty() && file.front() == '/') return file;
  std::error_code error;
  if (std::filesystem::is_regular_file(file, error)) return file;
  // A clip the `video` step wrote goes into the Pictures folder.
  return stringByAppendingPathComponent(picturesDirectory(), file);
}

bool openCrop(const std::string& file, std::string& why) {
  const std::string path = videoPath(file);
  auto asset = AVURLAsset::URLAssetWithURL(path);
  if (!asset->isReadable()) {
    why = "cannot open the video " + path + ": " + asset->loadError();
    return false;
  }
  auto top = UIViewController::topMostViewController();
  if (!top) {
    why = "no screen to open the crop screen over";
    return false;
  }
  ScriptedCrop& state = *scriptedCropShared();
  // The editor hands the screen a copy, so a cancelled crop leaves its own video as it was.
  state.opened = std::make_shared<DVObj>(asset);
  auto screen = std::make_shared<QelCropController>();
  screen->dobj = std::make_shared<DVObj>(*state.opened);
  screen->delegate = scriptedCropShared();
  auto host = std::make_shared<UINavigationController>(screen);
  auto bar = host->navigationBar();
  bar->setBarStyle(UIBarStyleBlack);
  bar->setTintColor(ColorConfig::topBarTintColor());
  if (!top->presentViewController(host, true)) {
    why = "the crop screen could not be presented";
    return false;
  }
  state.screen = screen;
  std::printf("crop: opened %s (%.3f s)\n", path.c_str(), CMTimeGetSeconds(asset->duration()));
  return true;
}

// The newest regular .mp4 file of the Pictures folder, or empty.
std::string newestVideo() {
  std::error_code error;
  std::string newest;
  std::filesystem::file_time_type newestTime{};
  for (auto it = std::filesystem::recursive_directory_iterator(picturesDirectory(), error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().extension() != ".mp4") continue;
    const auto time = it->last_write_time(error);
    if (newest.empty() || time > newestTime) {
      newest = it->path().string();
      newestTime = time;
    }
  }
  return newest;
}

// Mean absolute difference of two pictures' RGB over a grid of samples, 0..255; -1 when their sizes
// differ or one is missing.
double pictureDifference(const CGImageRef& a, const CGImageRef& b) {
  if (!a || !b || a->width() != b->width() || a->height() != b->height()) return -1;
  double total = 0;
  int count = 0;
  const std::size_t stepX = std::max<std::size_t>(a->width() / 64, 1);
  const std::size_t stepY = std::max<std::size_t>(a->height() / 64, 1);
  for (std::size_t y = 0; y < a->height(); y += stepY) {
    const std::uint8_t* ra = a->row(y);
    const std::uint8_t* rb = b->row(y);
    for (std::size_t x = 0; x < a->width(); x += stepX) {
      for (int c = 0; c < 3; ++c) total += std::abs(ra[4 * x + c] - rb[4 * x + c]);
      count += 3;
    }
  }
  return count ? total / count : -1;
}

// The length the edited video must have: the trim's range kept or cut out of the source,
// then sped up or slowed down.
double editedLength(const DVObj& dobj) {
  const double source = dobj.ass ? CMTimeGetSeconds(dobj.ass->duration()) : 0;
  double length = source;
  if (dobj.et != 0) {
    length = static_cast<int>(dobj.mode) == 0 ? dobj.et - dobj.st : dobj.st + (source - dobj.et);
  }
  return dobj.rate > 0 ? length / dobj.rate : length;
}

bool expectSaved(std::string& why) {
  ScriptedCrop& state = *scriptedCropShared();
  auto screen = state.screen.lock();
  const DVObjPtr dobj = screen ? screen->dobj : state.result;
  if (!dobj || !dobj->item || dobj->car.empty()) {
    why = "no edited video to compare with";
    return false;
  }
  const double seconds = editedLength(*dobj);
  const std::string file = newestVideo();
  if (file.empty()) {
    why = "no video in the Pictures folder";
    return false;
  }
  auto saved = AVURLAsset::URLAssetWithURL(file);
  const double length = CMTimeGetSeconds(saved->duration());
  char text[512];
  if (!(std::fabs(length - seconds) <= 0.15)) {
    std::snprintf(text, sizeof text, "%s lasts %.3f s, not %.3f s", file.c_str(), length, seconds);
    why = text;
    return false;
  }
  const auto tracks = saved->tracksWithMediaType(AVMediaTypeVideo);
  const CGSize size = tracks.empty() ? CGSizeZero : tracks.front()->naturalSize();
  const CGSize key = dobj->car.front().rc.size;
  const CGSize want = CGSizeMake(std::floor(key.width / 4) * 4, std::floor(key.height / 4) * 4);
  if (!CGSizeEqualToSize(size, want)) {
    std::snprintf(text, sizeof text, "%s is %.0fx%.0f, not %.0fx%.0f", file.c_str(), size.width,
                  size.height, want.width, want.height);
    why = text;
    return false;
  }
  AVAssetImageGenerator generator(saved);
  generator.requestedTimeToleranceBefore = kCMTimeZero;
  generator.requestedTimeToleranceAfter = kCMTimeZero;
  const float at = static_cast<float>(std::min(1.0, length / 2));
  CGImageRef decoded =
      generator.copyCGImageAtTime(CMTimeMakeWithSeconds(at, 600), nullptr, nullptr);
  UIImagePtr still = renderedFrameOfItem(*dobj->item, at);
  const double difference = pictureDifference(decoded, still ? still->CGImage() : nullptr);
  std::printf("crop: saved %s, %.3f s, %.0fx%.0f, frame at %.2f s differs by %.2f\n", file.c_str(),
              length, size.width, size.height, static_cast<double>(at), difference);
  if (difference < 0 || difference > 12) {
    std::snprintf(text, sizeof text, "the frame at %.2f s differs from the engine's still by %.2f",
                  static_cast<double>(at), difference);
    why = text;
    return false;
  }
  return true;
}

// Drags the timeline with a finger, slowly and holding still before it lifts (so the strip does not
// coast), until it stands at `seconds`; a second, shorter drag corrects what the pan's start
// threshold took.
bool scrollTimeline(AppHarness& app, double seconds, std::string& why) {
  auto screen = scriptedCropShared()->screen.lock();
  if (!screen || !screen->sc) {
    why = "no crop screen is open";
    return false;
  }
  VScrubber& strip = *screen->sc;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const double target =
        stripOffsetForTime(static_cast<float>(seconds), strip.N(), strip.H(), strip.duration());
    const double dx = target - strip.contentOffset().x;
    if (std::fabs(dx) < 0.5) break;
    const CGRect frame = strip.convertRectToView(strip.bounds(), nullptr);
    // Past the pan's start threshold in the direction of travel, then the distance itself.
    const double lead = dx > 0 ? 12 : -12;
    const CGPoint from{CGRectGetMidX(frame) + (dx > 0 ? 150 : -150), CGRectGetMidY(frame)};
    app.window().sendTouch(UITouchPhaseBegan, from);
    app.window().sendTouch(UITouchPhaseMoved, {from.x - lead, from.y});
    app.advance(1.0 / 30);
    const int steps = 30;
    for (int i = 1; i <= steps; ++i) {
      app.window().sendTouch(UITouchPhaseMoved, {from.x - lead - dx * i / steps, from.y});
      app.advance(1.0 / 30);
    }
    app.advance(0.3);  // held still: no speed left when the finger lifts
    app.window().sendTouch(UITouchPhaseMoved, {from.x - lead - dx, from.y});
    app.window().sendTouch(UITouchPhaseEnded, {from.x - lead - dx, from.y});
    app.advance(0.5);
  }
  std::printf("crop: the timeline stands at %.2f s\n", static_cast<double>(strip.curTime()));
  return true;
}

// Runs the application until the crop preview's save has ended (the export is written on
// threads of its own, so `idle` does not wait for it); at most two minutes.
bool waitSaved(AppHarness& app, std::string& why) {
  auto saver = []() -> std::shared_ptr<VShare> {
    auto screen = scriptedCropShared()->screen.lock();
    UINavigationController* navigation = screen ? screen->navigationController() : nullptr;
    if (!navigation) return nullptr;
    auto preview =
        std::dynamic_pointer_cast<QelAfterCropController>(navigation->topViewController());
    return preview ? preview->vs : nullptr;
  };
  if (!saver()) {
    why = "no crop preview is open";
    return false;
  }
  // The sheet runs its action once it has gone, so the save may not have begun yet: it has
  // ended when the result is saved, or when it failed and said so.
  auto alertShown = [] {
    return std::dynamic_pointer_cast<UIAlertController>(
               UIViewController::topMostViewController()) != nullptr;
  };
  const bool ended = app.waitUntil(
      [&] {
        auto vs = saver();
        return !vs || vs->vsaved == 1 || (!vs->saving() && alertShown());
      },
      120);
  auto vs = saver();
  if (ended && vs && vs->vsaved == 1) return true;
  why = ended ? "the save ended without saving" : "the save did not end within two minutes";
  if (auto alert =
          std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController()))
    why += ": " + alert->message();
  return false;
}

std::optional<bool> cropStep(AppHarness& app, const std::vector<std::string>& w, const std::string&,
                             std::string& why) {
  if (auto trim = trimExpectationStep(app, w, why)) return trim;
  if (w.size() >= 3 && w[0] == "open" && w[1] == "crop") return openCrop(w[2], why);
  if (w.size() >= 3 && w[0] == "crop" && w[1] == "scroll")
    return scrollTimeline(app, std::atof(w[2].c_str()), why);
  if (w.size() >= 3 && w[0] == "wait" && w[1] == "crop" && w[2] == "saved") {
    return waitSaved(app, why);
  }
  if (w.size() < 3 || w[0] != "expect" || w[1] != "crop") return std::nullopt;
  ScriptedCrop& state = *scriptedCropShared();
  if (w[2] == "keys" && w.size() >= 4) {
    auto screen = state.screen.lock();
    if (!screen || !screen->dobj) {
      why = "no crop screen is open";
      return false;
    }
    const std::size_t count = screen->dobj->car.size();
    if (count == static_cast<std::size_t>(std::atoi(w[3].c_str()))) return true;
    why = std::to_string(count) + " keys";
    return false;
  }
  if (w[2] == "done") return state.results > 0 || (why = "Done handed nothing back", false);
  if (w[2] == "saved") return expectSaved(why);
  why = "unknown crop expectation";
  return false;
}

}  // namespace

void registerCropSteps() { addScriptStepExtension(cropStep); }
