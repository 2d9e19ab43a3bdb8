#include "overlay/OverlayApp.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "app/AppEnvironment.h"
#include "app/ScriptRunner.h"
#include "platform/foundation/FileSystem.h"

std::shared_ptr<QelCoverController> makeOverlayCover() {
  OverlaySamples samples;
  return std::make_shared<QelCoverController>(std::move(samples));
}

namespace {

std::shared_ptr<QelMainController> editorOnTop(AppHarness& app) {
  return std::dynamic_pointer_cast<QelMainController>(app.topScreen());
}

bool expectKeys(AppHarness& app, const std::vector<std::string>& w, const std::string&,
                std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  const std::size_t count = editor->keys().keys().size();
  if (std::to_string(count) == w[2]) return true;
  why = "the editor holds " + std::to_string(count) + " keys";
  return false;
}

bool expectOnKey(AppHarness& app, const std::vector<std::string>& w, const std::string&,
                 std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  const bool on = editor->keys().onKey();
  if ((w[2] == "yes") == on) return true;
  why = on ? "the time is on a key" : "the time is between keys";
  return false;
}

// still SECONDS NAME: the editor on top goes to the time and writes its still preview (pasted
// at the quality an export pastes) as NAME.png among the snapshots.
bool writeStill(AppHarness& app, const std::vector<std::string>& w, const std::string& snapshots,
                std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  char* end = nullptr;
  const float t = std::strtof(w[1].c_str(), &end);
  if (!end || *end || !std::isfinite(t) || t < 0) return (why = w[1] + " is no time", false);
  if (w[2].empty() || w[2].find('/') != std::string::npos) return (why = "a plain name", false);
  editor->gotime(t);
  const std::vector<std::uint8_t> png = UIImagePNGRepresentation(editor->result());
  if (png.empty()) return (why = "the editor shows no still", false);
  const std::string path = stringByAppendingPathComponent(snapshots, w[2] + ".png");
  return writeFileAtomically(path, png) || (why = "cannot write " + path, false);
}

}  // namespace

void useOverlayCover() {
  AppEnvironment::shared().makeRootScreen = [] { return makeOverlayCover(); };
  registerScriptStep("expect keys", expectKeys);
  registerScriptStep("expect on-key", expectOnKey);
  registerScriptStep("still", writeStill);
}
