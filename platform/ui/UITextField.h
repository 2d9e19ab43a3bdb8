#pragma once
// A one-line text field that takes typing from the window: a tap makes it the first
// responder, after which the window host's text and keys reach it (text is appended at the
// end; BackSpace removes the last character, Return asks the delegate). Secure entry draws
// bullets in place of the characters.

#include <memory>
#include <string>

#include "platform/graphics/UIFont.h"
#include "platform/ui/UIControl.h"

class UITextField;

enum UITextBorderStyle : int {
  UITextBorderStyleNone = 0,
  UITextBorderStyleLine = 1,
  UITextBorderStyleBezel = 2,
  UITextBorderStyleRoundedRect = 3,
};

enum UITextFieldViewMode : int {
  UITextFieldViewModeNever = 0,
  UITextFieldViewModeWhileEditing = 1,
  UITextFieldViewModeUnlessEditing = 2,
  UITextFieldViewModeAlways = 3,
};

enum UITextAutocapitalizationType : int {
  UITextAutocapitalizationTypeNone = 0,
  UITextAutocapitalizationTypeWords = 1,
  UITextAutocapitalizationTypeSentences = 2,
  UITextAutocapitalizationTypeAllCharacters = 3,
};

enum UIReturnKeyType : int {
  UIReturnKeyDefault = 0,
  UIReturnKeyGo = 1,
  UIReturnKeyDone = 9,
};

class UITextFieldDelegate {
 public:
  virtual ~UITextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(UITextField& field) { return true; }
  virtual void textFieldDidBeginEditing(UITextField& field) {}
  virtual void textFieldDidEndEditing(UITextField& field) {}
  // Return was pressed; the answer is only advisory, as on the platform.
  virtual bool textFieldShouldReturn(UITextField& field) { return true; }
};

class UITextField : public UIControl {
 public:
  UITextField();
  explicit UITextField(CGRect frame);

  const std::string& text() const { return text_; }
  // Sends no control events: only typing does.
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);
  UIFontPtr font() const { return font_; }
  void setFont(UIFontPtr font);  // null: the system font at 17 points
  UIColorPtr textColor() const { return textColor_; }
  void setTextColor(UIColorPtr color);  // null: black
  NSTextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(NSTextAlignment alignment);
  UITextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(UITextBorderStyle style);
  UITextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
  void setClearButtonMode(UITextFieldViewMode mode);
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool secure);
  UITextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
  void setAutocapitalizationType(UITextAutocapitalizationType type) { autocapitalization_ = type; }
  UIReturnKeyType returnKeyType() const { return returnKeyType_; }
  void setReturnKeyType(UIReturnKeyType type) { returnKeyType_ = type; }
  bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
  void setClearsOnBeginEditing(bool clears) { clearsOnBeginEditing_ = clears; }
  std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UITextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
  bool isEditing() const { return isFirstResponder(); }

  // What is drawn for the text: bullets for secure entry.
  std::string displayedText() const;
  // The clear button's rectangle in the bounds, or null when it is not shown.
  CGRect clearButtonRect() const;

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void insertText(const std::string& text) override;
  void keyPressed(const std::string& keyName) override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void drawContent(ViewPainter& painter) override;

 private:
  TextStyle style() const;

  std::string text_;
  std::string placeholder_;
  UIFontPtr font_;
  UIColorPtr textColor_;
  NSTextAlignment alignment_ = NSTextAlignmentNatural;
  UITextBorderStyle borderStyle_ = UITextBorderStyleNone;
  UITextFieldViewMode clearButtonMode_ = UITextFieldViewModeNever;
  bool secure_ = false;
  UITextAutocapitalizationType autocapitalization_ = UITextAutocapitalizationTypeSentences;
  UIReturnKeyType returnKeyType_ = UIReturnKeyDefault;
  bool clearsOnBeginEditing_ = false;
  std::weak_ptr<UITextFieldDelegate> delegate_;
};
