#pragma once
// The one progress overlay of the process, moved onto whichever view needs it: the editor's
// save and the recording screen show their progress through it.

#include <memory>
#include <string>

#include "platform/ui/ProgressHUD.h"

// The shared overlay, made on the first call (exactly once, even when first calls race).
std::shared_ptr<ProgressHUD> sharedHUD();

// Re-hosts the overlay on `view`: off its old host, removed again when hidden, covering the
// view's bounds. Callers then set its mode and text and show it.
void ssView(ProgressHUD& hud, const std::shared_ptr<UIView>& view);

// The shared overlay shown with `message` over the top-most screen (the key window), taking
// every touch until hidden; null when there is no window to show it in.
std::shared_ptr<ProgressHUD> showSharedHUD(const std::string& message);

// How long a confirmation in the text form stays before it fades.
constexpr double kSharedHUDNoticeSeconds = 1.5;

// The shared overlay's text form over the key window: a line and an optional second one, gone
// after `seconds`. It lets touches through: a confirmation never holds the screen. Null when
// there is no window.
std::shared_ptr<ProgressHUD> showSharedHUDNotice(const std::string& text,
                                                 const std::string& details = "",
                                                 double seconds = kSharedHUDNoticeSeconds);
