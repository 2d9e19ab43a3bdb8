#include "app/AppEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/gl/GLContext.h"

AppEnvironment AppEnvironment::standard() {
  AppEnvironment environment;
  environment.detectFaceLandmarks = [](const UIImagePtr& image) {
    return ::detectFaceLandmarks(image);
  };
  environment.detectFaceRects = [](const UIImagePtr& image) { return ::detectFaceRects(image); };
  // Without GL the point editor's magnifier and the video effects are unavailable; the swap
  // flow itself needs none, so start-up goes on.
  environment.createGLContexts = [] { ::createGLContexts(); };
  environment.initFaceDetector = [] {
    // The model loads once per process; a later start-up (a test, a benchmark) reuses it.
    static DispatchOnce once;
    dispatchOnce(once, [] {
      const std::string resources = resourcePath();
      const std::string model = resources + zazudi::kModelSuffix;
      if (!zazudi::setupFaceModelFrom(model, resources + zazudi::kCascadeSuffix)) {
        std::fprintf(stderr,
                     "faceswap: the landmark model %s is missing or damaged; no face will be "
                     "found in new photos (stored faces and swaps still work)\n",
                     model.c_str());
      }
    });
  };
  environment.seedRandom = [](std::uint32_t seed) { std::srand(seed); };
  environment.random = [] { return static_cast<std::uint32_t>(std::rand()); };
  return environment;
}

AppEnvironment& AppEnvironment::shared() {
  static AppEnvironment environment = standard();
  return environment;
}
