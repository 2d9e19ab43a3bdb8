/*
 * Lays out a row of text labels around a selected one and reports the user's choice. reloadData
 * rebuilds the labels from the data source, and each change of selection runs the layout again.
 * The selection stays a valid index while there are labels, which the layout relies on when it
 * indexes the widths.
 */
#include "app/camera/HorizontalPickerView.h"

#include "platform/graphics/UIFont.h"

HorizontalPickerView::HorizontalPickerView(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::clearColor());
  setClipsToBounds(true);
}

void HorizontalPickerView::reloadData() {
  for (auto& label : labels_) label->removeFromSuperview();
  labels_.clear();
  // Held for the whole loop, so the source cannot go away between the count and the titles.
  // Without a source the picker becomes empty.
  auto source = dataSource.lock();
  const int count = source ? source->numberOfItemsInPickerView(*this) : 0;
  for (int i = 0; i < count; ++i) {
    auto label = std::make_shared<UILabel>(CGRectZero);
    label->setText(source->pickerViewTitleForItem(*this, i));
    label->setFont(UIFont::systemFontOfSize(13));
    label->setTextAlignment(NSTextAlignmentCenter);
    labels_.push_back(label);
    addSubview(label);
  }
  // A shorter list may no longer reach the old selection; it falls back to the first item before
  // the layout uses it.
  if (selected_ >= count) selected_ = 0;
  layoutSubviews();
}

void HorizontalPickerView::selectItem(int item, bool) {
  if (item < 0 || item >= static_cast<int>(labels_.size())) return;
  selected_ = item;
  layoutSubviews();
}

void HorizontalPickerView::chooseItem(int item) {
  if (item < 0 || item >= static_cast<int>(labels_.size())) return;
  selectItem(item, true);
  if (auto listener = delegate.lock()) listener->pickerViewDidSelectItem(*this, item);
}

void HorizontalPickerView::layoutSubviews() {
  // Items in a row, each as wide as its title plus its margins, the selected one centred.
  auto listener = delegate.lock();
  std::vector<CGFloat> widths;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    const CGSize margin =
        listener ? listener->pickerViewMarginForItem(*this, static_cast<int>(i)) : CGSizeZero;
    widths.push_back(labels_[i]->sizeThatFits(bounds().size).width + 2 * margin.width);
  }
  // Starts at the middle and steps back over the items before the selected one and half of its own
  // width. With widths 100, 80, 60, item 1 selected and 320 points, x = 160 - 100 - 40 = 20, so
  // item 1 spans 120 to 200.
  CGFloat x = bounds().size.width / 2;
  for (int i = 0; i < selected_ && i < static_cast<int>(widths.size()); ++i) x -= widths[i];
  if (!widths.empty()) x -= widths[static_cast<std::size_t>(selected_)] / 2;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    labels_[i]->setFrame(CGRectMake(x, 0, widths[i], bounds().size.height));
    labels_[i]->setTextColor(static_cast<int>(i) == selected_ ? highlightedTextColor
                                                              : UIColor::whiteColor());
    x += widths[i];
  }
}
