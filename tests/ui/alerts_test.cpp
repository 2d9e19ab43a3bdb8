// Block alerts and the custom alert, headless on the virtual clock: which callbacks run, how
// often, in what order, and who keeps whom alive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/JQAlertView.h"
#include "ui/WUAlertView.h"

namespace {

// Prints the actual rectangle on failure, since CGRectEqualToRect by itself reports just false.
void expectRect(CGRect actual, CGRect expected, const char* what) {
  EXPECT_TRUE(CGRectEqualToRect(actual, expected))
      << what << ": " << actual.origin.x << "," << actual.origin.y << " " << actual.size.width
      << "x" << actual.size.height;
}

// A 375 x 667 window with a root controller, on a virtual clock. The loop is the first member and
// so the last destroyed, which lets the window and controller go while it still exists.
struct Screen {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  Screen() {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  // Closes what a test left open, of either kind, then runs the clock for a second so that fades
  // end here. The alerts are reached through static calls, so one left open could show up in the
  // next test.
  ~Screen() {
    JQAlertView::dismiss();
    WUAlertView::dismiss();
    loop.advance(1);
  }
  // Half a second of virtual time covers the fades, then queued work is run until none is left.
  void settle() {
    loop.advance(0.5);
    loop.runUntilIdle();
  }
  // Taps the window at the view's centre instead of calling the view, so hit testing decides who
  // gets it. That is what makes a second tap during a fade a real check. The view must not be
  // null.
  void tap(const UIViewPtr& view) {
    const CGRect frame = view->convertRectToView(view->bounds(), nullptr);
    window->tap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
  }
  // Writes the screen to $FACESWAP_RENDER_DIR/name when that is set, for looking at.
  void render(const std::string& name) {
    const char* dir = std::getenv("FACESWAP_RENDER_DIR");
    if (!dir || !*dir) return;
    ViewRenderer renderer(2);
    renderer.renderFull(*window);
    renderer.writePNG(std::string(dir) + "/" + name);
  }
};

// First action with this title in the alert's order, or nullptr, which must not be passed on to
// tap.
std::shared_ptr<UIButton> buttonTitled(const std::shared_ptr<UIAlertController>& alert,
                                       const std::string& title) {
  for (const auto& action : alert->actions()) {
    if (action->title() == title) return alert->buttonForAction(action.get());
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Block alerts

TEST(JQAlertView, EachButtonRunsItsOwnBlockOnceAndACallerNeedKeepNothing) {
  // The expected field names the block that runs, which need not match the button pressed.
  struct Case {
    std::string cancelTitle, otherTitle, pressed, expected;
  };
  const Case cases[] = {
      {"Cancel", "OK", "Cancel", "cancel"},
      {"Cancel", "OK", "OK", "other"},
      // Without a cancel title the other button is number 0, the cancel slot.
      {"", "OK", "OK", "cancel"},
  };
  for (const Case& c : cases) {
    Screen screen;
    std::vector<std::string> ran;
    std::weak_ptr<JQAlertView> weakWrapper;
    std::weak_ptr<NewALert> weakAlert;
    {
      auto wrapper = JQAlertView::initWithTitle(
          "No face was detected", "Try with more light or closer.", c.cancelTitle, c.otherTitle,
          [&] { ran.push_back("cancel"); }, [&] { ran.push_back("other"); });
      wrapper->show();
      weakWrapper = wrapper;
      weakAlert = wrapper->alertView();
    }  // the caller lets go at once
    screen.settle();
    ASSERT_FALSE(weakWrapper.expired()) << "the alert keeps its wrapper while shown";
    auto button = buttonTitled(weakAlert.lock(), c.pressed);
    ASSERT_TRUE(button);
    screen.tap(button);
    screen.tap(button);  // a second press while it fades
    screen.settle();
    EXPECT_EQ(ran, std::vector<std::string>{c.expected}) << c.cancelTitle << "/" << c.pressed;
    EXPECT_TRUE(weakWrapper.expired()) << "answered: the pair lets go";
    EXPECT_TRUE(weakAlert.expired());
  }
}

TEST(JQAlertView, TextEntryHandsOverTheTextAtThePress) {
  // Once with the field untouched, once after typing. BackSpace takes the last 0 off "F 12:00" and
  // "1!" follows, giving "F 12:01!". No tap is needed first, so the field has the focus as soon as
  // the alert is up.
  for (const bool typed : {false, true}) {
    Screen screen;
    std::vector<std::string> texts;
    auto wrapper = JQAlertView::initWithTitle(
        "Name", "", "Face name", "F 12:00", "Cancel", "Save", [&] { texts.push_back("cancel"); },
        [&](const std::string& text) { texts.push_back(text); });
    wrapper->setSec();
    wrapper->show();
    screen.settle();
    auto alert = wrapper->alertView();
    ASSERT_EQ(alert->tag(), 1);
    EXPECT_TRUE(alert->textFields()[0]->isSecureTextEntry());
    EXPECT_EQ(alert->textFields()[0]->placeholder(), "Face name");
    if (typed) {
      screen.window->sendKey("BackSpace");
      screen.window->sendText("1!");
      alert->textFields()[0]->setSecureTextEntry(false);  // to see the text in the picture
      screen.render("text_alert.png");
      alert->textFields()[0]->setSecureTextEntry(true);
    }
    screen.tap(buttonTitled(alert, "Save"));
    screen.settle();
    EXPECT_EQ(texts, std::vector<std::string>{typed ? "F 12:01!" : "F 12:00"});
  }
}

// Two alerts are up and one dismiss call is made. The second must close and be freed without
// running a block, and the first must still answer its button afterwards.
TEST(JQAlertView, DismissClosesOnlyTheNewestAndRunsNoBlock) {
  Screen screen;
  std::vector<std::string> ran;
  auto first = JQAlertView::initWithTitle(
      "first", "", "Cancel", "OK", [&] { ran.push_back("first cancel"); },
      [&] { ran.push_back("first other"); });
  first->show();
  std::weak_ptr<JQAlertView> second;
  {
    auto made = JQAlertView::initWithTitle(
        "second", "", "Cancel", "OK", [&] { ran.push_back("second cancel"); },
        [&] { ran.push_back("second other"); });
    made->show();
    second = made;
  }
  screen.settle();
  auto firstAlert = first->alertView();
  ASSERT_EQ(UIViewController::topMostViewController(), second.lock()->alertView());

  JQAlertView::dismiss();
  screen.settle();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(second.expired()) << "the dismissed wrapper is released";
  EXPECT_EQ(UIViewController::topMostViewController(), firstAlert) << "the first stays up";
  EXPECT_EQ(firstAlert->view()->superview(), screen.window.get());

  screen.tap(buttonTitled(firstAlert, "OK"));
  screen.settle();
  EXPECT_EQ(ran, std::vector<std::string>{"first other"});
}

TEST(JQAlertView, SystemCancelRunsTheCancelBlockOnceAndFreesBoth) {
  Screen screen;
  int cancels = 0, others = 0;
  std::weak_ptr<JQAlertView> weakWrapper;
  std::weak_ptr<NewALert> weakAlert;
  {
    auto wrapper = JQAlertView::initWithTitle(
        "t", "m", "Cancel", "OK", [&] { ++cancels; }, [&] { ++others; });
    wrapper->show();
    weakWrapper = wrapper;
    auto alert = wrapper->alertView();  // held here only to send late reports below
    weakAlert = alert;
    screen.settle();
    // Escape acts as the system's cancel. The second key press arrives while the alert is closing
    // and must not count again.
    screen.window->sendKey("Escape");
    screen.window->sendKey("Escape");
    screen.settle();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(wrapper->alertView()) << "the wrapper let go of its alert";
    // A late report from the alert changes nothing.
    EXPECT_FALSE(alert->st()) << "nor its alert of the wrapper";
    // Button 1 belongs to the other block, so both counters would move if the wrapper still
    // listened: others by this call, cancels by the next.
    wrapper->alertView(*alert, 1);
    wrapper->alertViewCancel(*alert);
  }
  screen.settle();
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(others, 0);
  EXPECT_TRUE(weakWrapper.expired());
  EXPECT_TRUE(weakAlert.expired());
}

TEST(JQAlertView, ABlockCapturingItsOwnWrapperDoesNotLeakIt) {
  Screen screen;
  std::weak_ptr<JQAlertView> weakWrapper;
  int ran = 0;
  {
    // A shared slot, because the block has to exist before the wrapper it is to hold. Filling the
    // slot closes a ring of wrapper, block and slot, which reference counts alone can't free; the
    // wrapper has to drop its block after answering.
    auto holder = std::make_shared<std::shared_ptr<JQAlertView>>();
    // The block adds 1 with the slot filled and 100 with it empty, so a final 1 means a single run
    // after the ring was closed.
    auto wrapper = JQAlertView::initWithTitle(
        "t", "m", "Cancel", "OK", [holder, &ran] { ran += *holder ? 1 : 100; }, nullptr);
    *holder = wrapper;  // the block now owns its wrapper
    weakWrapper = wrapper;
    wrapper->show();
    screen.settle();
    screen.tap(buttonTitled(wrapper->alertView(), "Cancel"));
  }
  screen.settle();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(weakWrapper.expired()) << "the block was released after running";
}

// ---------------------------------------------------------------------------------------------
// Custom alert

TEST(WUAlertView, CardLayoutFollowsTitleAndButtons) {
  struct Case {
    std::string title, left;
    double height, messageFont;
  };
  const Case cases[] = {
      {"Title", "Cancel", 160, 15},
      {"", "Cancel", 120, 18},
      {"", "", 120, 18},
  };
  for (const Case& c : cases) {
    Screen screen;
    auto alert = WUAlertView::initWithTitle(c.title, "Message", c.left, "OK");
    alert->show();
    screen.settle();
    EXPECT_EQ(WUAlertView::alertWidth(), 265);
    // Asked of the class, yet it follows the alert now up: 160 with a title, 120 without.
    EXPECT_EQ(WUAlertView::alertHeight(), c.height);
    expectRect(alert->frame(), CGRectMake((375 - 265) / 2.0, (667 - c.height) / 2, 265, c.height),
               "card");
    EXPECT_EQ(alert->alertContentLabel()->font()->pointSize(), c.messageFont);
    EXPECT_EQ(alert->alpha(), 1);
    EXPECT_EQ(alert->backImageView()->alpha(), 0.3);
    const auto& subviews = screen.root->view()->subviews();
    // Fatal because size() - 2 is unsigned and would wrap round with fewer than two subviews.
    ASSERT_GE(subviews.size(), 2u);
    EXPECT_EQ(subviews[subviews.size() - 2], alert->backImageView()) << "backdrop under the card";
    EXPECT_EQ(subviews.back(), alert);
    // Button frames are in card coordinates, with 10 points left below. Two buttons fill 20.5 +
    // 107 + 10 + 107 + 20.5 = 265; a lone one has 52.5 + 160 + 52.5.
    if (c.left.empty()) {
      EXPECT_FALSE(alert->leftBtn());
      expectRect(alert->rightBtn()->frame(), CGRectMake(52.5, c.height - 50, 160, 40), "only");
    } else {
      expectRect(alert->leftBtn()->frame(), CGRectMake(20.5, c.height - 50, 107, 40), "left");
      expectRect(alert->rightBtn()->frame(), CGRectMake(137.5, c.height - 50, 107, 40), "right");
    }
    if (!c.title.empty()) screen.render("custom_alert.png");
  }
}

// Pins the order at a press: alpha drops to 0, dismissBlock runs, then the button's own block, and
// the card leaves its superview later, when the fade ends. Run with and without a text field, as
// that decides whether the block gets a text.
TEST(WUAlertView, ButtonFadesThenRunsDismissBlockThenItsOwnBlock) {
  for (const bool withField : {false, true}) {
    Screen screen;
    std::vector<std::string> order;
    auto alert = WUAlertView::initWithTitle("Password", "Enter it", "Cancel", "OK");
    if (withField) alert->setTextInput();
    // Alpha already reads 0 though the fade has just begun, as an animated property takes its end
    // value at once. The superview test shows the card is still in place.
    alert->dismissBlock = [&] {
      order.push_back(alert->superview() && alert->alpha() == 0 ? "dismiss (fading)" : "dismiss");
    };
    alert->leftBlock = [&](const std::optional<std::string>& text) {
      order.push_back("left " + text.value_or("(none)"));
    };
    alert->show();
    screen.settle();
    if (withField) {
      EXPECT_TRUE(alert->alertContentLabel()->isHidden());
      EXPECT_EQ(alert->text()->placeholder(), "Enter it");
      screen.tap(alert->text());
      screen.window->sendText("pw");
      screen.render("custom_alert_field.png");
      screen.window->sendKey("Return");  // resigns, as the delegate says
      EXPECT_FALSE(alert->text()->isFirstResponder());
    }
    screen.tap(alert->leftBtn());
    screen.tap(alert->leftBtn());  // fading: no second press
    // Compared without moving the clock, so the blocks have run inside the tap itself and not at
    // the end of the fade.
    EXPECT_EQ(order, (std::vector<std::string>{"dismiss (fading)",
                                               withField ? "left pw" : "left (none)"}));
    EXPECT_FALSE(alert->backImageView()) << "the backdrop goes at once";
    EXPECT_FALSE(WUAlertView::current());
    screen.settle();
    EXPECT_EQ(alert->superview(), nullptr) << "removed once the fade is over";
  }
}

TEST(WUAlertView, ANewAlertClosesTheCurrentOneFirst) {
  Screen screen;
  std::vector<std::string> order;
  auto first = WUAlertView::initWithTitle("first", "", "", "OK");
  first->dismissBlock = [&] { order.push_back("first dismissed"); };
  first->show();
  screen.settle();
  // Making the second alert is enough to close the first; its show has not been called yet.
  auto second = WUAlertView::initWithTitle("second", "", "", "OK");
  order.push_back("second made");
  EXPECT_EQ(order, (std::vector<std::string>{"first dismissed", "second made"}));
  EXPECT_EQ(WUAlertView::current(), second);
  second->show();
  screen.settle();
  EXPECT_EQ(first->superview(), nullptr);
  EXPECT_EQ(second->superview(), screen.root->view().get());
}

// The block makes a new alert while dismiss is still at work on the old one. If dismiss cleared
// the current alert after calling the block, it would wipe out the follow-up instead.
TEST(WUAlertView, ADismissBlockThatShowsANewAlertKeepsItCurrent) {
  Screen screen;
  std::shared_ptr<WUAlertView> followUp;
  std::weak_ptr<WUAlertView> weakFirst;
  {
    auto first = WUAlertView::initWithTitle("first", "", "", "OK");
    weakFirst = first;
    first->dismissBlock = [&] {
      followUp = WUAlertView::initWithTitle("follow-up", "", "", "OK");
      followUp->show();
    };
    first->show();
  }
  screen.settle();
  WUAlertView::dismiss();
  EXPECT_EQ(WUAlertView::current(), followUp) << "the follow-up stays reachable";
  screen.settle();
  EXPECT_TRUE(weakFirst.expired()) << "the closed alert is released after its fade";
  int rights = 0;
  followUp->rightBlock = [&](const std::optional<std::string>& text) {
    // No setTextInput was called, so the block gets no text.
    EXPECT_FALSE(text);
    ++rights;
  };
  screen.tap(followUp->rightBtn());
  EXPECT_EQ(rights, 1);
  EXPECT_FALSE(WUAlertView::current());
}

}  // namespace
