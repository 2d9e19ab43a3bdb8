/*
 * Builds a row 60 points high in code, placing its subviews once from rowWidth and leaving the
 * icon, texts, r and delegate for the owner to fill in. A tap travels from the button up its
 * superviews to the cell, whose onview hands r to the delegate.
 */
#include "ui/HomeViewCell.h"

#include "platform/foundation/NSBundle.h"
#include "platform/graphics/UIFont.h"
#include "platform/ui/UIScreen.h"
#include "ui/RecViewController.h"

CGFloat HomeViewCell::rowWidth() {
  const UIDevice& device = UIDevice::currentDevice();
  // Asked first, because the idiom can only be read where the device supports it.
  if (!device.respondsToUserInterfaceIdiom()) return 284;
  return device.userInterfaceIdiom() == UIUserInterfaceIdiomPhone ? 284 : 400;
}

HomeViewCell::HomeViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)) {
  // At 284, the labels run from 70 to 214 and the button from 219 to 274, leaving a right margin
  // of 10.
  const CGFloat wr = rowWidth();
  setFrame(CGRectMake(0, 0, wr, 60));
  const auto grey = UIColor::colorWithWhite(0.5, 1);

  headerImageView = std::make_shared<UIImageView>(CGRectMake(10, 5, 50, 50));
  headerImageView->layer().setCornerRadius(10);
  // Without clipping, the image would cover the rounded corners.
  headerImageView->setClipsToBounds(true);
  contentView()->addSubview(headerImageView);

  text1 = std::make_shared<UILabel>(CGRectMake(70, 5, wr - 140, 21));
  text1->setTextColor(UIColor::blackColor());
  text1->setFont(UIFont::systemFontOfSize(15));
  contentView()->addSubview(text1);

  text2 = std::make_shared<UILabel>(CGRectMake(70, 20, wr - 140, 35));
  text2->setTextColor(grey);
  text2->setFont(UIFont::systemFontOfSize(10));
  // Zero lifts the line limit, so long text wraps within the label's height.
  text2->setNumberOfLines(0);
  contentView()->addSubview(text2);

  text3 = std::make_shared<UILabel>(CGRectMake(70, 40, wr - 140, 10));
  text3->setTextColor(grey);
  contentView()->addSubview(text3);

  btn = std::make_shared<UIButton>(CGRectMake(wr - 65, 15, 55, 30));
  btn->setBackgroundColor(UIColor::colorWithRed(63 / 255.0, 194 / 255.0, 87 / 255.0, 1));
  btn->layer().setCornerRadius(5);
  btn->setTitle(recPopupString("View"), UIControlStateNormal);
  btn->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  // The cell is found from the button rather than captured, so a button that outlives its
  // cell (held by a touch in flight) reaches nothing.
  btn->addTarget(
      [](UIControl& sender) {
        for (UIView* v = sender.superview(); v; v = v->superview()) {
          if (auto* cell = dynamic_cast<HomeViewCell*>(v)) {
            cell->onview();
            return;
          }
        }
      },
      UIControlEventTouchUpInside);
  contentView()->addSubview(btn);
}

void HomeViewCell::onview() {
  // The delegate is held weakly; once it is gone, a tap does nothing.
  if (auto d = delegate.lock()) d->viewclick(r);
}
