/*
 * Writes each notice to standard error before showing it as an alert, and drives swap progress
 * through the one HUD that sharedHUD returns.
 */
#include "app/Alerts.h"

#include <cstdio>

#include "ui/JQAlertView.h"
#include "ui/SharedHUD.h"

void showNotice(const std::string& title, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  JQAlertView::initWithTitle(title, message, "OK", "", nullptr, nullptr)->show();
}

void showSwapProgress(const std::string& status) { showSharedHUD(status); }

void hideSwapProgress() { sharedHUD()->hide(true); }

bool swapProgressShown() { return sharedHUD()->isShowing(); }
