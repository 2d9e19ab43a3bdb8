/*
 * Turns the result of a share action into something the user sees. showShareOutcome branches on
 * the activity type: saving and copying have their own success and failure messages, while other
 * actions speak only when they failed with a reason. Successes go through the shared overlay's
 * brief notice and failures through an alert that waits for OK.
 */
#include "ui/ShareOutcome.h"

#include <filesystem>

#include "platform/ui/DesktopHandoff.h"
#include "ui/JQAlertView.h"
#include "ui/SharedHUD.h"

const char* const kPictureNotSavedTitle = "The picture could not be saved";

void confirmPictureSaved(const std::string& path) {
  // An empty result means the argument was not a usable file URL, so it is taken as a plain path.
  // Only the last component is shown: "/tmp/cat.png" gives "cat.png".
  std::string file = pathFromFileURL(path);
  if (file.empty()) file = path;
  showSharedHUDNotice("Saved to Pictures", std::filesystem::path(file).filename().string());
}

void alertPictureNotSaved(const std::string& why) {
  JQAlertView::initWithTitle(kPictureNotSavedTitle, why, "OK", "", nullptr, nullptr)->show();
}

void showShareOutcome(const UIActivityType& activityType, bool completed,
                      const std::vector<UIActivityItem>& returnedItems,
                      const std::string& activityError) {
  if (activityType == UIActivityTypeSaveToCameraRoll) {
    // A completed save without a returned item shows nothing, as there is no name to report.
    if (completed && !returnedItems.empty()) {
      confirmPictureSaved(returnedItems.front().urlString);
    } else if (!completed) {
      alertPictureNotSaved(activityError.empty() ? "The picture could not be written."
                                                 : activityError);
    }
    return;
  }
  if (activityType == UIActivityTypeCopyToPasteboard) {
    if (completed) {
      const bool picture = !returnedItems.empty() && returnedItems.front().imageValue;
      showSharedHUDNotice(picture ? "Picture copied" : "Copied");
    } else {
      JQAlertView::initWithTitle("Nothing was copied", activityError, "OK", "", nullptr, nullptr)
          ->show();
    }
    return;
  }
  // Other actions that failed say why when they can; a dismissed sheet (no type) says nothing.
  if (!completed && !activityType.empty() && !activityError.empty())
    JQAlertView::initWithTitle("", activityError, "OK", "", nullptr, nullptr)->show();
}
