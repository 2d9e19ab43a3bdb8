#pragma once
// What a view may paint inside its own bounds. The renderer has already placed the painter in
// the view's coordinate space (points, y down, bounds origin honoured) and applied the view's
// opacity, clipping and layer decorations; a view only adds its content.

#include <functional>
#include <string>

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/UIColor.h"

class UIImage;
class UIFont;

enum NSTextAlignment : int {
  NSTextAlignmentLeft = 0,
  NSTextAlignmentCenter = 1,
  NSTextAlignmentRight = 2,
  NSTextAlignmentJustified = 3,
  NSTextAlignmentNatural = 4,
};

enum NSLineBreakMode : int {
  NSLineBreakByWordWrapping = 0,
  NSLineBreakByCharWrapping = 1,
  NSLineBreakByClipping = 2,
  NSLineBreakByTruncatingHead = 3,
  NSLineBreakByTruncatingTail = 4,
  NSLineBreakByTruncatingMiddle = 5,
};

struct TextStyle {
  const UIFont* font = nullptr;  // null: the system font at 17 points
  UIColorPtr color;              // null: black
  NSTextAlignment alignment = NSTextAlignmentNatural;
  NSLineBreakMode lineBreakMode = NSLineBreakByTruncatingTail;
  int numberOfLines = 1;   // 0: as many as fit
  UIColorPtr shadowColor;  // null: no shadow
  CGSize shadowOffset{0, -1};
};

class ViewPainter {
 public:
  virtual ~ViewPainter() = default;
  virtual void fillRect(CGRect rect, const UIColor& color) = 0;
  virtual void fillEllipse(CGRect rect, const UIColor& color) = 0;
  virtual void strokeRect(CGRect rect, const UIColor& color, CGFloat lineWidth) = 0;
  virtual void strokeLine(CGPoint from, CGPoint to, const UIColor& color, CGFloat lineWidth) = 0;
  // The image upright (its orientation applied), scaled into `rect`.
  virtual void drawImage(const UIImage& image, CGRect rect) = 0;
  // Text laid out in `rect`'s width and centred vertically in it, as a label shows it.
  virtual void drawText(const std::string& text, const TextStyle& style, CGRect rect) = 0;
  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void clipToRect(CGRect rect) = 0;
  virtual void translate(CGFloat dx, CGFloat dy) = 0;
  virtual void concat(const CGAffineTransform& transform) = 0;
  // Core Graphics drawing in the view's coordinates (y down, as the platform's drawRect sees
  // them): `draw` gets a context that is also the current UIGraphics context, clipped to what
  // is being repainted.
  virtual void drawWithCoreGraphics(const std::function<void(const CGContextRef&)>& draw) = 0;
};
