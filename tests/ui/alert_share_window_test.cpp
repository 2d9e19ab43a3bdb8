// The alert and the share sheet in the real window: clicks travel through the X server, and
// what it shows is read back. Set FACESWAP_RENDER_DIR to keep the screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/ui/DesktopHandoff.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"
#include "tests/support/PrivateXServer.h"
#include "ui/ColorConfig.h"
#include "ui/CommonActivity.h"
#include "ui/JQAlertView.h"
#include "ui/ShareControl.h"

namespace {

using test_support::ensureDisplay;
using test_support::runUntil;

CGPoint centreInWindow(const UIView& view) {
  const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  return CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame));
}

// Depth-first search for a label with exactly this text. The first hit in subview order wins and
// nullptr means there was none; view itself must not be null.
UIViewPtr labelTitled(const UIViewPtr& view, const std::string& text) {
  if (auto label = std::dynamic_pointer_cast<UILabel>(view); label && label->text() == text) {
    return view;
  }
  for (const auto& sub : view->subviews()) {
    if (auto found = labelTitled(sub, text)) return found;
  }
  return nullptr;
}

// The screenshot's pixel at a point of the simulated screen (RGBA).
const std::uint8_t* pixelAt(const UIImagePtr& shot, CGFloat zoom, CGPoint point) {
  // Scales points to screenshot pixels, dropping the fraction, with four bytes to a pixel. The
  // pointer leads into the shot's own rows, so read it before the shot is replaced.
  return shot->CGImage()->row(static_cast<std::size_t>(point.y * zoom)) +
         static_cast<std::size_t>(point.x * zoom) * 4;
}

void keep(const UIImagePtr& shot, const std::string& name) {
  const char* dir = std::getenv("FACESWAP_RENDER_DIR");
  if (dir && *dir)
    writeFileAtomically(std::string(dir) + "/" + name, UIImagePNGRepresentation(shot));
}

// Ready for a screenshot or a click: the window is up, nothing waits to be redrawn and no
// animation is running.
bool settled(const WindowHost& host, const UIWindow& window) {
  return host.isShown() && !window.hasDirtyRegion() && !UIView::anyAnimationRunning();
}

}  // namespace

// One pass through both dialogs: a click on the alert's second button runs a block that opens the
// share sheet, and a click on a row there runs that activity. The events vector records the order
// across the callbacks.
TEST(AlertAndShareWindow, AnAlertButtonOpensTheSheetAndARowRunsItsAction) {
  if (!ensureDisplay()) GTEST_SKIP() << "no X server could be started";
  if (!WindowHost::initialize()) GTEST_SKIP() << "no display";

  std::vector<DesktopHandoffRequest> handoffs;
  // Notes handoff requests in place of carrying them out; the test ends by expecting none. It
  // refers to a local vector, so it is taken out again before that vector goes away.
  setDesktopHandoffRecorder([&](const DesktopHandoffRequest& request) {
    handoffs.push_back(request);
    return true;
  });
  const std::string shared = temporaryDirectory() + "window-share.png";
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 255);
  ASSERT_TRUE(writeFileAtomically(
      shared, UIImagePNGRepresentation(UIImage::imageWithRGBA(pixels.data(), 4, 4))));

  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  auto root = std::make_shared<UIViewController>();
  root->view()->setBackgroundColor(ColorConfig::mainColor());
  window->setRootViewController(root);
  window->makeKeyAndVisible();

  std::vector<std::string> events;
  auto instagram = CommonActivity::initWithTitle("Instagram", nullptr, "com.faceswap.instagram",
                                                 [&] { events.push_back("instagram callback"); });
  auto alert = JQAlertView::initWithTitle(
      "No face was detected",
      "Try with more light or closer. For better results, take or choose a front side face "
      "picture.",
      "OK", "Try anyway", [&] { events.push_back("ok"); },
      [&] {
        events.push_back("try anyway");
        ShareControl::share(
            fileURLFromPath(shared), root,
            {std::make_shared<OtherActivity>(), std::make_shared<GIFActivity>(), instagram},
            [&](const UIActivityType& type, bool completed) {
              events.push_back(type + (completed ? " finished" : " not finished"));
            });
      });
  // Kept for the card's position, then dropped right after the click so that the test doesn't keep
  // the alert alive.
  auto newAlert = alert->alertView();
  alert->show();
  alert.reset();  // the caller keeps nothing

  WindowHost host(window, "alert and share sheet");
  ASSERT_TRUE(host.show());
  ASSERT_TRUE(runUntil([&] { return settled(host, *window); }, 10));
  // A condition that stays false just runs the loop for 0.2 s, giving the screen time to show the
  // last drawn frame before the capture.
  runUntil([] { return false; }, 0.2);
  UIImagePtr shot = host.captureScreen();
  ASSERT_TRUE(shot);
  keep(shot, "window_alert.png");
  const CGFloat zoom = host.zoom();
  const CGRect card =
      newAlert->cardView()->convertRectToView(newAlert->cardView()->bounds(), nullptr);
  const std::uint8_t* inCard =
      pixelAt(shot, zoom, CGPointMake(CGRectGetMidX(card), card.origin.y + 8));
  EXPECT_GT(inCard[0], 230) << "the card is light";
  // The screen's own colour has a red of 23, so a lower value means the dimming is on.
  const std::uint8_t* dimmed = pixelAt(shot, zoom, CGPointMake(20, 20));
  EXPECT_LT(dimmed[0], 23) << "the screen behind is dimmed";

  auto tryAnyway = labelTitled(window, "Try anyway");
  ASSERT_TRUE(tryAnyway);
  ASSERT_TRUE(host.sendNativeClick(centreInWindow(*tryAnyway)));
  newAlert.reset();
  // The click goes through the X server and its effect comes later, so wait until the share sheet
  // is topmost and has stopped moving.
  ASSERT_TRUE(runUntil(
      [&] {
        return std::dynamic_pointer_cast<UIActivityViewController>(
                   UIViewController::topMostViewController()) &&
               settled(host, *window);
      },
      10));
  runUntil([] { return false; }, 0.2);
  shot = host.captureScreen();
  ASSERT_TRUE(shot);
  keep(shot, "window_share_sheet.png");
  auto row = labelTitled(window, "Instagram");
  ASSERT_TRUE(row);
  // Same height as the row's label but at x 360, away from the label's centre and its text.
  const std::uint8_t* rowPixel = pixelAt(shot, zoom, CGPointMake(360, centreInWindow(*row).y));
  EXPECT_GT(rowPixel[0], 230) << "the sheet's rows are shown";

  ASSERT_TRUE(host.sendNativeClick(centreInWindow(*row)));
  // Waits for three events, then compares the whole list: the completion comes before the
  // activity's own callback, and "ok" must not appear.
  ASSERT_TRUE(runUntil([&] { return events.size() >= 3; }, 10));
  EXPECT_EQ(events, (std::vector<std::string>{"try anyway", "com.faceswap.instagram finished",
                                              "instagram callback"}));
  EXPECT_TRUE(runUntil([&] { return settled(host, *window); }, 10));
  EXPECT_EQ(UIViewController::topMostViewController(), root);
  EXPECT_TRUE(handoffs.empty());
  setDesktopHandoffRecorder(nullptr);
}
