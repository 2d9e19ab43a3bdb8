/*
 * Keeps a text with its font, colours and paragraph settings, and measures and draws it. Setters
 * store a value and call contentChanged; currentStyle merges the stored parts at each use, so
 * sizeThatFits, textRect and drawing work from the same style.
 */
#include "platform/ui/UILabel.h"

UILabel::UILabel() : UILabel(CGRectZero) {}

UILabel::UILabel(CGRect frame) : UIView(frame) {
  setUserInteractionEnabled(false);
  setOpaque(false);
  font_ = UIFont::systemFontOfSize(17);
  textColor_ = UIColor::blackColor();
}

void UILabel::setText(std::string text) {
  if (text == text_) return;
  text_ = std::move(text);
  contentChanged();
}

void UILabel::setFont(UIFontPtr font) {
  font_ = font ? std::move(font) : UIFont::systemFontOfSize(17);
  contentChanged();
}

void UILabel::setTextColor(UIColorPtr color) {
  textColor_ = color ? std::move(color) : UIColor::blackColor();
  contentChanged();
}

void UILabel::setTextAlignment(NSTextAlignment alignment) {
  style_.alignment = alignment;
  contentChanged();
}

void UILabel::setNumberOfLines(int lines) {
  style_.numberOfLines = lines < 0 ? 0 : lines;
  contentChanged();
}

void UILabel::setLineBreakMode(NSLineBreakMode mode) {
  style_.lineBreakMode = mode;
  contentChanged();
}

void UILabel::setShadowColor(UIColorPtr color) {
  style_.shadowColor = std::move(color);
  contentChanged();
}

void UILabel::setShadowOffset(CGSize offset) {
  style_.shadowOffset = offset;
  contentChanged();
}

void UILabel::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  contentChanged();
}

void UILabel::setHighlightedTextColor(UIColorPtr color) {
  highlightedTextColor_ = std::move(color);
  contentChanged();
}

void UILabel::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  contentChanged();
}

// The font and text colour are filled in on a copy of style_. The font goes in as a bare pointer
// while font_ keeps ownership, so use the result before the font is changed.
TextStyle UILabel::currentStyle() const {
  TextStyle style = style_;
  style.font = font_.get();
  style.color = textColor_;
  if (highlighted_ && highlightedTextColor_) style.color = highlightedTextColor_;
  // Dimming comes after the highlight choice, so a disabled label fades whichever colour was
  // picked.
  if (!enabled_ && style.color) style.color = style.color->colorWithAlphaComponent(0.5);
  return style;
}

// The offered height is ignored. With a width of 200 offered, a one-line label measures with 0 and
// a two-line label with 200.
CGSize UILabel::sizeThatFits(CGSize size) const {
  return measureText(text_, currentStyle(),
                     size.width > 0 && style_.numberOfLines != 1 ? size.width : 0);
}

CGRect UILabel::textRect() const {
  CGRect b = bounds();
  CGSize fit = measureText(text_, currentStyle(), b.size.width, b.size.height);
  CGFloat x = b.origin.x;
  // Text 40 wide in a label 100 wide starts at 30 when centred and at 60 when right-aligned; other
  // alignments keep the left edge.
  switch (style_.alignment) {
    case NSTextAlignmentCenter:
      x += (b.size.width - fit.width) / 2;
      break;
    case NSTextAlignmentRight:
      x += b.size.width - fit.width;
      break;
    default:
      break;
  }
  return CGRectMake(x, b.origin.y + (b.size.height - fit.height) / 2, fit.width, fit.height);
}

void UILabel::drawContent(ViewPainter& painter) {
  if (text_.empty()) return;
  painter.drawText(text_, currentStyle(), bounds());
}
