#pragma once
// The current-context stack of the platform's image drawing: a per-thread stack of contexts
// that UIImage::drawInRect and friends draw into. Image contexts are y-down (the CTM flips the
// bitmap's y-up space) and scaled by their scale, as on the platform.

#include "platform/graphics/CGContext.h"
#include "platform/graphics/UIImage.h"

void UIGraphicsPushContext(const CGContextRef& context);
void UIGraphicsPopContext();
CGContextRef UIGraphicsGetCurrentContext();

// A transparent (or, when opaque, black-backed) RGBA image context of size x scale pixels;
// scale 0 means 1. Pushed as the current context.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale);
void UIGraphicsBeginImageContext(CGSize size);
// The current image context's pixels as an image of its scale; null when the current context
// is not an image context.
UIImagePtr UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();
