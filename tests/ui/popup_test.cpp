/*
 * Runs popups and the shared progress HUD through their whole life in a window: present, animate,
 * dismiss, and hand touches back to the screen underneath. Time moves when a test advances its run
 * loop, so a test can look at the start, the middle and the end of an animation. Popup options and
 * the shown flag are global state, which the stage resets on both sides of a test. An option has
 * to be set before presenting, because it decides the dimming, the shadow and the resting place.
 * The flag and the cancel report change at the moment of dismissal, while the overlay leaves only
 * when the animation ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/ViewRenderer.h"
#include "ui/ColorConfig.h"
#include "ui/PopupPresentation.h"
#include "ui/SharedHUD.h"

namespace {

struct Presenter : UIViewController, PopupCancelHandler {
  int cancels = 0;
  // Only compared, never dereferenced, so it needs no ownership.
  UIViewController* lastSender = nullptr;
  void onCancel(UIViewController* sender) override {
    ++cancels;
    lastSender = sender;
  }
};

struct PopupContent : UIViewController {
  void loadView() override {
    // In the 375 x 667 window this size rests at x = (375 - 300) / 2 = 37.5 and y = (667 - 400) /
    // 2 = 133.5 when centred, or at y = 667 - 400 = 267 on the bottom edge. The expected points in
    // the tables come from these sums.
    auto v = std::make_shared<UIView>(CGRectMake(0, 0, 300, 400));
    v->setBackgroundColor(UIColor::whiteColor());
    v->layer().setCornerRadius(8);
    setView(v);
  }
};

// A screen inside a navigation stack at the root of a 375 x 667 window.
struct PopupStage {
  // Members are built in this order and destroyed in reverse, so the loop exists before the views
  // and outlives them. The presenter likewise has to come before the navigation controller that
  // receives it.
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
  std::shared_ptr<UINavigationController> nav = std::make_shared<UINavigationController>(presenter);
  std::shared_ptr<PopupContent> content = std::make_shared<PopupContent>();
  PopupStage() {
    // Options left by an earlier test would otherwise change the dimming and alignment here.
    resetPopupState();
    nav->setNavigationBarHidden(true, false);  // the presenter fills the window
    window->makeKeyAndVisible();
    window->setRootViewController(nav);
    presenter->view()->setBackgroundColor(ColorConfig::mainColor());
  }
  ~PopupStage() { resetPopupState(); }
  UIViewPtr source() { return nav->view(); }
  int overlays() {
    int n = 0;
    // Looks only at direct subviews; each comparison adds 1 or 0.
    for (auto& v : source()->subviews()) n += v->tag() == kPopupOverlayViewTag;
    return n;
  }
  // Reads the frame as currently shown in the animation; the view's own frame may already hold the
  // final position.
  CGRect shownFrame() { return content->view()->presentation().frame(); }
};

bool sameRect(CGRect a, CGRect b) {
  return std::fabs(a.origin.x - b.origin.x) < 1e-6 && std::fabs(a.origin.y - b.origin.y) < 1e-6 &&
         std::fabs(a.size.width - b.size.width) < 1e-6 &&
         std::fabs(a.size.height - b.size.height) < 1e-6;
}

}  // namespace

TEST(Popup, FramesFollowTheOptionAndTheAnimationType) {
  struct Case {
    const char* name;
    std::vector<int> options;  // set in this order before presenting
    int type;
    CGPoint start;
    CGPoint end;
    float dim;
    bool shadow;
  };
  // Starts lie just outside the window: y 667 is below it, y -400 is one popup height above it,
  // and x 375 is past the right edge. Option 0 gives half dimming with a shadow, option 1 no
  // dimming and slides that rest on the bottom edge, option 2 strong dimming in the centre. Option
  // 3 is unknown and changes nothing, so the values of option 2 remain.
  const Case cases[] = {
      {"option 2, slide bottom-top", {2}, 1, {37.5, 667}, {37.5, 133.5}, 0.9f, false},
      {"option 1, slide bottom-top", {1}, 1, {37.5, 667}, {37.5, 267}, 0, false},
      {"option 0, fade", {0}, 4, {37.5, 133.5}, {37.5, 133.5}, 0.5f, true},
      {"slide right-left", {0}, 2, {375, 133.5}, {37.5, 133.5}, 0.5f, true},
      {"slide bottom-bottom", {0}, 3, {37.5, 667}, {37.5, 133.5}, 0.5f, true},
      {"slide top-top", {0}, 5, {37.5, -400}, {37.5, 133.5}, 0.5f, true},
      {"slide top-bottom", {0}, 6, {37.5, -400}, {37.5, 133.5}, 0.5f, true},
      {"unknown type fades", {0}, 7, {37.5, 133.5}, {37.5, 133.5}, 0.5f, true},
      // A fade is centred even when the option puts slides on the bottom edge.
      {"option 1, fade", {1}, 4, {37.5, 133.5}, {37.5, 133.5}, 0, false},
      {"option 3 keeps option 2", {2, 3}, 1, {37.5, 667}, {37.5, 133.5}, 0.9f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, which also resets the global options before they are set.
    PopupStage s;
    for (int option : c.options) setPopupOption(option);
    presentPopupViewController(*s.presenter, s.content, c.type);
    EXPECT_TRUE(popupState().showing);
    // The type is stored as given, even an unknown 7 that is animated as a fade.
    EXPECT_EQ(popupState().presentationType, c.type);
    // Checked before the loop advances, so this is the starting position.
    EXPECT_TRUE(sameRect(s.shownFrame(), CGRectMake(c.start.x, c.start.y, 300, 400)));
    s.loop.advance(kPopupAnimationDuration + 0.01);
    EXPECT_TRUE(sameRect(s.shownFrame(), CGRectMake(c.end.x, c.end.y, 300, 400)));
    EXPECT_EQ(s.content->view()->alpha(), 1);
    auto overlay = s.source()->viewWithTag(kPopupOverlayViewTag);
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(sameRect(overlay->frame(), CGRectMake(0, 0, 375, 667)));
    auto background = overlay->viewWithTag(kPopupBackgroundViewTag);
    ASSERT_TRUE(background);
    EXPECT_FLOAT_EQ(background->alpha(), c.dim);
    EXPECT_EQ(s.content->view()->layer().shadowOpacity() > 0, c.shadow);
    if (c.shadow) {
      EXPECT_EQ(s.content->view()->layer().shadowOffset().width, 5);
      EXPECT_EQ(s.content->view()->layer().shadowRadius(), 5);
    }
    // Overlay order: background, then the dismiss button, then the popup on top.
    ASSERT_EQ(overlay->subviews().size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<UIButton>(overlay->subviews()[1]));
    EXPECT_EQ(overlay->subviews()[2], s.content->view());
    EXPECT_EQ(s.source()->tag(), kPopupSourceViewTag);
  }
}

TEST(Popup, DismissalAnimatesOutRemovesTheOverlayAndCancelsOnce) {
  struct Case {
    const char* name;
    int shownWith;
    int dismissWith;  // 0: dismissPopupViewController
    CGPoint end;      // where the popup leaves to
    bool fades;
  };
  // The dismissal type alone decides the way out, whatever the popup was shown with. Type 6 leaves
  // downwards to y 667, type 1 upwards to -400, one popup height above the window, and type 2 to x
  // = -300, one popup width to the left. With 0 the stored presentation type is used.
  const Case cases[] = {
      {"shown 1, dismissed 6: out through the bottom", 1, 6, {37.5, 667}, false},
      {"shown 1, dismissed 1: out through the top", 1, 1, {37.5, -400}, false},
      {"slide right-left leaves to the left at its y", 2, 2, {-300, 133.5}, false},
      {"by the presentation type, 3", 3, 0, {37.5, 667}, false},
      {"by the presentation type, 7 fades", 7, 0, {37.5, 133.5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupStage s;
    presentPopupViewController(*s.presenter, s.content, c.shownWith);
    s.loop.advance(1);
    if (c.dismissWith == 0) {
      dismissPopupViewController(*s.presenter);
    } else {
      dismissPopupViewControllerWithanimationType(*s.presenter, c.dismissWith);
    }
    // Flag and report are checked before time advances: both belong to the start of the dismissal,
    // not to its end.
    EXPECT_FALSE(popupState().showing);
    EXPECT_EQ(s.presenter->cancels, 1);
    EXPECT_EQ(s.presenter->lastSender, s.presenter.get());
    // A second dismissal (or a tap outside during the way out) does nothing.
    dismissPopupViewControllerWithanimationType(*s.presenter, c.dismissWith);
    s.window->tap(CGPointMake(5, 5));
    EXPECT_EQ(s.presenter->cancels, 1);
    // Stops 0.01 short of the end; the next step of 0.02 crosses it. The two checks together pin
    // the removal to the end of the animation.
    s.loop.advance(kPopupAnimationDuration - 0.01);
    EXPECT_EQ(s.overlays(), 1);  // still on its way out
    if (c.fades) EXPECT_LT(s.content->view()->presentation().alpha, 0.05);
    s.loop.advance(0.02);
    EXPECT_EQ(s.overlays(), 0);
    EXPECT_EQ(s.content->view()->superview(), nullptr);
    EXPECT_TRUE(sameRect(s.content->view()->frame(), CGRectMake(c.end.x, c.end.y, 300, 400)));
    // Off the screen a faded popup has its alpha back, ready to be shown again.
    EXPECT_EQ(s.content->view()->alpha(), 1);
  }
}

TEST(Popup, TapOutsideFadesOutAndReportsButTapsOnThePopupDoNot) {
  PopupStage s;
  setPopupOption(0);
  // The faded popup covers x 37.5 to 337.5 and y 133.5 to 533.5, so the first tap falls inside it
  // and the second outside.
  presentPopupViewController(*s.presenter, s.content, PopupAnimationTypeFade);
  s.loop.advance(1);
  s.window->tap(CGPointMake(187, 300));  // on the popup itself
  // Gives a wrongly started dismissal time to finish, so that it would show in the overlay count.
  s.loop.advance(1);
  EXPECT_EQ(s.presenter->cancels, 0);
  EXPECT_EQ(s.overlays(), 1);
  s.window->tap(CGPointMake(10, 10));  // outside it
  EXPECT_EQ(s.presenter->cancels, 1);
  s.loop.advance(1);
  EXPECT_EQ(s.overlays(), 0);
}

TEST(Popup, SecondPresentationReplacesTheFirstOverlay) {
  PopupStage s;
  auto second = std::make_shared<PopupContent>();
  int screenTaps = 0;
  // Sits under the later tap at (50, 50), which is outside the popup. While the popup is up, its
  // overlay must take that tap; the final count of exactly 1 proves that the first tap did not
  // come through.
  auto screenButton = std::make_shared<UIButton>(CGRectMake(0, 0, 100, 100));
  screenButton->addTarget([&](UIControl&) { ++screenTaps; }, UIControlEventTouchUpInside);
  s.presenter->view()->addSubview(screenButton);

  presentPopupViewController(*s.presenter, s.content, PopupAnimationTypeSlideBottomTop);
  s.loop.advance(1);
  presentPopupViewController(*s.presenter, second, PopupAnimationTypeFade);
  // No time has passed since the second call, so the first overlay must be removed at once and not
  // after an animation.
  EXPECT_EQ(s.overlays(), 1);
  EXPECT_EQ(s.content->view()->superview(), nullptr);
  s.loop.advance(1);
  EXPECT_EQ(popupState().presentationType, PopupAnimationTypeFade);

  // One tap outside closes the popup, and then the screen takes touches again.
  s.window->tap(CGPointMake(50, 50));
  EXPECT_EQ(s.presenter->cancels, 1);
  s.loop.advance(1);
  EXPECT_EQ(s.overlays(), 0);
  s.window->tap(CGPointMake(50, 50));
  EXPECT_EQ(screenTaps, 1);

  // Presenting again while the last one slides out takes its overlay away at once, and its
  // late completion leaves the new presentation alone.
  presentPopupViewController(*s.presenter, s.content, PopupAnimationTypeSlideBottomTop);
  s.loop.advance(1);
  dismissPopupViewControllerWithanimationTypeFade(*s.presenter);
  // A short step, meant to leave the fade unfinished when the popup is presented again.
  s.loop.advance(0.1);
  presentPopupViewController(*s.presenter, s.content, PopupAnimationTypeSlideBottomTop);
  // Runs past the moment when the old fade would have ended. If its completion still acted on the
  // content view, the new popup would be gone or left with the wrong alpha.
  s.loop.advance(1);
  EXPECT_EQ(s.overlays(), 1);
  ASSERT_TRUE(s.content->view()->superview());
  EXPECT_EQ(s.content->view()->superview()->tag(), kPopupOverlayViewTag);
  EXPECT_EQ(s.content->view()->alpha(), 1);
}

TEST(Popup, StateResetsAndPresentViewAloneLeavesTheFlag) {
  PopupStage s;
  // Sets the bottom alignment and switches off dimming and shadow, so the reset below has
  // something to undo.
  setPopupOption(1);
  // Shows a bare view and does not raise the shown flag. The dismissal that follows checks that
  // flag first, so it reports nothing and the overlay stays.
  presentPopupView(*s.presenter, s.content->view(), PopupAnimationTypeSlideTopTop);
  EXPECT_FALSE(popupState().showing);
  dismissPopupViewController(*s.presenter);  // ignored: nothing "shown"
  EXPECT_EQ(s.presenter->cancels, 0);
  EXPECT_EQ(s.overlays(), 1);
  resetPopupState();
  EXPECT_EQ(popupState().dimAlpha, 0.5f);
  EXPECT_FALSE(popupState().noShadow);
  EXPECT_FALSE(popupState().bottomAligned);
  EXPECT_EQ(popupState().presentationType, 0);
  // The top view of a screen in a navigation stack is the stack's view.
  EXPECT_EQ(topView(*s.presenter), s.nav->view());
  auto loose = std::make_shared<PopupContent>();
  // With no parent controller the search ends at the controller's own view.
  EXPECT_EQ(topView(*loose), loose->view());
}

TEST(Popup, BackgroundIsClearInTheMiddleAndDarkFarOut) {
  TestRunLoop loop;
  auto background = std::make_shared<PopupBackgroundView>(CGRectMake(0, 0, 375, 667));
  background->setBackgroundColor(UIColor::clearColor());
  ViewRenderer renderer(1);
  renderer.renderFull(*background);
  if (const char* out = std::getenv("FACESWAP_RENDER_DIR")) {
    EXPECT_TRUE(renderer.writePNG(std::string(out) + "/popup_background.png"));
  }
  // Alpha grows with the distance from the centre at about (187.5, 333.5), up to 0.75 at the end
  // circle. The corner is about 383 points away, just past the radius of 375, and so has the full
  // 0.75 * 255, about 191. At 330 points the share is 330 / 375 = 0.88. The tolerances absorb
  // rounding and the half-point offset of the centre.
  EXPECT_LT(renderer.pixelAt(187, 333).a, 3);
  // Half way to the end circle (radius 375): about half of 0.75.
  EXPECT_NEAR(renderer.pixelAt(187, 333 - 187).a, 0.375 * 255, 6);
  // Beyond the end circle the end colour continues.
  EXPECT_NEAR(renderer.pixelAt(0, 0).a, 0.75 * 255, 2);
  EXPECT_NEAR(renderer.pixelAt(187, 333 + 330).a, 0.88 * 0.75 * 255, 6);
  // The view's alpha scales the whole gradient.
  background->setAlpha(0.5);
  auto parent = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
  parent->addSubview(background);
  renderer.renderFull(*parent);
  EXPECT_NEAR(renderer.pixelAt(0, 0).a, 0.5 * 0.75 * 255, 2);
}

TEST(Popup, RendersOverAScreen) {
  PopupStage s;
  auto label = std::make_shared<UILabel>(CGRectMake(0, 40, 375, 40));
  label->setText("Settings");
  label->setTextColor(UIColor::whiteColor());
  label->setTextAlignment(NSTextAlignmentCenter);
  s.presenter->view()->addSubview(label);
  setPopupOption(2);
  presentPopupViewController(*s.presenter, s.content, PopupAnimationTypeSlideBottomTop);
  s.loop.advance(1);
  ViewRenderer renderer(2);
  renderer.renderFull(*s.window);
  if (const char* out = std::getenv("FACESWAP_RENDER_DIR")) {
    EXPECT_TRUE(renderer.writePNG(std::string(out) + "/popup_over_screen.png"));
  }
  // The renderer works at scale 2, so pixel (375, 667) is the middle of the window, on the white
  // popup.
  RGBAPixel popup = renderer.pixelAt(375, 667);
  EXPECT_EQ(popup.r, 255);
  RGBAPixel corner = renderer.pixelAt(2, 2);  // main colour under 0.9 x 0.75 black
  // The dimming multiplies two alphas, 0.9 * 0.75 = 0.675, which leaves 48 * 0.325, about 16, of
  // the blue.
  EXPECT_NEAR(corner.b, 48 * (1 - 0.9 * 0.75), 3);
}

TEST(SharedHUD, OneInstanceReHostedAndBlockingWhileShown) {
  TestRunLoop loop;
  // Sized in advance so that each thread writes only its own slot and no lock is needed. The slots
  // are read after all threads have been joined.
  std::vector<std::shared_ptr<ProgressHUD>> seen(4);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = sharedHUD(); });
  for (auto& t : threads) t.join();
  for (auto& hud : seen) EXPECT_EQ(hud, sharedHUD());

  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  window->makeKeyAndVisible();
  auto first = std::make_shared<UIView>(CGRectMake(0, 0, 375, 300));
  auto second = std::make_shared<UIView>(CGRectMake(0, 300, 375, 367));
  window->addSubview(first);
  window->addSubview(second);
  auto hud = sharedHUD();
  ssView(*hud, first);
  EXPECT_EQ(hud->superview(), first.get());
  ssView(*hud, second);
  EXPECT_EQ(hud->superview(), second.get());
  EXPECT_TRUE(first->subviews().empty());
  // The frame is in the new host's coordinates: it starts at 0 although the host itself lies at y
  // 300, and it takes the host's size.
  EXPECT_TRUE(sameRect(hud->frame(), CGRectMake(0, 0, 375, 367)));
  EXPECT_TRUE(hud->removeFromSuperViewOnHide());

  // Shown with a message over the top screen it takes every touch until hidden.
  int taps = 0;
  auto button = std::make_shared<UIButton>(CGRectMake(100, 100, 100, 100));
  button->addTarget([&](UIControl&) { ++taps; }, UIControlEventTouchUpInside);
  // Added before the HUD is shown, so the HUD lies above it and can keep the first tap away from
  // it.
  window->addSubview(button);
  auto shown = showSharedHUD("Saving");
  ASSERT_EQ(shown, hud);
  EXPECT_EQ(hud->superview(), window.get());
  EXPECT_EQ(hud->labelText(), "Saving");
  loop.advance(1);
  ViewRenderer renderer(2);
  renderer.renderFull(*window);
  if (const char* out = std::getenv("FACESWAP_RENDER_DIR")) {
    EXPECT_TRUE(renderer.writePNG(std::string(out) + "/shared_hud.png"));
  }
  EXPECT_GT(renderer.pixelAt(375, 667).a, 150);  // the dark box in the middle
  window->tap(CGPointMake(150, 150));
  EXPECT_EQ(taps, 0);
  hud->hide(true);
  // Hiding is animated, so the HUD leaves its host only after time has passed. The same tap then
  // reaches the button.
  loop.advance(1);
  EXPECT_EQ(hud->superview(), nullptr);
  window->tap(CGPointMake(150, 150));
  EXPECT_EQ(taps, 1);
}
