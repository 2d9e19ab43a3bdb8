#pragma once
// The screens' one-button notices, and the one progress overlay of a running swap.

#include <string>

#include "platform/ui/UIView.h"

// An alert with an OK button over the top-most screen.
void showNotice(const std::string& title, const std::string& message);

// The shared progress overlay over the window with the swap's status text, no backdrop,
// fading in; and its dismissal.
void showSwapProgress(const std::string& status);
void hideSwapProgress();
bool swapProgressShown();
