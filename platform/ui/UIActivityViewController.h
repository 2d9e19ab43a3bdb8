#pragma once
// The share sheet, drawn by us: a list of share actions sliding up from the bottom over a
// dimmed window, with a Cancel button. It offers the system's actions that have a desktop
// counterpart and can act on the items (Mail: the default mail application with the texts and
// links in the body and the files and images attached; Save Image: a new JPEG in the user's
// Pictures folder, returning its file URL or the reason it could not be written; Copy: the
// texts and links, else the image, on the desktop clipboard), then the application's own actions
// that accept the items; types in the excluded list are never offered. Choosing an action closes
// the sheet and then performs it; the completion handler hears which action ran and whether it
// finished its work (a dimmed tap or Cancel reports no action, false).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIActivity.h"
#include "platform/ui/UIViewController.h"

class UIActivityViewController : public UIViewController {
 public:
  using CompletionWithItemsHandler =
      std::function<void(const UIActivityType& activityType, bool completed)>;
  // Also hears what the action returned and, when it failed, the reason in the user's words.
  using CompletionWithReturnedItemsHandler = std::function<void(
      const UIActivityType& activityType, bool completed,
      const std::vector<UIActivityItem>& returnedItems, const std::string& activityError)>;

  UIActivityViewController(std::vector<UIActivityItem> activityItems,
                           std::vector<UIActivityPtr> applicationActivities);

  const std::vector<UIActivityType>& excludedActivityTypes() const { return excluded_; }
  void setExcludedActivityTypes(std::vector<UIActivityType> types) { excluded_ = std::move(types); }
  void setCompletionWithItemsHandler(CompletionWithItemsHandler handler);
  void setCompletionWithItemsHandler(CompletionWithReturnedItemsHandler handler) {
    completion_ = std::move(handler);
  }
  // What the sheet lists, in order (computed when the view loads, and on each call).
  std::vector<UIActivityPtr> offeredActivities() const;

  // The user chose an action (its row), or dismissed the sheet (dimmed area, Cancel). Only the
  // first choice counts.
  void chooseActivity(const UIActivityPtr& activity);
  void cancel();

  void loadView() override;
  void viewWillAppear(bool animated) override;

  static constexpr CGFloat kRowHeight = 57;
  static constexpr CGFloat kMargin = 8;

 private:
  std::vector<UIActivityItem> items_;
  std::vector<UIActivityPtr> applicationActivities_;
  std::vector<UIActivityType> excluded_;
  CompletionWithReturnedItemsHandler completion_;
  UIViewPtr sheet_;
  bool resolved_ = false;
};
