#pragma once
// The step runner's trim screen expectation, registered with the crop steps:
//
//   expect trim START END keep|cut
//       the open trim screen's range runs from START to END seconds (within 0.05) in that mode
//       on both strips; the large strip has come to rest at the play position; and the screen,
//       as the display shows it, outlines the kept part of the bar in the accent colour (not
//       the dropped part) with the start and end handles drawn at START and END.
//
// The picture is read as the display shows it, so a change that the window has not painted
// yet fails here just as a change that did not take.

#include <optional>
#include <string>
#include <vector>

class AppHarness;

// Nothing when the words are not this step; otherwise whether it held, with the reason in `why`.
std::optional<bool> trimExpectationStep(AppHarness& app, const std::vector<std::string>& words,
                                        std::string& why);
