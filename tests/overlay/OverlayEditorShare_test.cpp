// Share in the overlay editor on real sides and the engine's export: an export that fails (its
// source gone from under it) ends the overlay, gives touches and the paste quality back, says
// why, leaves no movie anywhere, and Share works again once the source is back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "overlay/OverlayEditedVideo.h"
#include "overlay/QelMainController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/gl/GLContext.h"
#include "platform/media/PHPhotoLibrary.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "tests/platform/media/MediaTestSupport.h"
#include "ui/JQAlertView.h"
#include "ui/SharedHUD.h"

namespace {

namespace fs = std::filesystem;

std::string scratch(const std::string& pattern) {
  std::string path = fs::temp_directory_path().string() + "/" + pattern + "-XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

movie_fixtures::MovieSpec shareSpec(int width, int height) {
  movie_fixtures::MovieSpec spec;
  spec.width = width;
  spec.height = height;
  spec.frames = 30;
  spec.audioSeconds = 1;
  return spec;
}

std::vector<std::string> filesIn(const std::string& folder, const std::string& prefix = "") {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// The editor on two movies of its own folder, with a photo library of its own.
struct ShareEditor {
  TestRunLoop loop;
  std::string media = scratch("overlay-share-media");
  std::string library = scratch("overlay-share-library");
  std::string backPath = media + "/back.mp4";
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<QelMainController> editor = std::make_shared<QelMainController>();

  ShareEditor() {
    PHPhotoLibrary::Settings settings;
    settings.root = library;
    PHPhotoLibrary::setSharedPhotoLibrary(PHPhotoLibrary::make(settings));
  }
  ~ShareEditor() {
    JQAlertView::dismiss();
    loop.advance(1);
    PHPhotoLibrary::setSharedPhotoLibrary(nullptr);
    std::error_code ignored;
    fs::remove_all(media, ignored);
    fs::remove_all(library, ignored);
  }
  static OverlayVideoPtr side(const std::string& path, int width, int height) {
    std::string why;
    EXPECT_TRUE(movie_fixtures::writeMovie(path, shareSpec(width, height), &why)) << why;
    auto video = std::make_shared<DVObj>(AVURLAsset::URLAssetWithURL(path));
    video->car = {{0, CGRectMake(0, 0, width, height)}};
    EXPECT_TRUE(video->recreateItem(&why)) << why;
    return std::make_shared<OverlayEditedVideo>(video);
  }
  void show() {
    editor->setType(0);
    editor->setForeItem(side(media + "/fore.mp4", 160, 120));
    editor->setBackItem(side(backPath, 320, 240));
    window->setRootViewController(std::make_shared<UINavigationController>(editor));
    window->makeKeyAndVisible();
    loop.runUntilIdle();
    loop.advance(0.5);
  }
  // The export runs on threads of its own: the clock moves in small steps while it does.
  bool waitForTheSaveToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (editor->vs->saving()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.advance(0.05);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    loop.advance(1);
    return true;
  }
  std::string alertMessage() const {
    auto alert =
        std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
    return alert ? alert->message() : "";
  }
};

}  // namespace

TEST(OverlayEditorShare, AFailedExportEndsTheShareCleanlyAndShareAgainExports) {
  ShareEditor s;
  if (!createGLContexts()) GTEST_SKIP() << "no OpenGL ES here: " << glContextError();
  s.show();
  ASSERT_NE(s.editor->result(), nullptr);
  ASSERT_EQ(getPreviewBlend(), 1);

  // The background's file goes away after the editor opened it: its export cannot read it.
  fs::remove(s.backPath);
  s.editor->share();
  EXPECT_TRUE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_TRUE(sharedHUD()->isShowing());
  EXPECT_EQ(getPreviewBlend(), 0);  // the export pastes at the larger size
  ASSERT_TRUE(s.waitForTheSaveToEnd());

  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_FALSE(sharedHUD()->isShowing());
  EXPECT_EQ(getPreviewBlend(), 1);
  EXPECT_FALSE(s.editor->vsaved());
  const std::string message = s.alertMessage();
  EXPECT_EQ(message.rfind("Cannot save to photo album, error message:", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("Cannot save to photo album, error message:").size());
  EXPECT_TRUE(filesIn(temporaryDirectory(), "out").empty());
  EXPECT_TRUE(filesIn(s.library).empty());
  EXPECT_EQ(std::dynamic_pointer_cast<UIActivityViewController>(
                UIViewController::topMostViewController()),
            nullptr);

  // Dismissed, the editor goes on: a new time shows its still, and Share exports again.
  JQAlertView::dismiss();
  s.loop.advance(1);
  std::string why;
  ASSERT_TRUE(movie_fixtures::writeMovie(s.backPath, shareSpec(320, 240), &why)) << why;
  s.editor->progressSlider->setValue(0.5f);
  s.editor->changeProgress();
  s.editor->updateProgress();
  EXPECT_NEAR(s.editor->curtm(), 0.5f, 0.05f);
  EXPECT_FALSE(s.editor->preview->isHidden());

  s.editor->share();
  EXPECT_EQ(getPreviewBlend(), 0);
  ASSERT_TRUE(s.waitForTheSaveToEnd());
  EXPECT_TRUE(s.editor->vsaved()) << s.alertMessage();
  EXPECT_EQ(getPreviewBlend(), 1);
  EXPECT_EQ(filesIn(s.library).size(), 1u);
  EXPECT_EQ(filesIn(temporaryDirectory(), "out").size(), 1u);  // the file the sheet shares
  EXPECT_NE(std::dynamic_pointer_cast<UIActivityViewController>(
                UIViewController::topMostViewController()),
            nullptr);
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
}
