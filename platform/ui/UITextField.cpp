/*
 * Holds a string that typing, key names and taps edit at its end, and paints it with a caret and a
 * clear button. State changes call contentChanged() so that drawContent runs again with the new
 * values. Drawing and touch handling both ask clearButtonRect(), which keeps the painted button
 * and the tapped area the same. Gaining or losing first responder status switches editing on and
 * off, and the delegate is told after the field's own state has settled.
 */
#include "platform/ui/UITextField.h"

#include <algorithm>

namespace {

constexpr CGFloat kTextInset = 7;
constexpr CGFloat kClearButtonSide = 19;

// Removes the last UTF-8 character (continuation bytes are 10xxxxxx).
void dropLastCharacter(std::string& text) {
  // Bytes are popped until one that starts a character has gone. For "é" (C3 A9), A9 is a
  // continuation byte so the loop goes on, and C3 ends it.
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((byte & 0xC0) != 0x80) break;
  }
}

std::size_t characterCount(const std::string& text) {
  // Counting the bytes that are not continuation bytes gives one per code point, so "né" is three
  // bytes but counts as 2.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

UITextField::UITextField() : UITextField(CGRectZero) {}

UITextField::UITextField(CGRect frame) : UIControl(frame) { setOpaque(false); }

void UITextField::setText(std::string text) {
  text_ = std::move(text);
  contentChanged();
}

void UITextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  contentChanged();
}

void UITextField::setFont(UIFontPtr font) {
  font_ = std::move(font);
  contentChanged();
}

void UITextField::setTextColor(UIColorPtr color) {
  textColor_ = std::move(color);
  contentChanged();
}

void UITextField::setTextAlignment(NSTextAlignment alignment) {
  alignment_ = alignment;
  contentChanged();
}

void UITextField::setBorderStyle(UITextBorderStyle style) {
  borderStyle_ = style;
  // The rounded style alone sets a background; the other styles leave the current one in place.
  switch (style) {
    case UITextBorderStyleRoundedRect:
      layer().setCornerRadius(5);
      layer().setBorderWidth(0.5);
      layer().setBorderColor(UIColor::colorWithWhite(0.8, 1));
      setBackgroundColor(UIColor::whiteColor());
      break;
    case UITextBorderStyleLine:
    case UITextBorderStyleBezel:
      layer().setCornerRadius(0);
      layer().setBorderWidth(1);
      layer().setBorderColor(UIColor::colorWithWhite(style == UITextBorderStyleLine ? 0 : 0.5, 1));
      break;
    case UITextBorderStyleNone:
      layer().setCornerRadius(0);
      layer().setBorderWidth(0);
      break;
  }
  contentChanged();
}

void UITextField::setClearButtonMode(UITextFieldViewMode mode) {
  clearButtonMode_ = mode;
  contentChanged();
}

void UITextField::setSecureTextEntry(bool secure) {
  secure_ = secure;
  contentChanged();
}

std::string UITextField::displayedText() const {
  if (!secure_) return text_;
  std::string bullets;
  // One bullet per character, not per byte, so an accented letter does not show as two.
  for (std::size_t i = characterCount(text_); i > 0; --i) bullets += "\u2022";
  return bullets;
}

CGRect UITextField::clearButtonRect() const {
  const bool editing = isEditing();
  // An empty field has nothing to clear, so no mode shows the button then.
  const bool shown =
      !text_.empty() && (clearButtonMode_ == UITextFieldViewModeAlways ||
                         (clearButtonMode_ == UITextFieldViewModeWhileEditing && editing) ||
                         (clearButtonMode_ == UITextFieldViewModeUnlessEditing && !editing));
  if (!shown) return CGRectNull;
  const CGRect b = bounds();
  // Five points from the right edge and centred vertically: bounds of 200 by 31 at the origin give
  // x = 200 - 19 - 5 = 176 and y = (31 - 19) / 2 = 6.
  return CGRectMake(b.origin.x + b.size.width - kClearButtonSide - 5,
                    b.origin.y + (b.size.height - kClearButtonSide) / 2, kClearButtonSide,
                    kClearButtonSide);
}

bool UITextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  auto delegate = delegate_.lock();
  // The delegate can refuse before anything has changed. Once the base class accepts, the text is
  // cleared first, so textFieldDidBeginEditing already sees the empty text.
  if (delegate && !delegate->textFieldShouldBeginEditing(*this)) return false;
  if (!UIControl::becomeFirstResponder()) return false;
  if (clearsOnBeginEditing_) text_.clear();
  contentChanged();
  if (delegate) delegate->textFieldDidBeginEditing(*this);
  return true;
}

bool UITextField::resignFirstResponder() {
  // Read before the base call changes it, so that a field that was not editing sends no end
  // notice.
  const bool was = isFirstResponder();
  UIControl::resignFirstResponder();
  if (was) {
    contentChanged();
    if (auto delegate = delegate_.lock()) delegate->textFieldDidEndEditing(*this);
  }
  return true;
}

void UITextField::insertText(const std::string& text) {
  std::string line;
  for (char c : text) {
    // Dropping line breaks keeps the text on one line: "a\nb" adds "ab", and input made of breaks
    // alone changes nothing and sends no event.
    if (c != '\n' && c != '\r') line += c;
  }
  if (line.empty()) return;
  text_ += line;
  contentChanged();
  sendActionsForControlEvents(UIControlEventEditingChanged);
}

void UITextField::keyPressed(const std::string& keyName) {
  if (keyName == "BackSpace") {
    if (text_.empty()) return;
    dropLastCharacter(text_);
    contentChanged();
    sendActionsForControlEvents(UIControlEventEditingChanged);
  } else if (keyName == "Return" || keyName == "KP_Enter") {
    auto self = sharedView();  // the delegate may take the field off screen
    if (auto delegate = delegate_.lock()) delegate->textFieldShouldReturn(*this);
  } else {
    UIControl::keyPressed(keyName);
  }
}

void UITextField::endTrackingWithTouch(UITouch* touch, UIEvent* event) {
  if (!touch || !isTouchInside()) return;
  const CGRect clear = clearButtonRect();
  // A tap on the clear button returns before becomeFirstResponder(), so it empties an idle field
  // without starting to edit it.
  if (!CGRectIsNull(clear) && CGRectContainsPoint(clear, touch->locationInView(this))) {
    text_.clear();
    contentChanged();
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return;
  }
  becomeFirstResponder();
}

TextStyle UITextField::style() const {
  TextStyle style;
  // The style borrows the font, so it must not be kept beyond the life of font_.
  style.font = font_.get();
  style.color = textColor_;
  style.alignment = alignment_;
  style.lineBreakMode = NSLineBreakByClipping;
  style.numberOfLines = 1;
  return style;
}

void UITextField::drawContent(ViewPainter& painter) {
  const CGRect b = bounds();
  CGRect textRect = CGRectInset(b, kTextInset, 0);
  // The text stops 4 points short of the button. In a field 200 wide, the button starts at 176 and
  // the text at 7, leaving a width of 165.
  const CGRect clear = clearButtonRect();
  if (!CGRectIsNull(clear))
    textRect.size.width = std::max<CGFloat>(0, clear.origin.x - textRect.origin.x - 4);

  TextStyle textStyle = style();
  const std::string shown = displayedText();
  if (shown.empty() && !placeholder_.empty()) {
    TextStyle placeholderStyle = textStyle;
    placeholderStyle.color = UIColor::colorWithWhite(0.7, 1);
    painter.drawText(placeholder_, placeholderStyle, textRect);
  } else if (!shown.empty()) {
    painter.drawText(shown, textStyle, textRect);
  }

  if (isEditing()) {
    // The drawn string is measured, not text_, so in secure entry the caret follows the bullets.
    const CGSize used = shown.empty() ? CGSizeMake(0, 0) : measureText(shown, textStyle, 0);
    CGFloat x = textRect.origin.x + used.width;
    if (alignment_ == NSTextAlignmentCenter) x = CGRectGetMidX(textRect) + used.width / 2;
    if (alignment_ == NSTextAlignmentRight) x = CGRectGetMaxX(textRect);
    // Text wider than the field would carry the caret out of sight, so it stops at the right edge
    // of the text area.
    x = std::min(x, CGRectGetMaxX(textRect));
    const CGFloat lineHeight =
        font_ ? font_->lineHeight() : UIFont::systemFontOfSize(17)->lineHeight();
    const CGFloat top = CGRectGetMidY(b) - lineHeight / 2;
    painter.fillRect(CGRectMake(x + 1, top, 2, lineHeight),
                     *UIColor::colorWithRed(0.0, 0.48, 1.0, 1));
  }

  if (!CGRectIsNull(clear)) {
    painter.fillEllipse(clear, *UIColor::colorWithWhite(0.75, 1));
    // Insetting the 19 point circle by 6 on each side leaves a 7 point square, whose diagonals
    // form the cross.
    const CGRect cross = CGRectInset(clear, 6, 6);
    painter.strokeLine(cross.origin, CGPointMake(CGRectGetMaxX(cross), CGRectGetMaxY(cross)),
                       *UIColor::whiteColor(), 1.5);
    painter.strokeLine(CGPointMake(CGRectGetMaxX(cross), cross.origin.y),
                       CGPointMake(cross.origin.x, CGRectGetMaxY(cross)), *UIColor::whiteColor(),
                       1.5);
  }
}
