#include "overlay/OverlayApp.h"

#include <string>

#include "app/AppEnvironment.h"
#include "app/ScriptRunner.h"

std::shared_ptr<QelCoverController> makeOverlayCover() {
  OverlaySamples samples;
  return std::make_shared<QelCoverController>(std::move(samples));
}

namespace {

std::shared_ptr<QelMainController> editorOnTop(AppHarness& app) {
  return std::dynamic_pointer_cast<QelMainController>(app.topScreen());
}

bool expectKeys(AppHarness& app, const std::vector<std::string>& w, std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  const std::size_t count = editor->keys().keys().size();
  if (std::to_string(count) == w[2]) return true;
  why = "the editor holds " + std::to_string(count) + " keys";
  return false;
}

bool expectOnKey(AppHarness& app, const std::vector<std::string>& w, std::string& why) {
  auto editor = editorOnTop(app);
  if (!editor || w.size() < 3) return (why = "no overlay editor on top", false);
  const bool on = editor->keys().onKey();
  if ((w[2] == "yes") == on) return true;
  why = on ? "the time is on a key" : "the time is between keys";
  return false;
}

}  // namespace

void useOverlayCover() {
  AppEnvironment::shared().makeRootScreen = [] { return makeOverlayCover(); };
  registerScriptStep("expect keys", expectKeys);
  registerScriptStep("expect on-key", expectOnKey);
}
