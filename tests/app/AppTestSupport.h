#pragma once
// The application in-process with fakes at every seam: a programmable detector with a latch,
// a fresh documents and Pictures folder per test, recorded sounds and links, a seeded
// generator, and start-up steps that only record themselves.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/AppHarness.h"
#include "faceswap/CarObj.h"
#include "faceswap/PointSet.h"
#include "platform/ui/UIAlertController.h"

struct FakeDetector {
  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  bool held = false;
  std::optional<mm> landmarks;
  std::vector<SubFaceObjPtr> faces;
  std::vector<UIImagePtr> fitted;  // images handed to the landmark fit
  int searches = 0;

  // While held, every search and fit waits on the background queue.
  void hold();
  void release();
  void waitWhileHeld(std::unique_lock<std::mutex>& guard);
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A stored face: a flat-coloured photo with a plausible face shape in it.
  static CarObj syntheticCar(int red, int green, int blue, int side = 96);
  // Writes `count` synthetic faces into the user folder `docpath`; returns their names.
  std::vector<std::string> addUserFaces(const std::string& docpath, int count);
  // The alert on top of every screen, or null.
  static std::shared_ptr<UIAlertController> shownAlert();
  // Launches the application (fakes in place) and runs it until idle.
  AppHarness& launch();

  std::string home_;
  std::shared_ptr<FakeDetector> detector_ = std::make_shared<FakeDetector>();
  std::vector<std::string> launchSteps_;
  std::vector<std::string> sounds_;
  std::unique_ptr<AppHarness> app_;
};
