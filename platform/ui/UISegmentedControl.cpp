/*
 * Keeps a row of segments, works out where each one lies, paints them and turns a finished touch
 * into a selection. Drawing and touch handling both go through rectForSegmentAtIndex(), so what is
 * painted and what is hit cannot drift apart. Tracking records the segment under the finger in
 * pressed_, which affects only the painting; selected_ changes on release or from code. Edits to
 * the row must keep selected_ on its segment or reset it, because drawing compares it with plain
 * indexes.
 */
#include "platform/ui/UISegmentedControl.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIFont.h"

namespace {

UIColor scaledAlpha(const UIColor& color, CGFloat factor) {
  return UIColor(color.red(), color.green(), color.blue(), color.alpha() * factor);
}

bool sameColor(const UIColor& a, const UIColor& b) {
  return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue() &&
         a.alpha() == b.alpha();
}

}  // namespace

UISegmentedControl::UISegmentedControl(CGRect frame) : UIControl(frame) { setOpaque(false); }

// Both public insert methods end here. With segment 1 selected, inserting at 1 pushes that segment
// to 2 and selected_ follows it. No selection is -1, which is below any clamped index, so it stays
// as it is.
void UISegmentedControl::insert(Segment segment, int index) {
  index = std::clamp(index, 0, numberOfSegments());
  segments_.insert(segments_.begin() + index, std::move(segment));
  if (selected_ >= index) ++selected_;
  contentChanged();
}

void UISegmentedControl::insertSegmentWithTitle(const std::string& title, int index, bool) {
  Segment segment;
  segment.title = title;
  insert(std::move(segment), index);
}

void UISegmentedControl::insertSegmentWithImage(UIImagePtr image, int index, bool) {
  Segment segment;
  segment.image = std::move(image);
  insert(std::move(segment), index);
}

// Removing the selected segment leaves nothing selected rather than picking a neighbour. Removing
// an earlier one shifts the selection down: with 2 selected, removing 0 gives 1.
void UISegmentedControl::removeSegmentAtIndex(int index, bool) {
  if (index < 0 || index >= numberOfSegments()) return;
  segments_.erase(segments_.begin() + index);
  if (selected_ == index) {
    selected_ = UISegmentedControlNoSegment;
  } else if (selected_ > index) {
    --selected_;
  }
  contentChanged();
}

void UISegmentedControl::removeAllSegments() {
  segments_.clear();
  selected_ = UISegmentedControlNoSegment;
  contentChanged();
}

// A segment shows either a title or a picture, so setting one drops the other; setImage() does the
// reverse.
void UISegmentedControl::setTitle(const std::string& title, int segment) {
  if (segment < 0 || segment >= numberOfSegments()) return;
  segments_[segment].title = title;
  segments_[segment].image = nullptr;
  contentChanged();
}

std::string UISegmentedControl::titleForSegmentAtIndex(int segment) const {
  return segment >= 0 && segment < numberOfSegments() ? segments_[segment].title : std::string();
}

void UISegmentedControl::setImage(UIImagePtr image, int segment) {
  if (segment < 0 || segment >= numberOfSegments()) return;
  segments_[segment].image = std::move(image);
  segments_[segment].title.clear();
  // The cached tint belongs to the old picture. If it stayed, tintedImage() would go on returning
  // that picture whenever the colour matched.
  segments_[segment].tinted = nullptr;
  contentChanged();
}

UIImagePtr UISegmentedControl::imageForSegmentAtIndex(int segment) const {
  return segment >= 0 && segment < numberOfSegments() ? segments_[segment].image : nullptr;
}

// This is per segment, unlike the inherited setEnabled() for the whole control. A selected segment
// that is disabled stays selected.
void UISegmentedControl::setEnabled(bool enabled, int segment) {
  if (segment < 0 || segment >= numberOfSegments()) return;
  segments_[segment].enabled = enabled;
  contentChanged();
}

bool UISegmentedControl::isEnabledForSegmentAtIndex(int segment) const {
  return segment >= 0 && segment < numberOfSegments() && segments_[segment].enabled;
}

void UISegmentedControl::setWidth(CGFloat width, int segment) {
  // An infinite width would make the sum of fixed widths infinite and push the following segments
  // to infinity. A negative width becomes 0, which means automatic.
  if (segment < 0 || segment >= numberOfSegments() || !std::isfinite(width)) return;
  segments_[segment].width = std::max<CGFloat>(0, width);
  contentChanged();
}

CGFloat UISegmentedControl::widthForSegmentAtIndex(int segment) const {
  return segment >= 0 && segment < numberOfSegments() ? segments_[segment].width : 0;
}

void UISegmentedControl::setSelectedSegmentIndex(int index) {
  // The no-segment value is let through before the range test, since -1 would otherwise be refused
  // as out of range.
  if (index != UISegmentedControlNoSegment && (index < 0 || index >= numberOfSegments())) return;
  if (index == selected_) return;
  selected_ = index;
  contentChanged();
}

// Fixed widths are taken off first and the rest is split evenly. In 320 points with widths 0, 120
// and 0, the share is (320 - 120) / 2 = 100, so the segments start at 0, 100 and 220. Fixed widths
// are not shrunk to fit: if they exceed the bounds, automatic segments get 0 and later ones can
// lie past the right edge.
CGRect UISegmentedControl::rectForSegmentAtIndex(int segment) const {
  if (segment < 0 || segment >= numberOfSegments()) return CGRectNull;
  const CGRect b = bounds();
  CGFloat fixed = 0;
  int automatic = 0;
  for (const auto& s : segments_) {
    if (s.width > 0) {
      fixed += s.width;
    } else {
      ++automatic;
    }
  }
  // The test on automatic avoids dividing by zero when each segment has its own width.
  const CGFloat share = automatic > 0 ? std::max<CGFloat>(0, b.size.width - fixed) / automatic : 0;
  CGFloat x = b.origin.x;
  for (int i = 0; i < segment; ++i) x += segments_[i].width > 0 ? segments_[i].width : share;
  const CGFloat w = segments_[segment].width > 0 ? segments_[segment].width : share;
  return CGRectMake(x, b.origin.y, w, b.size.height);
}

int UISegmentedControl::segmentAtPoint(CGPoint point) const {
  for (int i = 0; i < numberOfSegments(); ++i) {
    if (CGRectContainsPoint(rectForSegmentAtIndex(i), point)) return i;
  }
  return UISegmentedControlNoSegment;
}

UIColorPtr UISegmentedControl::selectedContentColor() const {
  UIColorPtr background = backgroundColor();
  if (background && background->alpha() >= 1 && !background->patternImage()) return background;
  UIColorPtr tint = tintColor();
  const double light = 0.299 * tint->red() + 0.587 * tint->green() + 0.114 * tint->blue();
  return light > 0.6 ? UIColor::colorWithWhite(0.2, 1) : UIColor::whiteColor();
}

// Holds one tinted copy per segment, remade when the colour differs from the last one, as happens
// when the selection or the enabled state changes. Writing through the const reference is allowed
// because segments_ is mutable. If tinting yields null, the untinted picture is drawn.
UIImagePtr UISegmentedControl::tintedImage(const Segment& segment, const UIColor& color) const {
  if (!segment.image) return nullptr;
  auto& s = const_cast<Segment&>(segment);
  if (!s.tinted || !sameColor(s.tintedIn, color)) {
    s.tinted = s.image->imageWithTintColor(color);
    s.tintedIn = color;
  }
  return s.tinted ? s.tinted : s.image;
}

void UISegmentedControl::drawContent(ViewPainter& painter) {
  const CGRect b = bounds();
  if (segments_.empty() || b.size.width <= 0 || b.size.height <= 0) return;
  const CGFloat dim = isEnabled() ? 1 : 0.5;
  const UIColor tint = scaledAlpha(*tintColor(), dim);
  const UIColor selectedContent = scaledAlpha(*selectedContentColor(), dim);
  // A stroke is centred on its path, so moving the path in by half the line width keeps the whole
  // line inside the bounds.
  const CGRect outline = CGRectInset(b, kLineWidth / 2, kLineWidth / 2);

  painter.save();
  painter.drawWithCoreGraphics([&](const CGContextRef& c) {
    // The filled segments first, clipped to the rounded outline, then the outline on top.
    auto rounded = [&] {
      const CGFloat x0 = outline.origin.x, y0 = outline.origin.y;
      const CGFloat x1 = x0 + outline.size.width, y1 = y0 + outline.size.height;
      // Small controls get a smaller radius so that opposite corners cannot overlap: at 6 points
      // high the outline is 5 high and the radius 2.5 instead of 4.
      const CGFloat r = std::min({kCornerRadius, outline.size.width / 2, outline.size.height / 2});
      CGContextBeginPath(c);
      CGContextMoveToPoint(c, x0 + r, y0);
      CGContextAddArcToPoint(c, x1, y0, x1, y1, r);
      CGContextAddArcToPoint(c, x1, y1, x0, y1, r);
      CGContextAddArcToPoint(c, x0, y1, x0, y0, r);
      CGContextAddArcToPoint(c, x0, y0, x1, y0, r);
      CGContextClosePath(c);
    };
    CGContextSaveGState(c);
    // Clipping uses up the current path, so the outline is built again before it is stroked.
    rounded();
    CGContextClip(c);
    for (int i = 0; i < numberOfSegments(); ++i) {
      const bool selected = i == selected_;
      const bool pressed = i == pressed_ && isHighlighted() && !selected;
      if (!selected && !pressed) continue;
      const UIColor fill = selected ? tint : scaledAlpha(tint, 0.2);
      CGContextSetRGBFillColor(c, fill.red(), fill.green(), fill.blue(), fill.alpha());
      CGContextFillRect(c, rectForSegmentAtIndex(i));
    }
    // Drops the rounded clip, which would otherwise cut off the outer half of the outline's
    // stroke.
    CGContextRestoreGState(c);
    CGContextSetRGBStrokeColor(c, tint.red(), tint.green(), tint.blue(), tint.alpha());
    CGContextSetLineWidth(c, kLineWidth);
    rounded();
    CGContextStrokePath(c);
    // Starts at 1 because a divider stands at the left edge of each segment but the first. The
    // lines are collected in one path and stroked together.
    for (int i = 1; i < numberOfSegments(); ++i) {
      const CGFloat x = rectForSegmentAtIndex(i).origin.x;
      CGContextMoveToPoint(c, x, b.origin.y);
      CGContextAddLineToPoint(c, x, b.origin.y + b.size.height);
    }
    CGContextStrokePath(c);
  });
  painter.restore();

  for (int i = 0; i < numberOfSegments(); ++i) {
    const Segment& s = segments_[i];
    const CGRect r = rectForSegmentAtIndex(i);
    UIColor color = i == selected_ ? selectedContent : tint;
    // The factors multiply: a disabled segment in a disabled control is drawn at 0.5 * 0.4 = 0.2
    // of the tint's alpha.
    if (!s.enabled) color = scaledAlpha(color, 0.4);
    if (s.image) {
      UIImagePtr image = tintedImage(s, color);
      const CGSize size = image->size();
      // The picture is centred at its own size and not scaled, so one larger than its segment
      // reaches beyond it.
      painter.drawImage(*image, CGRectMake(r.origin.x + (r.size.width - size.width) / 2,
                                           r.origin.y + (r.size.height - size.height) / 2,
                                           size.width, size.height));
    } else if (!s.title.empty()) {
      TextStyle style;
      UIFontPtr font = UIFont::systemFontOfSize(13);
      // The style holds a raw pointer, so the local font must stay alive until drawText() returns.
      style.font = font.get();
      style.color = std::make_shared<UIColor>(color);
      style.alignment = NSTextAlignmentCenter;
      painter.drawText(s.title, style, CGRectInset(r, 4, 0));
    }
  }
}

bool UISegmentedControl::beginTrackingWithTouch(UITouch& touch, UIEvent*) {
  pressed_ = segmentAtPoint(touch.locationInView(this));
  contentChanged();
  return true;
}

bool UISegmentedControl::continueTrackingWithTouch(UITouch& touch, UIEvent*) {
  const int under = segmentAtPoint(touch.locationInView(this));
  // Reports a change only when the finger crosses into another segment or off the row, not on each
  // move.
  if (under != pressed_) {
    pressed_ = under;
    contentChanged();
  }
  return true;
}

// The selection follows the segment under the finger at release, not the one first pressed. A null
// touch counts as no segment. The no-segment test must come first, since segments_[under] would
// otherwise be read at -1.
void UISegmentedControl::endTrackingWithTouch(UITouch* touch, UIEvent*) {
  const int under =
      touch ? segmentAtPoint(touch->locationInView(this)) : UISegmentedControlNoSegment;
  pressed_ = UISegmentedControlNoSegment;
  contentChanged();
  if (under == UISegmentedControlNoSegment || under == selected_ || !segments_[under].enabled) {
    return;
  }
  // Holds the control alive in case an action releases its last owner. The selection is stored
  // before sending, so a handler reads the new index.
  auto keep = sharedView();
  selected_ = under;
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void UISegmentedControl::cancelTrackingWithEvent(UIEvent*) {
  pressed_ = UISegmentedControlNoSegment;
  contentChanged();
}
