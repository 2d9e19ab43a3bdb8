/*
 * Sends scripted touches to a slider through its window and compares the events it reports, each
 * joined with the value at that moment, as one string. A fixture builds the window, the slider at
 * 0.5 and the event log afresh for each case, so cases can't affect one another. Other tests set
 * values in code, which must report nothing, step an animation by hand, swap thumb images and drop
 * the slider from within its own events.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UIWindow.h"
#include "tests/platform/ui/ControlEventLog.h"

using test_support::ControlEventLog;
using test_support::number;
using test_support::play;
using test_support::TouchStep;
using namespace test_support::touch_phases;

namespace {

// A 200-point slider at (20, 100): the default 28-point thumb travels 172 points, so at 0.5
// its centre is at x 120, and every 21.5 points is an eighth of the range.
struct SliderFixture {
  // Declared first, so the run loop exists before the window and slider are built and is destroyed
  // after them.
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UISlider> slider = std::make_shared<UISlider>(CGRectMake(20, 100, 200, 30));
  ControlEventLog log;
  SliderFixture() {
    window->makeKeyAndVisible();
    window->addSubview(slider);
    slider->setValue(0.5f);
    // The value is read when an event arrives, not when it is compared. The callback dereferences
    // slider, so it has to run before a handler that resets that pointer; watching here puts the
    // log ahead of handlers the tests add later.
    log.watch(*slider, [this] { return number(slider->value()); });
  }
};

}  // namespace

TEST(UISlider, TouchesGiveThePlatformsEventsWithTheValueAtEachStep) {
  struct Case {
    const char* name;
    bool continuous;
    std::vector<TouchStep> steps;
    const char* events;
    float finalValue;
  };
  // Positions are window points. The thumb starts at x 106 to 134, so a press at 50 misses it and
  // one at 128 grips it 8 points off centre; from there a move to 149.5 is 21.5 points, 21.5 / 172
  // = 0.125, hence 0.625. A move to 163 adds 43 / 172 = 0.25. The slider ends at x 220, so a
  // release at 600 counts as outside although the value stopped at 1.
  const std::vector<Case> cases = {
      {"press on the thumb, drag, release inside",
       true,
       {{B, 120, 115}, {M, 141.5, 115}, {M, 163, 115}, {E, 163, 115}},
       "down@0.500 changed@0.625 changed@0.750 up-inside@0.750",
       0.75f},
      {"released far below the slider",
       true,
       {{B, 120, 115}, {M, 163, 115}, {M, 163, 300}, {E, 163, 300}},
       "down@0.500 changed@0.750 up-outside@0.750",
       0.75f},
      {"dragged past the end stops at the maximum",
       true,
       {{B, 120, 115}, {M, 500, 115}, {M, 600, 115}, {E, 600, 115}},
       "down@0.500 changed@1.000 up-outside@1.000",
       1.0f},
      {"a press on the track away from the thumb neither jumps nor reports",
       true,
       {{B, 50, 115}, {M, 80, 115}, {E, 80, 115}},
       "",
       0.5f},
      {"a press off the thumb's centre keeps its grip",
       true,
       {{B, 128, 115}, {M, 128, 115}, {M, 149.5, 115}, {E, 149.5, 115}},
       "down@0.500 changed@0.625 up-inside@0.625",
       0.625f},
      {"a move that leaves the value alone reports nothing",
       true,
       {{B, 120, 115}, {M, 120, 125}, {E, 120, 125}},
       "down@0.500 up-inside@0.500",
       0.5f},
      {"not continuous: one change on release",
       false,
       {{B, 120, 115}, {M, 141.5, 115}, {M, 163, 115}, {E, 163, 115}},
       "down@0.500 changed@0.750 up-inside@0.750",
       0.75f},
      {"not continuous, back where it started: no change",
       false,
       {{B, 120, 115}, {M, 163, 115}, {M, 120, 115}, {E, 120, 115}},
       "down@0.500 up-inside@0.500",
       0.5f},
      {"the window takes the touch away",
       true,
       {{B, 120, 115}, {M, 163, 115}, {C, 163, 115}},
       "down@0.500 changed@0.750 cancel@0.750",
       0.75f},
      {"not continuous, cancelled: the change is still reported",
       false,
       {{B, 120, 115}, {M, 163, 115}, {C, 163, 115}},
       "down@0.500 changed@0.750 cancel@0.750",
       0.75f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SliderFixture f;
    f.slider->setContinuous(c.continuous);
    play(*f.window, c.steps);
    EXPECT_EQ(f.log.joined(), c.events);
    EXPECT_FLOAT_EQ(f.slider->value(), c.finalValue);
    EXPECT_FALSE(f.slider->isTracking());
    EXPECT_FALSE(f.slider->isHighlighted());
  }
}

TEST(UISlider, NeverHoldsAValueOutsideItsRangeOrNotANumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(UISlider&)> change;
    float value, minimum, maximum;
  };
  // Each case starts at 0.5 in the range 0 to 1. Finite values are clamped, and a bound that
  // crosses the other one drags it along, so the range can shrink to a point but not invert. NaN
  // and the infinities are ignored rather than clamped, which is why an infinite value leaves 0.5
  // and not 1.
  const std::vector<Case> cases = {
      {"in range", [](UISlider& s) { s.setValue(0.25f); }, 0.25f, 0, 1},
      {"above the maximum", [](UISlider& s) { s.setValue(7); }, 1, 0, 1},
      {"below the minimum", [](UISlider& s) { s.setValue(-3); }, 0, 0, 1},
      {"not a number (a time over a zero duration)", [&](UISlider& s) { s.setValue(nan); }, 0.5f, 0,
       1},
      {"infinite, animated", [&](UISlider& s) { s.setValue(inf, true); }, 0.5f, 0, 1},
      {"a minimum above the value pulls it up", [](UISlider& s) { s.setMinimumValue(0.8f); }, 0.8f,
       0.8f, 1},
      {"a minimum above the maximum raises the maximum", [](UISlider& s) { s.setMinimumValue(3); },
       3, 3, 3},
      {"a maximum below the minimum lowers the minimum", [](UISlider& s) { s.setMaximumValue(-2); },
       -2, -2, -2},
      {"non-finite bounds are ignored",
       [&](UISlider& s) {
         s.setMinimumValue(nan);
         s.setMaximumValue(-inf);
       },
       0.5f, 0, 1},
      {"a range like the speed panel's",
       [](UISlider& s) {
         s.setMinimumValue(-2);
         s.setMaximumValue(2);
         // log2(0) is minus infinity, so this set is ignored: the value stays 0.5 instead of
         // dropping to -2.
         s.setValue(std::log2(0.0f));
       },
       0.5f, -2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SliderFixture f;
    c.change(*f.slider);
    EXPECT_FLOAT_EQ(f.slider->value(), c.value);
    EXPECT_FLOAT_EQ(f.slider->minimumValue(), c.minimum);
    EXPECT_FLOAT_EQ(f.slider->maximumValue(), c.maximum);
    EXPECT_TRUE(std::isfinite(f.slider->value()));
    EXPECT_EQ(f.log.joined(), "") << "a value set in code sends nothing";
  }
}

TEST(UISlider, AnAnimatedSetMovesTheThumbOnTheRunLoopClock) {
  SliderFixture f;
  f.slider->setValue(0, false);
  const CGRect start = f.slider->thumbRect();
  f.slider->setValue(1, true);
  // The value and thumbRect() jump to the end at once; only the presentation, read from the thumb
  // view below, lags behind.
  EXPECT_FLOAT_EQ(f.slider->value(), 1);
  const CGRect end = f.slider->thumbRect();
  ASSERT_EQ(f.slider->subviews().size(), 1u);
  auto& parts = f.slider->subviews()[0]->subviews();
  auto thumb = parts.back();
  EXPECT_NEAR(thumb->presentation().frame().origin.x, start.origin.x, 1e-6);
  f.loop.advance(UISlider::kValueAnimationDuration / 2);
  const CGFloat middle = thumb->presentation().frame().origin.x;
  // The thumb travels 172 points in all. The 10-point margins prove it is truly on its way without
  // fixing the shape of the easing curve.
  EXPECT_GT(middle, start.origin.x + 10);
  EXPECT_LT(middle, end.origin.x - 10);
  f.loop.advance(UISlider::kValueAnimationDuration);
  EXPECT_NEAR(thumb->presentation().frame().origin.x, end.origin.x, 1e-6);
}

TEST(UISlider, ThumbImagesPerStateSetItsSizeAndTheDisabledSliderIgnoresTouches) {
  SliderFixture f;
  std::vector<std::uint8_t> pixels(60 * 60 * 4, 255);  // enough for both pictures
  auto normal = UIImage::imageWithRGBA(pixels.data(), 40, 40, 0, true, 2);   // 20 x 20 points
  auto pressed = UIImage::imageWithRGBA(pixels.data(), 60, 60, 0, true, 2);  // 30 x 30 points
  f.slider->setThumbImage(normal, UIControlStateNormal);
  f.slider->setThumbImage(pressed, UIControlStateHighlighted);
  EXPECT_EQ(f.slider->currentThumbImage(), normal);
  EXPECT_TRUE(CGSizeEqualToSize(f.slider->thumbRect().size, CGSizeMake(20, 20)));
  // No image was set for the disabled state, so the normal one stands in.
  EXPECT_EQ(f.slider->thumbImageForState(UIControlStateDisabled), normal);
  // The thumb's centre at 0.5 with a 20-point thumb: 20 + 10 + 90.
  f.window->sendTouch(B, CGPointMake(120, 115));
  EXPECT_EQ(f.slider->currentThumbImage(), pressed);
  f.window->sendTouch(E, CGPointMake(120, 115));
  EXPECT_EQ(f.slider->currentThumbImage(), normal);

  f.slider->setEnabled(false);
  // Drops the events of the press above, so the next check sees just what the disabled slider
  // reports.
  f.log.events.clear();
  play(*f.window, {{B, 120, 115}, {M, 160, 115}, {E, 160, 115}});
  EXPECT_EQ(f.log.joined(), "");
  EXPECT_FLOAT_EQ(f.slider->value(), 0.5f);
}

TEST(UISlider, ASliderRemovedByItsOwnEventFinishesTheTouchSafely) {
  // The screen closes from the slider's release: the slider leaves the window and its last
  // owner lets go of it while the event is still being delivered.
  {
    SliderFixture f;
    // A weak pointer doesn't keep the slider alive, so it can show afterwards whether the last
    // owner has gone.
    std::weak_ptr<UISlider> weak = f.slider;
    int ups = 0;
    f.slider->addTarget(
        [&](UIControl& sender) {
          ++ups;
          sender.removeFromSuperview();
          f.slider.reset();
        },
        UIControlEventTouchUpInside);
    play(*f.window, {{B, 120, 115}, {M, 163, 115}, {E, 163, 115}});
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(f.log.joined(), "down@0.500 changed@0.750 up-inside@0.750");
    // The slider had to survive until its event was delivered, but once play() returns nothing may
    // still hold it.
    EXPECT_TRUE(weak.expired());
  }
  // Closed from a value change mid-drag: the rest of the touch is ignored.
  {
    SliderFixture f;
    std::weak_ptr<UISlider> weak = f.slider;
    f.slider->addTarget(
        [&](UIControl& sender) {
          sender.removeFromSuperview();
          f.slider.reset();
        },
        UIControlEventValueChanged);
    play(*f.window, {{B, 120, 115}, {M, 141.5, 115}, {M, 163, 115}, {E, 163, 115}});
    // The first move closes the screen at 0.625. The second move and the release add nothing,
    // neither a change to 0.750 nor an up or cancel event.
    EXPECT_EQ(f.log.joined(), "down@0.500 changed@0.625");
    EXPECT_TRUE(weak.expired());
  }
}
