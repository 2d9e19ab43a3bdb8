// Leaving and reopening the application (the window minimised and restored): the delegate
// hears it in the platform's order, once per change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  std::vector<std::string> log;
  auto& application = UIApplication::sharedApplication();
  application.setDelegate(std::make_shared<LoggingDelegate>(log));
  application.enterBackground();
  application.enterBackground();  // already there: nothing more
  EXPECT_TRUE(application.isInBackground());
  application.enterForeground();
  application.enterForeground();
  EXPECT_FALSE(application.isInBackground());
  EXPECT_EQ(log, (std::vector<std::string>{"resign", "background", "foreground", "active"}));
  application.setDelegate(nullptr);
}

}  // namespace
