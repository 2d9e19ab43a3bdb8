/*
 * Gives each cell a non-opaque content view, added at construction and resized to the cell's
 * bounds at every layout.
 */
#include "platform/ui/UICollectionViewCell.h"

UICollectionViewCell::UICollectionViewCell(CGRect frame) : UIView(frame) {
  contentView_ = std::make_shared<UIView>(CGRectMake(0, 0, frame.size.width, frame.size.height));
  contentView_->setOpaque(false);
  addSubview(contentView_);
}

void UICollectionViewCell::layoutSubviews() { contentView_->setFrame(bounds()); }
