#pragma once
// Shows and closes the recommended-apps popup. One popup at a time: the presenter and the
// popup are kept here until the popup is closed.

#include <memory>

#include "platform/ui/UIViewController.h"
#include "ui/RecViewController.h"

class RecPopupPresenter {
 public:
  static void showRec(const std::shared_ptr<UIViewController>& presenter);
  static void disRec();
  static std::shared_ptr<UIViewController> recView();
  // The popup shown now, or null (tests).
  static std::shared_ptr<RecViewController> popup();
};
