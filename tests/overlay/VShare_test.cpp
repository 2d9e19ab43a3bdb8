// Saving an edited video: the export, the overlay, touches and the alert on every path, with
// the export and the photo library replaced by stand-ins that answer as told.
#include "overlay/VShare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"
#include "ui/JQAlertView.h"
#include "ui/SharedHUD.h"

namespace {

// The loop is declared first, so it is built before the window and destroyed after it.
struct ShareScreen {
  TestRunLoop loop;
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  ShareScreen() {
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  // The destructor body runs before the members go, so the alert is dismissed and the clock moved
  // on while window and root still exist. The failure test builds one screen per case and relies
  // on this to start each without the previous alert.
  ~ShareScreen() {
    JQAlertView::dismiss();
    loop.advance(1);
  }
  // An empty string stands for no alert on top, which is how the success test checks that nothing
  // was shown.
  std::string alertMessage() const {
    auto alert =
        std::dynamic_pointer_cast<UIAlertController>(UIViewController::topMostViewController());
    return alert ? alert->message() : "";
  }
};

// An export that reports as told: progress, then done or failed with the error.
struct Export {
  int started = 0;
  std::string path;
  std::optional<VideoSaveError> failure;
  VShareExportStart start() {
    return [this](const std::string& out, VShareExportCallback callback) {
      ++started;
      path = out;
      callback(kVideoExportStarted, std::nullopt, 0);
      callback(kVideoExportProgress, std::nullopt, 0.5f);
      if (failure) {
        callback(kVideoExportFailed, failure, 1);
      } else {
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before done is reported.
        std::ofstream(out) << "movie";
        callback(kVideoExportDone, std::nullopt, 1);
      }
    };
  }
};

// Counts calls as well as keeping the last answer, so a completion told twice is noticed. The
// closure points at this object, which must live until the loop has run.
struct Outcome {
  int calls = 0;
  std::string id;
  std::optional<VideoSaveError> error;
  VideoSaveCompletion completion() {
    return [this](const std::string& localId, const VideoSaveResult& err) {
      ++calls;
      id = localId;
      error = err;
    };
  }
};

std::shared_ptr<VShare> saverAnswering(const std::shared_ptr<UIViewController>& screen,
                                       std::optional<VideoSaveError> libraryError,
                                       int* saves = nullptr) {
  auto share = VShare::create(screen);
  share->noshare = 1;
  // Captures the error by value but the counter as a bare pointer, so the caller's counter has to
  // outlive the share. An error comes with an empty id, a success with VID_1.mp4.
  share->albumSaver = [libraryError, saves](const std::string& file, VideoSaveCompletion done) {
    if (saves) ++*saves;
    callCompletionOnMain(libraryError ? "" : "VID_1.mp4", done, libraryError);
  };
  return share;
}

}  // namespace

TEST(VShare, ASaveExportsIntoTheTemporaryFolderAndASecondOneDoesNothing) {
  ShareScreen s;
  Export exporter;
  Outcome outcome;
  int saves = 0;
  auto share = saverAnswering(s.root, std::nullopt, &saves);
  share->doSave(exporter.start(), outcome.completion());
  // The export has already reported done by now, yet touches are still blocked: the save ends only
  // once the loop below runs the completion.
  EXPECT_TRUE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_EQ(sharedHUD()->labelText(), kVShareSavingText);
  s.loop.runUntilIdle();
  s.loop.advance(1);
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  EXPECT_FALSE(sharedHUD()->isShowing());
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.id, "VID_1.mp4");
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(share->vsaved, 1);
  EXPECT_EQ(share->localId, "VID_1.mp4");
  // Searching from position 0 only makes this a test for the prefix. It is the same out_ beginning
  // that removeOutFile clears from this folder.
  EXPECT_EQ(exporter.path.rfind(temporaryDirectory() + "out_", 0), 0u) << exporter.path;
  EXPECT_EQ(exporter.path.substr(exporter.path.size() - 4), ".mp4");
  EXPECT_EQ(s.alertMessage(), "");

  // The same share has vsaved at 1 by now, so neither the export nor the album saver is started
  // again and touches stay enabled.
  share->doSave(exporter.start(), outcome.completion());
  s.loop.runUntilIdle();
  EXPECT_EQ(exporter.started, 1);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(outcome.calls, 1);  // the completion is not told again
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
}

// Each case sets just one of the two errors. Library codes 1, 2 and 3 lead to the settings
// message, while code 9 and a failed export append their own text to the general one. In each case
// the completion is still called once, with an error, and vsaved stays 0.
TEST(VShare, EveryFailureEndsTheOverlayRestoresTouchesAndSaysWhy) {
  struct Case {
    const char* what;
    std::optional<VideoSaveError> exportError, libraryError;
    std::string message;
  } cases[] = {
      {"export failed", VideoSaveError{-11800, "the encoder stopped"}, std::nullopt,
       "Cannot save to photo album, error message:the encoder stopped"},
      {"restricted", std::nullopt, VideoSaveError{1, "restricted"}, kVShareSettingsMessage},
      {"unwritable folder", std::nullopt, VideoSaveError{2, "read-only"}, kVShareSettingsMessage},
      {"denied", std::nullopt, VideoSaveError{3, "denied"}, kVShareSettingsMessage},
      {"other library error", std::nullopt, VideoSaveError{9, "disk full"},
       "Cannot save to photo album, error message:disk full"},
  };
  for (const Case& c : cases) {
    ShareScreen s;
    Export exporter;
    exporter.failure = c.exportError;
    Outcome outcome;
    auto share = saverAnswering(s.root, c.libraryError);
    share->doSave(exporter.start(), outcome.completion());
    s.loop.runUntilIdle();
    s.loop.advance(1);
    EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents()) << c.what;
    EXPECT_FALSE(sharedHUD()->isShowing()) << c.what;
    EXPECT_EQ(outcome.calls, 1) << c.what;
    EXPECT_TRUE(outcome.error) << c.what;
    EXPECT_EQ(share->vsaved, 0) << c.what;
    EXPECT_EQ(s.alertMessage(), c.message) << c.what;
  }
}

TEST(VShare, AnExportThatNeverReportsStillLetsASecondRequestWaitAndAnEmptyOneEndsAtOnce) {
  ShareScreen s;
  Outcome outcome;
  auto share = saverAnswering(s.root, std::nullopt);
  VShareExportCallback pending;
  // Keeps the callback without calling it, which leaves the save running until the test reports
  // through pending.
  share->doSave([&](const std::string&, VShareExportCallback cb) { pending = cb; },
                outcome.completion());
  int second = 0;
  // The second request has its own counter, so 0 proves its export was not started while the first
  // was open.
  share->doSave([&](const std::string&, VShareExportCallback) { ++second; }, nullptr);
  EXPECT_EQ(second, 0);  // a save is running
  ASSERT_TRUE(pending);
  pending(kVideoExportFailed, VideoSaveError{0, "cancelled"}, 1);
  // The failure above has already ended the save; a done after it must not call the completion a
  // second time.
  pending(kVideoExportDone, std::nullopt, 1);  // a late report changes nothing
  s.loop.runUntilIdle();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
  share->doSave(VShareExportStart(), outcome.completion());  // nothing to export: nothing starts
  EXPECT_FALSE(UIApplication::sharedApplication().isIgnoringInteractionEvents());
}

TEST(VShare, OnlyEarlierOutputFilesOfThePrivateFolderAreRemoved) {
  const std::string folder = temporaryDirectory();
  // With an empty folder the names below would be relative paths, and the test would create and
  // delete files in the working directory.
  ASSERT_FALSE(folder.empty());
  std::filesystem::path outside = std::filesystem::temp_directory_path() / "out_keep_target.mp4";
  std::ofstream(outside) << "mine";
  // An underscore is not needed for removal: outx1 goes, while the shorter outs and out stay. A
  // name that merely contains out, such as otherout.mp4, stays too.
  const std::vector<std::string> removed = {"out_2026-01-01-10-00-00.mp4", "outx1"};
  const std::vector<std::string> kept = {"outs", "out", "otherout.mp4"};
  for (const auto& name : removed) std::ofstream(folder + name) << "x";
  for (const auto& name : kept) std::ofstream(folder + name) << "x";
  std::filesystem::create_directory(folder + "out_folder");
  std::ofstream(folder + "out_folder/inner.mp4") << "x";
  // The link has a name that would be removed if it were a regular file. Both the link and the
  // file it points to outside the folder must survive.
  std::filesystem::create_symlink(outside, folder + "out_link.mp4");

  VShare::removeOutFile();
  for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(folder + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
  EXPECT_TRUE(std::filesystem::exists(folder + "out_folder/inner.mp4"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "out_link.mp4"));
  EXPECT_TRUE(std::filesystem::exists(outside));

  // remove_all is needed because the folder still holds inner.mp4. The link has to go as well,
  // since create_symlink throws on the next run if the name is taken.
  std::filesystem::remove_all(folder + "out_folder");
  std::filesystem::remove(folder + "out_link.mp4");
  for (const auto& name : kept) std::filesystem::remove(folder + name);
  std::filesystem::remove(outside);
}
