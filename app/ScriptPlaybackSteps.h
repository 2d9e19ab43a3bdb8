#pragma once
// The step runner's questions to a screen's player: `expect playing`, `expect paused` and
// `expect ended` hold when the front-most visible player view is in that state.

#include <string>

#include "app/AppHarness.h"

// Whether `what` ("playing", "paused" or "ended") is a playback expectation.
bool isPlaybackExpectation(const std::string& what);
// True when the front-most visible player view is in that state; false with the reason (the
// state it is in, or that no player view is shown).
bool expectPlayback(AppHarness& app, const std::string& what, std::string& why);
