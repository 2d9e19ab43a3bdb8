#include <gtest/gtest.h>

#include "app/QelSelectController.h"
#include "platform/ui/UIWindow.h"
#include "tests/app/AppTestSupport.h"
#include "ui/ColorConfig.h"

TEST_F(AppTest, LaunchMakesGLContextsThenLoadsTheModelBeforeTheStartScreen) {
  AppHarness& app = launch();
  EXPECT_EQ(launchSteps_, (std::vector<std::string>{"gl", "model"}));
  auto navigation = app.delegate()->navigation();
  ASSERT_TRUE(navigation);
  EXPECT_EQ(app.window().rootViewController(), navigation);
  EXPECT_TRUE(app.window().isKeyWindow());
  ASSERT_EQ(navigation->viewControllers().size(), 1u);
  auto start = std::dynamic_pointer_cast<QelSelectController>(navigation->topViewController());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->type(), 0);
  EXPECT_EQ(navigation->modalTransitionStyle(), UIModalTransitionStyleCrossDissolve);
  auto bar = navigation->navigationBar();
  // One 1 x 1 image for background and hairline, so no separate line colour shows.
  ASSERT_TRUE(bar->backgroundImage());
  EXPECT_EQ(bar->backgroundImage(), bar->shadowImage());
  EXPECT_EQ(bar->backgroundImage()->size().width, 1);
  EXPECT_EQ(app.delegate()->ratingPrompt().launches, 1);
  EXPECT_EQ(app.delegate()->ratingPrompt().usesUntilPrompt, 3);
  EXPECT_EQ(app.delegate()->ratingPrompt().significantEventsUntilPrompt, -1);
}

TEST_F(AppTest, LifecycleWritesOneLineEach) {
  AppHarness& app = launch();
  auto delegate = app.delegate();
  testing::internal::CaptureStdout();
  delegate->applicationWillResignActive();
  delegate->applicationDidEnterBackground();
  delegate->applicationWillEnterForeground();
  delegate->applicationDidBecomeActive();
  delegate->applicationWillTerminate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "become inactive\nenter background now\nenter foreground now\nbecome active\n");
  EXPECT_EQ(delegate->ratingPrompt().foregrounds, 1);
  EXPECT_TRUE(delegate->handleOpenURL("faceswap://anything"));
}
