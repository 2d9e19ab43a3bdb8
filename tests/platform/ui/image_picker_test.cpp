// The camera screen on the test-pattern camera, headless on the virtual clock: availability,
// live preview, shutter, Cancel, and a camera that will not start.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/media/FakeCameraDevice.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIWindow.h"

namespace {

// Drives the camera screen from presentation to dismissal with a pattern camera in place of a real
// one. The fixture installs the camera, presents the picker from a root screen and taps its
// buttons by tag through the window. The delegate records what it is told and dismisses the picker
// itself. Frames carry a number in their pattern, so a test can measure how far the preview has
// moved on. A test that needs a different camera has to install it before presenting.
class RecordingDelegate : public UIImagePickerControllerDelegate {
 public:
  std::vector<UIImagePickerInfo> picked;
  int cancelled = 0;
  bool dismissOnPick = true;
  void imagePickerController(UIImagePickerController& picker,
                             const UIImagePickerInfo& info) override {
    picked.push_back(info);
    if (dismissOnPick) picker.dismissViewController(true);
  }
  void imagePickerControllerDidCancel(UIImagePickerController& picker) override {
    ++cancelled;
    picker.dismissViewController(true);
  }
};

// A key window with a root screen, a camera installed for the test and removed after it.
class CameraScreen : public ::testing::Test {
 protected:
  // Replaces the camera installed before it, and the counters start afresh with the new provider.
  // The fixture's pointer is kept so that tests can ask how many devices are open.
  void install(FakeCameraOptions options = {}) {
    camera = std::make_shared<FakeCameraDeviceProvider>(options);
    setCameraDeviceProvider(camera);
  }
  void SetUp() override {
    install();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  // The provider is shared by the whole process, so it is cleared here to keep this camera out of
  // later tests.
  void TearDown() override { setCameraDeviceProvider(nullptr); }

  // Source and delegate are set before presenting. The clock then runs 0.35 seconds and the loop
  // is drained, so the screen is up when the picker is returned.
  std::shared_ptr<UIImagePickerController> present() {
    auto picker = std::make_shared<UIImagePickerController>();
    picker->sourceType = UIImagePickerControllerSourceTypeCamera;
    picker->delegate = delegate;
    EXPECT_TRUE(root->presentViewController(picker, true));
    loop.advance(0.35);
    loop.runUntilIdle();
    return picker;
  }

  // Finds a view by its tag and taps its centre in window points. The touch takes the normal route
  // through the window, so a disabled button gets the chance to ignore it.
  void tapTag(UIImagePickerController& picker, std::int64_t tag) {
    UIViewPtr view = picker.view()->viewWithTag(tag);
    ASSERT_TRUE(view);
    const CGRect frame = view->convertRectToView(view->bounds(), nullptr);
    window->tap(CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
    loop.runUntilIdle();
  }

  // Members are built in this order and destroyed in reverse, so the loop exists before the window
  // and the screens and outlives them.
  TestRunLoop loop;
  std::shared_ptr<FakeCameraDeviceProvider> camera;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// Whether the image holds exactly the pattern's frame `index`.
bool showsPatternFrame(const UIImagePtr& image, int index) {
  if (!image) return false;
  // The expected picture is drawn at 640 x 480, so a camera set to another size would never match.
  const auto expected = imageFromCameraFrame(fakeCameraPattern(640, 480, index));
  const auto& a = image->CGImage();
  const auto& b = expected->CGImage();
  if (a->width() != b->width() || a->height() != b->height()) return false;
  for (std::size_t y = 0; y < a->height(); ++y)
    if (std::memcmp(a->row(y), b->row(y), a->width() * 4) != 0) return false;
  return true;
}

// Which of the pattern's first frames the image holds; -1 when none.
int patternIndexShown(const UIImagePtr& image) {
  // The search stops after frame 63. At about fifteen frames a second that covers some four
  // seconds of preview, so a longer test would need a higher limit.
  for (int index = 0; index < 64; ++index)
    if (showsPatternFrame(image, index)) return index;
  return -1;
}

TEST_F(CameraScreen, OnlyTheCameraSourceIsAvailableAndOnlyWithADevice) {
  struct Case {
    bool present;
    UIImagePickerControllerSourceType source;
    bool available;
  };
  for (const Case& c : std::vector<Case>{
           {true, UIImagePickerControllerSourceTypeCamera, true},
           {false, UIImagePickerControllerSourceTypeCamera, false},
           {true, UIImagePickerControllerSourceTypePhotoLibrary, false},
           {true, UIImagePickerControllerSourceTypeSavedPhotosAlbum, false},
       }) {
    FakeCameraOptions options;
    options.present = c.present;
    install(options);
    EXPECT_EQ(UIImagePickerController::isSourceTypeAvailable(c.source), c.available)
        << "camera present " << c.present << ", source " << c.source;
    // The provider is new in each case, so zero here speaks for this one question alone.
    EXPECT_EQ(camera->openCount(), 0) << "asking opens no device";
  }
}

TEST_F(CameraScreen, PreviewFollowsTheCameraWhileShownAndReleasesItAfter) {
  auto picker = present();
  ASSERT_TRUE(picker->isPreviewing());
  EXPECT_EQ(camera->liveCount(), 1);
  auto preview = std::dynamic_pointer_cast<UIImageView>(
      picker->view()->viewWithTag(UIImagePickerController::kPreviewTag));
  ASSERT_TRUE(preview);
  ASSERT_TRUE(preview->image());
  // Both are the same image object, so what the user sees is what a picture would be taken from.
  EXPECT_EQ(preview->image(), picker->currentFrame());
  const UIImagePtr first = preview->image();

  // A modest rate: a second of preview shows about fifteen new frames, each one the camera's.
  const int before = patternIndexShown(first);
  ASSERT_GE(before, 0);
  loop.advance(1.0);
  const int after = patternIndexShown(preview->image());
  ASSERT_GE(after, 0);
  // One frame either side of fifteen is allowed, because the second may begin and end at different
  // points between two frames.
  EXPECT_GE(after - before, 14);
  EXPECT_LE(after - before, 16);

  tapTag(*picker, UIImagePickerController::kCancelTag);
  EXPECT_EQ(delegate->cancelled, 1);
  EXPECT_TRUE(delegate->picked.empty());
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_EQ(camera->liveCount(), 0) << "the camera is closed once the screen goes";
  const UIImagePtr last = preview->image();
  // The clock runs on for a second after closing. A preview timer left behind would put a newer
  // image in the view.
  loop.advance(1.0);
  EXPECT_EQ(preview->image(), last) << "no frames are pulled off screen";
}

TEST_F(CameraScreen, ShutterHandsTheNewestFrameToTheDelegate) {
  auto picker = present();
  loop.advance(0.2);
  tapTag(*picker, UIImagePickerController::kShutterTag);
  // The first press has already delivered its picture, so this one must add nothing and the count
  // below stays at one.
  picker->takePicture();  // a second press while the screen leaves
  ASSERT_EQ(delegate->picked.size(), 1u);
  const UIImagePickerInfo& info = delegate->picked.front();
  const UIImagePtr photo = UIImagePickerOriginalImage(info);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->size().width, 640);
  EXPECT_EQ(photo->size().height, 480);
  EXPECT_EQ(photo->imageOrientation(), UIImageOrientationUp);
  // The same object again, so the frame must not have moved on after the picture was taken.
  EXPECT_EQ(photo, picker->currentFrame());
  // The pointer form of the cast gives null on a wrong type, which the next check reports, while a
  // missing key makes the lookup throw.
  const auto* mediaType = std::any_cast<std::string>(&info.at(UIImagePickerControllerMediaType));
  ASSERT_TRUE(mediaType);
  EXPECT_EQ(*mediaType, kUTTypeImage);
  EXPECT_EQ(delegate->cancelled, 0);
  loop.advance(0.35);
  loop.runUntilIdle();
  EXPECT_FALSE(root->presentedViewController()) << "the delegate took the camera away";
  EXPECT_EQ(camera->liveCount(), 0);
}

TEST_F(CameraScreen, ACameraThatWillNotStartShowsWhyAndCancelStillCloses) {
  FakeCameraOptions busy;
  busy.startError = "device busy";
  // Takes the place of the working camera from the set-up, and has to come before the picker is
  // presented.
  install(busy);
  auto picker = present();
  EXPECT_FALSE(picker->isPreviewing());
  EXPECT_EQ(picker->cameraError(), "device busy");
  EXPECT_EQ(camera->liveCount(), 0);
  auto message = std::dynamic_pointer_cast<UILabel>(
      picker->view()->viewWithTag(UIImagePickerController::kMessageTag));
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->isHidden());
  EXPECT_EQ(message->text(), "Camera unavailable");
  auto shutter = std::dynamic_pointer_cast<UIButton>(
      picker->view()->viewWithTag(UIImagePickerController::kShutterTag));
  ASSERT_TRUE(shutter);
  EXPECT_FALSE(shutter->isEnabled());
  // The button is disabled, so the tap must reach nobody and the list of pictures stays empty.
  tapTag(*picker, UIImagePickerController::kShutterTag);
  EXPECT_TRUE(delegate->picked.empty());
  tapTag(*picker, UIImagePickerController::kCancelTag);
  EXPECT_EQ(delegate->cancelled, 1);
  loop.advance(0.35);
  loop.runUntilIdle();
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(CameraScreen, NothingToTakeUntilTheFirstFrameArrives) {
  FakeCameraOptions stalled;
  // The camera starts without an error but never hands over a frame, which is a different state
  // from failing to start.
  stalled.delivers = false;
  install(stalled);
  auto picker = present();
  loop.advance(1.0);
  // Previewing means the camera runs, not that there is an image, so code must check the current
  // frame separately.
  EXPECT_TRUE(picker->isPreviewing());
  EXPECT_FALSE(picker->currentFrame());
  auto shutter = std::dynamic_pointer_cast<UIButton>(
      picker->view()->viewWithTag(UIImagePickerController::kShutterTag));
  ASSERT_TRUE(shutter);
  EXPECT_FALSE(shutter->isEnabled());
  // Called directly, past the disabled button, to show that the method itself refuses when there
  // is no frame.
  picker->takePicture();
  EXPECT_TRUE(delegate->picked.empty());
  tapTag(*picker, UIImagePickerController::kCancelTag);
  loop.advance(0.35);
  loop.runUntilIdle();
  EXPECT_EQ(camera->liveCount(), 0);
}

TEST_F(CameraScreen, CancelWithoutADelegateStillClosesTheScreen) {
  // Built by hand because the fixture's helper would set a delegate.
  auto picker = std::make_shared<UIImagePickerController>();
  picker->sourceType = UIImagePickerControllerSourceTypeCamera;
  ASSERT_TRUE(root->presentViewController(picker, false));
  loop.runUntilIdle();
  // The test delegate normally does the dismissing. With none set, the picker has to close itself
  // and release the camera.
  picker->cancel();
  picker->takePicture();  // nobody to tell: nothing happens
  loop.advance(0.35);
  loop.runUntilIdle();
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_EQ(camera->liveCount(), 0);
}

}  // namespace
