// Leaving and reopening the application (the window minimised and restored): the delegate
// hears it in the platform's order, once per change, and the observers of the background
// notice (a playing view pauses on it) hear it once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIApplication.h"

namespace {

struct LoggingDelegate : UIApplicationDelegate {
  explicit LoggingDelegate(std::vector<std::string>& log) : log_(log) {}
  bool didFinishLaunching() override { return true; }
  void applicationWillResignActive() override { log_.push_back("resign"); }
  void applicationDidEnterBackground() override { log_.push_back("background"); }
  void applicationWillEnterForeground() override { log_.push_back("foreground"); }
  void applicationDidBecomeActive() override { log_.push_back("active"); }
  std::vector<std::string>& log_;
};

TEST(ApplicationBackground, MinimisingTellsTheDelegateOnceInOrder) {
  TestRunLoop loop;
  std::vector<std::string> log;
  auto& application = UIApplication::sharedApplication();
  application.setDelegate(std::make_shared<LoggingDelegate>(log));
  int observer = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      &observer, UIApplicationDidEnterBackgroundNotification, nullptr,
      [&log](const NSNotification&) { log.push_back("notice"); });
  application.enterBackground();
  application.enterBackground();  // already there: nothing more
  EXPECT_TRUE(application.isInBackground());
  loop.runUntilIdle();
  application.enterForeground();
  application.enterForeground();
  loop.runUntilIdle();
  EXPECT_FALSE(application.isInBackground());
  EXPECT_EQ(log,
            (std::vector<std::string>{"resign", "background", "notice", "foreground", "active"}));
  NSNotificationCenter::defaultCenter().removeObserver(&observer);
  application.setDelegate(nullptr);
}

}  // namespace
