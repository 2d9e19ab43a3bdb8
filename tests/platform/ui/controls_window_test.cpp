// The controls in the real window (a private Xvfb when no display is at hand): a slider dragged
// with the mouse through the display server, and a screenshot of the controls in their states.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"
#include "tests/platform/ui/ControlsPanel.h"
#include "tests/support/PrivateXServer.h"

using test_support::runUntil;

TEST(ControlsWindow, ARealMouseDragsTheSlidersThumbAndTheScreenShowsTheStates) {
  if (!test_support::ensureDisplay()) GTEST_SKIP() << "no X server could be started";
  if (!WindowHost::initialize()) GTEST_SKIP() << "no display";

  test_support::ControlsPanel panel;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 300));
  window->addSubview(panel.root);
  window->makeKeyAndVisible();
  std::vector<std::string> events;
  const std::pair<UIControlEvents, const char*> kinds[] = {
      {UIControlEventTouchDown, "down"},
      {UIControlEventValueChanged, "changed"},
      {UIControlEventTouchUpInside, "up-inside"},
      {UIControlEventTouchUpOutside, "up-outside"},
      {UIControlEventTouchCancel, "cancel"}};
  for (auto& [event, name] : kinds) {
    std::string entry = name;
    panel.slider->addTarget([&events, entry](UIControl&) { events.push_back(entry); }, event);
  }

  WindowHost host(window, "controls window test");
  ASSERT_TRUE(host.show());
  ASSERT_TRUE(runUntil([&] { return host.isShown() && !window->hasDirtyRegion(); }, 10));
  runUntil([] { return false; }, 0.2);

  // The thumb of the first slider (0.3 of 20 ... 300, a 28-point thumb) is centred at x 109.6.
  const double y = 35;
  if (!host.sendNativePress(CGPointMake(110, y))) GTEST_SKIP() << "the server cannot fake input";
  ASSERT_TRUE(runUntil([&] { return !events.empty(); }, 10));
  for (double x : {130.0, 160.0, 200.0}) {
    ASSERT_TRUE(host.sendNativeMove(CGPointMake(x, y)));
    runUntil([] { return false; }, 0.1);
  }
  ASSERT_TRUE(host.sendNativeRelease(CGPointMake(200, y)));
  ASSERT_TRUE(runUntil([&] { return events.back() == "up-inside"; }, 10));
  EXPECT_EQ(events.front(), "down");
  EXPECT_GE(std::count(events.begin(), events.end(), "changed"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "cancel"), 0);
  // The thumb kept the 0.4-point offset at which it was grabbed.
  EXPECT_NEAR(panel.slider->value(), (200 - 0.4 - 34) / 252, 0.01);

  // A real click flips the switch that is off.
  ASSERT_TRUE(host.sendNativeClick(CGPointMake(45, 160)));
  ASSERT_TRUE(runUntil([&] { return panel.off->isOn(); }, 10));

  runUntil([] { return false; }, 0.5);  // the knob's animation and the frame settle
  UIImagePtr shot = host.captureScreen();
  ASSERT_TRUE(shot);
  const std::vector<std::uint8_t> png = UIImagePNGRepresentation(shot);
  ASSERT_FALSE(png.empty());
  FILE* file = std::fopen("controls_window.png", "wb");
  ASSERT_TRUE(file);
  std::fwrite(png.data(), 1, png.size(), file);
  std::fclose(file);
  const CGFloat zoom = host.zoom();
  auto pixel = [&](double x, double py) {
    return shot->CGImage()->row(static_cast<std::size_t>(py * zoom)) +
           static_cast<std::size_t>(x * zoom) * 4;
  };
  const CGRect thumb = panel.slider->thumbRect();
  const std::uint8_t* centre = pixel(20 + CGRectGetMidX(thumb), 35);
  EXPECT_GT(centre[0], 230) << "the white thumb is where the mouse left it";
  const std::uint8_t* track = pixel(40, 35);
  EXPECT_LT(track[0], 60) << "the blue minimum track left of it";
  EXPECT_GT(track[2], 200);
  const std::uint8_t* green = pixel(28, 160);
  EXPECT_GT(green[1], 180) << "the switch turned on shows green";
  EXPECT_LT(green[0], 120);
}
