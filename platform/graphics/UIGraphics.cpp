/*
 * Keeps a stack of drawing contexts for each thread, whose top is the one drawn into. Begin
 * creates a bitmap and pushes it, the image getter snapshots the top without popping it, and End
 * removes it. Contexts pushed by callers share the stack but are marked, so the image functions
 * leave them alone.
 */
#include "platform/graphics/UIGraphics.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Entry {
  CGContextRef context;
  bool imageContext;
  CGFloat scale;
};

thread_local std::vector<Entry> contextStack;

}  // namespace

void UIGraphicsPushContext(const CGContextRef& context) {
  contextStack.push_back({context, false, 1});
}

void UIGraphicsPopContext() {
  if (!contextStack.empty()) contextStack.pop_back();
}

CGContextRef UIGraphicsGetCurrentContext() {
  return contextStack.empty() ? nullptr : contextStack.back().context;
}

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale) {
  // Written as a negation so that NaN also falls back to 1.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  const double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
  CGContextRef context;
  // Checked as doubles before the casts, since converting NaN or an out-of-range value to an
  // integer is undefined.
  if (w >= 1 && h >= 1 && w <= kCGImageMaxSide && h <= kCGImageMaxSide)
    context = CGBitmapContextCreate(
        nullptr, static_cast<std::size_t>(w), static_cast<std::size_t>(h), 8, 0,
        CGColorSpaceCreateDeviceRGB(),
        kCGBitmapByteOrder32Little |
            (opaque ? kCGImageAlphaNoneSkipFirst : kCGImageAlphaPremultipliedFirst));
  if (context) {
    // y-down points, as the platform's image contexts are.
    CGContextTranslateCTM(context, 0, h);
    // At scale 2 and 20 points high, h is 40: point y = 0 lands on bitmap y = 40, the top, and y =
    // 20 on 0.
    CGContextScaleCTM(context, scale, -scale);
  } else {
    std::fprintf(stderr, "UIGraphicsBeginImageContext: invalid size %g x %g\n", size.width,
                 size.height);
  }
  // Pushed even when null so that the matching End pops the right entry.
  contextStack.push_back({context, true, scale});
}

void UIGraphicsBeginImageContext(CGSize size) {
  UIGraphicsBeginImageContextWithOptions(size, false, 1);
}

UIImagePtr UIGraphicsGetImageFromCurrentImageContext() {
  if (contextStack.empty() || !contextStack.back().imageContext) return nullptr;
  const Entry& entry = contextStack.back();
  if (!entry.context) return nullptr;
  CGImageRef image = CGBitmapContextCreateImage(entry.context);
  return UIImage::imageWithCGImage(std::move(image), entry.scale, UIImageOrientationUp);
}

void UIGraphicsEndImageContext() {
  // A context pushed with UIGraphicsPushContext stays; it needs UIGraphicsPopContext.
  if (!contextStack.empty() && contextStack.back().imageContext) contextStack.pop_back();
}
