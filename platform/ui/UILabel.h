#pragma once
// A read-only text view. Text is laid out in the label's width and centred vertically, as the
// platform shows it; labels ignore touches unless told otherwise.

#include <string>

#include "platform/graphics/UIFont.h"
#include "platform/ui/UIView.h"

class UILabel : public UIView {
 public:
  UILabel();
  explicit UILabel(CGRect frame);

  const std::string& text() const { return text_; }
  void setText(std::string text);
  UIFontPtr font() const { return font_; }
  void setFont(UIFontPtr font);  // null: the system font at 17 points
  UIColorPtr textColor() const { return textColor_; }
  void setTextColor(UIColorPtr color);  // null: black
  NSTextAlignment textAlignment() const { return style_.alignment; }
  void setTextAlignment(NSTextAlignment alignment);
  int numberOfLines() const { return style_.numberOfLines; }
  void setNumberOfLines(int lines);
  NSLineBreakMode lineBreakMode() const { return style_.lineBreakMode; }
  void setLineBreakMode(NSLineBreakMode mode);
  UIColorPtr shadowColor() const { return style_.shadowColor; }
  void setShadowColor(UIColorPtr color);
  CGSize shadowOffset() const { return style_.shadowOffset; }
  void setShadowOffset(CGSize offset);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  UIColorPtr highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(UIColorPtr color);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

  CGSize sizeThatFits(CGSize size) const override;
  void drawContent(ViewPainter& painter) override;
  // Where the text is drawn inside the bounds (points), for layout checks.
  CGRect textRect() const;

 private:
  TextStyle currentStyle() const;

  std::string text_;
  UIFontPtr font_;
  UIColorPtr textColor_;
  UIColorPtr highlightedTextColor_;
  TextStyle style_;
  bool highlighted_ = false;
  bool enabled_ = true;
};
