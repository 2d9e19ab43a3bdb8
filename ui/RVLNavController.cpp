/*
 * Answers the orientation queries by passing the stored type to shared policy functions, so the
 * rules are kept outside this class. Only the preferred orientation for type 2 bypasses them and
 * comes from the base class.
 */
#include "ui/RVLNavController.h"

#include "ui/RotatePolicy.h"

bool RVLNavController::shouldAutorotate() const { return rotateShouldAutorotate(rotatetype_); }

UIInterfaceOrientationMask RVLNavController::supportedInterfaceOrientations() const {
  return rotateSupportedInterfaceOrientations(rotatetype_);
}

UIInterfaceOrientation RVLNavController::preferredInterfaceOrientationForPresentation() const {
  // Type 2 keeps the navigation controller's standard answer.
  if (rotatetype_ == 2)
    return UINavigationController::preferredInterfaceOrientationForPresentation();
  return rotatePreferredInterfaceOrientationForPresentation(rotatetype_);
}

bool RVLNavController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) const {
  return rotateShouldAutorotateToInterfaceOrientation(rotatetype_, o);
}
