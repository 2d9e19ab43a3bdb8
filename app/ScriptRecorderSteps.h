#pragma once
// The step runner's steps for the recording screen:
//   open recorder        the recording screen, as the start screen's video branch opens it
//   turn ORIENTATION     the device turned: portrait, upside-down, landscape-left,
//                        landscape-right, face-up, face-down

#include <string>
#include <vector>

#include "app/AppHarness.h"

// Whether the words are one of these steps; then `ok` says whether it passed (`why` if not).
bool runRecorderStep(AppHarness& app, const std::vector<std::string>& words, bool& ok,
                     std::string& why);
