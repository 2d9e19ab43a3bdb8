/*
 * Gives each test an application that runs against fakes, and removes it afterwards. SetUp()
 * points the data and Pictures variables at new folders, resets state shared by the whole process,
 * and installs an environment whose closures share one FakeDetector. A test programs that
 * detector, calls launch(), and can use hold() and release() to decide when a search or fit may
 * finish. TearDown() drops the application first and only then puts the standard environment back
 * and deletes the folders.
 */
#include "tests/app/AppTestSupport.h"

#include <cstdlib>
#include <filesystem>

#include "faceswap/CarList.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/graphics/UIGraphics.h"
#include "platform/media/AudioServices.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "tests/faceswap/SyntheticFace.h"
#include "ui/Xk2Device.h"

namespace {
// The user defaults file is chosen at its first use, so the whole run gets its own before any
// test reads a default (not in a static initialiser: the temporary folder is not made yet).
bool usePrivateConfig() {
  // A static local runs the lambda once per process, so later tests reuse the folder and the
  // stored result.
  static const bool done = [] {
    std::string base = temporaryDirectory() + "config";
    std::filesystem::create_directories(base);
    setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    return !temporaryDirectory().empty();
  }();
  return done;
}
int testNumber = 0;
}  // namespace

void FakeDetector::hold() {
  std::lock_guard<std::mutex> guard(lock);
  held = true;
}

void FakeDetector::release() {
  {
    std::lock_guard<std::mutex> guard(lock);
    held = false;
  }
  // Notifying after the inner scope has given up the mutex lets a woken thread take it at once.
  changed.notify_all();
}

void FakeDetector::waitWhileHeld(std::unique_lock<std::mutex>& guard) {
  // The caller must already own the guard. The wait gives up the mutex while it sleeps, so
  // release() can take it, and the predicate is checked again after each wake-up.
  changed.wait(guard, [this] { return !held; });
}

void AppTest::SetUp() {
  // This has to precede the first use of the user defaults further down, which fixes their file.
  ASSERT_TRUE(usePrivateConfig());
  home_ = temporaryDirectory() + "home" + std::to_string(++testNumber);
  std::filesystem::create_directories(home_ + "/data");
  std::filesystem::create_directories(home_ + "/Pictures");
  setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
  setenv("FACESWAP_PICTURES_DIR", (home_ + "/Pictures").c_str(), 1);
  // The defaults last for the whole run, so a value left by an earlier test would otherwise leak
  // into this one.
  NSUserDefaults::standardUserDefaults().removeObjectForKey("face2ind");
  UIScreen::mainScreen().reset();
  resetTallScreenDetection();

  AppEnvironment environment;
  // The closures own a share of the detector, so a copy of the environment never points into a
  // destroyed fixture.
  std::shared_ptr<FakeDetector> fake = detector_;
  environment.detectFaceLandmarks = [fake](const UIImagePtr& image) {
    std::unique_lock<std::mutex> guard(fake->lock);
    fake->waitWhileHeld(guard);
    fake->fitted.push_back(image);
    return fake->landmarks;
  };
  environment.detectFaceRects = [fake](const UIImagePtr&) {
    std::unique_lock<std::mutex> guard(fake->lock);
    fake->waitWhileHeld(guard);
    ++fake->searches;
    return fake->faces;
  };
  // Each step notes what already exists when it runs.
  environment.createGLContexts = [this] {
    auto delegate = UIApplication::sharedApplication().delegate();
    launchSteps_.push_back(delegate && delegate->window ? "gl after the window" : "gl");
  };
  environment.initFaceDetector = [this] {
    auto delegate = UIApplication::sharedApplication().delegate();
    bool rooted = delegate && delegate->window && delegate->window->rootViewController();
    launchSteps_.push_back(rooted ? "model after the root" : "model");
  };
  auto state = std::make_shared<std::uint32_t>(1);
  // The seed passed in is ignored: the state returns to 1, and the next number is 16838 in every
  // run.
  environment.seedRandom = [state](std::uint32_t) { *state = 1; };
  environment.random = [state] {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 16) & 0x7fff;
  };
  AppEnvironment::shared() = environment;
  AudioServicesSetSink([this](const std::string& path) { sounds_.push_back(path); });
}

void AppTest::TearDown() {
  app_.reset();
  // The sink captures this fixture, so it must be gone before the fixture is.
  AudioServicesSetSink(nullptr);
  AppEnvironment::shared() = AppEnvironment::standard();
  UIScreen::mainScreen().reset();
  resetTallScreenDetection();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

CarObj AppTest::syntheticCar(int red, int green, int blue, int side) {
  UIGraphicsBeginImageContextWithOptions(CGSizeMake(side, side), true, 1);
  CGContextRef c = UIGraphicsGetCurrentContext();
  CGContextSetRGBFillColor(c, red / 255.0, green / 255.0, blue / 255.0, 1);
  CGContextFillRect(c, CGRectMake(0, 0, side, side));
  UIImagePtr image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  CarObj car;
  car.setImage(image);
  car.setPos(syntheticFace(side / 2.0f, side / 2.0f, side * 0.3f, side * 0.35f));
  return car;
}

std::vector<std::string> AppTest::addUserFaces(const std::string& docpath, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    CarObj car = syntheticCar(40 * i % 255, 120, 200);
    std::string name = "U" + std::to_string(100 + i);
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(car.save(name, stringByAppendingPathComponent(CarList::docDir(), docpath)));
    names.push_back(name);
  }
  return names;
}

std::shared_ptr<UIAlertController> AppTest::shownAlert() {
  auto top =
      std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
  return top && top->preferredStyle() == UIAlertControllerStyleAlert ? top : nullptr;
}

AppHarness& AppTest::launch() {
  // The new harness is built before the assignment destroys the old one, so a test that launches
  // repeatedly resets app_ first.
  app_ = std::make_unique<AppHarness>();
  EXPECT_TRUE(app_->launch());
  return *app_;
}
