// The application in the real window: Next clicked through the X server pushes the result
// screen, and the screenshot shows the swapped photo. Set FACESWAP_RENDER_DIR to keep it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/AppDelegate.h"
#include "app/QelFaceController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/WindowHost.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/PrivateXServer.h"

namespace {

CGPoint centreInWindow(const UIView& view) {
  const CGRect frame = view.convertRectToView(view.bounds(), nullptr);
  return CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame));
}

// All three must hold before a click or a screenshot: the window is up, nothing waits to be
// painted and no animation still moves a view.
bool settled(const WindowHost& host, const UIWindow& window) {
  return host.isShown() && !window.hasDirtyRegion() && !UIView::anyAnimationRunning();
}

}  // namespace

TEST_F(AppTest, NextInTheRealWindowShowsTheSwappedPhoto) {
  if (!test_support::ensureDisplay()) GTEST_SKIP() << "no X server could be started";
  if (!WindowHost::initialize()) GTEST_SKIP() << "no display";

  // The delegate is set up by hand instead of through launch(), so app_ stays null and the test
  // has to undo the registration itself at the end.
  auto delegate = std::make_shared<AppDelegate>();
  UIApplication::sharedApplication().setDelegate(delegate);
  ASSERT_TRUE(delegate->didFinishLaunching());
  {
    // The inner scope destroys the host before the root controller is taken off the window.
    WindowHost host(delegate->window, "face swap");
    ASSERT_TRUE(host.show());
    ASSERT_TRUE(test_support::runUntil([&] { return settled(host, *delegate->window); }, 20));
    auto start = delegate->navigation()->topViewController();
    UIViewPtr next;
    for (auto& view : start->view()->subviews()) {
      if (auto button = std::dynamic_pointer_cast<UIButton>(view);
          button && button->titleForState(UIControlStateNormal) == "Next") {
        next = button;
      }
    }
    ASSERT_TRUE(next);
    ASSERT_TRUE(host.sendNativeClick(centreInWindow(*next)));
    // Two controllers on the stack only show that the push has begun; settled() also waits until
    // its animation and painting are over.
    ASSERT_TRUE(test_support::runUntil(
        [&] {
          return delegate->navigation()->viewControllers().size() == 2 &&
                 settled(host, *delegate->window);
        },
        120));
    // The condition is never true, so this simply keeps the loop running for 0.3 seconds, and the
    // result is ignored.
    test_support::runUntil([] { return false; }, 0.3);
    UIImagePtr shot = host.captureScreen();
    ASSERT_TRUE(shot);
    if (const char* dir = std::getenv("FACESWAP_RENDER_DIR"); dir && *dir) {
      writeFileAtomically(std::string(dir) + "/window_after_next.png",
                          UIImagePNGRepresentation(shot));
    }
    auto result =
        std::dynamic_pointer_cast<QelFaceController>(delegate->navigation()->topViewController());
    ASSERT_TRUE(result);
    // The middle of the photo is the photo, not the screen's dark background.
    const CGFloat zoom = host.zoom();
    // The centre is in points and the screenshot in pixels of four bytes. With a zoom of 2, x =
    // 187.5 becomes column 375, which starts 1500 bytes into the row.
    CGPoint middle = centreInWindow(*result->vv);
    const std::uint8_t* pixel = shot->CGImage()->row(static_cast<std::size_t>(middle.y * zoom)) +
                                static_cast<std::size_t>(middle.x * zoom) * 4;
    // The sum must exceed 180, an average of 60 per channel, so a strongly coloured pixel passes
    // even if one channel is dark.
    EXPECT_GT(pixel[0] + pixel[1] + pixel[2], 3 * 60);
  }
  delegate->window->setRootViewController(nullptr);
  UIApplication::sharedApplication().setDelegate(nullptr);
}
