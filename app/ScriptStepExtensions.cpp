/*
 * Keeps the added steps in one process-wide list and offers a step to each in turn until one
 * answers; an answer of false also ends the search.
 */
#include "app/ScriptStepExtensions.h"

namespace {

// Added on the main thread before any script runs; read only afterwards.
std::vector<ScriptStepExtension>& scriptStepExtensions() {
  static std::vector<ScriptStepExtension> extensions;
  return extensions;
}

}  // namespace

void addScriptStepExtension(ScriptStepExtension extension) {
  // An empty std::function throws when called, so it is dropped here rather than tested at each
  // step.
  if (extension) scriptStepExtensions().push_back(std::move(extension));
}

std::optional<bool> runScriptStepExtensions(AppHarness& app, const std::vector<std::string>& words,
                                            const std::string& snapshotsDir, std::string& why) {
  for (const ScriptStepExtension& extension : scriptStepExtensions()) {
    if (std::optional<bool> done = extension(app, words, snapshotsDir, why)) return done;
  }
  return std::nullopt;
}
