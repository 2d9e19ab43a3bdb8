/*
 * Wraps a screen in a navigation controller that is styled and set to full screen before the
 * caller presents it.
 */
#include "overlay/OverlayNavigation.h"

#include "faceswap/ImageOperations.h"
#include "platform/ui/UINavigationBar.h"
#include "ui/ColorConfig.h"
#include "ui/SettingController.h"

std::shared_ptr<UINavigationController> overlayStyledNavigation(
    std::shared_ptr<UIViewController> root, bool barShadow) {
  auto navigation = std::make_shared<UINavigationController>(std::move(root));
  styleModalNavigationBar(*navigation);
  // Set after the shared styling, so that styling cannot replace the image.
  if (barShadow)
    navigation->navigationBar()->setShadowImage(imageWithColor(ColorConfig::topBarColor()));
  navigation->setModalPresentationStyle(UIModalPresentationFullScreen);
  return navigation;
}
