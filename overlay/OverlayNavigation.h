#pragma once
// The navigation controllers the overlay editor's screens present others in: a translucent
// black bar over the top bar colour, tinted with the palette, full screen.

#include <memory>

#include "platform/ui/UINavigationController.h"

// `root` in a styled navigation controller; `barShadow` draws the bar's bottom edge in the bar
// colour (the cover's mode screens), else it has none.
std::shared_ptr<UINavigationController> overlayStyledNavigation(
    std::shared_ptr<UIViewController> root, bool barShadow = false);
