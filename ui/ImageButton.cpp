/*
 * Fills a button with an image view and a caption, laid out from the bounds the button has at the
 * moment of the call. Both builders take their subviews from the two helpers, which tag them, and
 * then set the font and colours themselves.
 */
#include "ui/ImageButton.h"

#include "platform/graphics/UIFont.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace {

std::shared_ptr<UIImageView> squareImage(CGFloat w) {
  auto imageView = std::make_shared<UIImageView>(CGRectMake(0, 0, w, w));
  imageView->setClipsToBounds(true);
  imageView->setTag(ImageButton::kImageTag);
  imageView->setContentMode(UIViewContentModeScaleAspectFit);
  // With interaction off, touches fall to the button underneath.
  imageView->setUserInteractionEnabled(false);
  return imageView;
}

std::shared_ptr<UILabel> caption(CGRect frame) {
  auto label = std::make_shared<UILabel>(frame);
  label->setBackgroundColor(UIColor::clearColor());
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setTag(ImageButton::kCaptionTag);
  label->setUserInteractionEnabled(false);
  return label;
}

}  // namespace

void ImageButton::createBtn(const UIImagePtr& image, const std::string& title) {
  const CGFloat w = bounds().size.width, h = bounds().size.height;
  auto imageView = squareImage(w);
  // A 60 by 80 button gets a 60 by 60 image and a caption 20 high at y 60, with a font of 12.
  auto label = caption(CGRectMake(0, w, w, h - w));
  label->setTextColor(UIColor::whiteColor());
  label->setFont(label->font()->fontWithSize(h - w - 8));
  addSubview(imageView);
  addSubview(label);
  imageView->setImage(image);
  label->setText(title);
}

void ImageButton::createBtn2(const UIImagePtr& image, const std::string& title, float fr) {
  const CGFloat w = bounds().size.width, h = bounds().size.height;
  auto imageView = squareImage(w);
  imageView->layer().setCornerRadius(static_cast<int>(10 * fr));
  // At `fr` 2 the caption starts at x -30 and is 60 wider than the button, so it stays centred on
  // the image.
  auto label = caption(CGRectMake(-15 * fr, w, w + 30 * fr, h - w));
  label->setTextColor(UIColor::blackColor());
  label->setNumberOfLines(0);
  label->setFont(label->font()->fontWithSize(static_cast<int>(12 * fr)));
  addSubview(imageView);
  addSubview(label);
  imageView->setImage(image);
  label->setText(title);
}
