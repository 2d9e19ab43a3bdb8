/*
 * These tests drive the UI layer from outside: they build small view trees in a window, send
 * touches through the window, and check the events, recogniser states, geometry and dirty regions
 * that result. Touches enter at UIWindow, which hit-tests its tree and passes them on to controls
 * and gesture recognisers. Tests in which time matters create a TestRunLoop first and move it on
 * with advance, so that animations, delays and long presses happen at known moments. Expected
 * positions are worked out by hand from the frames in each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace {

// The window starts at the origin, so a frame directly inside it is already in window coordinates.
std::shared_ptr<UIWindow> makeWindow() {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  window->makeKeyAndVisible();
  return window;
}

// Records the control events a control sends, by name.
struct EventLog {
  // Entries stay in the order the events arrived, so comparing the whole vector checks order as
  // well as the absence of extra events.
  std::vector<std::string> events;
  // Adds one handler per event kind. The handlers hold a pointer to this log, so it must stay in
  // place for as long as the control may send events.
  void watch(UIControl& control, const std::string& name) {
    const std::pair<UIControlEvents, const char*> kinds[] = {
        {UIControlEventTouchDown, "down"},
        {UIControlEventTouchUpInside, "up-inside"},
        {UIControlEventTouchUpOutside, "up-outside"},
        {UIControlEventTouchCancel, "cancel"},
        {UIControlEventTouchDragExit, "exit"},
        {UIControlEventTouchDragEnter, "enter"}};
    for (auto& [event, label] : kinds) {
      // Each handler captures its own copy of the finished text, for example "inner:down", because
      // name and label are gone by the time an event arrives.
      std::string entry = name + ":" + label;
      control.addTarget([this, entry](UIControl&) { events.push_back(entry); }, event);
    }
  }
};

}  // namespace

TEST(UIView, FrameBoundsCentreAndConversionsAgree) {
  auto window = makeWindow();
  auto outer = std::make_shared<UIView>(CGRectMake(10, 20, 200, 100));
  auto inner = std::make_shared<UIView>(CGRectMake(5, 5, 50, 40));
  window->addSubview(outer);
  outer->addSubview(inner);
  // The centre is in the parent's coordinates: 10 + 200/2 = 110 and 20 + 100/2 = 70.
  EXPECT_TRUE(CGPointEqualToPoint(outer->center(), CGPointMake(110, 70)));
  EXPECT_TRUE(CGRectEqualToRect(outer->bounds(), CGRectMake(0, 0, 200, 100)));
  // A null view stands for the window. The point adds up the origins on the way: 10 + 5 + 1 = 16
  // and 20 + 5 + 2 = 27.
  CGPoint p = inner->convertPointToView(CGPointMake(1, 2), nullptr);
  EXPECT_TRUE(CGPointEqualToPoint(p, CGPointMake(16, 27)));
  // Scrolling the outer view (its bounds origin) moves what it shows.
  outer->setBounds(CGRectMake(0, 10, 200, 100));
  // The bounds origin is subtracted on the way up, so y becomes 27 - 10 = 17 while x stays 16.
  p = inner->convertPointToView(CGPointMake(1, 2), nullptr);
  EXPECT_TRUE(CGPointEqualToPoint(p, CGPointMake(16, 17)));
  // The opposite conversion must undo the same scroll offset and give back the starting point.
  EXPECT_TRUE(CGPointEqualToPoint(inner->convertPointFromView(CGPointMake(16, 17), nullptr),
                                  CGPointMake(1, 2)));
  // A scaled view keeps its centre; its frame grows around it.
  outer->setTransform(CGAffineTransformMakeScale(2, 2));
  // Around the centre (110, 70), the doubled size of 400 by 200 starts at 110 - 200 = -90 and 70 -
  // 100 = -30.
  EXPECT_TRUE(CGRectEqualToRect(outer->frame(), CGRectMake(-90, -30, 400, 200)));
  // Only direct children count, so inner is not among the window's subviews.
  EXPECT_EQ(window->subviews().size(), 1u);
  EXPECT_EQ(inner->window(), window.get());
  outer->removeFromSuperview();
  // inner is still a child of outer; it loses its window because its ancestor left the tree.
  EXPECT_EQ(inner->window(), nullptr);
}

TEST(UIView, HitTestingSkipsHiddenTransparentAndNonInteractiveViews) {
  auto window = makeWindow();
  auto base = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
  auto back = std::make_shared<UIView>(CGRectMake(50, 50, 100, 100));
  auto front = std::make_shared<UIView>(CGRectMake(50, 50, 100, 100));
  window->addSubview(base);
  base->addSubview(back);
  base->addSubview(front);
  // One row of the table: setup changes a single property, and expected is a plain pointer to a
  // view that the test's shared pointers keep alive.
  struct Case {
    const char* name;
    std::function<void()> setup;
    UIView* expected;
  };
  // front and back share one frame, and front was added last, so it lies on top. Whenever front
  // drops out, the same point falls through to back.
  std::vector<Case> cases = {
      {"front view is asked first", [] {}, front.get()},
      {"hidden", [&] { front->setHidden(true); }, back.get()},
      {"alpha below 0.01", [&] { front->setAlpha(0.009); }, back.get()},
      {"alpha exactly 0.01 still hits", [&] { front->setAlpha(0.01); }, front.get()},
      {"interaction disabled", [&] { front->setUserInteractionEnabled(false); }, back.get()},
      {"parent not interactive hides its subtree", [&] { base->setUserInteractionEnabled(false); },
       window.get()},
  };
  for (auto& c : cases) {
    // Each case starts from the same visible, interactive state, so a change made by one row
    // cannot leak into the next.
    front->setHidden(false);
    front->setAlpha(1);
    front->setUserInteractionEnabled(true);
    base->setUserInteractionEnabled(true);
    c.setup();
    // The point (100, 100) lies inside both 50 to 150 squares. In the last row the whole subtree
    // is passed over, which leaves the window itself.
    EXPECT_EQ(window->hitTest(CGPointMake(100, 100), nullptr).get(), c.expected) << c.name;
  }
  // The last row left base non-interactive; without this reset the hits below would end at the
  // window.
  base->setUserInteractionEnabled(true);
  // A subview sticking out of its parent cannot be hit outside the parent's bounds.
  auto small = std::make_shared<UIView>(CGRectMake(0, 0, 20, 20));
  auto sticking = std::make_shared<UIView>(CGRectMake(10, 10, 50, 50));
  small->addSubview(sticking);
  base->addSubview(small);
  // In window coordinates sticking covers 10 to 60, but small only 0 to 20, so (15, 15) is inside
  // both.
  EXPECT_EQ(window->hitTest(CGPointMake(15, 15), nullptr).get(), sticking.get());
  // The point (40, 40) is inside sticking but outside small, so small's subtree is never a
  // candidate. It also misses back and front, which start at 50.
  EXPECT_EQ(window->hitTest(CGPointMake(40, 40), nullptr).get(), base.get());
}

TEST(UIControl, TapReachesTheInnermostEnabledControl) {
  TestRunLoop loop;
  auto window = makeWindow();
  // The offsets add up: in window coordinates outer starts at 20, middle at 40 and inner at 60, so
  // inner covers 60 to 160.
  auto outer = std::make_shared<UIControl>(CGRectMake(20, 20, 300, 300));
  auto middle = std::make_shared<UIControl>(CGRectMake(20, 20, 200, 200));
  auto inner = std::make_shared<UIControl>(CGRectMake(20, 20, 100, 100));
  window->addSubview(outer);
  outer->addSubview(middle);
  middle->addSubview(inner);
  EventLog log;
  log.watch(*outer, "outer");
  log.watch(*middle, "middle");
  log.watch(*inner, "inner");

  window->tap(CGPointMake(100, 100));  // inside all three
  // The lists must match exactly, which also proves that the two enclosing controls hear nothing
  // of the tap.
  EXPECT_EQ(log.events, (std::vector<std::string>{"inner:down", "inner:up-inside"}));

  log.events.clear();
  // A disabled control does not swallow the touch; the next enabled control around it gets it
  // instead.
  inner->setEnabled(false);
  window->tap(CGPointMake(100, 100));
  EXPECT_EQ(log.events, (std::vector<std::string>{"middle:down", "middle:up-inside"}));
  // The highlight lasts only as long as the touch and must be gone after the release.
  EXPECT_FALSE(middle->isHighlighted());
}

TEST(UIControl, DragOutFiresTouchUpOutsideAndBackInFiresUpInside) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto button = std::make_shared<UIControl>(CGRectMake(100, 100, 60, 40));
  window->addSubview(button);
  EventLog log;
  log.watch(*button, "b");
  // The drag call runs from press to release before it returns, so the highlight can only be seen
  // from inside a touch-down handler.
  bool highlightedWhileDown = false;
  button->addTarget([&](UIControl& c) { highlightedWhileDown = c.isHighlighted(); },
                    UIControlEventTouchDown);

  window->drag(CGPointMake(120, 120), CGPointMake(120, 400));  // far beyond the slop
  // Leaving the control is reported once, before the release, and the release then counts as
  // outside. The button's lower edge is at 140, so y = 400 is 260 points below it.
  EXPECT_EQ(log.events, (std::vector<std::string>{"b:down", "b:exit", "b:up-outside"}));
  EXPECT_TRUE(highlightedWhileDown);
  EXPECT_FALSE(button->isHighlighted());

  // Within the platform's slop around the control a release still counts as inside.
  log.events.clear();
  // The release is at y = 170, which is 30 points below the lower edge at 140. No exit event is
  // sent for that distance either.
  window->drag(CGPointMake(120, 120), CGPointMake(120, 100 + 40 + 30));
  EXPECT_EQ(log.events, (std::vector<std::string>{"b:down", "b:up-inside"}));

  log.events.clear();
  // The phases are sent one by one here because the touch has to end in a cancel, which replaces
  // both kinds of touch-up.
  window->sendTouch(UITouchPhaseBegan, CGPointMake(120, 120));
  window->sendTouch(UITouchPhaseCancelled, CGPointMake(120, 120));
  EXPECT_EQ(log.events, (std::vector<std::string>{"b:down", "b:cancel"}));
}

TEST(UIControl, TouchesAreDroppedWhileTheApplicationIgnoresInteraction) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto button = std::make_shared<UIControl>(CGRectMake(0, 0, 100, 100));
  window->addSubview(button);
  int fired = 0;
  button->addTarget([&](UIControl&) { ++fired; }, UIControlEventTouchUpInside);
  // The switch is set on the class, not on this window, so each begin needs its end or later tests
  // would lose their touches too.
  UIWindow::beginIgnoringInteractionEvents();
  window->tap(CGPointMake(50, 50));
  UIWindow::endIgnoringInteractionEvents();
  EXPECT_EQ(fired, 0);
  window->tap(CGPointMake(50, 50));
  // A count of 1, not 2, shows that the earlier tap was dropped and not kept for later.
  EXPECT_EQ(fired, 1);
}

TEST(UIGestureRecognizer, TapOnParentYieldsToAControlButRecognisesElsewhere) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto panel = std::make_shared<UIView>(CGRectMake(0, 0, 375, 300));
  auto button = std::make_shared<UIControl>(CGRectMake(10, 10, 50, 50));
  window->addSubview(panel);
  panel->addSubview(button);
  int taps = 0, presses = 0;
  // The handler adds 1 only for the recognised state, so a call in another state would not count
  // as a tap.
  panel->addGestureRecognizer(std::make_shared<UITapGestureRecognizer>(
      [&](UIGestureRecognizer& r) { taps += r.state() == UIGestureRecognizerStateRecognized; }));
  button->addTarget([&](UIControl&) { ++presses; }, UIControlEventTouchUpInside);

  // This point is on the button, which covers 10 to 60. The control wins although the recogniser
  // sits on the view around it.
  window->tap(CGPointMake(30, 30));
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(taps, 0);
  // Still on the panel, which is 300 high, but clear of the button.
  window->tap(CGPointMake(200, 200));
  EXPECT_EQ(taps, 1);
  // Moving too far is no tap.
  window->drag(CGPointMake(200, 200), CGPointMake(260, 200));
  // The drag covered 60 points and stayed on the panel, so it was the distance that ruled out the
  // tap.
  EXPECT_EQ(taps, 1);
}

// The touch is held by sending its phases separately and letting the loop's time pass between
// them.
TEST(UIGestureRecognizer, LongPressBeginsAfterItsDurationAndCancelsTheControl) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto button = std::make_shared<UIControl>(CGRectMake(0, 0, 100, 100));
  window->addSubview(button);
  std::vector<UIGestureRecognizerState> states;
  auto press = std::make_shared<UILongPressGestureRecognizer>(
      [&](UIGestureRecognizer& r) { states.push_back(r.state()); });
  button->addGestureRecognizer(press);
  EventLog log;
  log.watch(*button, "b");

  window->sendTouch(UITouchPhaseBegan, CGPointMake(50, 50));
  // At 0.4 seconds nothing may have been reported; at 0.6 the press must have begun. The
  // recogniser's default duration has to lie between the two.
  loop.advance(0.4);
  EXPECT_TRUE(states.empty());
  loop.advance(0.2);
  // The size is asserted first because the next line reads the first element.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], UIGestureRecognizerStateBegan);
  window->sendTouch(UITouchPhaseEnded, CGPointMake(50, 50));
  EXPECT_EQ(states.back(), UIGestureRecognizerStateEnded);
  // When the press begins, the control's touch is cancelled, so the later release brings no
  // up-inside.
  EXPECT_EQ(log.events, (std::vector<std::string>{"b:down", "b:cancel"}));

  // A short press is no long press, and the control gets its tap.
  states.clear();
  log.events.clear();
  window->sendTouch(UITouchPhaseBegan, CGPointMake(50, 50));
  loop.advance(0.2);
  window->sendTouch(UITouchPhaseEnded, CGPointMake(50, 50));
  // Waiting well past the press duration after the release shows that the lifted touch does not
  // start a press late.
  loop.advance(1);
  EXPECT_TRUE(states.empty());
  EXPECT_EQ(log.events, (std::vector<std::string>{"b:down", "b:up-inside"}));
}

TEST(UIGestureRecognizer, PanReportsTranslationFromWhereItBegan) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto area = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
  window->addSubview(area);
  // Filled side by side with states, so the same index in both vectors belongs to the same
  // callback.
  std::vector<CGPoint> translations;
  std::vector<UIGestureRecognizerState> states;
  auto pan = std::make_shared<UIPanGestureRecognizer>([&](UIGestureRecognizer& r) {
    states.push_back(r.state());
    // The cast is valid because this handler is given only to the pan recogniser created here.
    translations.push_back(static_cast<UIPanGestureRecognizer&>(r).translationInView(area.get()));
  });
  area->addGestureRecognizer(pan);
  window->sendTouch(UITouchPhaseBegan, CGPointMake(100, 100));
  // Five points of movement are too few to start the pan, so the handler has not been called yet.
  window->sendTouch(UITouchPhaseMoved, CGPointMake(105, 100));  // under the hysteresis
  EXPECT_TRUE(states.empty());
  // Now 15 points from the touch-down, which is enough for the pan to begin.
  window->sendTouch(UITouchPhaseMoved, CGPointMake(115, 100));
  window->sendTouch(UITouchPhaseMoved, CGPointMake(135, 110));
  window->sendTouch(UITouchPhaseEnded, CGPointMake(135, 110));
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0], UIGestureRecognizerStateBegan);
  EXPECT_EQ(states[1], UIGestureRecognizerStateChanged);
  EXPECT_EQ(states[2], UIGestureRecognizerStateEnded);
  // The translation counts from (115, 100), where the pan began: 135 - 115 = 20 and 110 - 100 =
  // 10. Counted from the touch-down it would be 35 across.
  EXPECT_TRUE(CGPointEqualToPoint(translations[1], CGPointMake(20, 10)));
}

TEST(UIViewAnimation, IsAtItsMidpointHalfWayAndCompletesFinished) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  window->addSubview(view);
  std::vector<bool> completions;
  // The view's setters are called inside the block, and that is what makes their changes animate.
  UIView::animateWithDuration(
      0.25, 0, UIViewAnimationOptionCurveLinear,
      [&] {
        view->setAlpha(0);
        view->setFrame(CGRectMake(100, 200, 100, 100));
      },
      [&](bool finished) { completions.push_back(finished); });
  // The model changes at once; the screen follows over time.
  EXPECT_EQ(view->alpha(), 0);
  // The presentation holds the values on screen, which at time zero are still the old ones.
  EXPECT_DOUBLE_EQ(view->presentation().alpha, 1);
  loop.advance(0.125);
  EXPECT_NEAR(view->presentation().alpha, 0.5, 1e-9);
  // Half of the linear 0.25 seconds has passed, so the origin is half way from (0, 0) to (100,
  // 200).
  EXPECT_NEAR(view->presentation().frame().origin.x, 50, 1e-9);
  EXPECT_NEAR(view->presentation().frame().origin.y, 100, 1e-9);
  EXPECT_TRUE(completions.empty());
  loop.advance(0.125);
  EXPECT_EQ(completions, std::vector<bool>{true});
  // A finished animation is also taken off the view, after which the screen values equal the
  // model's.
  EXPECT_FALSE(view->hasAnimations());
  EXPECT_DOUBLE_EQ(view->presentation().alpha, 0);

  // The default ease-in-out curve is symmetric: its midpoint is also half way.
  UIView::animateWithDuration(0.25, [&] { view->setAlpha(1); });
  loop.advance(0.125);
  EXPECT_NEAR(view->presentation().alpha, 0.5, 1e-6);
  // A straight line would pass the midpoint check too. A quarter of the way in, the eased curve
  // must lag behind the line.
  EXPECT_LT(UIViewAnimationCurveValue(UIViewAnimationOptionCurveEaseInOut, 0.25), 0.25);
}

TEST(UIViewAnimation, InterruptedAnimationReportsNotFinished) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  window->addSubview(view);
  std::vector<std::string> log;
  UIView::animateWithDuration(
      0.25, [&] { view->setAlpha(0); },
      [&](bool finished) { log.push_back(finished ? "a:yes" : "a:no"); });
  loop.advance(0.1);
  // Interrupts the first animation after 0.1 of its 0.25 seconds; the screen jumps to the new
  // value at once.
  view->setAlpha(0.7);  // set without animation: the running animation is removed
  EXPECT_DOUBLE_EQ(view->presentation().alpha, 0.7);
  // The log is read only after the loop has moved on, so the test does not require the completion
  // to run inside the setter.
  loop.advance(0.01);
  EXPECT_EQ(log, std::vector<std::string>{"a:no"});

  // A new animation of the same property takes over from where the old one was on screen.
  UIView::animateWithDuration(
      1, 0, UIViewAnimationOptionCurveLinear, [&] { view->setAlpha(0); },
      [&](bool finished) { log.push_back(finished ? "b:yes" : "b:no"); });
  // Half of one second, linear from 0.7 to 0: the screen shows 0.35 while the model is already 0.
  loop.advance(0.5);
  double shown = view->presentation().alpha;
  EXPECT_NEAR(shown, 0.35, 1e-9);
  UIView::animateWithDuration(
      1, 0, UIViewAnimationOptionCurveLinear, [&] { view->setAlpha(1); },
      [&](bool finished) { log.push_back(finished ? "c:yes" : "c:no"); });
  // The new animation starts at the 0.35 on screen. Starting from the model's 0 would make the
  // view jump.
  EXPECT_NEAR(view->presentation().alpha, shown, 1e-9);
  // Two seconds outlast the one-second animation, so c finishes, and b has already been reported
  // as interrupted.
  loop.advance(2);
  EXPECT_EQ(log, (std::vector<std::string>{"a:no", "b:no", "c:yes"}));

  // removeAllAnimations stops in place and reports not finished; an empty block completes.
  UIView::animateWithDuration(
      1, [&] { view->setCenter(CGPointMake(300, 300)); },
      [&](bool finished) { log.push_back(finished ? "d:yes" : "d:no"); });
  view->removeAllAnimations();
  UIView::animateWithDuration(
      1, [] {}, [&](bool finished) { log.push_back(finished ? "e:yes" : "e:no"); });
  // Both completions arrive through the loop: first the one for the stopped animation, then the
  // one for the empty block.
  loop.runUntilIdle();
  EXPECT_EQ(log.back(), "e:yes");
  EXPECT_EQ(log[log.size() - 2], "d:no");
}

// The view is in no window here; the animation and its delay depend on the loop alone.
TEST(UIViewAnimation, DelayedAnimationWaitsThenRuns) {
  TestRunLoop loop;
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  bool done = false;
  UIView::animateWithDuration(
      0.2, 0.3, UIViewAnimationOptionCurveLinear, [&] { view->setAlpha(0); },
      [&](bool f) { done = f; });
  loop.advance(0.3);
  // The delay has just passed and the 0.2 second run is at its start, so the screen still shows
  // the old alpha.
  EXPECT_DOUBLE_EQ(view->presentation().alpha, 1);
  loop.advance(0.1);
  // 0.1 of the 0.2 seconds has run, which is half way from 1 to 0.
  EXPECT_NEAR(view->presentation().alpha, 0.5, 1e-9);
  loop.advance(0.1);
  EXPECT_TRUE(done);
}

TEST(UIView, AutoresizingFollowsTheParentsNewSize) {
  auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 300, 200));
  auto fill = std::make_shared<UIView>(CGRectMake(10, 10, 280, 180));
  // The margins are not flexible, so they stay at 10 and the size takes up the whole change: 400 -
  // 10 - 10 = 380 both ways.
  fill->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  auto centred = std::make_shared<UIView>(CGRectMake(100, 50, 100, 100));
  // With a fixed size, the margins share the change equally. The width grows by 100, so the left
  // margin goes from 100 to 150; the height grows by 200, so the top goes from 50 to 150.
  centred->setAutoresizingMask(
      UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
      UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
  parent->addSubview(fill);
  parent->addSubview(centred);
  // The masks respond to a change of the parent's size, so the children must be added before it.
  parent->setFrame(CGRectMake(0, 0, 400, 400));
  EXPECT_TRUE(CGRectEqualToRect(fill->frame(), CGRectMake(10, 10, 380, 380)));
  EXPECT_TRUE(CGRectEqualToRect(centred->frame(), CGRectMake(150, 150, 100, 100)));
}

TEST(UIWindow, ChangesMarkOnlyTheirRegionDirty) {
  auto window = makeWindow();
  auto a = std::make_shared<UIView>(CGRectMake(10, 10, 20, 20));
  auto b = std::make_shared<UIView>(CGRectMake(200, 300, 40, 40));
  window->addSubview(a);
  window->addSubview(b);
  // Taking the region also empties it, which clears away what building the tree had marked.
  window->takeDirtyRegion();
  b->setBackgroundColor(UIColor::whiteColor());
  auto dirty = window->takeDirtyRegion();
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_TRUE(CGRectEqualToRect(dirty[0], CGRectMake(200, 300, 40, 40)));
  // The frame of a moves from x = 10 to 100 - 20/2 = 90, so both the old and the new square need
  // redrawing.
  a->setCenter(CGPointMake(100, 20));  // old and new places
  dirty = window->takeDirtyRegion();
  // The null rectangle adds nothing to a union. The union lets the window report the two places as
  // one rectangle or several: together they span 10 to 110, a width of 100.
  CGRect all = CGRectNull;
  for (auto& r : dirty) all = CGRectUnion(all, r);
  EXPECT_TRUE(CGRectEqualToRect(all, CGRectMake(10, 10, 100, 20)));
  EXPECT_FALSE(window->hasDirtyRegion());
}

TEST(UIWindow, ShakeGoesToTheFirstResponderOrTheRootController) {
  struct Shakeable : UIViewController {
    int shakes = 0;
    void motionEnded(UIEventSubtype motion, UIEvent*) override {
      // The comparison adds 1 for a shake and 0 for any other motion.
      shakes += motion == UIEventSubtypeMotionShake;
    }
  };
  auto window = makeWindow();
  auto controller = std::make_shared<Shakeable>();
  window->setRootViewController(controller);
  // No view has been made first responder, so the shake goes to the root controller.
  window->sendShake();
  EXPECT_EQ(controller->shakes, 1);
  // Setting the root controller also puts its view directly into the window.
  EXPECT_EQ(controller->view()->superview(), window.get());
}

TEST(UIButton, StatesFallBackToNormalAndPressingShowsTheHighlightedLook) {
  TestRunLoop loop;
  auto window = makeWindow();
  auto button = std::make_shared<UIButton>(CGRectMake(10, 10, 200, 44));
  button->setTitle("Next", UIControlStateNormal);
  button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  button->setTitleColor(UIColor::colorWithRed(1, 0, 0, 1), UIControlStateHighlighted);
  window->addSubview(button);
  // Only the normal state was given a title, so the disabled state borrows it.
  EXPECT_EQ(button->titleForState(UIControlStateDisabled), "Next");
  EXPECT_EQ(button->currentTitle(), "Next");
  // These are green components, which tell the two colours apart: white has green 1, the
  // highlighted red has 0.
  std::vector<double> redWhilePressed;
  button->addTarget(
      [&](UIControl&) { redWhilePressed.push_back(button->titleLabel()->textColor()->green()); },
      UIControlEventTouchDown);
  int taps = 0;
  button->addTarget([&](UIControl&) { ++taps; }, UIControlEventTouchUpInside);
  window->tap(CGPointMake(100, 30));  // on the title: the label lets the touch through
  EXPECT_EQ(taps, 1);
  ASSERT_EQ(redWhilePressed.size(), 1u);
  // Zero green means the highlighted colour was already showing when the touch-down handler ran.
  EXPECT_EQ(redWhilePressed[0], 0);
  EXPECT_EQ(button->titleLabel()->textColor()->green(), 1);
  // The label gets its place during layout, so layout has to run before its frame is read.
  button->layoutIfNeeded();
  CGRect title = button->titleLabel()->frame();
  // The label's frame is in the button's coordinates, where the middle of 200 by 44 is (100, 22).
  // One point of leeway allows for rounding.
  EXPECT_NEAR(title.origin.x + title.size.width / 2, 100, 1);
  EXPECT_NEAR(title.origin.y + title.size.height / 2, 22, 1);
}
