// The real window: a GTK window on an X server (a private Xvfb when no display is at hand),
// clicked with an event that travels through the server, and read back as a screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"
#include "tests/support/PrivateXServer.h"

using test_support::runUntil;

TEST(WindowHost, ShowsTheTreeAndARealClickFiresTheControl) {
  // The program's one display: GTK stays connected to the first it opens, so a server of this
  // test's own would take the later window tests of the program down with it.
  if (!test_support::ensureDisplay()) GTEST_SKIP() << "no X server could be started";
  if (!WindowHost::initialize()) GTEST_SKIP() << "no display";

  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 300));
  window->setBackgroundColor(UIColor::whiteColor());
  auto button = std::make_shared<UIControl>(CGRectMake(50, 100, 100, 60));
  button->setBackgroundColor(UIColor::colorWithRed(1, 0, 0, 1));
  window->addSubview(button);
  int fired = 0;
  button->addTarget([&](UIControl&) { ++fired; }, UIControlEventTouchUpInside);
  window->makeKeyAndVisible();

  WindowHost host(window, "window host test");
  ASSERT_TRUE(host.show());
  ASSERT_TRUE(runUntil([&] { return host.isShown() && !window->hasDirtyRegion(); }, 10));

  ASSERT_TRUE(host.sendNativeClick(CGPointMake(100, 130)));
  EXPECT_TRUE(runUntil([&] { return fired > 0; }, 10));
  EXPECT_EQ(fired, 1);

  // Let the frame settle, then read back what the server shows.
  runUntil([] { return false; }, 0.2);
  UIImagePtr shot = host.captureScreen();
  ASSERT_TRUE(shot);
  CGFloat zoom = host.zoom();
  auto pixel = [&](double x, double y) {
    return shot->CGImage()->row(static_cast<std::size_t>(y * zoom)) +
           static_cast<std::size_t>(x * zoom) * 4;
  };
  const std::uint8_t* red = pixel(100, 130);
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[1], 50);
  const std::uint8_t* white = pixel(10, 10);
  EXPECT_GT(white[0], 200);
  EXPECT_GT(white[1], 200);
}
