// Modal presentation, the system alert and the text field, headless on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace {

// A key window 375 x 667 with a root screen, as the application has.
struct PresentingWindow {
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  // A controller that is not in a window refuses to present, so the root is attached before
  // anything else happens.
  PresentingWindow() {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
};

// Keeps the appearance callbacks in the order they arrive, so that a missing, repeated or early
// one shows up in a comparison.
class Recording : public UIViewController {
 public:
  std::vector<std::string> calls;
  void viewWillAppear(bool) override { calls.push_back("willAppear"); }
  void viewDidAppear(bool) override { calls.push_back("didAppear"); }
  void viewWillDisappear(bool) override { calls.push_back("willDisappear"); }
  void viewDidDisappear(bool) override { calls.push_back("didDisappear"); }
};

// The window takes taps in its own coordinates, so the view's bounds are converted first; nested
// views work the same way.
void tapCentre(UIWindow& window, const UIView& view) {
  const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  window.tap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
}

// Separates the two clocks of a transition. The links between the controllers change at once,
// while the view's visible position, read through presentation(), follows the virtual time and the
// completion waits for the end.
TEST(ModalPresentation, CoverVerticalSlidesUpAndDismissSlidesDown) {
  TestRunLoop loop;
  PresentingWindow screen;
  auto shown = std::make_shared<Recording>();
  int presented = 0, dismissed = 0;
  ASSERT_TRUE(screen.root->presentViewController(shown, true, [&] { ++presented; }));
  EXPECT_EQ(screen.root->presentedViewController(), shown);
  EXPECT_EQ(shown->presentingViewController(), screen.root);
  EXPECT_EQ(UIViewController::topMostViewController(), shown);
  EXPECT_EQ(shown->view()->superview(), screen.window.get());

  // Partway through the slide, the top edge is strictly between the window's bottom at 667 and its
  // final place at 0. Another 0.2 makes 0.35 in total, which is past the end.
  loop.advance(0.15);
  const double midway = shown->view()->presentation().frame().origin.y;
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 667);
  EXPECT_EQ(presented, 0);
  loop.advance(0.2);
  loop.runUntilIdle();
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(shown->view()->presentation().frame().origin.y, 0);
  EXPECT_EQ(shown->calls, (std::vector<std::string>{"willAppear", "didAppear"}));

  // A presented screen that presents nothing itself closes itself when asked to dismiss.
  shown->dismissViewController(true, [&] { ++dismissed; });  // from the presented screen
  EXPECT_FALSE(screen.root->presentedViewController()) << "the model changes at once";
  EXPECT_EQ(UIViewController::topMostViewController(), screen.root);
  loop.advance(0.15);
  EXPECT_GT(shown->view()->presentation().frame().origin.y, 0);
  // The view has to stay in the window until the slide ends, or there would be nothing to see
  // moving out.
  EXPECT_EQ(shown->view()->superview(), screen.window.get()) << "still sliding out";
  loop.advance(0.2);
  loop.runUntilIdle();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(shown->view()->superview(), nullptr);
  EXPECT_EQ(shown->calls.back(), "didDisappear");
}

// Covers the fade, then the cases where presenting is refused, and finally a stack of two screens
// taken down in one call.
TEST(ModalPresentation, CrossDissolveFadesAndRefusalsLeaveThingsAlone) {
  TestRunLoop loop;
  PresentingWindow screen;
  auto first = std::make_shared<UIViewController>();
  first->setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
  ASSERT_TRUE(screen.root->presentViewController(first, true));
  loop.advance(0.15);
  EXPECT_GT(first->view()->presentation().alpha, 0);
  EXPECT_LT(first->view()->presentation().alpha, 1);
  EXPECT_EQ(first->view()->frame().origin.y, 0) << "a fade does not move";
  // Finishes the fade, so that the following refusals are not caused by a transition still under
  // way.
  loop.advance(0.2);

  int ran = 0;
  auto second = std::make_shared<UIViewController>();
  // A refusal returns false and drops the completion. The same counter is used for the later
  // success, so its value of 1 there proves that this block never ran.
  EXPECT_FALSE(screen.root->presentViewController(second, true, [&] { ++ran; }))
      << "the root already presents";
  // The refused screen keeps no link to a presenter, which is why it can be presented again below.
  EXPECT_FALSE(second->presentingViewController());
  EXPECT_FALSE(screen.root->presentViewController(nullptr, false));
  auto detached = std::make_shared<UIViewController>();
  EXPECT_FALSE(detached->presentViewController(second, false)) << "not in a window";
  // Presenting from the top of the stack works, and dismissing the bottom one takes both.
  ASSERT_TRUE(first->presentViewController(second, false, [&] { ++ran; }));
  loop.runUntilIdle();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(UIViewController::topMostViewController(), second);
  // The second screen was presented by the first, not by the root, yet dismissing at the root
  // removes both views and clears the link between them.
  screen.root->dismissViewController(false);
  loop.runUntilIdle();
  EXPECT_EQ(first->view()->superview(), nullptr);
  EXPECT_EQ(second->view()->superview(), nullptr);
  EXPECT_FALSE(first->presentedViewController());
  EXPECT_EQ(UIViewController::topMostViewController(), screen.root);

  // Callers may put their next step in the completion, so it runs even when there was nothing to
  // close.
  int nothing = 0;
  screen.root->dismissViewController(true, [&] { ++nothing; });
  loop.runUntilIdle();
  EXPECT_EQ(nothing, 1) << "nothing to dismiss still completes";
}

// Builds a two-button alert and leaves it fully shown. The action handlers hold a pointer to the
// fixture, so it must stay where it was constructed. The run loop is the first member, so it
// exists before the window and outlives it.
struct AlertFixture {
  TestRunLoop loop;
  PresentingWindow screen;
  std::vector<std::string> ran;
  std::shared_ptr<UIAlertController> alert;

  explicit AlertFixture(bool withField) {
    alert = UIAlertController::alertControllerWithTitle("Title", "Message",
                                                        UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault,
                                                    [this](UIAlertAction& a) { record(a); }));
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel,
                                                    [this](UIAlertAction& a) { record(a); }));
    if (withField) {
      alert->addTextFieldWithConfigurationHandler([](UITextField& f) { f.setText("ab"); });
    }
    screen.root->presentViewController(alert, true);
    // Long enough for the presentation to end, so tests start from a settled alert.
    loop.advance(0.4);
  }
  // Notes the button's title and, if there is a field, its text at the moment the handler runs, as
  // in "Cancel:abcd". This shows that the text can still be read after the alert has closed.
  void record(UIAlertAction& action) {
    std::string entry = action.title();
    if (!alert->textFields().empty()) entry += ":" + alert->textFields()[0]->text();
    ran.push_back(entry);
  }
};

// A screen inside a navigation stack presents through the stack, as on the platform: what it
// presents is found from the window's root (where alerts and tests look for the top screen),
// it reads back as the screen's and the stack's presented screen, and the screen's own
// dismissal closes it, leaving the stack in place; a second screen of the stack then presents
// again.
TEST(ModalPresentation, AScreenInANavigationStackPresentsThroughTheStack) {
  TestRunLoop loop;
  PresentingWindow screen;
  auto inStack = std::make_shared<UIViewController>();
  auto navigation = std::make_shared<UINavigationController>(inStack);
  ASSERT_TRUE(screen.root->presentViewController(navigation, false));
  loop.advance(0.5);
  // The second round only succeeds if the first dismissal cleared both the screen's and the
  // stack's links.
  for (int round = 0; round < 2; ++round) {
    auto shown = std::make_shared<Recording>();
    ASSERT_TRUE(inStack->presentViewController(shown, true)) << round;
    loop.advance(0.5);
    EXPECT_EQ(UIViewController::topMostViewController(), shown) << round;
    EXPECT_EQ(navigation->presentedViewController(), shown);
    EXPECT_EQ(inStack->presentedViewController(), shown);
    // The presenter is the stack, although the call was made on the screen inside it.
    EXPECT_EQ(shown->presentingViewController(), navigation);
    inStack->dismissViewController(true);
    loop.advance(0.5);
    EXPECT_FALSE(inStack->presentedViewController()) << round;
    EXPECT_EQ(UIViewController::topMostViewController(), navigation) << "the stack stays";
    EXPECT_EQ(shown->view()->superview(), nullptr);
  }
  // With nothing presented, the screen's dismissal closes the stack it sits in.
  inStack->dismissViewController(false);
  loop.advance(0.5);
  EXPECT_EQ(UIViewController::topMostViewController(), screen.root);
}

// A press is remembered first and acted on later: the alert fades out, and only then does the
// chosen handler run, exactly once.
TEST(AlertController, ButtonRunsItsHandlerOnceAfterTheAlertHasGone) {
  AlertFixture f(false);
  // Actions are looked up in the order they were added, OK then Cancel. The layout differs from
  // that order, which the comparison of the x positions checks.
  const auto ok = f.alert->buttonForAction(f.alert->actions()[0].get());
  const auto cancel = f.alert->buttonForAction(f.alert->actions()[1].get());
  ASSERT_TRUE(ok && cancel);
  EXPECT_LT(cancel->frame().origin.x, ok->frame().origin.x) << "cancel sits on the left";
  const CGRect card = f.alert->cardView()->frame();
  EXPECT_EQ(card.size.width, UIAlertController::kCardWidth);
  // The middle of the window is 333.5, and the tolerance of 1 leaves room for rounding to whole
  // points.
  EXPECT_NEAR(CGRectGetMidY(card), 667 / 2.0, 1);

  tapCentre(*f.screen.window, *ok);
  tapCentre(*f.screen.window, *cancel);  // a second press while it fades counts for nothing
  EXPECT_TRUE(f.ran.empty()) << "handlers wait for the alert to go";
  f.loop.advance(0.4);
  f.loop.runUntilIdle();
  EXPECT_EQ(f.ran, std::vector<std::string>{"OK"});
  EXPECT_EQ(f.alert->view()->superview(), nullptr);
  // A system cancel that arrives after the alert has closed must not run the cancel handler as
  // well.
  f.alert->cancelBySystem();
  f.loop.advance(0.4);
  EXPECT_EQ(f.ran.size(), 1u);
}

// The field starts with "ab". Typing makes it "abcé", the backspace leaves "abc", and the last
// letter gives "abcd". Removing a single byte instead would leave half of a UTF-8 character in the
// text.
TEST(AlertController, EscapeCancelsAndTheFieldTakesTyping) {
  AlertFixture f(true);
  const auto field = f.alert->textFields()[0];
  EXPECT_TRUE(field->isFirstResponder()) << "the field is ready for typing";
  f.screen.window->sendText("cé");
  f.screen.window->sendKey("BackSpace");  // removes the two-byte é whole
  f.screen.window->sendText("d");
  EXPECT_EQ(field->text(), "abcd");
  // Escape chooses the action with the cancel style, as if its button had been pressed.
  f.screen.window->sendKey("Escape");  // bubbles from the field to the alert
  f.loop.advance(0.4);
  f.loop.runUntilIdle();
  EXPECT_EQ(f.ran, std::vector<std::string>{"Cancel:abcd"});
}

// Whoever held the first responder before an alert (the result screen, which hears the shakes)
// has it back once the alert closes, however it closes; while it shows, the alert has it.
TEST(AlertController, GivesTheFirstResponderBackWhenItCloses) {
  // Controllers have to agree to become first responder, hence the override; without it the shake
  // could not be directed here.
  struct Shakeable : UIViewController {
    int shakes = 0;
    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(UIEventSubtype motion, UIEvent*) override {
      shakes += motion == UIEventSubtypeMotionShake;
    }
  };
  enum class Close { Button, Escape, ByCode };
  // Each way of closing gets its own window and listener, so no focus is carried over from the
  // round before.
  for (Close close : {Close::Button, Close::Escape, Close::ByCode}) {
    SCOPED_TRACE(static_cast<int>(close));
    TestRunLoop loop;
    PresentingWindow screen;
    auto listener = std::make_shared<Shakeable>();
    // The listener is never placed in the window. Holding the first responder is enough to receive
    // the shake.
    ASSERT_TRUE(listener->becomeFirstResponder());
    auto alert = UIAlertController::alertControllerWithTitle("Title", "Message",
                                                             UIAlertControllerStyleAlert);
    // An action without a handler is allowed; pressing it just closes the alert.
    alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, nullptr));
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, nullptr));
    ASSERT_TRUE(screen.root->presentViewController(alert, true));
    loop.advance(0.4);
    EXPECT_TRUE(alert->isFirstResponder());
    screen.window->sendShake();
    EXPECT_EQ(listener->shakes, 0) << "the alert has the first responder while it shows";

    if (close == Close::Button)
      tapCentre(*screen.window, *alert->buttonForAction(alert->actions()[0].get()));
    if (close == Close::Escape) screen.window->sendKey("Escape");
    // This way out chooses no action at all, so giving the focus back cannot depend on a button or
    // its handler.
    if (close == Close::ByCode) screen.root->dismissViewController(true);
    loop.advance(0.4);
    loop.runUntilIdle();
    EXPECT_EQ(alert->view()->superview(), nullptr);
    EXPECT_TRUE(listener->isFirstResponder());
    screen.window->sendShake();
    // Exactly one: the shake sent during the alert was not kept and delivered later.
    EXPECT_EQ(listener->shakes, 1);
  }
}

// Gives up the focus from inside the callback, so the field has to cope with losing it while
// Return is being handled.
class ReturnCounter : public UITextFieldDelegate {
 public:
  int returns = 0;
  bool textFieldShouldReturn(UITextField& field) override {
    ++returns;
    field.resignFirstResponder();
    return true;
  }
};

// Follows one field through its whole use: no focus, focus by tap, typing, hidden text, clearing,
// and Return.
TEST(TextField, TapFocusesTypingEditsAndReturnAsksTheDelegate) {
  TestRunLoop loop;
  PresentingWindow screen;
  auto field = std::make_shared<UITextField>(CGRectMake(20, 100, 200, 30));
  auto delegate = std::make_shared<ReturnCounter>();
  field->setDelegate(delegate);
  // In this mode the clear button exists only during editing, so its rectangle is asked for after
  // the tap has given the field the focus and text has been typed.
  field->setClearButtonMode(UITextFieldViewModeWhileEditing);
  int changes = 0;
  // Counts one change for each edit, not for each character: the whole of "pass\nword" adds 1,
  // switching to secure entry adds none, and clearing adds 1 more.
  field->addTarget([&](UIControl&) { ++changes; }, UIControlEventEditingChanged);
  screen.root->view()->addSubview(field);

  screen.window->sendText("ignored");  // nobody is first responder yet
  EXPECT_EQ(field->text(), "");
  // The field covers x 20 to 220 and y 100 to 130, so this point is inside it.
  screen.window->tap(CGPointMake(60, 115));
  ASSERT_TRUE(field->isFirstResponder());
  screen.window->sendText("pass\nword");  // one line: the line break is dropped
  EXPECT_EQ(field->text(), "password");
  field->setSecureTextEntry(true);
  // Eight bullets for the eight letters of "password". Only the displayed text is masked.
  EXPECT_EQ(field->displayedText(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  EXPECT_EQ(changes, 1);

  const CGRect clear = field->clearButtonRect();
  ASSERT_FALSE(CGRectIsNull(clear));
  // The rectangle is in the field's own coordinates, so the field's origin (20, 100) is added to
  // get a window position.
  screen.window->tap(CGPointMake(20 + CGRectGetMidX(clear), 100 + CGRectGetMidY(clear)));
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(changes, 2);

  screen.window->sendKey("Return");
  EXPECT_EQ(delegate->returns, 1);
  // The delegate gave the focus up in its callback, and nothing after the callback takes it back.
  EXPECT_FALSE(field->isFirstResponder());
}

}  // namespace
