/*
 * Answers the orientation questions of view controllers from an integer type stored on each one.
 * installRotatePolicy() registers a set of default answers, and all but the status bar one look up
 * rotatetype() and pass it to the matching function here. The type is read at each question, so a
 * change made with setRotatetype() counts from the next one.
 */
#include "ui/RotatePolicy.h"

#include <any>

namespace {
constexpr const char* kRotateKey = "Rotate";

// Whenever this file is part of the program, the policy is every controller's from the start,
// as a category would be; start-up still calls installRotatePolicy() to be sure it is linked.
[[maybe_unused]] const bool g_installed = (installRotatePolicy(), true);
}  // namespace

std::int64_t rotatetype(const UIViewController& controller) {
  // The pointer form of any_cast gives null both for a missing value and for one of another type,
  // so either reads as 0. The match is exact: a stored int would not be found.
  std::any value = controller.associatedObject(kRotateKey);
  if (const auto* number = std::any_cast<std::int64_t>(&value)) return *number;
  return 0;
}

void setRotatetype(UIViewController& controller, std::int64_t type) {
  controller.setAssociatedObject(kRotateKey, type);
}

bool rotateShouldAutorotate(std::int64_t type) { return type == 1 || type == 2; }

// Each orientation is one bit of the mask: the two landscapes are 8 + 16 = 24, and the two
// portraits add 2 + 4 to make 30.
UIInterfaceOrientationMask rotateSupportedInterfaceOrientations(std::int64_t type) {
  if (type == 1) return UIInterfaceOrientationMaskLandscape;  // 24
  if (type == 2) return UIInterfaceOrientationMaskAll;        // 30
  return UIInterfaceOrientationMaskPortrait;                  // 2
}

// Keeps the current status bar orientation where the type allows it, so presenting need not turn
// the screen. Type 1 turns anything but landscape left into landscape right; type 2 turns
// upside-down into portrait.
UIInterfaceOrientation rotatePreferredInterfaceOrientationForPresentation(std::int64_t type) {
  UIInterfaceOrientation bar = UIDevice::currentDevice().statusBarOrientation();
  if (type == 1) {
    return bar == UIInterfaceOrientationLandscapeLeft ? UIInterfaceOrientationLandscapeLeft
                                                      : UIInterfaceOrientationLandscapeRight;
  }
  if (type == 2) {
    return bar == UIInterfaceOrientationLandscapeLeft || bar == UIInterfaceOrientationLandscapeRight
               ? bar
               : UIInterfaceOrientationPortrait;
  }
  return UIInterfaceOrientationPortrait;
}

// Accepts the same orientations as the mask function above, asked one at a time, so the two must
// change together.
bool rotateShouldAutorotateToInterfaceOrientation(std::int64_t type, UIInterfaceOrientation o) {
  if (type == 1) {
    return o == UIInterfaceOrientationLandscapeRight || o == UIInterfaceOrientationLandscapeLeft;
  }
  if (type == 2) return true;
  return o == UIInterfaceOrientationPortrait;
}

void installRotatePolicy() {
  UIViewController::OrientationAnswers answers;
  answers.shouldAutorotate = [](const UIViewController& c) {
    return rotateShouldAutorotate(rotatetype(c));
  };
  answers.supportedInterfaceOrientations = [](const UIViewController& c) {
    return rotateSupportedInterfaceOrientations(rotatetype(c));
  };
  answers.preferredInterfaceOrientationForPresentation = [](const UIViewController& c) {
    return rotatePreferredInterfaceOrientationForPresentation(rotatetype(c));
  };
  answers.shouldAutorotateToInterfaceOrientation = [](const UIViewController& c,
                                                      UIInterfaceOrientation o) {
    return rotateShouldAutorotateToInterfaceOrientation(rotatetype(c), o);
  };
  answers.prefersStatusBarHidden = [](const UIViewController&) { return false; };
  UIViewController::setDefaultOrientationAnswers(std::move(answers));
}
