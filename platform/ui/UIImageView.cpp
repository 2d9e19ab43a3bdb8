/*
 * Draws a normal or a highlighted image at the place the content mode gives it. Drawing, sizing
 * and imageRect all ask shownImage which image counts, so they agree with each other. The placing
 * is a free function on plain sizes that needs no view.
 */
#include "platform/ui/UIImageView.h"

#include <algorithm>

UIImageView::UIImageView() : UIImageView(CGRectZero) {}

UIImageView::UIImageView(CGRect frame) : UIView(frame) {
  setUserInteractionEnabled(false);
  setOpaque(false);
}

// The frame takes the image's size at origin zero; a null image leaves it empty. The test reads
// image_ because the parameter has been moved from.
UIImageView::UIImageView(UIImagePtr image) : UIImageView(CGRectZero) {
  setImage(std::move(image));
  if (image_) setFrame(CGRectMake(0, 0, image_->size().width, image_->size().height));
}

void UIImageView::setImage(UIImagePtr image) {
  if (image == image_) return;
  image_ = std::move(image);
  contentChanged();
}

void UIImageView::setHighlightedImage(UIImagePtr image) {
  highlightedImage_ = std::move(image);
  // While the view is not highlighted this image is not on screen, so no redraw is asked for.
  if (highlighted_) contentChanged();
}

void UIImageView::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  contentChanged();
}

UIImagePtr UIImageView::shownImage() const {
  // Highlighted without a highlighted image falls back to the normal one.
  return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

CGSize UIImageView::sizeThatFits(CGSize) const {
  UIImagePtr image = shownImage();
  return image ? image->size() : CGSizeZero;
}

CGRect contentRectForMode(UIViewContentMode mode, CGSize size, CGRect b) {
  CGFloat w = size.width, h = size.height;
  CGFloat bw = b.size.width, bh = b.size.height;
  switch (mode) {
    case UIViewContentModeScaleAspectFit:
    case UIViewContentModeScaleAspectFill: {
      // Empty content would mean dividing by zero below, so it gets the whole bounds.
      if (w <= 0 || h <= 0) return b;
      CGFloat sx = bw / w, sy = bh / h;
      // Content of 200 by 100 in bounds of 100 by 100 gives sx 0.5 and sy 1. Fit takes 0.5 and
      // draws 100 by 50 at y 25; fill takes 1 and draws 200 by 100 at x -50, past both sides.
      CGFloat s = mode == UIViewContentModeScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return CGRectMake(b.origin.x + (bw - w * s) / 2, b.origin.y + (bh - h * s) / 2, w * s, h * s);
    }
    case UIViewContentModeCenter:
      return CGRectMake(b.origin.x + (bw - w) / 2, b.origin.y + (bh - h) / 2, w, h);
    case UIViewContentModeTop:
      return CGRectMake(b.origin.x + (bw - w) / 2, b.origin.y, w, h);
    case UIViewContentModeBottom:
      return CGRectMake(b.origin.x + (bw - w) / 2, b.origin.y + bh - h, w, h);
    case UIViewContentModeLeft:
      return CGRectMake(b.origin.x, b.origin.y + (bh - h) / 2, w, h);
    case UIViewContentModeRight:
      return CGRectMake(b.origin.x + bw - w, b.origin.y + (bh - h) / 2, w, h);
    case UIViewContentModeTopLeft:
      return CGRectMake(b.origin.x, b.origin.y, w, h);
    case UIViewContentModeTopRight:
      return CGRectMake(b.origin.x + bw - w, b.origin.y, w, h);
    case UIViewContentModeBottomLeft:
      return CGRectMake(b.origin.x, b.origin.y + bh - h, w, h);
    case UIViewContentModeBottomRight:
      return CGRectMake(b.origin.x + bw - w, b.origin.y + bh - h, w, h);
    default:
      return b;  // scale to fill, redraw
  }
}

CGRect UIImageView::imageRect() const {
  UIImagePtr image = shownImage();
  if (!image) return CGRectNull;
  return contentRectForMode(contentMode(), image->size(), bounds());
}

void UIImageView::drawContent(ViewPainter& painter) {
  UIImagePtr image = shownImage();
  if (!image) return;
  painter.drawImage(*image, imageRect());
}
