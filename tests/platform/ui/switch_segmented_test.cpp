/*
 * Plays scripted touches on a switch and a segmented control and compares the control events they
 * send, in order, with an expected string. Each table case builds a fresh window and control,
 * attaches a log that notes the control's state at every event, plays its steps and then checks
 * both the log and the final state. Touch points are in window coordinates, so they depend on the
 * frames given to the controls. The remaining tests cover changes made in code: animation, silence
 * towards listeners, segment geometry and how the selection moves when segments are edited.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UIWindow.h"
#include "tests/platform/ui/ControlEventLog.h"

using test_support::ControlEventLog;
using test_support::play;
using test_support::TouchStep;
using namespace test_support::touch_phases;

namespace {

// The window sits at the origin and controls are added straight to it, so a control's frame can be
// read directly as touch coordinates.
struct ControlWindow {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  ControlWindow() { window->makeKeyAndVisible(); }
};

// Writes the same value to all four bytes of a pixel, so 255 gives opaque white. Widening the side
// before multiplying keeps the size arithmetic out of int.
UIImagePtr square(int side, std::uint8_t alpha) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4, alpha);
  return UIImage::imageWithRGBA(pixels.data(), side, side, 0, true, 2);
}

}  // namespace

TEST(UISwitch, TapsAndDragsFlipItInThePlatformsOrder) {
  // The switch at (100, 200) is always 51 x 31; its middle is at x 125.5.
  struct Case {
    const char* name;
    bool startOn;
    std::vector<TouchStep> steps;
    // Space-separated entries of event, "@" and the state read at that moment. A "changed" entry
    // therefore already carries the new value, while "down" carries the old one.
    const char* events;
    bool on;
  };
  // A touch that stays put flips the switch wherever it lands, while a drag is settled by the half
  // it ends in. Going 140, 110, 145 crosses the middle at 125.5 twice and ends where it began, so
  // no change is sent. Releasing at y 400 is far below the switch, which spans y 200 to 231, and
  // leaves the value alone.
  const std::vector<Case> cases = {
      {"a tap turns it on",
       false,
       {{B, 110, 215}, {E, 110, 215}},
       "down@off changed@on up-inside@on",
       true},
      {"a tap turns it off",
       true,
       {{B, 140, 215}, {E, 140, 215}},
       "down@on changed@off up-inside@off",
       false},
      {"dragged to the right half and released: on",
       false,
       {{B, 108, 215}, {M, 130, 215}, {M, 145, 215}, {E, 145, 215}},
       "down@off changed@on up-inside@on",
       true},
      {"dragged back to where it was: no change",
       true,
       {{B, 140, 215}, {M, 110, 215}, {M, 145, 215}, {E, 145, 215}},
       "down@on up-inside@on",
       true},
      {"released far away: no change",
       false,
       {{B, 110, 215}, {M, 110, 400}, {E, 110, 400}},
       "down@off up-outside@off",
       false},
      {"the window takes the touch away",
       false,
       {{B, 110, 215}, {C, 110, 215}},
       "down@off cancel@off",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlWindow w;
    // The 300 x 300 asked for is deliberately wrong: the switch keeps the origin and imposes its
    // own size.
    auto toggle = std::make_shared<UISwitch>(CGRectMake(100, 200, 300, 300));
    EXPECT_TRUE(CGSizeEqualToSize(toggle->frame().size, UISwitch::kSize));
    w.window->addSubview(toggle);
    toggle->setOn(c.startOn);
    ControlEventLog log;
    // The closure refers to the local toggle, which is declared before the log and so outlives it.
    log.watch(*toggle, [&] { return std::string(toggle->isOn() ? "on" : "off"); });
    play(*w.window, c.steps);
    EXPECT_EQ(log.joined(), c.events);
    EXPECT_EQ(toggle->isOn(), c.on);
  }
}

TEST(UISwitch, SetInCodeSendsNothingAnimatesWhenAskedAndDisabledIgnoresTouches) {
  ControlWindow w;
  auto toggle = std::make_shared<UISwitch>(CGRectMake(100, 200, 0, 0));
  w.window->addSubview(toggle);
  ControlEventLog log;
  log.watch(*toggle, nullptr);
  toggle->setOn(true, true);
  EXPECT_TRUE(toggle->isOn());
  // Reaches into the switch's private view tree by position, so reordering its subviews breaks
  // this test. The presentation is read because it follows the animation, step by step, as the
  // loop's clock advances.
  const UIView& knob = *toggle->subviews()[0]->subviews()[1];
  const CGFloat start = knob.presentation().frame().origin.x;
  w.loop.advance(UISwitch::kAnimationDuration / 2);
  const CGFloat middle = knob.presentation().frame().origin.x;
  w.loop.advance(UISwitch::kAnimationDuration);
  const CGFloat end = knob.presentation().frame().origin.x;
  EXPECT_LT(start, middle);
  EXPECT_LT(middle, end);
  // Checked once the animation has run out, so neither the call nor its completion may send an
  // event.
  EXPECT_EQ(log.joined(), "");

  toggle->setEnabled(false);
  // On an enabled switch this tap would turn it off; here not even a "down" is logged.
  play(*w.window, {{B, 110, 215}, {E, 110, 215}});
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(log.joined(), "");
}

TEST(UISegmentedControl, TapsSelectSegmentsAndOnlyAChangeIsReported) {
  // Three segments across (10, 50, 210, 30): 70 points each, centres at x 45, 115 and 185.
  struct Case {
    const char* name;
    // Runs after the first segment is selected and before the log is attached, so its effects are
    // not recorded. Null keeps the default arrangement.
    std::function<void(UISegmentedControl&)> setup;
    std::vector<TouchStep> steps;
    const char* events;
    int selected;
  };
  // The choice is made on release: pressing at x 45 and letting go at x 185 logs "down@0" and then
  // "changed@2", with nothing for the segment passed between. A disabled segment still lets the
  // control send its touch events, whereas a disabled control sends none. With no selection the
  // state reads -1, so a tap on the first segment counts as a change.
  const std::vector<Case> cases = {
      {"tap on the second segment",
       nullptr,
       {{B, 115, 65}, {E, 115, 65}},
       "down@0 changed@1 up-inside@1",
       1},
      {"tap on the third segment",
       nullptr,
       {{B, 185, 65}, {E, 185, 65}},
       "down@0 changed@2 up-inside@2",
       2},
      {"tap on the selected segment: no change",
       nullptr,
       {{B, 45, 65}, {E, 45, 65}},
       "down@0 up-inside@0",
       0},
      {"pressed on one, released on another: the one let go over",
       nullptr,
       {{B, 45, 65}, {M, 185, 65}, {E, 185, 65}},
       "down@0 changed@2 up-inside@2",
       2},
      {"released far away",
       nullptr,
       {{B, 115, 65}, {M, 115, 300}, {E, 115, 300}},
       "down@0 up-outside@0",
       0},
      {"cancelled", nullptr, {{B, 115, 65}, {C, 115, 65}}, "down@0 cancel@0", 0},
      {"a disabled segment",
       [](UISegmentedControl& s) { s.setEnabled(false, 1); },
       {{B, 115, 65}, {E, 115, 65}},
       "down@0 up-inside@0",
       0},
      {"the whole control disabled",
       [](UISegmentedControl& s) { s.setEnabled(false); },
       {{B, 115, 65}, {E, 115, 65}},
       "",
       0},
      {"nothing selected yet",
       [](UISegmentedControl& s) { s.setSelectedSegmentIndex(UISegmentedControlNoSegment); },
       {{B, 45, 65}, {E, 45, 65}},
       "down@-1 changed@0 up-inside@0",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlWindow w;
    auto segments = std::make_shared<UISegmentedControl>(CGRectMake(10, 50, 210, 30));
    // Images and a title are mixed on purpose: the segments still share the width equally, which
    // the touch points rely on.
    segments->insertSegmentWithImage(square(20, 255), 0);
    segments->insertSegmentWithImage(square(20, 255), 1);
    segments->insertSegmentWithTitle("Three", 2);
    segments->setSelectedSegmentIndex(0);
    w.window->addSubview(segments);
    if (c.setup) c.setup(*segments);
    ControlEventLog log;
    log.watch(*segments, [&] { return std::to_string(segments->selectedSegmentIndex()); });
    play(*w.window, c.steps);
    EXPECT_EQ(log.joined(), c.events);
    EXPECT_EQ(segments->selectedSegmentIndex(), c.selected);
  }
}

TEST(UISegmentedControl, SizeComesFromTheFrameAndSelectionFollowsEdits) {
  UISegmentedControl segments(CGRectMake(0, 0, 70, 25));
  segments.insertSegmentWithImage(square(30, 255), 0);
  segments.insertSegmentWithImage(square(30, 255), 1);
  EXPECT_TRUE(CGRectEqualToRect(segments.rectForSegmentAtIndex(0), CGRectMake(0, 0, 35, 25)));
  EXPECT_TRUE(CGRectEqualToRect(segments.rectForSegmentAtIndex(1), CGRectMake(35, 0, 35, 25)));
  // A fixed width is taken off first and the other segment gets the rest: 70 - 20 = 50 here, and
  // 120 - 20 = 100 after the frame grows.
  segments.setWidth(20, 0);
  EXPECT_TRUE(CGRectEqualToRect(segments.rectForSegmentAtIndex(1), CGRectMake(20, 0, 50, 25)));
  segments.setFrame(CGRectMake(0, 0, 120, 30));
  EXPECT_TRUE(CGRectEqualToRect(segments.rectForSegmentAtIndex(1), CGRectMake(20, 0, 100, 30)));

  segments.setSelectedSegmentIndex(1);
  segments.setSelectedSegmentIndex(5);  // out of range: ignored
  EXPECT_EQ(segments.selectedSegmentIndex(), 1);
  // Inserting ahead of the selection moves its index from 1 to 2, so the same segment stays
  // selected.
  segments.insertSegmentWithTitle("First", 0);
  EXPECT_EQ(segments.selectedSegmentIndex(), 2);
  // Removing the selected segment clears the selection rather than passing it to a neighbour.
  segments.removeSegmentAtIndex(2);
  EXPECT_EQ(segments.selectedSegmentIndex(), UISegmentedControlNoSegment);
  EXPECT_EQ(segments.numberOfSegments(), 2);
  EXPECT_EQ(segments.titleForSegmentAtIndex(0), "First");
  // An index past the end yields null instead of failing.
  EXPECT_EQ(segments.imageForSegmentAtIndex(9), nullptr);
}
