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
  hud->show(true);
  return hud;
}
