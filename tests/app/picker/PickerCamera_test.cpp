// The picker's camera item on the test-pattern camera, headless: the "No Camera!" alert
// without one, the camera screen over the picker with one, and the photo it takes saved into
// the photo library's folder (or the "Image Not Saved" alert when it cannot be).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/picker/PQAlbumsViewController.h"
#include "app/picker/PQGridViewController.h"
#include "app/picker/PQImagePickerController.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/media/FakeCameraDevice.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UIWindow.h"
#include "tests/platform/media/MediaFixtures.h"

namespace {

using namespace media_fixtures;
namespace fs = std::filesystem;

// Each test gets its own scratch Pictures folder with one photo, a library over it and a fake
// camera. The environment variable, the shared library and the camera provider are global to the
// process, so TearDown has to put them back for the tests that follow.
class PickerCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous value is kept for TearDown. A variable that was unset or empty leaves
    // oldPictures empty, and is unset afterwards.
    if (const char* old = std::getenv("FACESWAP_PICTURES_DIR")) oldPictures = old;
    setPictures(pictures());
    // One photo is there from the start, so file counts begin at 1, and its 60 by 40 size tells it
    // apart from a camera shot.
    writeJPEG(pictures() + "/old.jpg", 60, 40);
    PHPhotoLibrary::Settings settings;
    settings.root = pictures();
    settings.favouritesFile = folder / "favourites";
    PHPhotoLibrary::setSharedPhotoLibrary(PHPhotoLibrary::make(settings));
    installCamera(true);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    setCameraDeviceProvider(nullptr);
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
    if (oldPictures.empty())
      unsetenv("FACESWAP_PICTURES_DIR");
    else
      setenv("FACESWAP_PICTURES_DIR", oldPictures.c_str(), 1);
  }

  std::string pictures() const { return folder / "Pictures"; }
  static void setPictures(const std::string& path) {
    setenv("FACESWAP_PICTURES_DIR", path.c_str(), 1);
  }
  // A test may call this again to swap the camera before the picker asks for one. The camera
  // member then points to the new provider, so its counts start afresh.
  void installCamera(bool present) {
    FakeCameraOptions options;
    options.present = present;
    camera = std::make_shared<FakeCameraDeviceProvider>(options);
    setCameraDeviceProvider(camera);
  }

  // The picker as the start screen shows it, over the root screen.
  std::shared_ptr<PQImagePickerController> presentPicker(std::int32_t showVideoAlbum = 1) {
    auto picker = std::make_shared<PQImagePickerController>();
    picker->setType(1);
    picker->showVideoAlbum = showVideoAlbum;
    picker->allowsCancel = true;
    // Alerts are recorded as one line of title, message and button instead of being shown. The
    // callback is dropped, so nothing a button would trigger runs. The lambda holds this, so the
    // picker must not show alerts after the fixture is gone.
    picker->setAlertPresenter([this](const std::string& title, const std::string& message,
                                     const std::string& button, std::function<void()>) {
      alerts.push_back(title + " | " + message + " | " + button);
    });
    picker->setModalPresentationStyle(UIModalPresentationOverFullScreen);
    EXPECT_TRUE(root->presentViewController(picker, false));
    settle();
    return picker;
  }
  // Time moves first so that timed work falls due, then the loop runs what that queued, and layout
  // comes last to see the final views.
  void settle() {
    loop.advance(0.4);
    loop.runUntilIdle();
    window->layoutIfNeeded();
  }
  // Null both when nothing is presented and when the screen on top is not the camera, so callers
  // assert on it before using it.
  std::shared_ptr<UIImagePickerController> cameraOver(const PQImagePickerController& picker) {
    return std::dynamic_pointer_cast<UIImagePickerController>(picker.presentedViewController());
  }
  std::vector<std::string> pictureFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pictures()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so the folder and the loop outlive the camera, the
  // window and the root screen declared after them.
  ScratchFolder folder;
  std::string oldPictures;
  TestRunLoop loop;
  std::shared_ptr<FakeCameraDeviceProvider> camera;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  std::vector<std::string> alerts;
};

TEST_F(PickerCamera, WithoutACameraTheAlertSaysSoAndNothingElseChanges) {
  installCamera(false);
  auto picker = presentPicker();
  auto topBefore = picker->navigationController()->topViewController();
  picker->cameraButtonPressed();
  settle();
  EXPECT_EQ(
      alerts,
      (std::vector<std::string>{"No Camera! | Sorry, this device does not have a camera. | OK"}));
  EXPECT_FALSE(picker->presentedViewController());
  EXPECT_EQ(root->presentedViewController(), picker) << "the picker stays";
  EXPECT_EQ(picker->navigationController()->topViewController(), topBefore);
  // The device is not even opened when none is present.
  EXPECT_EQ(camera->openCount(), 0);
}

TEST_F(PickerCamera, TheCameraComesUpOverThePickerForStillPhotos) {
  auto picker = presentPicker();
  picker->cameraButtonPressed();
  settle();
  auto shown = cameraOver(*picker);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->sourceType, UIImagePickerControllerSourceTypeCamera);
  EXPECT_EQ(shown->mediaTypes, std::vector<std::string>{kUTTypeImage});
  EXPECT_FALSE(shown->allowsEditing);
  // The delegate is held weakly, so it is locked first. The cast is needed because the delegate
  // part of the picker may lie at another address than the picker itself.
  EXPECT_EQ(shown->delegate.lock().get(),
            static_cast<UIImagePickerControllerDelegate*>(picker.get()));
  EXPECT_EQ(shown->modalPresentationStyle(), UIModalPresentationFullScreen);
  EXPECT_TRUE(shown->isPreviewing());
  EXPECT_TRUE(alerts.empty());
}

TEST_F(PickerCamera, TheShutterSavesThePhotoIntoTheLibraryAndCancelSavesNothing) {
  auto picker = presentPicker();
  picker->cameraButtonPressed();
  settle();
  auto shown = cameraOver(*picker);
  ASSERT_TRUE(shown);
  // Cancelling first and then shooting from the same picker also shows that a closed camera can be
  // brought up again.
  shown->cancel();
  settle();
  EXPECT_FALSE(picker->presentedViewController());
  EXPECT_EQ(pictureFiles().size(), 1u) << "a cancelled camera saves nothing";
  // No camera device may stay open once its screen is gone.
  EXPECT_EQ(camera->liveCount(), 0);

  picker->cameraButtonPressed();
  settle();
  shown = cameraOver(*picker);
  ASSERT_TRUE(shown);
  shown->takePicture();
  settle();
  EXPECT_FALSE(picker->presentedViewController()) << "the camera goes after the shot";
  EXPECT_EQ(root->presentedViewController(), picker) << "the picker stays for the pick";
  EXPECT_TRUE(alerts.empty());
  const auto files = pictureFiles();
  ASSERT_EQ(files.size(), 2u);
  // Directory order is not defined, so the new photo is found as the name that is not old.jpg.
  std::string saved = files[0] == "old.jpg" ? files[1] : files[0];
  const UIImagePtr photo = UIImage::imageWithContentsOfFile(pictures() + "/" + saved);
  ASSERT_TRUE(photo);
  // The camera's size and not the 60 by 40 of old.jpg, so the file really holds the new shot.
  EXPECT_EQ(photo->size().width, 640);
  EXPECT_EQ(photo->size().height, 480);
  // The library has taken it in: the Camera Roll holds both photos.
  EXPECT_TRUE(loop.runUntilIdle());
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(PHFetchOptions::mediaTypeIn({PHAssetMediaTypeImage}))
                ->count(),
            2u);
}

TEST_F(PickerCamera, APhotoThatCannotBeSavedShowsImageNotSaved) {
  auto picker = presentPicker();
  picker->cameraButtonPressed();
  settle();
  auto shown = cameraOver(*picker);
  ASSERT_TRUE(shown);
  // The Pictures folder cannot be made: a plain file stands where its parent should be.
  std::ofstream(folder / "blocked") << "not a folder";
  // The path changes only after the camera is up, so opening it is not affected and just the save
  // fails. The library itself still stands on the first folder.
  setPictures(folder / "blocked/Pictures");
  shown->takePicture();
  settle();
  // The camera closes after a failed save too, leaving the alert as the only sign of it.
  EXPECT_FALSE(picker->presentedViewController());
  EXPECT_EQ(
      alerts,
      (std::vector<std::string>{"Image Not Saved | Sorry, unable to save the new image! | OK"}));
}

TEST_F(PickerCamera, AutoSelectOpensTheCameraRollFromTheAlbumListFirst) {
  auto picker = presentPicker(/*showVideoAlbum=*/0);
  // The flag is set after the picker is shown, which is early enough because it takes effect when
  // the camera button is pressed.
  picker->autoSelectCameraImages = true;
  ASSERT_TRUE(std::dynamic_pointer_cast<PQAlbumsViewController>(
      picker->navigationController()->topViewController()));
  picker->cameraButtonPressed();
  settle();
  // The press does two things: the grid is put on top of the album list, and the camera is
  // presented over the picker.
  EXPECT_TRUE(std::dynamic_pointer_cast<PQGridViewController>(
      picker->navigationController()->topViewController()));
  EXPECT_TRUE(cameraOver(*picker));
}

}  // namespace
