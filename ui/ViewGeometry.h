#pragma once
// Frame geometry for every view, in points. Each setter reads the current frame and writes a
// new one with one quantity changed.

#include "platform/graphics/CGGeometry.h"
#include "platform/ui/UIView.h"

CGFloat left(const UIView& view);
void setLeft(UIView& view, CGFloat x);
CGFloat top(const UIView& view);
void setTop(UIView& view, CGFloat y);
CGFloat right(const UIView& view);
void setRight(UIView& view, CGFloat right);
CGFloat bottom(const UIView& view);
void setBottom(UIView& view, CGFloat bottom);
CGFloat width(const UIView& view);
void setWidth(UIView& view, CGFloat width);
CGFloat height(const UIView& view);
void setHeight(UIView& view, CGFloat height);
CGPoint origin(const UIView& view);
void setOrigin(UIView& view, CGPoint origin);
CGSize size(const UIView& view);
void setSize(UIView& view, CGSize size);
CGPoint topRight(const UIView& view);
CGPoint bottomLeft(const UIView& view);
CGPoint bottomRight(const UIView& view);
// Adds the delta to the view's centre.
void moveBy(UIView& view, CGPoint delta);
// Multiplies the frame's width and height; the origin stays.
void scaleBy(UIView& view, CGFloat factor);
// Shrinks the frame to fit `size`, keeping the aspect ratio and the origin; a view already
// inside keeps its size.
void fitInSize(UIView& view, CGSize size);
