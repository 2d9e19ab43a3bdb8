#pragma once
// The step runner's steps for the recording screen:
//   open recorder        the recording screen, as the start screen's video branch opens it
//   turn ORIENTATION     the device turned: portrait, upside-down, landscape-left,
//                        landscape-right, face-up, face-down
//   wait-elapsed SECONDS until the elapsed-time label reads at least SECONDS (a minute at
//                        most): in the window the clock is the wall's, and a busy main thread
//                        may carry a step past the exact tenth a text check would wait for

#include <string>
#include <vector>

#include "app/AppHarness.h"

// Whether the words are one of these steps; then `ok` says whether it passed (`why` if not).
bool runRecorderStep(AppHarness& app, const std::vector<std::string>& words, bool& ok,
                     std::string& why);
