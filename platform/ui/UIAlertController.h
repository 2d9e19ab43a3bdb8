#pragma once
// The system alert: a card with a title, a message, optional text fields and buttons, shown
// over a dimmed window by presenting the controller modally (it fades in and out). A button
// closes the alert and its action's handler runs once the alert has gone; Escape is the
// system's own cancel.
//
// The action-sheet style is the bottom sheet with per-button callbacks: the title and message
// (when there are any) and the buttons in a rounded group along the bottom of the screen, in
// the order added, the cancel button in a block of its own below them; a tap on the dimmed
// screen outside it is a system cancel. Its look follows actionSheetStyle: light by default,
// dark (white titles, red destructive ones) for the black styles.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"

enum UIAlertActionStyle : int {
  UIAlertActionStyleDefault = 0,
  UIAlertActionStyleCancel = 1,
  UIAlertActionStyleDestructive = 2,
};

enum UIAlertControllerStyle : int {
  UIAlertControllerStyleActionSheet = 0,
  UIAlertControllerStyleAlert = 1,
};

enum UIActionSheetStyle : int {
  UIActionSheetStyleDefault = 0,
  UIActionSheetStyleBlackOpaque = 1,
  UIActionSheetStyleBlackTranslucent = 2,
};

class UIAlertAction {
 public:
  using Handler = std::function<void(UIAlertAction& action)>;
  UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  static std::shared_ptr<UIAlertAction> actionWithTitle(std::string title, UIAlertActionStyle style,
                                                        Handler handler) {
    return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
  }

  const std::string& title() const { return title_; }
  UIAlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  const Handler& handler() const { return handler_; }

 private:
  std::string title_;
  UIAlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
};

using UIAlertActionPtr = std::shared_ptr<UIAlertAction>;

class UIAlertController : public UIViewController {
 public:
  UIAlertController(std::string title, std::string message, UIAlertControllerStyle style);
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title,
                                                                     std::string message,
                                                                     UIAlertControllerStyle style);

  const std::string& message() const { return message_; }
  UIAlertControllerStyle preferredStyle() const { return style_; }
  // The action sheet's look; set before it is shown (the alert style ignores it).
  UIActionSheetStyle actionSheetStyle() const { return sheetStyle_; }
  void setActionSheetStyle(UIActionSheetStyle style) { sheetStyle_ = style; }

  // Actions and fields are added before the alert is shown; buttons keep the order added,
  // except that two buttons sit side by side with the cancel one on the left.
  void addAction(UIAlertActionPtr action);
  const std::vector<UIAlertActionPtr>& actions() const { return actions_; }
  void addTextFieldWithConfigurationHandler(
      const std::function<void(UITextField& field)>& configure = nullptr);
  const std::vector<std::shared_ptr<UITextField>>& textFields() const { return textFields_; }

  // The button shown for an action, once the view is loaded (tests tap it), or null.
  std::shared_ptr<UIButton> buttonForAction(const UIAlertAction* action);
  // The card (its frame is the alert's size and place in the window; for a sheet, the group of
  // buttons and the cancel block together).
  UIViewPtr cardView();

  // A button was chosen: the alert closes and, once it has gone, the action's handler runs.
  // Only the first choice (or system cancel) of an alert counts.
  void chooseAction(const UIAlertActionPtr& action);
  // The system takes the alert away (Escape): it closes and the cancel-style action's handler
  // runs, when there is one. Subclasses that report a system cancel their own way override it.
  virtual void cancelBySystem();
  // Whether a button or a system cancel has already closed the alert.
  bool isResolved() const { return resolved_; }

  void loadView() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool canBecomeFirstResponder() const override { return true; }
  void keyPressed(const std::string& keyName) override;

  static constexpr CGFloat kCardWidth = 270;
  static constexpr CGFloat kButtonHeight = 44;
  static constexpr CGFloat kSheetButtonHeight = 57;
  static constexpr CGFloat kSheetMargin = 8;

 protected:
  // Marks the alert resolved; false when it already was.
  bool resolve();

 private:
  void layoutCard();
  void layoutSheet();
  // Leaves the first responder, handing it back to the one the alert took it from.
  void giveBackFirstResponder();

  std::string message_;
  UIAlertControllerStyle style_;
  UIActionSheetStyle sheetStyle_ = UIActionSheetStyleDefault;
  std::vector<UIAlertActionPtr> actions_;
  std::vector<std::shared_ptr<UITextField>> textFields_;
  std::vector<std::shared_ptr<UIButton>> buttons_;  // parallel to actions_
  UIViewPtr card_;
  bool resolved_ = false;
  std::weak_ptr<UIResponder> previousResponder_;  // first responder when the alert appeared
};
