#pragma once
// An alert whose buttons run callbacks given at creation. The caller creates it, calls show
// and may forget it: the wrapper and its alert keep each other alive until the alert has been
// answered, then let go. Each alert runs at most one of its callbacks, once.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/UIAlertController.h"

class JQAlertView;

// The system alert with its back reference to the wrapper that made it. Its tag tells the
// plain alert (0) from the text-entry alert (1).
class NewALert : public UIAlertController {
 public:
  NewALert(std::string title, std::string message)
      : UIAlertController(std::move(title), std::move(message), UIAlertControllerStyleAlert) {}

  std::shared_ptr<JQAlertView> st() const { return st_; }
  void setSt(std::shared_ptr<JQAlertView> wrapper) { st_ = std::move(wrapper); }
  std::shared_ptr<JQAlertView> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<JQAlertView> delegate) { delegate_ = std::move(delegate); }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  // Buttons are numbered as the alert was built: the cancel button (when it has a title) is
  // 0, the other button follows it.
  void addButton(const std::string& title, bool isCancel);
  // Escape: tells the delegate (alertViewCancel), runs no button.
  void cancelBySystem() override;

 private:
  std::shared_ptr<JQAlertView> st_;
  std::weak_ptr<JQAlertView> delegate_;
  int tag_ = 0;
  int buttonCount_ = 0;
};

class JQAlertView : public std::enable_shared_from_this<JQAlertView> {
 public:
  using Block = std::function<void()>;
  using TextBlock = std::function<void(const std::string& text)>;

  // The plain alert. Empty titles mean no such button; empty blocks mean the button only
  // closes the alert.
  static std::shared_ptr<JQAlertView> initWithTitle(
      const std::string& title, const std::string& message, const std::string& cancelButtonTitle,
      const std::string& otherButtonTitles, Block cancelButtonBlock, Block otherButtonBlock);
  // The text-entry alert: the other button hands the field's text at that moment to the block.
  static std::shared_ptr<JQAlertView> initWithTitle(
      const std::string& title, const std::string& message, const std::string& textFieldHint,
      const std::string& textFieldValue, const std::string& cancelButtonTitle,
      const std::string& otherButtonTitles, Block cancelButtonBlock, TextBlock otherButtonBlock);

  // Shows the alert over the top-most screen.
  void show();
  // Makes the text field secure (bullets); call before show.
  void setSec();
  // Closes the newest alert, if it is still around, without running any block.
  static void dismiss();

  std::shared_ptr<NewALert> alertView() const { return alertView_; }

  // The alert's reports: a button by its number, and a system cancel.
  void alertView(NewALert& alert, int clickedButtonAtIndex);
  void alertViewCancel(NewALert& alert);

  JQAlertView() = default;  // use initWithTitle

 private:
  static std::shared_ptr<JQAlertView> make(const std::string& title, const std::string& message,
                                           const std::string& cancelButtonTitle,
                                           const std::string& otherButtonTitles, int tag);
  // Breaks the pair of references once the alert has been answered.
  void letGo();

  Block cancelButtonBlock_;
  Block otherButtonBlock_;
  TextBlock textFieldBlock_;
  std::shared_ptr<NewALert> alertView_;
  bool answered_ = false;
};
