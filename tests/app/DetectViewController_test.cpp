/*
 * Runs the detection screen against the fake detector and checks what it reports to its delegate.
 * The number of faces found decides the path: none ends without points, one leads to a fit of the
 * whole photo, and several wait for the user to choose a crop, whose fit is then moved to its
 * place in the photo. The detector is programmed before the screen is shown, because the search
 * starts with the screen. Receiver keeps each report, and idle() lets the background work finish
 * before a test reads it.
 */
#include "app/DetectViewController.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Records each report together with whether the scanning timer had already stopped when it came.
// The pointer to the screen is weak, so the recorder does not keep the screen alive.
struct Receiver : DetectDelegate {
  struct Call {
    std::optional<mm> points;
    UIImagePtr image;
    bool closedFirst;
  };
  std::vector<Call> calls;
  std::weak_ptr<DetectViewController> screen;
  void detectDone(const mm* points, const UIImagePtr& image) override {
    auto s = screen.lock();
    bool closed = s && !s->timerRunning();
    // The points are copied so that the record outlasts the call, and a null pointer becomes an
    // empty optional.
    calls.push_back({points ? std::optional<mm>(*points) : std::nullopt, image, closed});
  }
};

// x grows by 1 and y by 2 per point, so a swapped axis or a wrong index changes the value:
// shape(1) has x[2] = 3 but y[2] = 5.
mm shape(float base) {
  mm points{};
  points.np = 68;
  for (int i = 0; i < 68; ++i) {
    points.x[i] = base + i;
    points.y[i] = base + 2 * i;
  }
  return points;
}

SubFaceObjPtr crop(const UIImagePtr& image, int x, int y) {
  auto face = std::make_shared<SubFaceObj>();
  face->faceimg = image;
  face->offx = x;
  face->offy = y;
  return face;
}

}  // namespace

class DetectTest : public AppTest {
 protected:
  // Needs launch() first, since it presents through app_. The image and delegate are set before
  // presenting, because the screen may start its search as soon as it loads.
  std::shared_ptr<DetectViewController> show(UIImagePtr image) {
    auto screen = std::make_shared<DetectViewController>();
    receiver_->screen = screen;
    screen->setImage(std::move(image));
    screen->setDelegate(receiver_);
    app_->delegate()->navigation()->presentViewController(
        std::make_shared<UINavigationController>(screen), false);
    return screen;
  }
  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
};

TEST_F(DetectTest, NoFaceClosesAndReportsNoPoints) {
  AppHarness& app = launch();
  UIImagePtr photo = syntheticCar(10, 20, 30, 200).image();
  show(photo);
  ASSERT_TRUE(app.idle());
  ASSERT_EQ(receiver_->calls.size(), 1u);
  EXPECT_FALSE(receiver_->calls[0].points);
  EXPECT_EQ(receiver_->calls[0].image, photo);
  EXPECT_TRUE(receiver_->calls[0].closedFirst);
  EXPECT_TRUE(detector_->fitted.empty());
}

TEST_F(DetectTest, OneFaceFitsTheWholePhotoWithoutShift) {
  for (bool fits : {true, false}) {
    SCOPED_TRACE(fits);
    AppHarness& app = launch();
    // The receiver and the detector belong to the fixture and outlive each launch, so the records
    // of the first round are cleared here.
    receiver_->calls.clear();
    detector_->fitted.clear();
    UIImagePtr photo = syntheticCar(10, 20, 30, 200).image();
    detector_->faces = {crop(syntheticCar(1, 2, 3, 40).image(), 50, 60)};
    // An empty optional stands for a fit that fails; the screen must still report once, but
    // without points.
    detector_->landmarks = fits ? std::optional<mm>(shape(10)) : std::nullopt;
    show(photo);
    ASSERT_TRUE(app.idle());
    ASSERT_EQ(receiver_->calls.size(), 1u);
    ASSERT_EQ(detector_->fitted.size(), 1u);
    EXPECT_EQ(detector_->fitted[0], photo);
    EXPECT_EQ(receiver_->calls[0].points.has_value(), fits);
    // The crop's offset of 50 must not be added, as the fit ran on the whole photo: x[5] = 10 + 5
    // = 15, not 65.
    if (fits) EXPECT_EQ(receiver_->calls[0].points->x[5], 15.0f);
    EXPECT_TRUE(receiver_->calls[0].closedFirst);
    app_.reset();
  }
}

TEST_F(DetectTest, SeveralFacesOfferCropsAndShiftTheChosenFit) {
  AppHarness& app = launch();
  UIImagePtr photo = syntheticCar(10, 20, 30, 400).image();
  UIImagePtr first = syntheticCar(200, 0, 0, 60).image();
  UIImagePtr second = syntheticCar(0, 200, 0, 60).image();
  detector_->faces = {crop(first, 10, 20), crop(second, 300, 40)};
  detector_->landmarks = shape(1);
  auto screen = show(photo);
  ASSERT_TRUE(app.idle());
  // With several faces nothing is reported, even when idle, until one is chosen.
  ASSERT_TRUE(receiver_->calls.empty());
  auto overlay = screen->view()->viewWithTag(DetectViewController::kChoiceOverlayTag);
  ASSERT_TRUE(overlay);
  ASSERT_TRUE(screen->facett);
  ASSERT_TRUE(
      app.findText("More than one faces are detected.\nPlease select one of them.\n\u2193"));
  if (const char* dir = std::getenv("FACESWAP_RENDER_DIR"); dir && *dir) {
    app.snapshot(std::string(dir) + "/detect_face_choice.png");
  }
  ASSERT_EQ(screen->facett->visibleCells().size(), 2u);
  EXPECT_TRUE(screen->barIcon(1));
  EXPECT_TRUE(app.tap(AppHarness::centreOf(*screen->facett->visibleCell(1))));
  EXPECT_TRUE(overlay->isHidden());
  ASSERT_TRUE(app.idle());
  ASSERT_EQ(receiver_->calls.size(), 1u);
  ASSERT_EQ(detector_->fitted.size(), 1u);
  EXPECT_EQ(detector_->fitted[0], second);
  ASSERT_TRUE(receiver_->calls[0].points);
  // The fit ran on the second crop, so its offset of (300, 40) is added: x[0] = 1 + 300 = 301 and
  // y[2] = 1 + 4 + 40 = 45.
  EXPECT_EQ(receiver_->calls[0].points->x[0], 301.0f);
  EXPECT_EQ(receiver_->calls[0].points->y[2], 45.0f);
  EXPECT_EQ(receiver_->calls[0].image, photo);
}

TEST_F(DetectTest, ScanningLineTurnsAtTheBottomOfTheImageArea) {
  // The size is set before the launch so that the screens are laid out for it; TearDown() resets
  // it.
  ASSERT_TRUE(UIScreen::mainScreen().applySetting("320x568@2"));
  AppHarness& app = launch();
  detector_->hold();  // the search stays open while the line runs
  auto screen = show(syntheticCar(10, 20, 30, 200).image());
  // The line runs from y = 64 to 568, and 504 points in steps of 2 make 252 ticks.
  EXPECT_EQ(screen->maxnum(), 252);
  app.advance(1);
  if (const char* dir = std::getenv("FACESWAP_RENDER_DIR"); dir && *dir) {
    app.snapshot(std::string(dir) + "/detect_scanning.png");
  }
  // One second has already passed, so this brings the total to 252 ticks of 0.02 seconds, or 5.04,
  // plus a millisecond to be past the last tick.
  app.advance(0.02 * 252 + 0.001 - 1);
  EXPECT_EQ(screen->num(), 252);
  EXPECT_TRUE(screen->upOrdown());
  EXPECT_DOUBLE_EQ(screen->line->frame().origin.y, 568);
  app.advance(0.02 * 252);
  EXPECT_EQ(screen->num(), 0);
  EXPECT_FALSE(screen->upOrdown());
  EXPECT_DOUBLE_EQ(screen->line->frame().origin.y, 64);
  // The search must be let go before idle(), or the background work could not end.
  detector_->release();
  ASSERT_TRUE(app.idle());
  EXPECT_FALSE(screen->timerRunning());
  EXPECT_EQ(receiver_->calls.size(), 1u);
}

TEST_F(DetectTest, UndecodablePhotoNeverReachesTheSearch) {
  AppHarness& app = launch();
  std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  UIImagePtr broken = UIImage::imageWithData(junk, sizeof junk);
  ASSERT_FALSE(broken);
  // The image is null here, so the screen has to report without a search ever being counted.
  show(broken);
  ASSERT_TRUE(app.idle());
  EXPECT_EQ(detector_->searches, 0);
  ASSERT_EQ(receiver_->calls.size(), 1u);
  EXPECT_FALSE(receiver_->calls[0].points);
  app.advance(1);
  // The receiver only records calls, so this alert is not the delegate's doing.
  ASSERT_TRUE(shownAlert());
  EXPECT_EQ(shownAlert()->title(), "No face was detected");
}

// The screen lives on through its timer and search after everyone else let go of it.
TEST_F(DetectTest, TimerAndSearchHoldTheScreenUntilFinish) {
  AppHarness& app = launch();
  detector_->hold();
  std::weak_ptr<DetectViewController> weak;
  {
    auto screen = std::make_shared<DetectViewController>();
    weak = screen;
    screen->setImage(syntheticCar(10, 20, 30, 200).image());
    screen->setDelegate(receiver_);
    // Loading the view starts the timer and the search without presenting the screen, so no
    // navigation controller owns it once this scope ends.
    screen->view();
  }
  app.advance(0.1);
  ASSERT_FALSE(weak.expired());
  EXPECT_GT(weak.lock()->num(), 0);
  detector_->release();
  ASSERT_TRUE(app.idle());
  EXPECT_EQ(receiver_->calls.size(), 1u);
  // With the report made, the timer and the search must have dropped their references, which frees
  // the screen.
  EXPECT_TRUE(weak.expired());
}
