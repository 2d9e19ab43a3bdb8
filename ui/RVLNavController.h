/*
 * Declares a navigation controller that carries an integer type and overrides four orientation
 * queries, which read that type whenever they are asked.
 */
#pragma once
// A navigation controller with its own orientation type instead of the associated value.

#include <cstdint>

#include "platform/ui/UINavigationController.h"

class RVLNavController : public UINavigationController {
 public:
  using UINavigationController::UINavigationController;

  std::int32_t rotatetype() const { return rotatetype_; }
  // Only stores the number; a new type takes effect at the next orientation query.
  void setRotatetype(std::int32_t type) { rotatetype_ = type; }

  bool shouldAutorotate() const override;
  UIInterfaceOrientationMask supportedInterfaceOrientations() const override;
  UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) const override;

 private:
  std::int32_t rotatetype_ = 0;
};
