// The window's route for the desktop's stand-ins for a second finger.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIWindow.h"

namespace {

// Sends gestures through a window to two nested views, one that accepts them and one that
// declines. An accepting view records the kind and the location converted to its own coordinates;
// the return value tells the window whether to go on to the parent. A pan is tied to the view that
// took its beginning, so the order began, moved, ended matters.
class GestureView : public UIView {
 public:
  GestureView(CGRect frame, bool takes) : UIView(frame), takes_(takes) {}
  bool desktopGesture(const DesktopGesture& gesture) override {
    if (!takes_) return false;
    kinds.push_back(gesture.kind);
    locations.push_back(convertPointFromView(gesture.location, nullptr));
    return true;
  }
  std::vector<DesktopGesture::Kind> kinds;
  std::vector<CGPoint> locations;

 private:
  bool takes_;
};

DesktopGesture gesture(DesktopGesture::Kind kind, CGPoint at) {
  DesktopGesture g;
  g.kind = kind;
  g.location = at;
  return g;
}

}  // namespace

TEST(DesktopGesture, GoesToTheViewUnderThePointerOrTheNearestAncestorThatTakesIt) {
  TestRunLoop loop;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 200, 200));
  auto taker = std::make_shared<GestureView>(CGRectMake(50, 50, 100, 100), true);
  auto decliner = std::make_shared<GestureView>(CGRectMake(10, 10, 30, 30), false);
  window->addSubview(taker);
  taker->addSubview(decliner);

  // The decliner covers 60 to 90 in window points, so this lands on it and is passed up to the
  // taker.
  EXPECT_TRUE(window->sendDesktopGesture(gesture(DesktopGesture::Zoom, {70, 70})));
  ASSERT_EQ(taker->kinds.size(), 1u);
  EXPECT_EQ(taker->locations[0].x, 20) << "in the taker's own coordinates";
  // Only the window itself lies under this point, so nobody takes the gesture.
  EXPECT_FALSE(window->sendDesktopGesture(gesture(DesktopGesture::Zoom, {5, 5})));

  // A drag stays with the view that took its start, wherever the pointer goes.
  EXPECT_TRUE(window->sendDesktopGesture(gesture(DesktopGesture::PanBegan, {100, 100})));
  EXPECT_TRUE(window->sendDesktopGesture(gesture(DesktopGesture::PanMoved, {5, 5})));
  EXPECT_TRUE(window->sendDesktopGesture(gesture(DesktopGesture::PanEnded, {5, 5})));
  // One zoom and the three pan steps.
  EXPECT_EQ(taker->kinds.size(), 4u);
  EXPECT_FALSE(window->sendDesktopGesture(gesture(DesktopGesture::PanMoved, {100, 100})))
      << "no drag after its end";

  // The switch belongs to the class and not to one window, so it must be turned back off or later
  // tests would lose their input too.
  UIWindow::beginIgnoringInteractionEvents();
  EXPECT_FALSE(window->sendDesktopGesture(gesture(DesktopGesture::Zoom, {100, 100})));
  UIWindow::endIgnoringInteractionEvents();
}
