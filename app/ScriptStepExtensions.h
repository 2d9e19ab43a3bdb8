#pragma once
// Steps that libraries above the application add to the step runner: the overlay editor's
// screens live above app, so the runner cannot name them itself. The program that links them
// (the faceswap binary) registers each library's steps once at start-up; the runner offers
// every step of a launched application to the extensions, in the order they were added,
// before its own steps.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class AppHarness;

// Nothing when the words are not its step; otherwise whether the step passed, with the reason
// in `why` when it did not. `snapshotsDir` is where the run writes its pictures.
using ScriptStepExtension =
    std::function<std::optional<bool>(AppHarness& app, const std::vector<std::string>& words,
                                      const std::string& snapshotsDir, std::string& why)>;

void addScriptStepExtension(ScriptStepExtension extension);

// The first extension's answer for the step, or nothing when none takes it.
std::optional<bool> runScriptStepExtensions(AppHarness& app, const std::vector<std::string>& words,
                                            const std::string& snapshotsDir, std::string& why);
