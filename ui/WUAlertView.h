#pragma once
// A self-drawn alert: a white rounded card with a title, a message, one or two coloured
// buttons and an optional secure text field, centred over a dimmed backdrop on the top-most
// screen, fading in and out. At most one is current: making a new one closes the current one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"

class WUAlertView : public UIView, public UITextFieldDelegate {
 public:
  // Gets the field's text, or nothing when the alert has no field.
  using ButtonBlock = std::function<void(const std::optional<std::string>& text)>;

  // An empty title counts as none; an empty left title means a single (right) button.
  static std::shared_ptr<WUAlertView> initWithTitle(const std::string& title,
                                                    const std::string& contentText,
                                                    const std::string& leftButtonTitle,
                                                    const std::string& rightButtonTitle);

  ButtonBlock leftBlock;
  ButtonBlock rightBlock;
  std::function<void()> dismissBlock;  // runs whenever the alert is closed

  std::shared_ptr<UITextField> text() const { return text_; }
  std::shared_ptr<UILabel> alertTitleLabel() const { return alertTitleLabel_; }
  std::shared_ptr<UILabel> alertContentLabel() const { return alertContentLabel_; }
  std::shared_ptr<UIButton> leftBtn() const { return leftBtn_; }
  std::shared_ptr<UIButton> rightBtn() const { return rightBtn_; }
  UIViewPtr backImageView() const { return backImageView_; }

  // Adds the secure text field (in place of the message).
  void setTextInput();
  // Shows the card on the top-most screen.
  void show();
  // Closes it: fades out, runs dismissBlock, and stops being current. Once per alert.
  void dismissAlert();
  // Closes the current alert, if any.
  static void dismiss();
  // The current alert, if any.
  static std::shared_ptr<WUAlertView> current();
  // The size of the newest card (every creation overwrites it).
  static double alertWidth();
  static double alertHeight();
  // The key window's root screen followed through the presented screens.
  std::shared_ptr<UIViewController> appRootViewController() const;

  void leftBtnClicked();
  void rightBtnClicked();

  void removeFromSuperview() override;
  void willMoveToSuperview(UIView* newSuperview) override;
  bool textFieldShouldReturn(UITextField& field) override;

  static constexpr double kFadeDuration = 0.35;

  WUAlertView() = default;  // use initWithTitle

 private:
  void build(const std::string& title, const std::string& contentText,
             const std::string& leftButtonTitle, const std::string& rightButtonTitle);
  std::optional<std::string> fieldText() const;

  std::shared_ptr<UITextField> text_;
  std::shared_ptr<UILabel> alertTitleLabel_;
  std::shared_ptr<UILabel> alertContentLabel_;
  std::shared_ptr<UIButton> leftBtn_;
  std::shared_ptr<UIButton> rightBtn_;
  UIViewPtr backImageView_;
  bool closed_ = false;
};
