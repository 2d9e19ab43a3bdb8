#pragma once
// A share action made of a title, an icon, a type name and a callback run when the user
// chooses it (the result screen's Instagram action, the overlay editor's share).

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UIActivity.h"

class CommonActivity : public UIActivity {
 public:
  using Func = std::function<void()>;

  // A null func is allowed: choosing the action then only closes the sheet.
  static std::shared_ptr<CommonActivity> initWithTitle(std::string title, UIImagePtr icon,
                                                       std::string name, Func func);

  const std::string& title() const { return title_; }
  const UIImagePtr& icon() const { return icon_; }
  const Func& func() const { return func_; }
  const std::string& name() const { return name_; }

  UIActivityType activityType() const override { return name_; }
  std::string activityTitle() const override { return title_; }
  UIImagePtr activityImage() const override { return icon_; }
  bool canPerformWithActivityItems(const std::vector<UIActivityItem>&) const override {
    return true;
  }
  // Reports itself finished first, so a callback that presents a screen does so with the
  // share sheet already gone.
  void performActivity() override;

 private:
  std::string title_;
  UIImagePtr icon_;
  Func func_;
  std::string name_;
};
