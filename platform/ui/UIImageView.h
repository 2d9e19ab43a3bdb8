#pragma once
// Shows an image placed by the view's content mode. Image views ignore touches unless told
// otherwise.

#include "platform/graphics/UIImage.h"
#include "platform/ui/UIView.h"

class UIImageView : public UIView {
 public:
  UIImageView();
  explicit UIImageView(CGRect frame);
  explicit UIImageView(UIImagePtr image);

  UIImagePtr image() const { return image_; }
  void setImage(UIImagePtr image);
  UIImagePtr highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(UIImagePtr image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);

  CGSize sizeThatFits(CGSize size) const override;
  void drawContent(ViewPainter& painter) override;
  // Where the image is drawn inside the bounds under the current content mode.
  CGRect imageRect() const;

 private:
  UIImagePtr shownImage() const;
  UIImagePtr image_;
  UIImagePtr highlightedImage_;
  bool highlighted_ = false;
};

// Where content of `size` goes in `bounds` under a content mode (points).
CGRect contentRectForMode(UIViewContentMode mode, CGSize size, CGRect bounds);
