/*
 * Launches the app through the AppTest harness and checks what a launch leaves behind: the order
 * of the start-up steps, the window with its navigation stack and bar, and the rating prompt's
 * counters and settings. The second test calls the delegate's lifecycle methods by hand and
 * compares their printed output and the foreground count.
 */
#include <gtest/gtest.h>

#include "app/QelSelectController.h"
#include "platform/ui/UIWindow.h"
#include "tests/app/AppTestSupport.h"
#include "ui/AppLinks.h"
#include "ui/ColorConfig.h"

TEST_F(AppTest, LaunchMakesGLContextsThenLoadsTheModelBeforeTheStartScreen) {
  // StoreRatingPrompt is shared across the process, so earlier tests may already have counted
  // launches. Read this before launch(), which adds one.
  const int launchesBefore = StoreRatingPrompt::shared().launches();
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
  // Compares pointers, so two separate images with equal pixels would fail.
  EXPECT_EQ(bar->backgroundImage(), bar->shadowImage());
  EXPECT_EQ(bar->backgroundImage()->size().width, 1);
  const StoreRatingPrompt& rating = app.delegate()->ratingPrompt();
  EXPECT_EQ(rating.launches(), launchesBefore + 1);
  EXPECT_EQ(rating.appId(), AppLinks::shared().appStoreId);
  EXPECT_EQ(rating.daysUntilPrompt(), 1.0);
  EXPECT_EQ(rating.usesUntilPrompt(), 3);
  EXPECT_EQ(rating.significantEventsUntilPrompt(), -1);
  EXPECT_EQ(rating.timeBeforeReminding(), 1.0);
  EXPECT_FALSE(rating.reviewURL().empty());
}

TEST_F(AppTest, LifecycleWritesOneLineEach) {
  AppHarness& app = launch();
  auto delegate = app.delegate();
  const int foregroundsBefore = delegate->ratingPrompt().foregrounds();
  testing::internal::CaptureStdout();
  delegate->applicationWillResignActive();
  delegate->applicationDidEnterBackground();
  delegate->applicationWillEnterForeground();
  delegate->applicationDidBecomeActive();
  delegate->applicationWillTerminate();
  // Five callbacks but four lines: the comparison is exact, so applicationWillTerminate must print
  // nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "become inactive\nenter background now\nenter foreground now\nbecome active\n");
  EXPECT_EQ(delegate->ratingPrompt().foregrounds(), foregroundsBefore + 1);
  EXPECT_TRUE(delegate->handleOpenURL("faceswap://anything"));
}
