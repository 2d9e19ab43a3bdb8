/*
 * Reads and changes view frames one quantity at a time. Each frame setter copies the frame, edits
 * the copy and writes it back, since the edit alone would not reach the view. Edge setters move
 * the view and keep its size, while size setters keep the origin.
 */
#include "ui/ViewGeometry.h"

CGFloat left(const UIView& view) { return view.frame().origin.x; }

void setLeft(UIView& view, CGFloat x) {
  CGRect f = view.frame();
  f.origin.x = x;
  view.setFrame(f);
}

CGFloat top(const UIView& view) { return view.frame().origin.y; }

void setTop(UIView& view, CGFloat y) {
  CGRect f = view.frame();
  f.origin.y = y;
  view.setFrame(f);
}

CGFloat right(const UIView& view) {
  CGRect f = view.frame();
  return f.origin.x + f.size.width;
}

// Moves the view rather than stretching it: with width 50, a right edge of 200 puts x at 150.
void setRight(UIView& view, CGFloat right) {
  CGRect f = view.frame();
  f.origin.x = right - f.size.width;
  view.setFrame(f);
}

CGFloat bottom(const UIView& view) {
  CGRect f = view.frame();
  return f.origin.y + f.size.height;
}

void setBottom(UIView& view, CGFloat bottom) {
  CGRect f = view.frame();
  f.origin.y = bottom - f.size.height;
  view.setFrame(f);
}

CGFloat width(const UIView& view) { return view.frame().size.width; }

// The left edge stays, so the right edge moves by the change in width.
void setWidth(UIView& view, CGFloat width) {
  CGRect f = view.frame();
  f.size.width = width;
  view.setFrame(f);
}

CGFloat height(const UIView& view) { return view.frame().size.height; }

void setHeight(UIView& view, CGFloat height) {
  CGRect f = view.frame();
  f.size.height = height;
  view.setFrame(f);
}

CGPoint origin(const UIView& view) { return view.frame().origin; }

void setOrigin(UIView& view, CGPoint origin) {
  CGRect f = view.frame();
  f.origin = origin;
  view.setFrame(f);
}

CGSize size(const UIView& view) { return view.frame().size; }

void setSize(UIView& view, CGSize size) {
  CGRect f = view.frame();
  f.size = size;
  view.setFrame(f);
}

CGPoint topRight(const UIView& view) {
  CGRect f = view.frame();
  return {f.origin.x + f.size.width, f.origin.y};
}

CGPoint bottomLeft(const UIView& view) {
  CGRect f = view.frame();
  return {f.origin.x, f.origin.y + f.size.height};
}

CGPoint bottomRight(const UIView& view) {
  CGRect f = view.frame();
  return {f.origin.x + f.size.width, f.origin.y + f.size.height};
}

// Works on the centre, not the frame, so the size is never rewritten.
void moveBy(UIView& view, CGPoint delta) {
  CGPoint c = view.center();
  view.setCenter({c.x + delta.x, c.y + delta.y});
}

void scaleBy(UIView& view, CGFloat factor) {
  CGRect f = view.frame();
  f.size.width *= factor;
  f.size.height *= factor;
  view.setFrame(f);
}

// Height is fitted first, then width. A 400 x 300 frame in 100 x 100 becomes about 133 x 100, then
// 100 x 75.
void fitInSize(UIView& view, CGSize target) {
  CGRect f = view.frame();
  CGFloat w = f.size.width, h = f.size.height;
  if (h != 0 && h > target.height) {
    w *= target.height / h;
    h *= target.height / h;
  }
  // The zero test also covers a target height of 0, which has already reduced w to 0 and would
  // make the division below invalid.
  if (w != 0 && w >= target.width) {
    CGFloat factor = target.width / w;
    w *= factor;
    h *= factor;
  }
  view.setFrame(CGRectMake(f.origin.x, f.origin.y, w, h));
}
