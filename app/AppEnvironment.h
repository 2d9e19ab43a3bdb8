#pragma once
// What the screens reach outside themselves for, gathered in one place so that tests and the
// headless runner can replace it: the face detector, the start-up steps that load process-wide
// state and the random generator of Shake. (Folders, sounds and links have their own switches
// in the platform: FACESWAP_PICTURES_DIR and XDG_DATA_HOME, a sound sink, UIApplication's
// opensURLs.) The application runs with the real ones; a test swaps in fakes before it builds
// any screen.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZazuDIDetect/ZazuDIDetectIOS.h"
#include "faceswap/LandmarkDetection.h"
#include "faceswap/PointSet.h"
#include "platform/graphics/UIImage.h"

class UIViewController;

using FaceRectDetection = std::function<std::vector<SubFaceObjPtr>(const UIImagePtr& image)>;

struct AppEnvironment {
  // The detector bridge's two searches (may run on the background queue).
  LandmarkDetection detectFaceLandmarks;
  FaceRectDetection detectFaceRects;
  // Start-up steps, in launch order.
  std::function<void()> createGLContexts;
  std::function<void()> initFaceDetector;
  // Shake's generator: seeded once per result screen, then drawn from.
  std::function<void(std::uint32_t seed)> seedRandom;
  std::function<std::uint32_t()> random;
  // The screen the window starts on, when another program part than the face-swap flow opens
  // the application (the overlay editor's cover); empty: the start screen in its navigation.
  std::function<std::shared_ptr<UIViewController>()> makeRootScreen;

  // The real detector, model loader and generator.
  static AppEnvironment standard();
  // The environment every screen reads; tests replace it wholesale.
  static AppEnvironment& shared();
};
