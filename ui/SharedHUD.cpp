/*
 * Lends one progress overlay to whichever view needs it. Both show functions find the key window,
 * move the overlay there with ssView, then set mode and texts before showing it. Because the
 * overlay is shared, a later call replaces what an earlier one displayed.
 */
#include "ui/SharedHUD.h"

#include <mutex>

#include "platform/ui/UIWindow.h"

std::shared_ptr<ProgressHUD> sharedHUD() {
  static std::once_flag once;
  static std::shared_ptr<ProgressHUD> hud;
  std::call_once(once, [] { hud = std::make_shared<ProgressHUD>(); });
  return hud;
}

void ssView(ProgressHUD& hud, const std::shared_ptr<UIView>& view) {
  hud.removeFromSuperview();
  hud.setRemoveFromSuperViewOnHide(true);
  // With a null view the overlay is left detached from its old host.
  if (!view) return;
  hud.setFrame(view->bounds());
  view->addSubview(hud.sharedView());
}

std::shared_ptr<ProgressHUD> showSharedHUD(const std::string& message) {
  auto window = UIWindow::keyWindow();
  if (!window) return nullptr;
  auto hud = sharedHUD();
  ssView(*hud, window);
  hud->setMode(ProgressHUDModeIndeterminate);
  hud->setLabelText(message);
  // Clears the second line that an earlier notice may have left.
  hud->setDetailsLabelText("");
  hud->show(true);
  return hud;
}

std::shared_ptr<ProgressHUD> showSharedHUDNotice(const std::string& text,
                                                 const std::string& details, double seconds) {
  auto window = UIWindow::keyWindow();
  if (!window) return nullptr;
  auto hud = sharedHUD();
  ssView(*hud, window);
  hud->setMode(ProgressHUDModeText);
  hud->setLabelText(text);
  hud->setDetailsLabelText(details);
  hud->show(true);
  hud->setUserInteractionEnabled(false);
  hud->hide(true, seconds);
  return hud;
}
